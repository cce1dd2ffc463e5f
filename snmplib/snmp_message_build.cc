// Encoding of SNMP messages, back to front into growable buffers or front
// to back into fixed ones.
#include <cstdlib>
#include <cstring>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_session.h"

namespace {

// Enterprise of an SNMPv1 trap that names none.
constexpr oid_subid kDefaultEnterprise[] = {1, 3, 6, 1, 4, 1, 3, 1, 1};

// Room for the reverse SNMPv3 header: msgVersion and msgGlobalData with
// every integer at its longest take well under this, so the header never
// needs to grow.
constexpr std::size_t kHeaderRoom = 64;

// Forward headers reserved for constructed elements: tag, 0x82, two octets.
constexpr std::size_t kReservedHeader = 4;

// Logs and returns: callers carry on building the message, so a failed assertion never turns into
// an error code here.
void log_assertion(int line) {
  log_message(LOG_ERR, "tavrik_assert %s failed %s:%d\n", "x", __FILE__, line);
}

// Replaces *field with a heap copy of length bytes plus a zero byte; a null
// or empty source leaves none. False when memory is short.
bool replace_bytes(unsigned char** field, std::uint32_t* field_length, const void* source,
                   std::size_t length) {
  // The copy is made before the old field is freed, so a failed allocation leaves the field and
  // its length as they were. The extra zero byte is not counted in the length: a source of 5 bytes
  // allocates 6 and stores 5.
  unsigned char* copy = nullptr;
  if (source != nullptr && length > 0) {
    copy = static_cast<unsigned char*>(std::malloc(length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, source, length);
    copy[length] = 0;
  }
  std::free(*field);
  *field = copy;
  *field_length = static_cast<std::uint32_t>(copy != nullptr ? length : 0);
  return true;
}

// The setting is read anew on each call, so both the community and the SNMPv3 path pick their
// direction per message.
bool reverse_mode() {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE) != 0;
}

// One encoder step inside a named dump section; gives the step's result.
template <typename Step>
auto in_send_section(const char* label, Step step) {
  // The result is held until the section is closed, so begin and end stay paired even when the
  // step fails. Callers test the result afterwards.
  DUMP_SECTION_BEGIN("send", label);
  const auto result = step();
  DUMP_SECTION_END();
  return result;
}

// Prepends one binding with a dump section around it.
bool rbuild_varbind(unsigned char** buffer, std::size_t* size, std::size_t* used,
                    const varbind* binding) {
  DUMP_SECTION_BEGIN("send", "VarBind");
  const int ok =
      snmp_realloc_rbuild_var_op(buffer, size, used, 1, binding->name, binding->name_length,
                                 binding->type, binding->value, binding->value_length);
  DUMP_SECTION_END();
  return ok != 0;
}

// Prepends every binding so that they read in list order. Bindings are
// reached front to back only, so they are gathered in a window whose
// slots fill from the last one down; when more bindings remain than
// slots, the window wraps and the older content is encoded after the
// newest before the list is walked again up to the last binding encoded.
bool rbuild_varbinds(unsigned char** buffer, std::size_t* size, std::size_t* used,
                     const varbind* head) {
  // With 50 slots and 120 bindings, the first pass leaves 101 to 120 in slots 49 down to 30 and
  // the older 71 to 100 in slots 29 down to 0. Bindings 1 to 70 were overwritten or lie before
  // them, and later passes fetch them again from the list. The window holds pointers only, so the
  // list must not change meanwhile.
  const varbind* window[VARBIND_WINDOW_SLOTS] = {};
  const varbind* stop = nullptr;
  for (;;) {
    // Each pass starts with an empty window. An empty list, or one that ends at once, leaves
    // next_slot at 50, so nothing is encoded and the function succeeds.
    std::size_t next_slot = VARBIND_WINDOW_SLOTS;  // one above the slot filled next
    bool wrapped = false;
    for (const varbind* binding = head; binding != stop; binding = binding->next) {
      // The wrap is noted only when another binding needs a slot. A list of exactly 50 fills the
      // window down to slot 0 without wrapping and is done in one pass.
      if (next_slot == 0) {
        wrapped = true;
        DEBUG_TRACE("snmp_pdu_realloc_rbuild", "wrapped\n");
        next_slot = VARBIND_WINDOW_SLOTS;
      }
      window[--next_slot] = binding;
    }
    // The slot filled last holds the newest binding. Going upward from it visits the bindings from
    // last to first, which is the order that prepending needs: 120 down to 101 in the example of
    // 120 bindings.
    const std::size_t lowest = next_slot;
    for (std::size_t slot = lowest; slot < VARBIND_WINDOW_SLOTS; ++slot) {
      if (!rbuild_varbind(buffer, size, used, window[slot])) return false;
    }
    if (!wrapped) return true;
    // After a wrap, the slots below the lowest one still hold the previous round, again newest
    // first: slots 0 to 29 give bindings 100 down to 71.
    for (std::size_t slot = 0; slot < lowest; ++slot) {
      if (!rbuild_varbind(buffer, size, used, window[slot])) return false;
    }
    // The next pass ends before the earliest binding encoded so far, here binding 71 in slot 29.
    // If the last round filled the window completely, as with 100 bindings, lowest is 0 and the
    // earliest one sits in the top slot instead. Every wrapped pass encodes 50 bindings, so the
    // loop ends.
    stop = lowest > 0 ? window[lowest - 1] : window[VARBIND_WINDOW_SLOTS - 1];
  }
}

// Prepends one integer. With allow_realloc 0 the buffer has to hold the field as it is; with 1 the
// encoder may replace *buffer and *size, so callers must not keep pointers into the buffer across
// this call.
bool rbuild_int_field(unsigned char** buffer, std::size_t* size, std::size_t* used,
                      int allow_realloc, const char* label, unsigned char tag, std::int32_t value) {
  return in_send_section(label, [&] {
           return asn_realloc_rbuild_int(buffer, size, used, allow_realloc, tag, &value,
                                         sizeof value);
         }) != 0;
}

bool rbuild_uint_field(unsigned char** buffer, std::size_t* size, std::size_t* used,
                       int allow_realloc, const char* label, unsigned char tag,
                       std::uint32_t value) {
  return in_send_section(label, [&] {
           return asn_realloc_rbuild_uint(buffer, size, used, allow_realloc, tag, &value,
                                          sizeof value);
         }) != 0;
}

// The length is passed separately and the bytes may contain zeros, as engine IDs and addresses do.
bool rbuild_string_field(unsigned char** buffer, std::size_t* size, std::size_t* used,
                         int allow_realloc, const char* label, unsigned char tag,
                         const unsigned char* bytes, std::size_t length) {
  return in_send_section(label, [&] {
           return asn_realloc_rbuild_string(buffer, size, used, allow_realloc, tag, bytes, length);
         }) != 0;
}

// Forward counterparts: each gives the position after the field or null.
unsigned char* build_int_field(unsigned char* data, std::size_t* remaining, const char* label,
                               unsigned char tag, std::int32_t value) {
  // The encoder also takes the bytes it used off *remaining, so a chain of these calls shares one
  // count of free space. A null result must be tested before the next field is built.
  return in_send_section(label,
                         [&] { return asn_build_int(data, remaining, tag, &value, sizeof value); });
}

unsigned char* build_uint_field(unsigned char* data, std::size_t* remaining, const char* label,
                                unsigned char tag, std::uint32_t value) {
  return in_send_section(
      label, [&] { return asn_build_uint(data, remaining, tag, &value, sizeof value); });
}

unsigned char* build_string_field(unsigned char* data, std::size_t* remaining, const char* label,
                                  unsigned char tag, const unsigned char* bytes,
                                  std::size_t length) {
  return in_send_section(label,
                         [&] { return asn_build_string(data, remaining, tag, bytes, length); });
}

// Reserves a four-octet header at data; null when there is no room.
unsigned char* reserve_header(unsigned char* data, std::size_t* remaining, unsigned char tag) {
  // The length 0 is a placeholder. It is replaced by fill_header once the content behind it has
  // been written and its end is known.
  return asn_build_seq(data, remaining, tag, 0);
}

// Writes the four-octet header at start for the content from start + 4 to end.
bool fill_header(unsigned char* start, unsigned char* end, unsigned char tag) {
  // A separate room count is used because the four octets were already taken off the caller's
  // count when the header was reserved. For 300 bytes of content the length octets become 0x01
  // 0x2C. Both pointers must be non-null and belong to the same buffer.
  std::size_t room = kReservedHeader;
  const auto length = static_cast<std::size_t>(end - (start + kReservedHeader));
  return asn_build_seq(start, &room, tag, length) != nullptr;
}

// Fields of the PDU before its bindings, prepended last to first.
bool rbuild_pdu_fields(unsigned char** buffer, std::size_t* size, std::size_t* used,
                       const pdu_record* pdu) {
  // An SNMPv1 trap has its own field layout. Prepending in this order makes the message read
  // enterprise, agent address, generic trap, specific trap, timestamp, as pdu_body_build writes it
  // forward. The && chain stops at the first field that fails.
  if (pdu->command == SNMP_MSG_TRAP) {
    return rbuild_uint_field(buffer, size, used, 1, "timestamp", ASN_TIMETICKS, pdu->time) &&
           rbuild_int_field(buffer, size, used, 1, "specific trap number", ASN_INTEGER,
                            pdu->specific_type) &&
           rbuild_int_field(buffer, size, used, 1, "generic trap number", ASN_INTEGER,
                            pdu->trap_type) &&
           rbuild_string_field(buffer, size, used, 1, "agent Address", ASN_IPADDRESS,
                               pdu->agent_address, sizeof pdu->agent_address) &&
           in_send_section("enterprise OBJID", [&] {
             return asn_realloc_rbuild_objid(buffer, size, used, 1, ASN_OBJECT_ID, pdu->enterprise,
                                             pdu->enterprise_length);
           }) != 0;
  }
  // These read request_id, error status, error index in the message. For GETBULK the same two
  // fields carry the non-repeaters and the max-repetitions, which is why the checks for that
  // command refuse negative values in them.
  return rbuild_int_field(buffer, size, used, 1, "error index", ASN_INTEGER, pdu->error_index) &&
         rbuild_int_field(buffer, size, used, 1, "error status", ASN_INTEGER, pdu->error_status) &&
         rbuild_int_field(buffer, size, used, 1, "request_id", ASN_INTEGER, pdu->request_id);
}

// Per-command checks of a community message; 0 or the library error code.
int check_community_pdu(pdu_record* pdu) {
  // Set for the commands whose error fields may still hold -1, meaning not set; these become 0 at
  // the end. GETBULK leaves it false because -1 has already been refused there, and the SNMPv1
  // trap does not encode these fields.
  bool defaults = false;
  switch (pdu->command) {
    case SNMP_MSG_RESPONSE:
      if ((pdu->flags & PDU_FLAG_EXPECT_RESPONSE) != 0) log_assertion(__LINE__);
      defaults = true;
      break;
    case SNMP_MSG_GET:
    case SNMP_MSG_GETNEXT:
    case SNMP_MSG_SET:
      defaults = true;
      break;
    case SNMP_MSG_TRAP2:
      if ((pdu->flags & PDU_FLAG_EXPECT_RESPONSE) != 0) log_assertion(__LINE__);
      [[fallthrough]];
    case SNMP_MSG_INFORM:
      // SNMPv1 has no INFORM and no SNMPv2 trap, so both are refused before anything is encoded.
      // The TRAP2 case falls through to share this test.
      if (pdu->version == SNMP_VERSION_1) return SNMPERR_V2_IN_V1;
      defaults = true;
      break;
    case SNMP_MSG_GETBULK:
      if (pdu->version == SNMP_VERSION_1) return SNMPERR_V2_IN_V1;
      if (pdu->error_index < 0) return SNMPERR_BAD_REPETITIONS;
      if (pdu->error_status < 0) return SNMPERR_BAD_REPEATERS;
      break;
    case SNMP_MSG_TRAP:
      // The old trap format exists in SNMPv1 only; later versions use TRAP2.
      if (pdu->version != SNMP_VERSION_1) return SNMPERR_V1_IN_V2;
      // The request ID is set in the record only: the trap layout has no field for it.
      pdu->request_id = 1;
      if (pdu->enterprise_length == 0) {
        // The default goes to the heap because the PDU owns its enterprise and the old pointer is
        // freed here. The old one is released only after the allocation has succeeded. The length
        // counts subidentifiers, not bytes, so it becomes 9.
        auto* enterprise = static_cast<oid_subid*>(std::malloc(sizeof kDefaultEnterprise));
        if (enterprise == nullptr) return SNMPERR_MALLOC;
        std::memcpy(enterprise, kDefaultEnterprise, sizeof kDefaultEnterprise);
        std::free(pdu->enterprise);
        pdu->enterprise = enterprise;
        pdu->enterprise_length = sizeof kDefaultEnterprise / sizeof kDefaultEnterprise[0];
      }
      // Nothing answers a trap, so the PDU must not be left marked as waiting for a response.
      pdu->flags &= ~PDU_FLAG_EXPECT_RESPONSE;
      break;
    default:
      // This also covers REPORT, which belongs to SNMPv3 and has no place in a community message.
      return SNMPERR_UNKNOWN_PDU;
  }
  if (defaults) {
    if (pdu->error_status == -1) pdu->error_status = 0;
    if (pdu->error_index == -1) pdu->error_index = 0;
  }
  return SNMPERR_SUCCESS;
}

// A community message; SNMPERR_SUCCESS, or SNMPERR_GENERR with the
// session's error set (or left for snmp_build to settle).
int community_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                    agent_session* session, pdu_record* pdu) {
  int code = check_community_pdu(pdu);
  if (code != SNMPERR_SUCCESS) {
    session->library_error = code;
    return SNMPERR_GENERR;
  }
  if (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c) {
    session->library_error = SNMPERR_BAD_VERSION;
    return SNMPERR_GENERR;
  }
  if (pdu->community_length == 0 && pdu->command != SNMP_MSG_RESPONSE) {
    if (!replace_bytes(&pdu->community, &pdu->community_length, session->community,
                       session->community_length)) {
      session->library_error = SNMPERR_MALLOC;
      return SNMPERR_GENERR;
    }
  }
  DEBUG_TRACE("snmp_send", "Building SNMPv%d message...\n", pdu->version + 1);
  const char* message_label = pdu->version == SNMP_VERSION_1 ? "SNMPv1 Message" : "SNMPv2c Message";

  if (reverse_mode()) {
    const std::size_t start = *built_length;
    DUMP_SECTION_BEGIN("send", message_label);
    bool ok = snmp_pdu_realloc_rbuild(buffer, size, built_length, pdu) != 0 &&
              rbuild_string_field(buffer, size, built_length, 1, "Community String", ASN_OCTET_STR,
                                  pdu->community, pdu->community_length) &&
              rbuild_int_field(buffer, size, built_length, 1, "SNMP Version Number", ASN_INTEGER,
                               pdu->version) &&
              asn_realloc_rbuild_seq(buffer, size, built_length, 1, ASN_SEQUENCE,
                                     *built_length - start) != 0;
    DUMP_SECTION_END();
    return ok ? SNMPERR_SUCCESS : SNMPERR_GENERR;
  }

  unsigned char* start = *buffer;
  std::size_t remaining = *size;
  DUMP_SECTION_BEGIN("send", message_label);
  unsigned char* position = reserve_header(start, &remaining, ASN_SEQUENCE);
  if (position != nullptr) {
    position =
        build_int_field(position, &remaining, "SNMP Version Number", ASN_INTEGER, pdu->version);
  }
  if (position != nullptr) {
    position = build_string_field(position, &remaining, "Community String", ASN_OCTET_STR,
                                  pdu->community, pdu->community_length);
  }
  if (position != nullptr) position = pdu_body_build(pdu, position, &remaining);
  DUMP_SECTION_END();
  if (position == nullptr || !fill_header(start, position, ASN_SEQUENCE)) return SNMPERR_GENERR;
  *size = static_cast<std::size_t>(position - start);
  *built_length = *size;
  return SNMPERR_SUCCESS;
}

