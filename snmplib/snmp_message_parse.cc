// Decoding of received SNMP messages into PDUs, and the SNMPv3 report
// helpers.
#include <cstdlib>
#include <cstring>

#include "snmplib/asn1.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_auth.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_ids.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_session.h"

namespace {

// These sizes cap what is kept of each variable-length field. Where a buffer goes to a decoder or
// a security module, its size travels with it as the initial length and the same variable comes
// back as the length used, so a buffer and its constant must change together.
constexpr std::size_t kCommunityRoom = 256;
constexpr std::size_t kContextEngineIdRoom = 32;
constexpr std::size_t kSecurityEngineIdRoom = 64;
constexpr std::size_t kSecurityNameRoom = 256;
constexpr std::size_t kContextNameRoom = 256;
// Room of the buffer the local engine ID is read into.
constexpr std::size_t kLocalEngineIdRoom = 1024;

// Replaces *field with a zeroed heap buffer of `room` bytes and sets the
// length to the room. False when memory is short.
bool give_buffer(unsigned char** field, std::uint32_t* length, std::size_t room) {
  // The new block is obtained before the old one is released, so a failed allocation leaves the
  // field and its length as they were. The length set on success is the capacity, not a count of
  // meaningful bytes; snmpv3_parse relies on that when it passes these fields to a security module
  // to fill in.
  auto* buffer = static_cast<unsigned char*>(std::calloc(1, room));
  if (buffer == nullptr) return false;
  std::free(*field);
  *field = buffer;
  *length = static_cast<std::uint32_t>(room);
  return true;
}

// Replaces *field with a heap copy of length bytes and a zero byte after them.
bool replace_copy(unsigned char** field, std::uint32_t* field_length, const void* source,
                  std::size_t length) {
  // The extra byte makes the allocation non-zero for an empty value, so a zero length still gives
  // a non-null, terminated buffer. The field length excludes that byte: 5 bytes of input allocate
  // 6 and store a length of 5.
  auto* copy = static_cast<unsigned char*>(std::malloc(length + 1));
  if (copy == nullptr) return false;
  if (length > 0) std::memcpy(copy, source, length);
  copy[length] = 0;
  // The old buffer goes only after the copy has been made, so a failed allocation leaves the field
  // usable and the source may even lie within the buffer being replaced.
  std::free(*field);
  *field = copy;
  *field_length = static_cast<std::uint32_t>(length);
  return true;
}

void asn_parse_failed() {
  snmp_statistic_increment(STAT_SNMPINASNPARSEERRS);
}

// Bytes left from `position` to the end of a region, or 0 outside it.
std::size_t bytes_within(const unsigned char* position, const unsigned char* region,
                         std::size_t region_length) {
  // The end position itself is accepted and gives 0. In a region of 100 bytes, a position 30 bytes
  // in leaves 70 and a position 100 bytes in leaves 0.
  if (position < region || position > region + region_length) return 0;
  return region_length - static_cast<std::size_t>(position - region);
}

// The value of a binding whose value element did not decode as its type:
// the content bytes as received (at most the declared length, within the
// element), flagged as damaged, so that no made-up value stands in for it.
bool store_damaged_value(varbind* binding, const unsigned char* element, std::size_t element_room,
                         std::size_t declared) {
  std::size_t count = 0;
  const unsigned char* content = nullptr;
  std::size_t room = element_room;
  unsigned char type = 0;
  // The decoder overwrites room with the content length, which is why element_room is kept apart
  // for the arithmetic below. If the header cannot be read, content stays null and the binding
  // ends up with an empty value that is still flagged as damaged.
  if (element != nullptr) content = asn_parse_header(element, &room, &type);
  if (content != nullptr) {
    const std::size_t available = element_room - static_cast<std::size_t>(content - element);
    // The smaller of the two lengths wins, so the copy stays inside the element. With an element
    // of 6 bytes, a 2-byte header and a declared length of 10, available is 4 and 4 bytes are
    // kept.
    count = declared < available ? declared : available;
  }
  // The strict comparison leaves at least one zeroed byte after the content in the built-in
  // buffer; the heap branch gets the same from its extra byte. A reader that expects terminated
  // text therefore stops in time on damaged values too.
  if (count < VARBIND_VALUE_BUFFER_SIZE) {
    std::memset(binding->value_buffer, 0, sizeof binding->value_buffer);
    binding->value = binding->value_buffer;
  } else {
    binding->value = static_cast<unsigned char*>(std::calloc(1, count + 1));
    if (binding->value == nullptr) return false;
  }
  if (count > 0) std::memcpy(binding->value, content, count);
  binding->value_length = static_cast<std::uint32_t>(count);
  binding->damaged = 1;
  return true;
}

// Whether the content of an OBJECT IDENTIFIER holds only whole
// sub-identifiers of at most 32 bits; the decoder keeps the low bits of
// wider ones and the bits read of one cut short.
bool objid_content_sound(const unsigned char* element, std::size_t element_room) {
  std::size_t room = element_room;
  unsigned char type = 0;
  const unsigned char* content = asn_parse_header(element, &room, &type);
  if (content == nullptr) return false;
  // Sub-identifiers come as groups of seven bits, with the high bit set on every byte but the
  // last. The bytes 0x87 0x67 give 7, then 7 * 128 + 103 = 999, and the clear high bit on the
  // second byte ends the number.
  std::uint64_t value = 0;
  bool open = false;
  for (std::size_t i = 0; i < room; ++i) {
    value = (value << 7) | (content[i] & 0x7FU);
    // The test runs after every byte, so value is at most 32 bits wide before each shift and the
    // 64-bit accumulator cannot overflow, however long the run of continuation bytes is.
    if (value > UINT32_MAX) return false;
    open = (content[i] & 0x80) != 0;
    if (!open) value = 0;
  }
  // Still being open here means that the last byte announced a continuation that never came. Empty
  // content counts as sound, because open starts out false.
  return !open;
}

// Storage for a byte value of the given length: the binding's own buffer
// when it fits with a terminator, else a heap block (with one spare byte).
unsigned char* byte_storage(varbind* binding, std::size_t length, std::size_t* room) {
  // A length equal to the buffer size already goes to the heap, since the built-in buffer would
  // have no byte left for the terminator. The caller can tell the two cases apart by comparing the
  // result with value_buffer, and must free only the heap block.
  if (length < VARBIND_VALUE_BUFFER_SIZE) {
    *room = VARBIND_VALUE_BUFFER_SIZE;
    return binding->value_buffer;
  }
  *room = length + 1;
  return static_cast<unsigned char*>(std::malloc(length + 1));
}

// Only no_memory stops the decoding of a binding list at once. An unknown_type lets the remaining
// bindings be decoded but fails the list at the end, while damaged is recorded on the binding and
// does not fail the message.
enum class value_result { ok, damaged, unknown_type, no_memory };

// A decoded fixed-size value, kept in the binding's own buffer.
template <typename Value>
value_result keep_fixed(varbind* binding, const Value& value) {
  // Fixed-size values are never allocated, so a type too large for the built-in buffer has to fail
  // at compile time. The stored length is the size of the C++ type and not the encoded one: an
  // INTEGER sent in one content byte still has a value_length of 4.
  static_assert(sizeof(Value) <= VARBIND_VALUE_BUFFER_SIZE);
  std::memcpy(binding->value_buffer, &value, sizeof value);
  binding->value = binding->value_buffer;
  binding->value_length = sizeof value;
  return value_result::ok;
}

// The integer, unsigned, 64-bit and floating kinds: `damaged` when the
// element does not decode as the binding's type.
value_result decode_number(varbind* binding, const unsigned char* element, std::size_t room) {
  unsigned char type = 0;
  // The binding's type, read earlier from the value's tag, picks the decoder; the type each
  // decoder reports back is not looked at. A break leaves the switch for the damaged result at the
  // end and touches nothing in the binding.
  switch (binding->type) {
    case ASN_INTEGER: {
      std::int32_t value = 0;
      if (asn_parse_int(element, &room, &type, &value, sizeof value) == nullptr) break;
      return keep_fixed(binding, value);
    }
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: {
      std::uint32_t value = 0;
      if (asn_parse_uint(element, &room, &type, &value, sizeof value) == nullptr) break;
      return keep_fixed(binding, value);
    }
    case ASN_OPAQUE_FLOAT: {
      float value = 0;
      if (asn_parse_float(element, &room, &type, &value, sizeof value) == nullptr) break;
      return keep_fixed(binding, value);
    }
    case ASN_OPAQUE_DOUBLE: {
      double value = 0;
      if (asn_parse_double(element, &room, &type, &value, sizeof value) == nullptr) break;
      return keep_fixed(binding, value);
    }
    // This branch takes every type that decode_typed sends here and that has no case above, namely
    // the 64-bit kinds. Only ASN_OPAQUE_I64 is read as signed. A new numeric type added to
    // decode_typed needs its own case here, or it will be decoded as an unsigned 64-bit value.
    default: {
      counter64 value{};
      const unsigned char* next =
          binding->type == ASN_OPAQUE_I64
              ? asn_parse_int64(element, &room, &type, &value, sizeof value)
              : asn_parse_uint64(element, &room, &type, &value, sizeof value);
      if (next == nullptr) break;
      return keep_fixed(binding, value);
    }
  }
  return value_result::damaged;
}

// The octet-string kinds, into storage of the declared length: `damaged`
// when the element does not decode (the storage is then the binding's).
value_result decode_bytes(varbind* binding, const unsigned char* element, std::size_t room,
                          std::size_t declared) {
  unsigned char type = 0;
  std::size_t capacity = 0;
  unsigned char* storage = byte_storage(binding, declared, &capacity);
  if (storage == nullptr) return value_result::no_memory;
  // The length goes in as the room of the storage and comes back as the number of bytes decoded.
  // Capacity keeps the original room for the terminator test further down.
  std::size_t length = capacity;
  const unsigned char* next = binding->type == ASN_BIT_STR
                                  ? asn_parse_bitstring(element, &room, &type, storage, &length)
                                  : asn_parse_string(element, &room, &type, storage, &length);
  if (next == nullptr) {
    // The storage is not yet attached to the binding at this point, so a heap block has to be
    // freed here or it would leak. After the assignment to binding->value below, decode_value is
    // the one that frees it.
    if (storage != binding->value_buffer) std::free(storage);
    return value_result::damaged;
  }
  // Keep the bytes terminated for readers that treat them as text.
  if (length < capacity) storage[length] = 0;
  binding->value = storage;
  binding->value_length = static_cast<std::uint32_t>(length);
  // An address is four octets; any other count is no address.
  if (binding->type == ASN_IPADDRESS && length != 4) return value_result::damaged;
  return value_result::ok;
}

// An OBJECT IDENTIFIER of sound sub-identifiers; `damaged` otherwise.
value_result decode_objid(varbind* binding, const unsigned char* element, std::size_t room) {
  unsigned char type = 0;
  // The name is decoded into a full-size local array first, because the number of sub-identifiers,
  // and with it the storage needed, is known only afterwards.
  oid_subid name[MAX_OID_LEN];
  std::size_t count = MAX_OID_LEN;
  const std::size_t element_room = room;
  if (asn_parse_objid(element, &room, &type, name, &count) == nullptr) {
    return value_result::damaged;
  }
  // A successful decode is not enough, since the decoder accepts over-wide and cut-short
  // sub-identifiers. This second pass over the same bytes needs the original element length,
  // because room has been handed to the decoder by then.
  if (!objid_content_sound(element, element_room)) return value_result::damaged;
  const std::size_t bytes = count * sizeof(oid_subid);
  unsigned char* storage = binding->value_buffer;
  if (bytes >= VARBIND_VALUE_BUFFER_SIZE) {
    storage = static_cast<unsigned char*>(std::malloc(bytes));
    if (storage == nullptr) return value_result::no_memory;
  }
  std::memcpy(storage, name, bytes);
  binding->value = storage;
  // The length of an OBJECT IDENTIFIER value is in bytes, not in sub-identifiers, so readers must
  // divide by sizeof(oid_subid) to get the count. A name's length, by contrast, counts
  // sub-identifiers.
  binding->value_length = static_cast<std::uint32_t>(bytes);
  return value_result::ok;
}

// Decodes the value element of a binding (`element` .. `element_room`) as
// its type says; `damaged` when it does not decode as that type.
value_result decode_typed(varbind* binding, const unsigned char* element, std::size_t element_room,
                          std::size_t declared) {
  switch (binding->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
    case ASN_OPAQUE_I64:
    case ASN_OPAQUE_FLOAT:
    case ASN_OPAQUE_DOUBLE:
      return decode_number(binding, element, element_room);
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
    case ASN_BIT_STR:
      return decode_bytes(binding, element, element_room, declared);
    case ASN_OBJECT_ID:
      return decode_objid(binding, element, element_room);
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      // These types carry their whole meaning in the tag, so the value is null with length 0. That
      // is a normal result and must not be taken for a damaged binding.
      binding->value = nullptr;
      binding->value_length = 0;
      return value_result::ok;
    default:
      log_message(LOG_ERR, "bad type returned (%x)\n", binding->type);
      return store_damaged_value(binding, element, element_room, declared)
                 ? value_result::unknown_type
                 : value_result::no_memory;
  }
}

// Decodes the value element of a binding; one that does not decode as its
// type is kept as received and flagged damaged, whatever was stored before.
value_result decode_value(varbind* binding, const unsigned char* element, std::size_t element_room,
                          std::size_t declared) {
  const value_result result = decode_typed(binding, element, element_room, declared);
  if (result != value_result::damaged) return result;
  // A decoder may have attached heap storage before it reported damage, as decode_bytes does for
  // an address that is not four octets long. It is freed here before the raw bytes are stored; the
  // built-in buffer is part of the binding and must not be freed.
  if (binding->value != nullptr && binding->value != binding->value_buffer) {
    std::free(binding->value);
  }
  binding->value = nullptr;
  binding->value_length = 0;
  return store_damaged_value(binding, element, element_room, declared) ? value_result::damaged
                                                                       : value_result::no_memory;
}

// The dump section is closed before the result is tested, so a failed decode cannot leave it open.
// The decoded tag is passed back through type for callers that insist on ASN_INTEGER; several
// callers test only for null.
const unsigned char* parse_int_field(const unsigned char* data, std::size_t* length,
                                     const char* label, std::int32_t* value, unsigned char* type) {
  DUMP_SECTION_BEGIN("recv", label);
  const unsigned char* next = asn_parse_int(data, length, type, value, sizeof *value);
  DUMP_SECTION_END();
  return next;
}

// The PDU's tag as its command, which must be one of the known PDUs; the
// response flag follows it. Gives the PDU's content, or null.
const unsigned char* pdu_command_parse(pdu_record* pdu, const unsigned char* data,
                                       std::size_t* length) {
  unsigned char type = 0;
  const unsigned char* position = asn_parse_header(data, length, &type);
  if (position == nullptr) return nullptr;
  DEBUG_TRACE("dumpv_recv", "    Command %s\n", snmp_pdu_type_name(type));
  // The command is stored before it is checked, so a rejected PDU still shows the tag that was
  // received. The response flag is cleared first and set again only for responses and reports,
  // which keeps a reused record from carrying a stale flag.
  pdu->command = type;
  pdu->flags &= ~PDU_FLAG_RESPONSE_PDU;
  if (type < SNMP_MSG_GET || type > SNMP_MSG_REPORT) {
    log_message(LOG_ERR, "Bad PDU type received: 0x%.2x\n", type);
    asn_parse_failed();
    return nullptr;
  }
  if (type == SNMP_MSG_RESPONSE || type == SNMP_MSG_REPORT) pdu->flags |= PDU_FLAG_RESPONSE_PDU;
  return position;
}

// Request ID, error status and error index of every PDU but the SNMPv1 trap.
const unsigned char* request_fields_parse(pdu_record* pdu, const unsigned char* position,
                                          std::size_t* length) {
  unsigned char type = 0;
  // Position and length advance together through the three fields, so their order must match the
  // order on the wire. A failure part of the way leaves the earlier fields already written to the
  // PDU.
  position = parse_int_field(position, length, "request_id", &pdu->request_id, &type);
  if (position == nullptr) return nullptr;
  position = parse_int_field(position, length, "error status", &pdu->error_status, &type);
  if (position == nullptr) return nullptr;
  return parse_int_field(position, length, "error index", &pdu->error_index, &type);
}

// The SNMPv1 trap's enterprise, agent address, trap numbers and time stamp.
const unsigned char* trap_fields_parse(pdu_record* pdu, const unsigned char* position,
                                       std::size_t* length) {
  unsigned char type = 0;
  oid_subid enterprise[MAX_OID_LEN];
  std::size_t count = MAX_OID_LEN;
  DUMP_SECTION_BEGIN("recv", "enterprise OBJID");
  position = asn_parse_objid(position, length, &type, enterprise, &count);
  DUMP_SECTION_END();
  if (position == nullptr) return nullptr;
  // The enterprise name is decoded into a local array and then copied at its real size. The extra
  // byte keeps the request above zero even for a count of 0, so a null result can only mean that
  // memory is short. The PDU owns the copy, and enterprise_length counts sub-identifiers.
  auto* copy = static_cast<oid_subid*>(std::malloc(count * sizeof(oid_subid) + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, enterprise, count * sizeof(oid_subid));
  std::free(pdu->enterprise);
  pdu->enterprise = copy;
  pdu->enterprise_length = static_cast<std::uint32_t>(count);

  // The size of the fixed field is the limit given to the decoder, which writes the address
  // straight into the PDU.
  std::size_t address_length = sizeof pdu->agent_address;
  DUMP_SECTION_BEGIN("recv", "agent Address");
  position = asn_parse_string(position, length, &type, pdu->agent_address, &address_length);
  DUMP_SECTION_END();
  if (position == nullptr) return nullptr;
  position = parse_int_field(position, length, "generic trap number", &pdu->trap_type, &type);
  if (position == nullptr) return nullptr;
  position = parse_int_field(position, length, "specific trap number", &pdu->specific_type, &type);
  if (position == nullptr) return nullptr;
  DUMP_SECTION_BEGIN("recv", "timestamp");
  position = asn_parse_uint(position, length, &type, &pdu->time, sizeof pdu->time);
  DUMP_SECTION_END();
  return position;
}

// A new binding with no name or value, appended at *link (which moves to
// its next field); null when memory is short.
varbind* append_binding(varbind*** link) {
  // Only the fields outside the in-record buffers are cleared: the
  // buffers are written before they are read.
  auto* binding = static_cast<varbind*>(std::malloc(sizeof(varbind)));
  // The record is not zeroed as a whole, so a field added to varbind outside its buffers must be
  // initialised here, or it will hold leftover memory. The null name and value matter in
  // particular: decode_value tests value before freeing it.
  if (binding == nullptr) return nullptr;
  binding->next = nullptr;
  binding->name = nullptr;
  binding->name_length = 0;
  binding->type = 0;
  binding->value = nullptr;
  binding->value_length = 0;
  binding->data = nullptr;
  binding->data_free_hook = nullptr;
  binding->index = 0;
  binding->damaged = 0;
  **link = binding;
  *link = &binding->next;
  return binding;
}

// The variable-binding list, appended to the PDU's bindings.
// SNMPERR_SUCCESS, or SNMPERR_GENERR when it does not decode, memory is
// short or a value has a type we do not know (the bindings decoded are
// kept).
int bindings_parse(pdu_record* pdu, const unsigned char* position, std::size_t* length) {
  unsigned char type = 0;
  DUMP_SECTION_BEGIN("recv", "VarBindList");
  position = asn_parse_sequence(position, length, &type, ASN_SEQUENCE, "varbinds");
  if (position == nullptr) {
    DUMP_SECTION_END();
    return SNMPERR_GENERR;
  }
  std::size_t list_remaining = *length;
  varbind** link = &pdu->variables;
  while (*link != nullptr) link = &(*link)->next;
  bool bad_type = false;
  int result = SNMPERR_SUCCESS;
  while (list_remaining > 0) {
    varbind* binding = append_binding(&link);
    if (binding == nullptr) {
      result = SNMPERR_GENERR;
      break;
    }
    DUMP_SECTION_BEGIN("recv", "VarBind");
    std::size_t name_length = MAX_OID_LEN;
    std::size_t declared = 0;
    const unsigned char* value = nullptr;
    const unsigned char* next =
        snmp_var_op_decode(position, binding->name_buffer, &name_length, &binding->type, &declared,
                           &value, &list_remaining);
    if (next == nullptr || snmp_varbind_set_name(binding, nullptr, name_length) != 0) {
      DUMP_SECTION_END();
      result = SNMPERR_GENERR;
      break;
    }
    DUMP_SECTION_BEGIN("recv", "Value");
    const value_result decoded =
        decode_value(binding, value, static_cast<std::size_t>(next - value), declared);
    DUMP_SECTION_END();
    DUMP_SECTION_END();
    if (decoded == value_result::no_memory) {
      result = SNMPERR_GENERR;
      break;
    }
    if (decoded == value_result::unknown_type) bad_type = true;
    position = next;
  }
  DUMP_SECTION_END();
  *length = list_remaining;
  if (result != SNMPERR_SUCCESS) return SNMPERR_GENERR;
  return bad_type ? SNMPERR_GENERR : SNMPERR_SUCCESS;
}

// A community message into the PDU: the PDU decoder's result, or
// SNMPERR_GENERR (with the session's error set where there is one to say).
int parse_community_message(agent_session* session, pdu_record* pdu, unsigned char* data,
                            std::size_t length, int version) {
  DEBUG_TRACE("snmp_api", "Parsing SNMPv%d message...\n", version + 1);
  DUMP_SECTION_BEGIN("recv", version == SNMP_VERSION_1 ? "SNMPv1 message\n" : "SNMPv2c message\n");
  unsigned char community[kCommunityRoom];
  std::size_t community_length = sizeof community;
  std::int32_t decoded_version = 0;
  std::size_t remaining = length;
  const unsigned char* position = snmp_parse_community_message(data, &remaining, community,
                                                               &community_length, &decoded_version);
  DUMP_SECTION_END();
  if (position == nullptr) return SNMPERR_GENERR;
  if (decoded_version != session->version && session->version != SNMP_DEFAULT_VERSION) {
    session->library_error = SNMPERR_BAD_VERSION;
    return SNMPERR_GENERR;
  }
  pdu->version = decoded_version;
  pdu->security_level = SNMP_SEC_LEVEL_NOAUTH;
  pdu->security_model =
      decoded_version == SNMP_VERSION_1 ? SNMP_SEC_MODEL_SNMPv1 : SNMP_SEC_MODEL_SNMPv2c;
  // The decoder reports the full length even where its buffer cut it short.
  if (community_length > sizeof community) community_length = sizeof community;
  std::free(pdu->community);
  pdu->community = nullptr;
  pdu->community_length = 0;
  if (community_length > 0 &&
      !replace_copy(&pdu->community, &pdu->community_length, community, community_length)) {
    session->library_error = SNMPERR_MALLOC;
    return SNMPERR_GENERR;
  }

  if (session->authenticator != nullptr) {
    // The hook may move the position forward (past its own header); it is
    // given the rest of the message only.
    unsigned char* rest = data + (position - data);
    const std::size_t rest_length = remaining;
    unsigned char* accepted = session->authenticator(rest, &remaining, community, community_length);
    if (accepted == nullptr) {
      session->library_error = SNMPERR_AUTHENTICATION_FAILURE;
      return SNMPERR_GENERR;
    }
    if (accepted < rest || accepted > rest + rest_length) return SNMPERR_GENERR;
    // A hook that moved on without counting the bytes it passed must not
    // lead the PDU decoder past the end of the message.
    const std::size_t left = rest_length - static_cast<std::size_t>(accepted - rest);
    if (remaining > left) remaining = left;
    position = accepted;
  }

  DUMP_SECTION_BEGIN("recv", "PDU");
  const int result = pdu_body_parse(pdu, position, &remaining);
  DUMP_SECTION_END();
  if (result < 0) asn_parse_failed();
  return result;
}

// One source serves the whole process. Until it is set, or once it is set to null, there is no
// local engine ID and snmpv3_report_for leaves both engine IDs of a report empty.
local_engine_id_fn local_engine_source = nullptr;

// Copy of the local engine ID; 0 when there is none.
std::size_t local_engine_id(unsigned char* buffer, std::size_t room) {
  if (local_engine_source == nullptr) return 0;
  const std::size_t length = local_engine_source(buffer, room);
  // A length larger than the buffer cannot describe what was copied, so it is treated as if there
  // were no engine ID rather than cut down to a wrong one.
  return length <= room ? length : 0;
}

}  // namespace

void snmpv3_set_local_engine_id_source(local_engine_id_fn source) {
  local_engine_source = source;
}

// Returns 0 on success. Community messages fail with -1 and SNMPv3 messages with the library error
// from snmpv3_parse; in both cases the session's library_error is set. A failed call can leave the
// PDU partly filled, with buffers and bindings that the caller still has to release.
int snmp_parse(session_handle* handle, agent_session* session, pdu_record* pdu, unsigned char* data,
               std::size_t length) {
  if (session == nullptr) return -1;
  session->system_error = 0;
  // Clearing the error first is what lets the end of the function see whether a lower step
  // recorded a specific cause. Only when none did is the general SNMPERR_BAD_PARSE put in.
  session->library_error = 0;
  if (pdu == nullptr || data == nullptr) {
    session->library_error = SNMPERR_BAD_PARSE;
    return -1;
  }
  pdu->transaction_id = snmp_next_transaction_id();

  // A session with a fixed version skips the look at the message, so a message of another version
  // reaches the parser of the session's version, where parse_community_message compares the two.
  const int version = session->version != SNMP_DEFAULT_VERSION
                          ? session->version
                          : message_version_parse(data, length);
  int result = -1;
  if (version == SNMP_VERSION_1 || version == SNMP_VERSION_2c) {
    result = parse_community_message(session, pdu, data, length, version);
  } else if (version == SNMP_VERSION_3) {
    std::size_t remaining = length;
    result = snmpv3_parse(pdu, data, &remaining, session);
    if (debug_is_enabled()) {
      // The name is counted bytes and need not be terminated. The zeroed array has one byte more
      // than the largest copy, so the trace prints a proper string even for a name of 256 bytes.
      char name[kSecurityNameRoom + 1] = {};
      if (pdu->security_name != nullptr) {
        std::size_t n = pdu->security_name_length;
        if (n > kSecurityNameRoom) n = kSecurityNameRoom;
        std::memcpy(name, pdu->security_name, n);
      }
      DEBUG_TRACE("snmp_parse", "Parsed SNMPv3 message (secName:%s, secLevel:%s): %s\n", name,
                  snmpv3_level_name(pdu->security_level), snmp_error_text(result));
    }
    if (result != 0) {
      security_module* module = find_security_module(pdu->security_model);
      // Without a handle there is nowhere to send a report from, so the code goes into the
      // session. With one, the module is told of the error, and library_error falls back to
      // SNMPERR_BAD_PARSE below unless something has set it by then.
      if (handle == nullptr) {
        session->library_error = result;
      } else if (module != nullptr && module->handle_report != nullptr) {
        // The transport of the receiving handle is not reachable from this
        // layer; the module gets the handle and finds it there.
        module->handle_report(handle, nullptr, session, result, pdu);
      }
      // The security state is freed only after the report hook has run, because the hook is given
      // the PDU that refers to it. The reference is then cleared so that it is not released a
      // second time with the PDU.
      if (pdu->security_state_ref != nullptr && module != nullptr &&
          module->free_state_ref != nullptr) {
        module->free_state_ref(pdu->security_state_ref);
        pdu->security_state_ref = nullptr;
      }
    }
  } else if (version == SNMPERR_BAD_VERSION) {
    snmp_set_error_detail("error parsing snmp message version");
    asn_parse_failed();
    session->library_error = SNMPERR_BAD_VERSION;
  } else {
    snmp_set_error_detail("unsupported snmp message version");
    snmp_statistic_increment(STAT_SNMPINBADVERSIONS);
    if (version < 0) asn_parse_failed();
    session->library_error = SNMPERR_BAD_VERSION;
  }

  if (result != 0) {
    if (session->library_error == 0) session->library_error = SNMPERR_BAD_PARSE;
    return result;
  }
  return 0;
}

// The result is either the version number as sent or SNMPERR_BAD_VERSION, so callers have to tell
// the two apart by value. The data is only read and the length is a local copy, so the full parse
// can start again from the first byte.
int message_version_parse(const unsigned char* data, std::size_t length) {
  if (data == nullptr) return SNMPERR_BAD_VERSION;
  unsigned char type = 0;
  std::size_t remaining = length;
  const unsigned char* content =
      asn_parse_sequence(data, &remaining, &type, ASN_SEQUENCE, "version");
  if (content == nullptr) return SNMPERR_BAD_VERSION;
  std::int32_t version = 0;
  if (asn_parse_int(content, &remaining, &type, &version, sizeof version) == nullptr ||
      type != ASN_INTEGER) {
    return SNMPERR_BAD_VERSION;
  }
  return version;
}

namespace {

int v3_parse_failed(const char* detail) {
  // A null detail leaves the current error text alone. Callers pass null where a deeper step may
  // have set a more exact one, as scopedPDU_parse does for the context engine ID.
  if (detail != nullptr) snmp_set_error_detail(detail);
  asn_parse_failed();
  return SNMPERR_ASN_PARSE_ERR;
}

// What the header of an SNMPv3 message says.
struct v3_header {
  std::size_t message_length = 0;  // the whole message, tag and length included
  std::int32_t max_size = 0;
  std::uint8_t flags = 0;
  std::int32_t model = 0;
  // This points into the received message and is not a copy, so it is valid only as long as the
  // message buffer is.
  const unsigned char* security_params = nullptr;
};

// Step 1: the message SEQUENCE, msgVersion and msgGlobalData (msgID,
// msgMaxSize, msgFlags, msgSecurityModel). 0 or a library error code.
int v3_header_parse(pdu_record* pdu, unsigned char* data, std::size_t available,
                    agent_session* session, v3_header* header) {
  unsigned char type = 0;
  DUMP_SECTION_BEGIN("recv", "SNMPv3 Message");
  std::size_t remaining = available;
  const unsigned char* position =
      asn_parse_sequence(data, &remaining, &type, ASN_SEQUENCE, "message");
  DUMP_SECTION_END();
  if (position == nullptr) return v3_parse_failed(nullptr);
  header->message_length = static_cast<std::size_t>(position - data) + remaining;

  std::int32_t version = 0;
  position = parse_int_field(position, &remaining, "SNMP Version Number", &version, &type);
  if (position == nullptr || type != ASN_INTEGER) return v3_parse_failed("bad parse of version");
  pdu->version = version;
  // Only an SNMPv3 message is read by the SNMPv3 rules; anything else
  // claiming its layout is no message of this model.
  if (version != SNMP_VERSION_3) {
    snmp_set_error_detail("unsupported snmp message version");
    snmp_statistic_increment(STAT_SNMPINBADVERSIONS);
    return SNMPERR_BAD_VERSION;
  }

  DUMP_SECTION_BEGIN("recv", "msgGlobalData");
  // Every way out of the global data closes its dump section.
  struct section_end {
    ~section_end() { DUMP_SECTION_END(); }
  } global_section;
  std::size_t global_length = remaining;
  const unsigned char* global =
      asn_parse_sequence(position, &global_length, &type, ASN_SEQUENCE, "msgGlobalData");
  if (global == nullptr) return v3_parse_failed(nullptr);
  remaining -= static_cast<std::size_t>(global - position);
  position = global;

  std::int32_t message_id = 0;
  position = parse_int_field(position, &remaining, "msgID", &message_id, &type);
  if (position == nullptr || type != ASN_INTEGER) return v3_parse_failed("error parsing msgID");
  pdu->message_id = message_id;
  if (message_id < 0) {
    log_message(LOG_ERR, "Received bad msgID (%ld %s %s).\n", static_cast<long>(message_id), "<",
                "0");
    return v3_parse_failed(nullptr);
  }

  position = parse_int_field(position, &remaining, "msgMaxSize", &header->max_size, &type);
  if (position == nullptr || type != ASN_INTEGER)
    return v3_parse_failed("error parsing msgMaxSize");
  if (header->max_size < SNMP_MIN_MAX_LEN) {
    log_message(LOG_ERR, "Received bad msgMaxSize (%lu < 484).\n",
                static_cast<unsigned long>(static_cast<std::uint32_t>(header->max_size)));
    return v3_parse_failed(nullptr);
  }
  DEBUG_TRACE("snmpv3_parse", "msgMaxSize %lu received\n",
              static_cast<unsigned long>(header->max_size));
  if (session != nullptr) session->send_max_size = static_cast<std::uint32_t>(header->max_size);

  unsigned char flags_buffer[SNMPV3_MAX_MESSAGE_SIZE];
  std::size_t flags_length = sizeof flags_buffer;
  DUMP_SECTION_BEGIN("recv", "msgFlags");
  position = asn_parse_string(position, &remaining, &type, flags_buffer, &flags_length);
  DUMP_SECTION_END();
  if (position == nullptr || type != ASN_OCTET_STR || flags_length != 1) {
    return v3_parse_failed("error parsing msgFlags");
  }
  header->flags = flags_buffer[0];
  if ((header->flags & SNMP_MSG_FLAG_REPORT) != 0) {
    pdu->flags |= PDU_FLAG_REPORTABLE;
  } else {
    pdu->flags &= ~PDU_FLAG_REPORTABLE;
  }

  position = parse_int_field(position, &remaining, "msgSecurityModel", &header->model, &type);
  if (position == nullptr || type != ASN_INTEGER || header->model < 1) {
    return v3_parse_failed("error parsing msgSecurityModel");
  }
  header->security_params = position;
  return SNMPERR_SUCCESS;
}

// Step 2: the security level the flags give. 0,
// or the library error of a flag combination no message may carry.
int v3_flags_apply(pdu_record* pdu, std::uint8_t flags) {
  if ((flags & SNMP_MSG_FLAG_PRIV) != 0 && (flags & SNMP_MSG_FLAG_AUTH) == 0) {
    snmp_set_error_detail("invalid message, illegal msgFlags");
    snmp_statistic_increment(STAT_SNMPINVALIDMSGS);
    return SNMPERR_INVALID_MSG;
  }
  constexpr std::uint8_t kAuthPriv = SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV;
  int level = SNMP_SEC_LEVEL_NOAUTH;
  if ((flags & kAuthPriv) == kAuthPriv) {
    level = SNMP_SEC_LEVEL_AUTHPRIV;
  } else if ((flags & SNMP_MSG_FLAG_AUTH) != 0) {
    level = SNMP_SEC_LEVEL_AUTHNOPRIV;
  }
  pdu->security_level = level;
  return SNMPERR_SUCCESS;
}

// Step 4: the scoped PDU and the PDU inside it, `room` bytes at most.
int v3_scoped_parse(pdu_record* pdu, const unsigned char* scoped, std::size_t room) {
  DUMP_SECTION_BEGIN("recv", "ScopedPDU");
  const unsigned char* body = scopedPDU_parse(pdu, scoped, &room);
  const int result = body != nullptr ? pdu_body_parse(pdu, body, &room) : SNMPERR_GENERR;
  DUMP_SECTION_END();
  return body == nullptr ? -2 : result;
}

}  // namespace

int snmpv3_parse(pdu_record* pdu, unsigned char* data, std::size_t* length,
                 agent_session* session) {
  // The caller's length is replaced only on success, by the number of bytes that follow the
  // message: 500 available and a message of 460 leave 40. On every failure it keeps the value
  // passed in.
  const std::size_t available = *length;
  v3_header header;
  const int header_result = v3_header_parse(pdu, data, available, session, &header);
  if (header_result != SNMPERR_SUCCESS) return header_result;
  const std::size_t message_length = header.message_length;

  // The model is looked up before it is stored in the PDU, so an unknown model is not written
  // there.
  security_module* module = find_security_module(header.model);
  if (module == nullptr) {
    log_message(LOG_WARNING, "unknown security model: %ld\n", static_cast<long>(header.model));
    snmp_statistic_increment(STAT_SNMPUNKNOWNSECURITYMODELS);
    return SNMPERR_UNKNOWN_SEC_MODEL;
  }
  pdu->security_model = header.model;
  const int flags_result = v3_flags_apply(pdu, header.flags);
  if (flags_result != SNMPERR_SUCCESS) return flags_result;
  const int level = pdu->security_level;

  // Step 3: the security model checks the message and says where its
  // scoped PDU is.
  if (!give_buffer(&pdu->context_engine_id, &pdu->context_engine_id_length, kContextEngineIdRoom) ||
      !give_buffer(&pdu->security_engine_id, &pdu->security_engine_id_length,
                   kSecurityEngineIdRoom) ||
      !give_buffer(&pdu->security_name, &pdu->security_name_length, kSecurityNameRoom)) {
    return SNMPERR_MALLOC;
  }

  // Plaintext scoped PDU: a decrypted message may need more than the usual room.
  unsigned char plain_buffer[SNMPV3_MAX_MESSAGE_SIZE];
  unsigned char* plain = plain_buffer;
  std::size_t plain_room = sizeof plain_buffer;
  unsigned char* heap_plain = nullptr;
  // Only encrypted messages larger than the usual maximum need the heap. Decrypted text is
  // expected to take no more room than the message that carried it, so message_length is used as
  // the size.
  if (level == SNMP_SEC_LEVEL_AUTHPRIV && message_length > SNMPV3_MAX_MESSAGE_SIZE) {
    heap_plain = static_cast<unsigned char*>(std::calloc(1, message_length));
    if (heap_plain == nullptr) return SNMPERR_MALLOC;
    plain = heap_plain;
    plain_room = message_length;
  } else {
    std::memset(plain_buffer, 0, sizeof plain_buffer);
  }
  // The destructor frees the heap buffer on every way out below, including the error returns. When
  // the stack buffer is in use the block is null and the free does nothing. The scoped PDU may lie
  // in this buffer, so nothing may keep a pointer into it after the return.
  struct heap_release {
    unsigned char* block;
    ~heap_release() { std::free(block); }
  } release_plain{heap_plain};

  // The module receives scoped and its length by address. It can write plaintext where scoped
  // points now, or point it at the scoped PDU inside the message; the range checks after the call
  // deal with both.
  unsigned char* scoped = plain;
  std::uint32_t scoped_length = static_cast<std::uint32_t>(plain_room);
  std::uint32_t max_size_response = 0;
  secmod_incoming_params params{};
  params.message_processing_model = pdu->message_processing_model;
  params.max_message_size = static_cast<std::uint32_t>(header.max_size);
  // Adding the offset to data gives the same address as a non-const pointer, which avoids casting
  // const away.
  params.security_params = data + (header.security_params - data);
  params.security_model = header.model;
  params.security_level = level;
  params.whole_message = data;
  params.whole_message_length = static_cast<std::uint32_t>(message_length);
  // The module writes straight into the PDU's buffers and updates their lengths in place. The
  // lengths hold the capacities set by give_buffer at this point, so nothing may replace these
  // buffers or lengths between here and the decode call.
  params.security_engine_id = pdu->security_engine_id;
  params.security_engine_id_length = &pdu->security_engine_id_length;
  params.security_name = pdu->security_name;
  params.security_name_length = &pdu->security_name_length;
  params.scoped_pdu = &scoped;
  params.scoped_pdu_length = &scoped_length;
  params.max_size_response = &max_size_response;
  params.security_state_ref = &pdu->security_state_ref;
  params.session = session;
  params.pdu = pdu;
  params.message_flags = header.flags;

  DUMP_SECTION_BEGIN("recv", "SM msgSecurityParameters");
  // A module without a decode function counts as a failed check, so its messages are never
  // accepted.
  const int module_result = module->decode != nullptr ? module->decode(&params) : -1;
  DUMP_SECTION_END();
  // The module's lengths are kept within the buffers they describe.
  if (pdu->security_engine_id_length > kSecurityEngineIdRoom) {
    pdu->security_engine_id_length = kSecurityEngineIdRoom;
  }
  if (pdu->security_name_length > kSecurityNameRoom) {
    pdu->security_name_length = kSecurityNameRoom;
  }
  std::size_t scoped_room = scoped_length;
  if (scoped != nullptr) {
    // The length that came back may be more than what is left from the new start, so it is cut to
    // the region that scoped lies in. In a 300-byte message with the scoped PDU at offset 120, at
    // most 180 bytes are parsed.
    if (scoped >= data && scoped <= data + message_length) {
      const std::size_t left = bytes_within(scoped, data, message_length);
      if (scoped_room > left) scoped_room = left;
    } else if (scoped >= plain && scoped <= plain + plain_room) {
      const std::size_t left = bytes_within(scoped, plain, plain_room);
      if (scoped_room > left) scoped_room = left;
    }
  }

  if (module_result != SNMPERR_SUCCESS) {
    // Decode what can be decoded, so that a REPORT can answer the request.
    if (scoped != nullptr) v3_scoped_parse(pdu, scoped, scoped_room);
    return module_result;
  }

  // Step 4.
  if (scoped == nullptr) return v3_parse_failed(nullptr);
  const int scoped_result = v3_scoped_parse(pdu, scoped, scoped_room);
  if (scoped_result == -2) return v3_parse_failed(nullptr);
  if (scoped_result != 0) return v3_parse_failed("error parsing PDU");
  *length = available - message_length;
  return SNMPERR_SUCCESS;
}

const unsigned char* scopedPDU_parse(pdu_record* pdu, const unsigned char* data,
                                     std::size_t* length) {
  unsigned char type = 0;
  // The command is reset so that a failure before the look at the PDU's tag leaves 0 and not the
  // command of an earlier use of the record.
  pdu->command = 0;
  const unsigned char* position =
      asn_parse_sequence(data, length, &type, ASN_SEQUENCE, "plaintext scopedPDU");
  if (position == nullptr) return nullptr;

  unsigned char engine_id[kContextEngineIdRoom];
  std::size_t engine_id_length = sizeof engine_id;
  DUMP_SECTION_BEGIN("recv", "contextEngineID");
  position = asn_parse_string(position, length, &type, engine_id, &engine_id_length);
  DUMP_SECTION_END();
  if (position == nullptr) {
    snmp_set_error_detail("error parsing contextEngineID from scopedPdu");
    return nullptr;
  }
  if (!replace_copy(&pdu->context_engine_id, &pdu->context_engine_id_length, engine_id,
                    engine_id_length)) {
    snmp_set_error_detail("error parsing contextEngineID from scopedPdu");
    return nullptr;
  }
  // A mismatch is only traced and does not reject the message. The lengths are compared first, so
  // memcmp runs only when both IDs have the same length and cannot read past the shorter one.
  if (pdu->context_engine_id_length != pdu->security_engine_id_length ||
      (engine_id_length > 0 && pdu->security_engine_id != nullptr &&
       std::memcmp(pdu->context_engine_id, pdu->security_engine_id, engine_id_length) != 0)) {
    DEBUG_TRACE("scopedPDU_parse", "inconsistent engineID information in message\n");
  }

  unsigned char context_name[kContextNameRoom];
  std::size_t context_name_length = sizeof context_name;
  DUMP_SECTION_BEGIN("recv", "contextName");
  position = asn_parse_string(position, length, &type, context_name, &context_name_length);
  DUMP_SECTION_END();
  if (position == nullptr) {
    snmp_set_error_detail("error parsing contextName from scopedPdu");
    return nullptr;
  }
  if (!replace_copy(&pdu->context_name, &pdu->context_name_length, context_name,
                    context_name_length)) {
    snmp_set_error_detail("error copying contextName from scopedPdu");
    return nullptr;
  }

  // Only a look at the PDU's tag: a damaged PDU header is left to
  // pdu_body_parse, which reports it.
  if (*length > 0) {
    // The raw byte is a fallback for a header that does not decode, so the command is known even
    // when the PDU itself is damaged. The peek works on its own copy of the length, so
    // pdu_body_parse still starts at the tag with the full count.
    pdu->command = position[0];
    std::size_t peek_length = *length;
    if (asn_parse_header(position, &peek_length, &type) != nullptr) pdu->command = type;
  }
  return position;
}

int pdu_body_parse(pdu_record* pdu, const unsigned char* data, std::size_t* length) {
  // The tag has to be read first, because the command it stores decides which layout follows: the
  // SNMPv1 trap has its own fields, while every other PDU starts with three integers. Both layouts
  // end in the same list of bindings.
  const unsigned char* position = pdu_command_parse(pdu, data, length);
  if (position == nullptr) return -1;
  position = pdu->command != SNMP_MSG_TRAP ? request_fields_parse(pdu, position, length)
                                           : trap_fields_parse(pdu, position, length);
  if (position == nullptr) return -1;
  return bindings_parse(pdu, position, length);
}

// Turns the received PDU into the report that answers it and returns 0. An error that has no
// counter in the table, or a null PDU, gives -1 with nothing changed; a failure after that point
// leaves the PDU partly converted, so it must not be sent.
int snmpv3_report_for(pdu_record* pdu, int error) {
  struct report_kind {
    int error;
    int counter;
    oid_subid last;
  };
  static const report_kind kinds[] = {
      {SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL, STAT_USMSTATSUNSUPPORTEDSECLEVELS, 1},
      {SNMPERR_USM_NOTINTIMEWINDOW, STAT_USMSTATSNOTINTIMEWINDOWS, 2},
      {SNMPERR_USM_UNKNOWNSECURITYNAME, STAT_USMSTATSUNKNOWNUSERNAMES, 3},
      {SNMPERR_USM_UNKNOWNENGINEID, STAT_USMSTATSUNKNOWNENGINEIDS, 4},
      {SNMPERR_USM_AUTHENTICATIONFAILURE, STAT_USMSTATSWRONGDIGESTS, 5},
      {SNMPERR_USM_DECRYPTIONERROR, STAT_USMSTATSDECRYPTIONERRORS, 6},
  };
  if (pdu == nullptr) return -1;
  const report_kind* kind = nullptr;
  for (const report_kind& candidate : kinds) {
    if (candidate.error == error) kind = &candidate;
  }
  if (kind == nullptr) return -1;

  pdu->variables = snmp_varbind_list_release(pdu->variables);
  pdu->variables_end = nullptr;
  unsigned char engine_id[kLocalEngineIdRoom];
  const std::size_t engine_id_length = local_engine_id(engine_id, sizeof engine_id);
  // Both IDs are freed and cleared before the new ones are copied, so with no local engine ID they
  // end up null with length 0 instead of still naming the engine from the request.
  std::free(pdu->security_engine_id);
  std::free(pdu->context_engine_id);
  pdu->security_engine_id = nullptr;
  pdu->security_engine_id_length = 0;
  pdu->context_engine_id = nullptr;
  pdu->context_engine_id_length = 0;
  if (engine_id_length > 0 &&
      (!replace_copy(&pdu->security_engine_id, &pdu->security_engine_id_length, engine_id,
                     engine_id_length) ||
       !replace_copy(&pdu->context_engine_id, &pdu->context_engine_id_length, engine_id,
                     engine_id_length))) {
    return -1;
  }
  pdu->command = SNMP_MSG_REPORT;
  pdu->error_status = 0;
  pdu->error_index = 0;
  if (!replace_copy(&pdu->context_name, &pdu->context_name_length, "", 0)) return -1;

  // The report carries no state of the request, whether or not the model
  // could free it.
  snmp_free_security_state_ref(pdu);
  pdu->security_state_ref = nullptr;

  // A report about the time window goes out authenticated, since the receiver sets its clock by
  // the engine time it carries and has to be able to verify it. The other errors can mean that
  // there is no usable user or key, so their reports carry no authentication.
  pdu->security_level =
      error == SNMPERR_USM_NOTINTIMEWINDOW ? SNMP_SEC_LEVEL_AUTHNOPRIV : SNMP_SEC_LEVEL_NOAUTH;
  // The table's last number selects the counter and the final 0 is the instance of a scalar
  // object. SNMPERR_USM_NOTINTIMEWINDOW gives 1.3.6.1.6.3.15.1.1.2.0. The counter is only read
  // here, not raised.
  const oid_subid report_name[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, kind->last, 0};
  const std::uint32_t count = snmp_statistic_get(kind->counter);
  if (snmp_pdu_append_value(pdu, report_name, sizeof report_name / sizeof report_name[0],
                            ASN_COUNTER, &count, sizeof count) == nullptr) {
    return -1;
  }
  return 0;
}

namespace {

// The counters a REPORT names, by the last sub-identifier under their
// group, and the library error each stands for.
struct report_meaning {
  bool usm;  // usmStats (1.3.6.1.6.3.15.1.1), else snmpMPDStats (1.3.6.1.6.3.11.2.1)
  oid_subid which;
  int error;
};
constexpr report_meaning kReportMeanings[] = {
    {false, 1, SNMPERR_UNKNOWN_SEC_MODEL},     {false, 2, SNMPERR_INVALID_MSG},
    {true, 1, SNMPERR_UNSUPPORTED_SEC_LEVEL},  {true, 2, SNMPERR_NOT_IN_TIME_WINDOW},
    {true, 3, SNMPERR_UNKNOWN_USER_NAME},      {true, 4, SNMPERR_UNKNOWN_ENG_ID},
    {true, 5, SNMPERR_AUTHENTICATION_FAILURE}, {true, 6, SNMPERR_DECRYPTION_ERR},
};

}  // namespace

bool snmpv3_is_report_error(int error) {
  if (error == SNMPERR_UNKNOWN_REPORT) return true;
  for (const report_meaning& meaning : kReportMeanings) {
    if (meaning.error == error) return true;
  }
  return false;
}

int snmpv3_report_type(const pdu_record* pdu) {
  static const oid_subid kMpdStats[] = {1, 3, 6, 1, 6, 3, 11, 2, 1};
  static const oid_subid kUsmStats[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
  constexpr std::size_t kPrefix = 9;
  int result = SNMPERR_UNKNOWN_REPORT;
  if (pdu != nullptr && pdu->variables != nullptr && pdu->variables->name != nullptr &&
      pdu->variables->name_length == 11) {
    const oid_subid* name = pdu->variables->name;
    const bool mpd = snmp_oid_equal(name, kPrefix, kMpdStats, kPrefix) == 0;
    const bool usm = snmp_oid_equal(name, kPrefix, kUsmStats, kPrefix) == 0;
    for (const report_meaning& meaning : kReportMeanings) {
      if ((meaning.usm ? usm : mpd) && meaning.which == name[kPrefix]) result = meaning.error;
    }
  }
  DEBUG_TRACE("report", "Report type: %d\n", result);
  return result;
}
