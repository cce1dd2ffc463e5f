// Registry of SNMPv3 security models, the records through which message
// encoding and decoding call a model, and the session default model.
#pragma once

#include <cstddef>
#include <cstdint>

// Security model numbers, as sessions and PDUs carry them.
constexpr int SNMP_SEC_MODEL_SNMPv1 = 1;
constexpr int SNMP_SEC_MODEL_SNMPv2c = 2;
constexpr int SNMP_SEC_MODEL_USM = 3;
constexpr int SNMP_DEFAULT_SECMODEL = -1;  // not set

struct agent_session;
struct pdu_record;
struct session_handle;
struct transport_endpoint;

// Handed to a model's `encode_reverse` / `encode_forward`.
// Forward: `global_data` is the start of the message in the output buffer
// (message SEQUENCE header, msgVersion and msgGlobalData already written),
// `security_params` the position right after them with
// *security_params_length bytes free, *whole_message the start of the
// message and *whole_message_length the room (1472 at most); the module
// writes the rest of the message and sets *whole_message_length to its
// length. `scoped_pdu` is the complete scoped PDU in a separate buffer.
// Reverse: `global_data` holds msgVersion and msgGlobalData built
// separately, `scoped_pdu` is the front of the bytes built so far;
// *whole_message is the growable output buffer of *whole_message_length
// bytes whose last *whole_message_offset bytes are built (the asn1.h
// reverse contract); the module prepends the security parameters, the
// global data and the message SEQUENCE. `security_params` is not set.
struct secmod_outgoing_params {
  int message_processing_model;
  unsigned char* global_data;
  std::uint32_t global_data_length;
  int max_message_size;
  int security_model;
  unsigned char* security_engine_id;
  std::uint32_t security_engine_id_length;
  unsigned char* security_name;
  std::uint32_t security_name_length;
  int security_level;
  unsigned char* scoped_pdu;
  std::uint32_t scoped_pdu_length;
  void* security_state_ref;
  unsigned char* security_params;
  std::size_t* security_params_length;
  unsigned char** whole_message;
  std::size_t* whole_message_length;
  std::size_t* whole_message_offset;
  pdu_record* pdu;
  agent_session* session;
};

// Handed to a model's `decode`.
struct secmod_incoming_params {
  int message_processing_model;
  std::uint32_t max_message_size;
  unsigned char* security_params;
  int security_model;
  int security_level;
  unsigned char* whole_message;
  std::uint32_t whole_message_length;
  // Out: the security engine ID; in: room (64), out: its length.
  unsigned char* security_engine_id;
  std::uint32_t* security_engine_id_length;
  // Out: the security name; in: room (256), out: its length.
  unsigned char* security_name;
  std::uint32_t* security_name_length;
  // In: a buffer for decrypted data; out: where the plaintext scoped PDU is.
  unsigned char** scoped_pdu;
  // In: room of that buffer; out: length of the scoped PDU.
  std::uint32_t* scoped_pdu_length;
  std::uint32_t* max_size_response;
  void** security_state_ref;
  agent_session* session;
  pdu_record* pdu;
  std::uint8_t message_flags;
};

// Operations of one security model; every slot is optional.
struct security_module {
  int (*session_open)(agent_session* session);
  int (*session_close)(agent_session* session);
  void (*pdu_free)(pdu_record* pdu);
  int (*pdu_clone)(const pdu_record* source, pdu_record* copy);
  void (*pdu_timeout)(pdu_record* pdu);
  void (*free_state_ref)(void* state_ref);
  int (*encode_reverse)(secmod_outgoing_params* params);
  int (*encode_forward)(secmod_outgoing_params* params);
  int (*decode)(secmod_incoming_params* params);
  void (*handle_report)(session_handle* handle, transport_endpoint* transport,
                        agent_session* session, int result, pdu_record* pdu);
};

// Name of the enumeration list that pairs model names with numbers.
constexpr const char* SECMOD_ENUM_LIST = "snmp_secmods";

// Registers `operations` (kept by pointer; it must outlive the process's use
// of the registry) under `number` and `name`. 0, -1 or -62.
[[nodiscard]] int register_security_module(int number, const char* name,
                                           security_module* operations);
// The operations of a registered model, or null.
[[nodiscard]] security_module* find_security_module(int number);

// Session-initialisation callback (library major 0, minor 5): gives a
// session whose `security_model` is -1 the configured default
// ("defSecurityModel") or the user-based model. `server_arg` is the
// agent_session. 0, or -1 for a null session or an unknown model name.
[[nodiscard]] int set_default_security_model(int major, int minor, void* server_arg,
                                             void* client_arg);

// Registry start-up: registers set_default_security_model for session
// initialisation and the "defSecurityModel" directive. The caller then
// initialises the security models themselves (init_usm, right after the
// SNMPv3 start-up).
void init_secmod();

// Tests: makes `operations` the operations of model `number`, registering
// it under `name` when it is not registered; null takes the model out of
// the registry (its name pairing stays). Gives the operations replaced, or
// null.
[[nodiscard]] security_module* secmod_replace_for_tests(int number, const char* name,
                                                        security_module* operations);
