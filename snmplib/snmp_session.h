// The description of one agent session, as a caller fills it and as the
// library keeps its copy of an open session: peer, versions, community,
// SNMPv3 security parameters and keys, and the defaults of its fields.
// Messages are built and parsed for such a record (snmp_message.h);
// sessions are opened from it (snmp_api.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/types.h"

// Defaults a session takes when its fields say "not set" (-1).
constexpr int SNMP_DEFAULT_RETRIES = -1;
constexpr int SNMP_DEFAULT_TIMEOUT = -1;
constexpr int SNMP_DEFAULT_RETRY_COUNT = 5;
constexpr int SNMP_DEFAULT_TIMEOUT_USEC = 1000000;
constexpr std::uint32_t SNMP_DEFAULT_RECEIVE_MAX_SIZE = 1472;

// Room for a master key (Ku) in a session record: the longest digest
// (SHA-512).
constexpr std::size_t USM_AUTH_KU_LEN = 64;
constexpr std::size_t USM_PRIV_KU_LEN = 64;

// Bits of `agent_session::flags`.
constexpr std::uint32_t SNMP_FLAGS_STREAM_SOCKET = 0x80;
constexpr std::uint32_t SNMP_FLAGS_DONT_PROBE = 0x100;
constexpr std::uint32_t SNMP_FLAGS_USER_CREATED = 0x200;
constexpr std::uint32_t SNMP_FLAGS_RESP_CALLBACK = 0x400;

struct agent_session;
struct pdu_record;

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
