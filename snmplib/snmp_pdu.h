// PDU and variable-binding records: creation, copies, release, value
// storage, PDU type names, and object-identifier comparison and copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_secmod.h"
#include "snmplib/types.h"

// PDU type codes.
constexpr int SNMP_MSG_GET = 0xA0;
constexpr int SNMP_MSG_GETNEXT = 0xA1;
constexpr int SNMP_MSG_RESPONSE = 0xA2;
constexpr int SNMP_MSG_SET = 0xA3;
constexpr int SNMP_MSG_TRAP = 0xA4;
constexpr int SNMP_MSG_GETBULK = 0xA5;
constexpr int SNMP_MSG_INFORM = 0xA6;
constexpr int SNMP_MSG_TRAP2 = 0xA7;
constexpr int SNMP_MSG_REPORT = 0xA8;

// Message versions as carried in `pdu_record::version`.
constexpr int SNMP_VERSION_1 = 0;
constexpr int SNMP_VERSION_2c = 1;
constexpr int SNMP_VERSION_3 = 3;
constexpr int SNMP_DEFAULT_VERSION = -1;

// Security levels (the security models are numbered in snmp_secmod.h).
constexpr int SNMP_SEC_LEVEL_NOAUTH = 1;
constexpr int SNMP_SEC_LEVEL_AUTHNOPRIV = 2;
constexpr int SNMP_SEC_LEVEL_AUTHPRIV = 3;

// Bits of `pdu_record::flags`.
constexpr std::uint32_t PDU_FLAG_REPORTABLE = 0x0004;
constexpr std::uint32_t PDU_FLAG_RESPONSE_PDU = 0x0100;
constexpr std::uint32_t PDU_FLAG_EXPECT_RESPONSE = 0x0200;
constexpr std::uint32_t PDU_FLAG_OWN_TIMEOUT = 0x1000;

// Size of the in-record value storage of a binding.
constexpr std::size_t VARBIND_VALUE_BUFFER_SIZE = 40;

// Most bindings a PDU copy examines.
constexpr std::size_t PDU_COPY_MAX_VARBINDS = 10000;

using varbind_data_free_fn = void (*)(void* data);

// One variable binding. `value` points at `value_buffer` for small values
// (suitably aligned for every stored kind) or at heap memory the binding
// owns; integer-like values are one std::int32_t, 64-bit values two
// std::uint32_t words high first, identifiers an array of oid_subid.
struct varbind {
  varbind* next;
  oid_subid* name;
  std::uint32_t name_length;
  std::uint8_t type;
  unsigned char* value;
  std::uint32_t value_length;
  oid_subid name_buffer[MAX_OID_LEN];
  alignas(8) unsigned char value_buffer[VARBIND_VALUE_BUFFER_SIZE];
  void* data;
  varbind_data_free_fn data_free_hook;
  std::int32_t index;
  // Non-zero when the received value element did not decode as its type:
  // `value` then holds the content bytes as received, for display only.
  std::uint8_t damaged;
};

// One protocol data unit with its message-level fields.
struct pdu_record {
  std::int32_t version;
  std::int32_t command;
  std::int32_t request_id;
  std::int32_t message_id;
  std::int32_t transaction_id;
  std::int32_t session_id;
  std::int32_t error_status;
  std::int32_t error_index;
  std::uint32_t time;
  std::uint32_t flags;
  std::int32_t security_model;
  std::int32_t security_level;
  std::int32_t message_processing_model;
  void* transport_data;
  std::uint32_t transport_data_length;
  const oid_subid* transport_domain;
  std::uint32_t transport_domain_length;
  varbind* variables;
  // Null or one of the bindings of `variables` (the last one when every
  // edit went through the functions below): where appending starts looking
  // for the end. Whatever frees bindings of a PDU's list clears it.
  varbind* variables_end;
  unsigned char* community;
  std::uint32_t community_length;
  oid_subid* enterprise;
  std::uint32_t enterprise_length;
  std::int32_t trap_type;
  std::int32_t specific_type;
  unsigned char agent_address[4];
  unsigned char* context_engine_id;
  std::uint32_t context_engine_id_length;
  unsigned char* context_name;
  std::uint32_t context_name_length;
  unsigned char* security_engine_id;
  std::uint32_t security_engine_id_length;
  unsigned char* security_name;
  std::uint32_t security_name_length;
  std::int32_t priority;
  std::int32_t range_subid;
  void* security_state_ref;
};