// Per-command checks of an SNMPv3 message; 0 or the library error code.
int check_v3_pdu(pdu_record* pdu) {
  // The request types have consecutive tags from GET to REPORT, so a range test is enough. The
  // SNMPv1 trap lies within the range and gets its own error code below.
  if (pdu->command < SNMP_MSG_GET || pdu->command > SNMP_MSG_REPORT) return SNMPERR_UNKNOWN_PDU;
  switch (pdu->command) {
    case SNMP_MSG_TRAP:
      return SNMPERR_V1_IN_V2;
    case SNMP_MSG_GETBULK:
      // Negative values are refused here, and the early return keeps GETBULK away from the -1
      // defaults below, which would be wrong for counts.
      if (pdu->error_index < 0) return SNMPERR_BAD_REPETITIONS;
      if (pdu->error_status < 0) return SNMPERR_BAD_REPEATERS;
      return SNMPERR_SUCCESS;
    case SNMP_MSG_RESPONSE:
    case SNMP_MSG_TRAP2:
    case SNMP_MSG_REPORT:
      if ((pdu->flags & PDU_FLAG_EXPECT_RESPONSE) != 0) log_assertion(__LINE__);
      break;
    default:
      break;
  }
  // The value -1 marks a field that was never set; on the wire both must be 0 in requests. Other
  // values, such as a real error status in a response, are kept.
  if (pdu->error_status == -1) pdu->error_status = 0;
  if (pdu->error_index == -1) pdu->error_index = 0;
  return SNMPERR_SUCCESS;
}

