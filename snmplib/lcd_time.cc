/*
 * Keeps a process-wide hash table of remote engines' boots and time, and estimates their present
 * values by adding the local time that has passed since each entry was stored. Setting, reading
 * and state queries find their entry through the same digest-based bucket, so a failed digest
 * looks like an unknown engine to the lookup. The table owns its entries and their engine ID
 * copies. A separate count of unauthenticated entries decides when a new one must displace
 * another, so code that adds, removes or promotes an entry has to keep that count in step.
 */
#include "snmplib/lcd_time.h"

#include <cstdlib>
#include <cstring>

#include "snmplib/scapi.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmpv3.h"

namespace {

enginetime_entry* g_buckets[ETIMELIST_SIZE] = {};
// Equals the number of linked entries whose authenticated field is 0; the limit check relies on
// it.
int g_unauthenticated = 0;

// Removes the first unauthenticated entry of the table; false when there
// is none.
bool drop_one_unauthenticated() {
  // The search goes by bucket number and then from the list head, not by age.
  for (enginetime_entry*& head : g_buckets) {
    // Link holds the address of the pointer that leads to the entry, so unlinking works the same
    // for a list head and for a later entry.
    for (enginetime_entry** link = &head; *link != nullptr; link = &(*link)->next) {
      enginetime_entry* e = *link;
      if (e->authenticated != 0) continue;
      *link = e->next;
      std::free(e->engine_id);
      std::free(e);
      --g_unauthenticated;
      return true;
    }
  }
  return false;
}

// Gives null both for an unknown engine and for a failed digest; the lengths are compared first so
// memcmp stays within the stored ID.
enginetime_entry* find_entry(const unsigned char* engine_id, std::size_t length) {
  const int bucket = lcd_hash_engine_id(engine_id, length);
  if (bucket < 0) return nullptr;
  for (enginetime_entry* e = g_buckets[bucket]; e != nullptr; e = e->next) {
    if (e->engine_id_length == length && std::memcmp(e->engine_id, engine_id, length) == 0) {
      return e;
    }
  }
  return nullptr;
}

void trace_engine(const char* token, const unsigned char* engine_id, std::size_t length,
                  std::uint32_t boots, std::uint32_t time) {
  // Leaves early so that the byte-by-byte loop costs nothing while debugging is off.
  if (!debug_is_enabled()) return;
  DEBUG_TRACE(token, "engineID ");
  for (std::size_t i = 0; i < length; ++i) DEBUG_TRACE_CONT(token, "%02X", engine_id[i]);
  DEBUG_TRACE_CONT(token, ": boots=%d, time=%d\n", static_cast<int>(boots), static_cast<int>(time));
}

// Shared by both getters, which have already checked boots and time. An unauthenticated entry read
// with authenticated_only set still succeeds, giving zeros with no elapsed time added.
int estimate(const char* token, const unsigned char* engine_id, std::size_t length,
             std::uint32_t* boots, std::uint32_t* time, std::uint32_t* last_time,
             int authenticated_only) {
  *boots = 0;
  *time = 0;
  if (last_time != nullptr) *last_time = 0;
  if (engine_id == nullptr || length == 0) return -1;
  const enginetime_entry* e = find_entry(engine_id, length);
  if (e == nullptr) return -1;
  std::uint32_t elapsed = 0;
  if (authenticated_only == 0 || e->authenticated != 0) {
    *boots = e->engine_boots;
    *time = e->engine_time;
    if (last_time != nullptr) *last_time = e->engine_time;
    elapsed = snmpv3_engine_time() - e->local_stamp;
  }
  // Comparing against the remaining room avoids overflowing the sum. With time 2147483640 and 10
  // seconds elapsed the room is 7, so time becomes 3 and boots goes up by one, unless it is
  // already at its maximum.
  if (elapsed > ENGINETIME_MAX - *time) {
    *time = elapsed - (ENGINETIME_MAX - *time);
    if (*boots < ENGINEBOOT_MAX) ++*boots;
  } else {
    *time += elapsed;
  }
  trace_engine(token, engine_id, length, *boots, *time);
  return 0;
}

}  // namespace

int lcd_hash_engine_id(const unsigned char* engine_id, std::size_t engine_id_length) {
  unsigned char digest[16];
  std::size_t digest_length = sizeof digest;
  if (sc_digest(usmHMACMD5AuthProtocol, USM_LENGTH_OID_TRANSFORM, engine_id, engine_id_length,
                digest, &digest_length) != 0) {
    return -1;
  }
  // Four bytes sum to at most 1020, so the remainder is a valid index from 0 to 22.
  const int sum = digest[0] + digest[4] + digest[8] + digest[12];
  return sum % ETIMELIST_SIZE;
}

