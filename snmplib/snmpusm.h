// The user-based security model (security model 3, "usm"): its users, the
// security parameters of outgoing messages, the checks of incoming ones,
// the REPORTs for their failures and the user key directives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/scapi.h"
#include "snmplib/types.h"
#include "snmplib/usm_privacy.h"

struct agent_session;
struct pdu_record;
struct session_handle;
struct transport_endpoint;
struct secmod_outgoing_params;
struct secmod_incoming_params;

// Storage types and status of a user.
constexpr int USM_STORAGE_NONVOLATILE = 3;
constexpr int USM_STORAGE_READONLY = 5;
constexpr int USM_STATUS_ACTIVE = 1;

// Longest user name accepted in a message.
constexpr std::size_t USM_MAX_NAME_LENGTH = 32;
// The time window of the timeliness check, in seconds.
constexpr std::uint32_t USM_TIME_WINDOW = 150;

// One user (RFC 3414 usmUser). Every pointer field is owned (std::malloc'd);
// keys are localised.
struct usm_user {
  unsigned char* engine_id;
  std::size_t engine_id_length;
  char* name;
  char* security_name;
  oid_subid* clone_from;
  std::size_t clone_from_length;
  oid_subid* auth_protocol;
  std::size_t auth_protocol_length;
  unsigned char* auth_key;
  std::size_t auth_key_length;
  // auth_key made ready for HMAC-MD5 where this module sets the key; a key
  // set otherwise is used as it is.
  sc_hmac_key auth_hmac;
  oid_subid* priv_protocol;
  std::size_t priv_protocol_length;
  unsigned char* priv_key;
  std::size_t priv_key_length;
  unsigned char* user_public_string;
  int status;
  int storage_type;
  usm_user* next;
  usm_user* prev;
};

// The security state a decoded message leaves for its answer.
struct usm_state_ref {
  char* name;
  std::size_t name_length;
  unsigned char* engine_id;
  std::size_t engine_id_length;
  oid_subid* auth_protocol;
  std::size_t auth_protocol_length;
  unsigned char* auth_key;
  std::size_t auth_key_length;
  oid_subid* priv_protocol;
  std::size_t priv_protocol_length;
  unsigned char* priv_key;
  std::size_t priv_key_length;
  int security_level;
};

// ---- Users ------------------------------------------------------------------

// A new user with the no-authentication and no-privacy protocols, status
// active, storage type nonVolatile; null when memory is short.
[[nodiscard]] usm_user* usm_user_new();
// A user named `name` (name and security name) for the local engine ID,
// clone-from 0.0, with copies of the protocols, status active, storage
// type readOnly; null on failure.
[[nodiscard]] usm_user* usm_user_new_initial(const char* name, const oid_subid* auth_protocol,
                                             std::size_t auth_protocol_length,
                                             const oid_subid* priv_protocol,
                                             std::size_t priv_protocol_length);
// Inserts in list order, replacing (and releasing) a user with the same
// engine ID and name; gives the new head.
// The result is no status (nothing failed when it is dropped).
usm_user* usm_user_insert(usm_user* user);
// Clears the keys, frees every owned field and the record, unlinking it
// from its neighbours; gives null.
// The result is no status (nothing failed when it is dropped).
usm_user* usm_user_release(usm_user* user);
// Lookup by engine ID and name, falling back to the built-in empty user
// for the empty name.
[[nodiscard]] usm_user* usm_user_lookup(const unsigned char* engine_id,
                                        std::size_t engine_id_length, const char* name);
[[nodiscard]] usm_user* usm_user_lookup_in(const unsigned char* engine_id,
                                           std::size_t engine_id_length, const char* name,
                                           usm_user* list, int use_fallback);
// 0 when the user can be used at the level, 1 when the level needs a
// protocol the user lacks, -1 when the user is not active.
[[nodiscard]] int usm_check_user_level(int level, const usm_user* user);
// 1 when the level needs a protocol set to "none", else 0.
[[nodiscard]] int usm_check_level_vs_protocols(int level, const oid_subid* auth_protocol,
                                               std::size_t auth_protocol_length,
                                               const oid_subid* priv_protocol,
                                               std::size_t priv_protocol_length);
[[nodiscard]] usm_user* usm_user_list_head();
// The built-in empty user of engine discovery (null before the pre-MIB
// configuration pass).
[[nodiscard]] usm_user* usm_empty_user();

// ---- State references -------------------------------------------------------

[[nodiscard]] usm_state_ref* usm_state_ref_new();
void usm_free_state_ref(void* state_ref);

// ---- Messages ---------------------------------------------------------------

[[nodiscard]] int usm_encode_reverse(secmod_outgoing_params* params);
[[nodiscard]] int usm_encode_forward(secmod_outgoing_params* params);
[[nodiscard]] int usm_decode(secmod_incoming_params* params);
void usm_report_failure(session_handle* handle, transport_endpoint* transport,
                        agent_session* session, int result, pdu_record* pdu);

// Reads msgSecurityParameters. *engine_id_length / *name_length /
// *auth_length / *priv_length: room in, length out. The authentication
// parameters are zeroed in the message. 0, -1 (malformed) or -2 (malformed
// privacy parameters).
[[nodiscard]] int usm_read_security_params(unsigned char* params, std::size_t remaining,
                                           unsigned char* engine_id, std::size_t* engine_id_length,
                                           std::uint32_t* boots, std::uint32_t* time, char* name,
                                           std::size_t* name_length, unsigned char* auth_params,
                                           std::size_t* auth_length, unsigned char* priv_params,
                                           std::size_t* priv_length, unsigned char** data);
// The timeliness check of an authenticated message; 0 or -1 with *error set.
[[nodiscard]] int usm_check_timeliness(const unsigned char* engine_id, std::size_t engine_id_length,
                                       std::uint32_t boots, std::uint32_t time, int* error);

// Layout of a forward-encoded message (offsets from the message start).
struct usm_layout {
  std::size_t auth_params_offset;
  std::size_t priv_params_offset;
  std::size_t data_offset;
  std::size_t data_length;  // the scoped PDU's size with any wrapper
  std::size_t total_length;
  std::size_t sequence_length;  // content of the UsmSecurityParameters SEQUENCE
};
// `mac_length` is the authentication parameters' length when the level
// signs; at authPriv the scoped PDU is padded to a multiple of `pad_block`
// (1: not padded). 0, or -1 when a length cannot be predicted.
[[nodiscard]] int usm_forward_layout(std::size_t global_length, int level,
                                     std::size_t engine_id_length, std::size_t name_length,
                                     std::size_t scoped_length, std::int32_t boots,
                                     std::int32_t time, usm_layout* layout,
                                     std::size_t mac_length = USM_MD5_AND_SHA_AUTH_LEN,
                                     std::size_t pad_block = 8);

// ---- Directives and start-up ------------------------------------------------

// The userSet* directives: "NAME (*|ENGINEID) VALUE".
void usm_parse_user_key_line(const char* token, char* line);
// The user-based security model's start-up, right after the SNMPv3 layer's
// (snmpv3_layer_init) for the same configuration type (null:
// "__snmpapp__"): seeds the random source, registers model 3 "usm", its
// start-up and shutdown steps and the user key directives, and installs
// what sessions need of the user store.
void init_usm(const char* type);

// Tests: releases every user of the list (the built-in empty user stays).
void usm_clear_users_for_tests();