// Completes an SNMPv3 PDU from its session; 0 or a library error code.
int fill_v3_pdu(agent_session* session, pdu_record* pdu) {
  // The PDU's own engine ID wins. When the session has none either, the field stays empty and
  // building goes on.
  if (pdu->security_engine_id_length == 0 && session->security_engine_id_length > 0) {
    if (!replace_bytes(&pdu->security_engine_id, &pdu->security_engine_id_length,
                       session->security_engine_id, session->security_engine_id_length)) {
      return SNMPERR_GENERR;
    }
  }
  // This has to follow the security engine ID step, because that ID is the last fallback here. A
  // PDU with neither ID, on a session holding only a security engine ID, ends up with that ID in
  // both fields. If there is no source at all the field stays empty.
  if (pdu->context_engine_id_length == 0) {
    const unsigned char* source = session->context_engine_id;
    std::size_t length = session->context_engine_id_length;
    if (source == nullptr || length == 0) {
      source = pdu->security_engine_id;
      length = pdu->security_engine_id_length;
    }
    if (source != nullptr && length > 0 &&
        !replace_bytes(&pdu->context_engine_id, &pdu->context_engine_id_length, source, length)) {
      return SNMPERR_GENERR;
    }
  }
  if (pdu->context_name == nullptr) {
    // Only a null name on both sides is an error. The empty name is the default context and is
    // valid, so replace_bytes, which turns empty into null, is not used for it.
    if (session->context_name == nullptr) return SNMPERR_BAD_CONTEXT;
    // An empty context name is kept as an empty string, not as none.
    auto* copy = static_cast<unsigned char*>(std::malloc(session->context_name_length + 1));
    if (copy == nullptr) return SNMPERR_GENERR;
    std::memcpy(copy, session->context_name, session->context_name_length);
    copy[session->context_name_length] = 0;
    pdu->context_name = copy;
    pdu->context_name_length = session->context_name_length;
  }
  // The order is PDU, then session, then the user-based model when neither names one. The result
  // also selects the module in find_security_module later.
  if (pdu->security_model == SNMP_DEFAULT_SECMODEL) {
    pdu->security_model = session->security_model != SNMP_DEFAULT_SECMODEL ? session->security_model
                                                                           : SNMP_SEC_MODEL_USM;
  }
  // The name counts as absent only when the pointer is null and the length is 0; a non-null empty
  // name is kept as given.
  if (pdu->security_name == nullptr && pdu->security_name_length == 0) {
    if (session->security_name_length == 0 || session->security_name == nullptr) {
      return SNMPERR_BAD_SEC_NAME;
    }
    if (!replace_bytes(&pdu->security_name, &pdu->security_name_length, session->security_name,
                       session->security_name_length)) {
      return SNMPERR_GENERR;
    }
  }
  // Levels start at 1, so 0 or less means not set. The level chosen here later decides the flag
  // bits in snmpv3_message_flags.
  if (pdu->security_level <= 0) {
    if (session->security_level <= 0) return SNMPERR_BAD_SEC_LEVEL;
    pdu->security_level = session->security_level;
  }
  return SNMPERR_SUCCESS;
}