int lcd_get_enginetime(const unsigned char* engine_id, std::size_t engine_id_length,
                       std::uint32_t* boots, std::uint32_t* time, int authenticated_only) {
  if (boots == nullptr || time == nullptr) return -1;
  return estimate("lcd_get_enginetime", engine_id, engine_id_length, boots, time, nullptr,
                  authenticated_only);
}

int lcd_get_enginetime_ex(const unsigned char* engine_id, std::size_t engine_id_length,
                          std::uint32_t* boots, std::uint32_t* time, std::uint32_t* last_time,
                          int authenticated_only) {
  if (boots == nullptr || time == nullptr || last_time == nullptr) return -1;
  return estimate("lcd_get_enginetime_ex", engine_id, engine_id_length, boots, time, last_time,
                  authenticated_only);
}

int lcd_set_enginetime(const unsigned char* engine_id, std::size_t engine_id_length,
                       std::uint32_t boots, std::uint32_t time, int authenticated) {
  if (engine_id == nullptr || engine_id_length == 0) return 0;
  enginetime_entry* e = find_entry(engine_id, engine_id_length);
  if (e == nullptr) {
    // The lookup may have failed because of the digest itself, so the bucket is checked before it
    // is used as an index.
    const int bucket = lcd_hash_engine_id(engine_id, engine_id_length);
    if (bucket < 0) return -1;
    // At 64 unauthenticated entries one is dropped first, so the count goes to 63 and back to 64.
    // Authenticated newcomers are not limited.
    if (authenticated == 0 && g_unauthenticated >= ETIMELIST_MAX_UNAUTHENTICATED) {
      drop_one_unauthenticated();
    }
    e = static_cast<enginetime_entry*>(std::calloc(1, sizeof(enginetime_entry)));
    if (e == nullptr) return -1;
    e->engine_id = static_cast<unsigned char*>(std::malloc(engine_id_length));
    if (e->engine_id == nullptr) {
      std::free(e);
      return -1;
    }
    std::memcpy(e->engine_id, engine_id, engine_id_length);
    e->engine_id_length = static_cast<std::uint32_t>(engine_id_length);
    e->next = g_buckets[bucket];
    g_buckets[bucket] = e;
    ++g_unauthenticated;  // a new entry counts as unauthenticated until marked
  }
  // Stored authenticated values are kept when unauthenticated ones arrive, and the call still
  // returns 0.
  if (authenticated != 0 || e->authenticated == 0) {
    // Only the change from unauthenticated to authenticated lowers the count; for a new
    // authenticated entry this undoes the increment above.
    if (e->authenticated == 0 && authenticated != 0) --g_unauthenticated;
    e->authenticated = authenticated;
    e->engine_time = time;
    e->engine_boots = boots;
    // Stamped together with the values, since later estimates measure elapsed time from here.
    e->local_stamp = snmpv3_engine_time();
  }
  trace_engine("lcd_set_enginetime", engine_id, engine_id_length, boots, time);
  return 0;
}

enginetime_state lcd_enginetime_state(const unsigned char* engine_id,
                                      std::size_t engine_id_length) {
  if (engine_id == nullptr || engine_id_length == 0) return ENGINETIME_NONE;
  const enginetime_entry* e = find_entry(engine_id, engine_id_length);
  if (e == nullptr) return ENGINETIME_NONE;
  if (e->authenticated != 0) return ENGINETIME_AUTHENTICATED;
  return e->engine_boots == 0 && e->engine_time == 0 ? ENGINETIME_BLANK
                                                     : ENGINETIME_UNAUTHENTICATED;
}

void lcd_free_enginetime(const unsigned char* engine_id, std::size_t engine_id_length) {
  const int bucket = lcd_hash_engine_id(engine_id, engine_id_length);
  if (bucket < 0) return;
  for (enginetime_entry* e = g_buckets[bucket]; e != nullptr;) {
    enginetime_entry* next = e->next;
    // Authenticated entries were already taken off the count when they were marked.
    if (e->authenticated == 0) --g_unauthenticated;
    std::free(e->engine_id);
    std::free(e);
    e = next;
  }
  g_buckets[bucket] = nullptr;
}

int lcd_unauthenticated_count() {
  return g_unauthenticated;
}

void lcd_clear_enginetime_for_tests() {
  for (enginetime_entry*& head : g_buckets) {
    for (enginetime_entry* e = head; e != nullptr;) {
      enginetime_entry* next = e->next;
      std::free(e->engine_id);
      std::free(e);
      e = next;
    }
    head = nullptr;
  }
  g_unauthenticated = 0;
}