// Creates a zero-filled PDU with the given command and fresh IDs; null
// when memory is exhausted.
[[nodiscard]] pdu_record* snmp_pdu_new(int command);
// Deep copy with every binding.
[[nodiscard]] pdu_record* snmp_pdu_copy(const pdu_record* pdu);
// Deep copy; a non-zero `drop` leaves out the binding at position `error_index`.
[[nodiscard]] pdu_record* snmp_pdu_copy_without(const pdu_record* pdu, int drop);
// New request of type `command` built from an error response without the
// failed binding, or null.
[[nodiscard]] pdu_record* snmp_pdu_drop_failed(const pdu_record* pdu, int command);
// New request of type `command` built from the request that was sent
// without the binding that the error response names; null when the index
// names none of the sent bindings or none would remain. The response's own
// bindings play no part, so each retry is smaller than the request before.
[[nodiscard]] pdu_record* snmp_pdu_retry_without(const pdu_record* sent, const pdu_record* response,
                                                 int command);
// Frees a PDU and everything it owns; null is accepted.
void snmp_pdu_release(pdu_record* pdu);
// Frees a PDU's security state reference through its security model's
// free_state_ref operation and clears the field. A model that is not
// registered, or has no such operation, is logged at LOG_ERR and the
// reference is left as it is.
void snmp_free_security_state_ref(pdu_record* pdu);

// Appends a binding at the end of the list; gives it, or null. Appending
// costs the same whatever the length of the list.
[[nodiscard]] varbind* snmp_pdu_append_value(pdu_record* pdu, const oid_subid* name,
                                             std::size_t name_length, std::uint8_t type,
                                             const void* value, std::size_t value_length);
[[nodiscard]] varbind* snmp_pdu_append_null(pdu_record* pdu, const oid_subid* name,
                                            std::size_t name_length);

// Stores a value of the binding's current `type`; 0 on success, 1 on failure.
[[nodiscard]] int snmp_varbind_assign(varbind* binding, const void* value, std::size_t length);
// Stores a name; with a null `name` only the storage and the count are set.
// 0 on success, 1 on failure.
[[nodiscard]] int snmp_varbind_set_name(varbind* binding, const oid_subid* name, std::size_t count);
// Frees one binding (not its successors).
void snmp_varbind_release(varbind* binding);
// Frees a chain of bindings; gives null.
[[nodiscard]] varbind* snmp_varbind_list_release(varbind* first);

// Name of a PDU type; unnamed codes give "?0x%2X?" in a buffer that the
// next such call overwrites.
[[nodiscard]] const char* snmp_pdu_type_name(int command);

// -1, 0 or 1 as the first identifier sorts before, equal to or after the second.
[[nodiscard]] int snmp_oid_order(const oid_subid* first, std::size_t first_length,
                                 const oid_subid* second, std::size_t second_length);
// 0 when equal, 1 when not.
[[nodiscard]] int snmp_oid_equal(const oid_subid* first, std::size_t first_length,
                                 const oid_subid* second, std::size_t second_length);
// A std::malloc'd copy (release with std::free) of an identifier, or null
// for a null or empty one. Owned fields of session records are std::malloc'd
// in the same way.
[[nodiscard]] oid_subid* snmp_oid_duplicate(const oid_subid* name, std::size_t length);
// Frees *target and makes it such a copy of name, its length going to
// *target_length. Gives 0, or -1 with nothing changed for a null or empty
// name or when memory is short.
[[nodiscard]] int snmp_oid_replace(oid_subid** target, std::uint32_t* target_length,
                                   const oid_subid* name, std::size_t length);

// Typed reads of a binding's value without aliasing its storage; each gives
// 0 when the value is missing or shorter than the kind needs.
[[nodiscard]] std::int32_t varbind_int_value(const varbind* binding);
[[nodiscard]] std::uint32_t varbind_uint_value(const varbind* binding);
// 64-bit kinds: the high and low words.
[[nodiscard]] int varbind_u64_value(const varbind* binding, std::uint32_t* high,
                                    std::uint32_t* low);
[[nodiscard]] float varbind_float_value(const varbind* binding);
[[nodiscard]] double varbind_double_value(const varbind* binding);
// Identifier values: the sub-identifier count (value_length / 4) and a view
// of the array (aligned storage), or null without one.
[[nodiscard]] const oid_subid* varbind_objid_value(const varbind* binding, std::size_t* count);