// The security-module parameters that both directions of building take
// straight from the PDU and the session; the caller adds the buffers.
secmod_outgoing_params outgoing_params_for(agent_session* session, pdu_record* pdu) {
  // Value initialisation leaves the members not named here zero, so a builder has to set just the
  // buffers its direction uses. The pointers are borrowed: the PDU and the session must outlive
  // the module call.
  secmod_outgoing_params params{};
  params.message_processing_model = pdu->message_processing_model;
  params.max_message_size = static_cast<int>(SNMPV3_MAX_MESSAGE_SIZE);
  params.security_model = pdu->security_model;
  params.security_engine_id = pdu->security_engine_id;
  params.security_engine_id_length = pdu->security_engine_id_length;
  params.security_name = pdu->security_name;
  params.security_name_length = pdu->security_name_length;
  params.security_level = pdu->security_level;
  // Copied here before the builders clear the PDU's own reference, so this function must be called
  // ahead of that step.
  params.security_state_ref = pdu->security_state_ref;
  params.pdu = pdu;
  params.session = session;
  return params;
}

// A printable copy of a length-counted name for trace lines.
void name_text(const void* name, std::size_t length, char* out, std::size_t room) {
  // Longer names are cut so that the zero byte still fits: a room of 257 keeps at most 256
  // characters. The room must be at least 1, or the subtraction wraps around.
  const std::size_t n = length < room - 1 ? length : room - 1;
  if (name != nullptr && n > 0) std::memcpy(out, name, n);
  out[name != nullptr ? n : 0] = 0;
}

}  // namespace

