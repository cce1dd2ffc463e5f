// Cache of remote SNMP engines' boots and time, estimated between messages
// from the last values received; keyed by engine ID.
#pragma once

#include <cstddef>
#include <cstdint>

// One cached engine. Entries live in the buckets of a small hash table.
struct enginetime_entry {
  unsigned char* engine_id;  // owned copy
  std::uint32_t engine_id_length;
  std::uint32_t engine_time;   // snmpEngineTime last recorded
  std::uint32_t engine_boots;  // snmpEngineBoots last recorded
  std::uint32_t local_stamp;   // local engine time when last updated
  int authenticated;           // values came from an authenticated message
  enginetime_entry* next;      // next entry of the same bucket
};

// Largest engine time and boots values.
constexpr std::uint32_t ENGINETIME_MAX = 2147483647u;
constexpr std::uint32_t ENGINEBOOT_MAX = 2147483647u;
// Buckets of the table.
constexpr int ETIMELIST_SIZE = 23;
// Most entries the table keeps with unauthenticated values. Any message can
// name an engine, so a new unauthenticated entry beyond these takes the place
// of an older one instead of growing the table.
constexpr int ETIMELIST_MAX_UNAUTHENTICATED = 64;

// Current estimate of an engine's boots and time. With `authenticated_only`
// an entry whose values are not authenticated counts as boots 0, time 0.
// 0, or -1 (bad arguments, unknown engine; the outputs are then 0).
[[nodiscard]] int lcd_get_enginetime(const unsigned char* engine_id, std::size_t engine_id_length,
                                     std::uint32_t* boots, std::uint32_t* time,
                                     int authenticated_only);
// The same, and the engine time as last recorded.
[[nodiscard]] int lcd_get_enginetime_ex(const unsigned char* engine_id,
                                        std::size_t engine_id_length, std::uint32_t* boots,
                                        std::uint32_t* time, std::uint32_t* last_time,
                                        int authenticated_only);
// Records values for an engine; unauthenticated values never replace
// authenticated ones. An empty engine ID records nothing (0). 0 or -1.
// A new unauthenticated entry beyond ETIMELIST_MAX_UNAUTHENTICATED first
// removes an older unauthenticated one.
[[nodiscard]] int lcd_set_enginetime(const unsigned char* engine_id, std::size_t engine_id_length,
                                     std::uint32_t boots, std::uint32_t time, int authenticated);
// What the cache knows of an engine.
enum enginetime_state {
  ENGINETIME_NONE,   // no entry
  ENGINETIME_BLANK,  // an entry never given values (unauthenticated 0, 0)
  ENGINETIME_UNAUTHENTICATED,
  ENGINETIME_AUTHENTICATED,
};
[[nodiscard]] enginetime_state lcd_enginetime_state(const unsigned char* engine_id,
                                                    std::size_t engine_id_length);
// Removes every entry of the engine ID's bucket.
void lcd_free_enginetime(const unsigned char* engine_id, std::size_t engine_id_length);

// Bucket of an engine ID (MD5 of it, bytes 0, 4, 8 and 12 summed, modulo
// the bucket count), or -1.
[[nodiscard]] int lcd_hash_engine_id(const unsigned char* engine_id, std::size_t engine_id_length);

// Entries with unauthenticated values.
[[nodiscard]] int lcd_unauthenticated_count();
// Empties the whole table (tests).
void lcd_clear_enginetime_for_tests();
