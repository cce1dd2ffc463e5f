// Sessions: the description of one agent session, its defaults, the
// one-time engine start-up, the library start-up and the ID counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_pdu.h"
#include "snmplib/types.h"

// Defaults a session takes when its fields say "not set" (-1).
constexpr int SNMP_DEFAULT_RETRIES = -1;
constexpr int SNMP_DEFAULT_TIMEOUT = -1;
constexpr int SNMP_DEFAULT_RETRY_COUNT = 5;
constexpr int SNMP_DEFAULT_TIMEOUT_USEC = 1000000;
constexpr std::uint32_t SNMP_DEFAULT_RECEIVE_MAX_SIZE = 1472;

// Room for a master key (Ku) in a session record.
constexpr std::size_t USM_AUTH_KU_LEN = 32;
constexpr std::size_t USM_PRIV_KU_LEN = 32;

// Bits of `agent_session::flags`.
constexpr std::uint32_t SNMP_FLAGS_STREAM_SOCKET = 0x80;
constexpr std::uint32_t SNMP_FLAGS_DONT_PROBE = 0x100;
constexpr std::uint32_t SNMP_FLAGS_USER_CREATED = 0x200;
constexpr std::uint32_t SNMP_FLAGS_RESP_CALLBACK = 0x400;

struct agent_session;

// Checks the community header of a received message; gives the position
// after an accepted header, or null.
using session_authenticator_fn = unsigned char* (*)(unsigned char* data, std::size_t* length,
                                                    unsigned char* community,
                                                    std::size_t community_length);
// Receives answers, time-outs and disconnects.
using session_callback_fn = int (*)(int operation, agent_session* session, int request_id,
                                    pdu_record* pdu, void* callback_data);
using session_response_hook_fn = void (*)();

// Description of a session as the caller fills it, and the library's own
// copy of an open session.
struct agent_session {
  std::int32_t version;
  std::int32_t retries;
  std::int32_t timeout;
  std::uint32_t flags;
  agent_session* subsession;
  agent_session* next;
  char* peer_name;
  std::uint16_t remote_port;
  char* local_name;
  std::uint16_t local_port;
  session_authenticator_fn authenticator;
  session_callback_fn callback;
  void* callback_data;
  std::int32_t system_error;
  std::int32_t library_error;
  std::int32_t session_id;
  unsigned char* community;
  std::uint32_t community_length;
  std::uint32_t receive_max_size;
  std::uint32_t send_max_size;
  std::uint8_t is_authoritative;
  unsigned char* context_engine_id;
  std::uint32_t context_engine_id_length;
  std::uint32_t engine_boots;
  std::uint32_t engine_time;
  char* context_name;
  std::uint32_t context_name_length;
  unsigned char* security_engine_id;
  std::uint32_t security_engine_id_length;
  char* security_name;
  std::uint32_t security_name_length;
  oid_subid* auth_protocol;
  std::uint32_t auth_protocol_length;
  unsigned char auth_key[USM_AUTH_KU_LEN];
  std::uint32_t auth_key_length;
  unsigned char* auth_local_key;
  std::uint32_t auth_local_key_length;
  oid_subid* priv_protocol;
  std::uint32_t priv_protocol_length;
  unsigned char priv_key[USM_PRIV_KU_LEN];
  std::uint32_t priv_key_length;
  unsigned char* priv_local_key;
  std::uint32_t priv_local_key_length;
  std::int32_t security_model;
  std::int32_t security_level;
  char* param_name;
  void* security_info;
  session_response_hook_fn response_hook;
};

// Fills a caller's record with the defaults (runs snmp_api_init first).
void snmp_session_init(agent_session* session);

// One-time engine start-up: ID counters, hexadecimal line width, reverse
// encoding. Later calls do nothing.
void snmp_api_init();

// Library start-up for an application type (the tools use "snmpapp"): every
// module's start-up, then the configuration passes. Later calls do nothing.
void snmp_library_init(const char* type);
// Whether snmp_library_init has run.
int snmp_library_is_initialized();

// The next ID of each process-wide counter.
std::int32_t snmp_next_request_id();
std::int32_t snmp_next_message_id();
std::int32_t snmp_next_session_id();
std::int32_t snmp_next_transaction_id();

// A std::malloc'd copy (release with std::free) of an identifier, or null
// for a null or empty one. Owned fields of session records are std::malloc'd
// in the same way.
oid_subid* snmp_oid_duplicate(const oid_subid* name, std::size_t length);
// Frees *target and makes it such a copy of name, its length going to
// *target_length. Gives 0, or -1 with nothing changed for a null or empty
// name or when memory is short.
int snmp_oid_replace(oid_subid** target, std::uint32_t* target_length, const oid_subid* name,
                     std::size_t length);