std::uint8_t snmpv3_message_flags(int security_level, int command) {
  std::uint8_t flags = 0;
  if (security_level == SNMP_SEC_LEVEL_AUTHNOPRIV) flags = SNMP_MSG_FLAG_AUTH;
  if (security_level == SNMP_SEC_LEVEL_AUTHPRIV) flags = SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_PRIV;
  switch (command) {
    case SNMP_MSG_GET:
    case SNMP_MSG_GETNEXT:
    case SNMP_MSG_SET:
    case SNMP_MSG_GETBULK:
    case SNMP_MSG_INFORM:
      flags |= SNMP_MSG_FLAG_REPORT;
      break;
    default:
      break;
  }
  return flags;
}

const char* snmpv3_level_name(int security_level) {
  static const char* const names[] = {"BAD_SEC_LEVEL", "noAuthNoPriv", "authNoPriv", "authPriv"};
  // Level 0 is inside the table and gives the same text as an out-of-range value.
  if (security_level < 0 || security_level > 3) return names[0];
  return names[security_level];
}

int snmp_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
               agent_session* session, pdu_record* pdu) {
  // Without a session there is nowhere to store an error code, so the caller gets only -1.
  if (session == nullptr) return -1;
  // Both codes are cleared first, so a non-zero library_error further down must come from this
  // build and not from an earlier one.
  session->system_error = 0;
  session->library_error = 0;
  int result = -1;
  if (buffer != nullptr && *buffer != nullptr && size != nullptr && built_length != nullptr &&
      pdu != nullptr) {
    // Every version other than SNMPv3 goes to community_build, which refuses those it does not
    // know.
    result = pdu->version == SNMP_VERSION_3
                 ? snmpv3_build(buffer, size, built_length, session, pdu)
                 : community_build(buffer, size, built_length, session, pdu);
  }
  if (result != 0) {
    // Encoder failures arrive as a bare -1 with no code set. They get the general encoding error
    // here, while a more specific code from a check is kept. Positive results of the SNMPv3 branch
    // are also turned into -1 for the caller.
    if (session->library_error == 0) {
      log_message(LOG_ERR, "snmp_build: unknown failure");
      session->library_error = SNMPERR_BAD_ASN1_BUILD;
    }
    return -1;
  }
  return 0;
}

int snmpv3_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                 agent_session* session, pdu_record* pdu) {
  // Checking comes before filling, so a refused command leaves the PDU without any values copied
  // from the session. Encoding starts only after both have succeeded, as the builders rely on the
  // completed fields.
  int result = check_v3_pdu(pdu);
  if (result == SNMPERR_SUCCESS) result = fill_v3_pdu(session, pdu);
  if (result == SNMPERR_SUCCESS) {
    // The name is counted by length and need not end in a zero byte, so it is copied into a
    // bounded text first. The work is skipped when tracing is off.
    if (debug_is_enabled()) {
      char name[257];
      if (session->security_name != nullptr) {
        name_text(session->security_name, session->security_name_length, name, sizeof name);
      } else if (pdu->security_name != nullptr) {
        name_text(pdu->security_name, pdu->security_name_length, name, sizeof name);
      } else {
        name_text("ERROR: undefined", 16, name, sizeof name);
      }
      DEBUG_TRACE("snmp_build", "Building SNMPv3 message (secName:\"%s\", secLevel:%s)...\n", name,
                  snmpv3_level_name(pdu->security_level));
    }
    result = reverse_mode() ? snmpv3_message_rbuild(buffer, size, built_length, session, pdu)
                            : snmpv3_message_build(buffer, size, built_length, session, pdu);
  }
  // The value -1 is no library code, so library_error stays 0 and snmp_build fills in the general
  // one.
  if (result != -1) session->library_error = result;
  return result;
}

int snmp_pdu_realloc_rbuild(unsigned char** buffer, std::size_t* size, std::size_t* used,
                            pdu_record* pdu) {
  DEBUG_TRACE("snmp_pdu_realloc_rbuild", "starting\n");
  // Both lengths below are differences from this offset, so bytes already at the end of the buffer
  // are not counted. Offsets survive a buffer replacement; pointers would not.
  const std::size_t start = *used;
  DEBUG_TRACE("dumph_send", "%s\n", snmp_pdu_type_name(pdu->command));
  DUMP_SECTION_BEGIN("send", "VarBindList");
  // The binding list is wrapped first, while *used - start covers just the bindings. With no
  // bindings the length is 0 and an empty SEQUENCE is still written, as the PDU format requires.
  bool ok = rbuild_varbinds(buffer, size, used, pdu->variables) &&
            asn_realloc_rbuild_seq(buffer, size, used, 1, ASN_SEQUENCE, *used - start) != 0;
  DUMP_SECTION_END();
  // By now *used - start also includes the list header and the PDU fields, so the same expression
  // gives the length of the whole PDU. The command value doubles as the BER tag.
  ok = ok && rbuild_pdu_fields(buffer, size, used, pdu) &&
       asn_realloc_rbuild_seq(buffer, size, used, 1, static_cast<unsigned char>(pdu->command),
                              *used - start) != 0;
  return ok ? 1 : 0;
}

unsigned char* pdu_body_build(pdu_record* pdu, unsigned char* data, std::size_t* remaining) {
  const auto tag = static_cast<unsigned char>(pdu->command);
  DEBUG_TRACE("dumph_send", "%s\n", snmp_pdu_type_name(pdu->command));
  unsigned char* const pdu_start = data;
  // Two headers are reserved, this one and the one of the binding list, and both are filled at the
  // end. A failure at any step makes position null, and the tests below then skip the rest while
  // the dump sections still close.
  unsigned char* position = reserve_header(data, remaining, tag);
  if (pdu->command == SNMP_MSG_TRAP) {
    if (position != nullptr) {
      DUMP_SECTION_BEGIN("send", "enterprise OBJID");
      position = asn_build_objid(position, remaining, ASN_OBJECT_ID, pdu->enterprise,
                                 pdu->enterprise_length);
      DUMP_SECTION_END();
    }
    if (position != nullptr) {
      position = build_string_field(position, remaining, "agent Address", ASN_IPADDRESS,
                                    pdu->agent_address, sizeof pdu->agent_address);
    }
    if (position != nullptr) {
      position =
          build_int_field(position, remaining, "generic trap number", ASN_INTEGER, pdu->trap_type);
    }
    if (position != nullptr) {
      position = build_int_field(position, remaining, "specific trap number", ASN_INTEGER,
                                 pdu->specific_type);
    }
    if (position != nullptr) {
      position = build_uint_field(position, remaining, "timestamp", ASN_TIMETICKS, pdu->time);
    }
  } else {
    if (position != nullptr) {
      position = build_int_field(position, remaining, "request_id", ASN_INTEGER, pdu->request_id);
    }
    if (position != nullptr) {
      position =
          build_int_field(position, remaining, "error status", ASN_INTEGER, pdu->error_status);
    }
    if (position != nullptr) {
      position = build_int_field(position, remaining, "error index", ASN_INTEGER, pdu->error_index);
    }
  }

  DUMP_SECTION_BEGIN("send", "VarBindList");
  // May be null after an earlier failure; it is used only behind the null test at the end.
  unsigned char* const list_start = position;
  if (position != nullptr) position = reserve_header(position, remaining, ASN_SEQUENCE);
  // Stops at the first binding that does not fit, as snmp_build_var_op then gives null.
  for (const varbind* binding = pdu->variables; binding != nullptr && position != nullptr;
       binding = binding->next) {
    DUMP_SECTION_BEGIN("send", "VarBind");
    position = snmp_build_var_op(position, binding->name, binding->name_length, binding->type,
                                 binding->value_length, binding->value, remaining);
    DUMP_SECTION_END();
  }
  DUMP_SECTION_END();
  // The list is the last element of the PDU, so both headers end at the same position and differ
  // only in where their content starts. Filling them moves no bytes.
  if (position == nullptr || !fill_header(list_start, position, ASN_SEQUENCE) ||
      !fill_header(pdu_start, position, tag)) {
    return nullptr;
  }
  return position;
}

unsigned char* snmpv3_global_header_build(unsigned char* data, std::size_t* remaining,
                                          agent_session* session, pdu_record* pdu) {
  unsigned char* const message_start = data;
  DUMP_SECTION_BEGIN("send", "SNMPv3 Message");
  unsigned char* position = reserve_header(data, remaining, ASN_SEQUENCE);
  if (position != nullptr) {
    position =
        build_int_field(position, remaining, "SNMP Version Number", ASN_INTEGER, SNMP_VERSION_3);
  }
  // Marks where msgGlobalData begins, right after the version, which lies outside that inner
  // SEQUENCE.
  unsigned char* const global_start = position;
  DUMP_SECTION_BEGIN("send", "msgGlobalData");
  if (position != nullptr) position = reserve_header(position, remaining, ASN_SEQUENCE);
  if (position != nullptr) {
    position = build_int_field(position, remaining, "msgID", ASN_INTEGER, pdu->message_id);
  }
  if (position != nullptr) {
    // Announces how large a message this side can receive. It is the session's limit and not the
    // size of the message being built.
    position =
        build_uint_field(position, remaining, "msgMaxSize", ASN_INTEGER, session->receive_max_size);
  }
  if (position != nullptr) {
    const std::uint8_t flags = snmpv3_message_flags(pdu->security_level, pdu->command);
    position = build_string_field(position, remaining, "msgFlags", ASN_OCTET_STR, &flags, 1);
  }
  if (position != nullptr) {
    position =
        build_int_field(position, remaining, "msgSecurityModel", ASN_INTEGER, pdu->security_model);
  }
  DUMP_SECTION_END();
  DUMP_SECTION_END();
  // The outer length covers only the version and msgGlobalData at this stage; the security
  // parameters and the scoped PDU come later and are not counted. The four-octet form leaves room
  // for a larger value.
  if (position == nullptr || !fill_header(global_start, position, ASN_SEQUENCE) ||
      !fill_header(message_start, position, ASN_SEQUENCE)) {
    return nullptr;
  }
  return position;
}

int snmpv3_global_header_rbuild(unsigned char** buffer, std::size_t* size, std::size_t* used,
                                int allow_realloc, agent_session* session, pdu_record* pdu) {
  // The fields are prepended last to first, so the header reads version, then msgID, msgMaxSize,
  // msgFlags and msgSecurityModel inside msgGlobalData. This matches the forward form.
  const std::size_t start = *used;
  const std::uint8_t flags = snmpv3_message_flags(pdu->security_level, pdu->command);
  DUMP_SECTION_BEGIN("send", "msgGlobalData");
  bool ok = rbuild_int_field(buffer, size, used, allow_realloc, "msgSecurityModel", ASN_INTEGER,
                             pdu->security_model);
  ok = ok &&
       rbuild_string_field(buffer, size, used, allow_realloc, "msgFlags", ASN_OCTET_STR, &flags, 1);
  ok = ok && rbuild_uint_field(buffer, size, used, allow_realloc, "msgMaxSize", ASN_INTEGER,
                               session->receive_max_size);
  ok = ok &&
       rbuild_int_field(buffer, size, used, allow_realloc, "msgID", ASN_INTEGER, pdu->message_id);
  // Closes msgGlobalData before the version is prepended; doing it later would draw the version
  // into the inner SEQUENCE.
  ok = ok &&
       asn_realloc_rbuild_seq(buffer, size, used, allow_realloc, ASN_SEQUENCE, *used - start) != 0;
  DUMP_SECTION_END();
  ok = ok && rbuild_int_field(buffer, size, used, allow_realloc, "SNMP Version Number", ASN_INTEGER,
                              SNMP_VERSION_3);
  return ok ? 1 : 0;
}

unsigned char* scoped_pdu_header_build(pdu_record* pdu, unsigned char* data,
                                       std::size_t* remaining) {
  DUMP_SECTION_BEGIN("send", "ScopedPdu");
  unsigned char* position = reserve_header(data, remaining, ASN_SEQUENCE);
  if (position != nullptr) {
    position = build_string_field(position, remaining, "contextEngineID", ASN_OCTET_STR,
                                  pdu->context_engine_id, pdu->context_engine_id_length);
  }
  if (position != nullptr) {
    position = build_string_field(position, remaining, "contextName", ASN_OCTET_STR,
                                  pdu->context_name, pdu->context_name_length);
  }
  DUMP_SECTION_END();
  // A null from any step is passed on. The header still has length 0 here, because the PDU that
  // belongs inside it has not been built.
  return position;
}

int scoped_pdu_header_rbuild(pdu_record* pdu, unsigned char** buffer, std::size_t* size,
                             std::size_t* used, std::size_t body_length) {
  // Taken after the PDU was built, so the PDU is not part of *used - start and must be added as
  // body_length. With 16 bytes for the two names and a PDU of 40 bytes, the SEQUENCE length is 56.
  const std::size_t start = *used;
  DUMP_SECTION_BEGIN("send", "ScopedPdu");
  const bool ok =
      rbuild_string_field(buffer, size, used, 1, "contextName", ASN_OCTET_STR, pdu->context_name,
                          pdu->context_name_length) &&
      rbuild_string_field(buffer, size, used, 1, "contextEngineID", ASN_OCTET_STR,
                          pdu->context_engine_id, pdu->context_engine_id_length) &&
      asn_realloc_rbuild_seq(buffer, size, used, 1, ASN_SEQUENCE, *used - start + body_length) != 0;
  DUMP_SECTION_END();
  return ok ? 1 : 0;
}

int snmpv3_message_rbuild(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                          agent_session* session, pdu_record* pdu) {
  // The scoped PDU goes at the end of the buffer and is built first. The security module then
  // prepends what stands before it.
  const std::size_t start = *built_length;
  if (snmp_pdu_realloc_rbuild(buffer, size, built_length, pdu) == 0) return -1;
  if (scoped_pdu_header_rbuild(pdu, buffer, size, built_length, *built_length - start) == 0) {
    return -1;
  }
  const std::size_t scoped_length = *built_length - start;

  // The header is built apart because the security parameters belong between it and the scoped PDU
  // and are not known yet. It lies on the stack, so growing must be off: the 0 passed below keeps
  // the encoder from reallocating it.
  unsigned char header_buffer[kHeaderRoom];
  unsigned char* header = header_buffer;
  std::size_t header_size = sizeof header_buffer;
  std::size_t header_used = 0;
  DUMP_SECTION_BEGIN("send", "SNMPv3 Message");
  const int header_ok =
      snmpv3_global_header_rbuild(&header, &header_size, &header_used, 0, session, pdu);
  DUMP_SECTION_END();
  if (header_ok == 0) return -1;

  security_module* module = find_security_module(pdu->security_model);
  if (module == nullptr) {
    log_message(LOG_ERR, "no such security service available: %d\n", pdu->security_model);
    return -1;
  }
  // A module may support one direction only, so its function is tested before it is called.
  if (module->encode_reverse == nullptr) {
    log_message(LOG_ERR, "security service %d doesn't support reverse encoding.\n",
                pdu->security_model);
    return -1;
  }
  secmod_outgoing_params params = outgoing_params_for(session, pdu);
  // The header sits at the end of its buffer. With 24 bytes used of 64 it starts at offset 40.
  params.global_data = header + header_size - header_used;
  params.global_data_length = static_cast<std::uint32_t>(header_used);
  // Computed only now, since building the PDU may have replaced *buffer and changed *size. The
  // module gets the addresses of all three values, so it can grow the buffer and report the new
  // length through them.
  params.scoped_pdu = *buffer + *size - *built_length;
  params.scoped_pdu_length = static_cast<std::uint32_t>(scoped_length);
  params.whole_message = buffer;
  params.whole_message_length = size;
  params.whole_message_offset = built_length;
  // The model takes the security state over and releases it, whatever the
  // outcome: the PDU no longer holds it.
  pdu->security_state_ref = nullptr;
  return module->encode_reverse(&params);
}

int snmpv3_message_build(unsigned char** buffer, std::size_t* size, std::size_t* built_length,
                         agent_session* session, pdu_record* pdu) {
  // A forward SNMPv3 message never exceeds the SNMPv3 message size, nor the
  // caller's buffer.
  const std::size_t capacity = *size < SNMPV3_MAX_MESSAGE_SIZE ? *size : SNMPV3_MAX_MESSAGE_SIZE;
  // The header is written straight into the caller's buffer, while the scoped PDU gets its own
  // buffer below: its final place depends on the length of the security parameters, which the
  // module adds in between.
  unsigned char* const message = *buffer;
  std::size_t remaining = capacity;
  unsigned char* header_end = snmpv3_global_header_build(message, &remaining, session, pdu);
  if (header_end == nullptr) return -1;
  const auto header_length = static_cast<std::size_t>(header_end - message);

  unsigned char scoped[SNMPV3_MAX_MESSAGE_SIZE];
  std::size_t scoped_room = sizeof scoped;
  unsigned char* scoped_end = scoped_pdu_header_build(pdu, scoped, &scoped_room);
  if (scoped_end != nullptr) scoped_end = pdu_body_build(pdu, scoped_end, &scoped_room);
  // Completes the SEQUENCE that scoped_pdu_header_build left open, now that the PDU follows it.
  // Nothing has been handed to the module yet, so the PDU still holds its security state when this
  // fails.
  if (scoped_end == nullptr || !fill_header(scoped, scoped_end, ASN_SEQUENCE)) return -1;

  std::size_t whole_length = capacity;
  security_module* module = find_security_module(pdu->security_model);
  if (module == nullptr) {
    log_message(LOG_ERR, "no such security service available: %d\n", pdu->security_model);
    return -1;
  }
  if (module->encode_forward == nullptr) {
    log_message(LOG_ERR, "security service %d doesn't support forward out encoding.\n",
                pdu->security_model);
    return -1;
  }
  // What remains behind the header is the space the module may use. With a capacity of 1472 and a
  // header of 30 bytes that is 1442.
  std::size_t params_room = capacity - header_length;
  // The module receives the address of this local pointer, so *buffer itself keeps pointing to the
  // start of the caller's memory.
  unsigned char* write_position = message;
  secmod_outgoing_params params = outgoing_params_for(session, pdu);
  params.global_data = message;
  params.global_data_length = static_cast<std::uint32_t>(header_length);
  params.scoped_pdu = scoped;
  params.scoped_pdu_length = static_cast<std::uint32_t>(scoped_end - scoped);
  params.security_params = header_end;
  params.security_params_length = &params_room;
  params.whole_message = &write_position;
  params.whole_message_length = &whole_length;
  // The model takes the security state over and releases it, whatever the
  // outcome: the PDU no longer holds it.
  pdu->security_state_ref = nullptr;
  const int result = module->encode_forward(&params);
  if (result == SNMPERR_SUCCESS) {
    // The module reports the final length through whole_length. A length above the capacity is
    // turned into an error, and *size and *built_length are set only after this test, so they keep
    // their old values on any failure.
    if (whole_length > capacity) return SNMPERR_TOO_LONG;
    *size = whole_length;
    *built_length = whole_length;
  }
  return result;
}
