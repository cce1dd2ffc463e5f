// Variable-binding framing, packet dump section headers and the packet dump.
#include "snmplib/snmp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/tools.h"

namespace {

// Values arrive as untyped bytes that need not be aligned; they are copied
// into a properly typed local before encoding.
template <typename T>
T load(const void* value) {
  // T must be trivially copyable, and exactly sizeof(T) bytes are read, so the length has to be
  // checked before calling this.
  T result{};
  std::memcpy(&result, value, sizeof result);
  return result;
}

// Points *out at a typed copy of the value when its length matches the
// kind's width. On a mismatch the encoder's width check refuses it before
// the (zero) copy is read; a null value makes the encoder report it.
template <typename T>
const T* typed_value(const void* value, std::size_t length, T* out) {
  if (value == nullptr) return nullptr;
  // With a four-byte T and a length of 8, nothing is copied and *out keeps its zero; the caller
  // still passes the 8 on, which is what lets the encoder refuse it.
  if (length == sizeof(T)) *out = load<T>(value);
  return out;
}

// A fixed-width value handed to its encoder as a typed copy; the value type
// comes from the encoder's signature.
template <typename T>
unsigned char* build_typed(unsigned char* (*encode)(unsigned char*, std::size_t*, unsigned char,
                                                    const T*, std::size_t),
                           unsigned char* data, std::size_t* remaining, unsigned char type,
                           const void* value, std::size_t length) {
  // Zeroed because typed_value may leave it unset. The encoder receives a pointer to this local,
  // valid only until the call returns.
  T v{};
  return encode(data, remaining, type, typed_value(value, length, &v), length);
}

// Counterpart of build_typed for the encoders that write backwards: same copy and same length
// rule, but a growable buffer and an int result in place of a position.
template <typename T>
int rbuild_typed(int (*encode)(unsigned char**, std::size_t*, std::size_t*, int, unsigned char,
                               const T*, std::size_t),
                 unsigned char** buffer, std::size_t* size, std::size_t* used, int allow_realloc,
                 unsigned char type, const void* value, std::size_t length) {
  T v{};
  return encode(buffer, size, used, allow_realloc, type, typed_value(value, length, &v), length);
}

// Sub-identifiers of an identifier value, copied out of the byte array.
struct subid_copy {
  // Identifiers up to MAX_OID_LEN stay in this array and need no heap memory.
  oid_subid small[MAX_OID_LEN];
  std::vector<oid_subid> large;
  // Points into small or large of this same object, so a copied subid_copy would still refer to
  // the original's array. It stays null for a null value, even if count is not zero.
  const oid_subid* ids = nullptr;
  std::size_t count = 0;

  subid_copy(const void* value, std::size_t length) {
    // Bytes to sub-identifiers, rounding down: with four-byte sub-identifiers, 12 bytes give 3.
    count = length / sizeof(oid_subid);
    if (value == nullptr) return;
    oid_subid* target = small;
    // Reached with a larger count only from the reverse builder; snmp_build_var_op turns such
    // values away before making a copy.
    if (count > MAX_OID_LEN) {
      large.resize(count);
      target = large.data();
    }
    // With a count of zero the copy is skipped but ids is still set, so an empty identifier
    // remains distinct from a null one.
    if (count > 0) std::memcpy(target, value, count * sizeof(oid_subid));
    ids = target;
  }
};

}  // namespace

// Leaves four octets free, encodes name and value behind them, then goes back to fill in the
// SEQUENCE header once the content length is known. With 100 bytes of room, a 10-byte name and a
// 6-byte value, the header records 16, the result is data + 20 and *remaining becomes 80. On
// failure *remaining is unchanged, though bytes at data may have been overwritten.
unsigned char* snmp_build_var_op(unsigned char* data, const oid_subid* name,
                                 std::size_t name_length, unsigned char type,
                                 std::size_t value_length, const void* value,
                                 std::size_t* remaining) {
  if (data == nullptr || remaining == nullptr || *remaining < 4) return nullptr;
  unsigned char* const header = data;
  std::size_t left = *remaining - 4;
  unsigned char* p = data + 4;

  DUMP_SECTION_BEGIN("send", "Name");
  p = asn_build_objid(p, &left, ASN_OBJECT_ID, name, name_length);
  // The section is closed before the result is tested, so a failed return cannot leave the dump
  // indentation two columns too deep.
  DUMP_SECTION_END();
  if (p == nullptr) {
    snmp_set_error_detail("Can't build OID for variable");
    return nullptr;
  }

  DUMP_SECTION_BEGIN("send", "Value");
  // Groups the types by how the value is held in memory, not by meaning. Each branch leaves the
  // new position in p, or null on failure, which is tested once after the switch.
  switch (type) {
    case ASN_INTEGER:
      p = build_typed(asn_build_int, p, &left, type, value, value_length);
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      p = build_typed(asn_build_uint, p, &left, type, value, value_length);
      break;
    case ASN_BIT_STR:
      // Byte strings have no alignment need, so they go to the encoder without a typed copy.
      p = asn_build_bitstring(p, &left, type, static_cast<const unsigned char*>(value),
                              value_length);
      break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
      p = asn_build_string(p, &left, type, static_cast<const unsigned char*>(value), value_length);
      break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      // These types carry no content; value and value_length are ignored.
      p = asn_build_null(p, &left, type);
      break;
    case ASN_OBJECT_ID: {
      if (value_length / sizeof(oid_subid) > MAX_OID_LEN) {
        p = nullptr;  // the identifier encoder's own limit
        break;
      }
      const subid_copy ids(value, value_length);
      p = asn_build_objid(p, &left, type, ids.ids, ids.count);
      break;
    }
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
      p = build_typed(asn_build_uint64, p, &left, type, value, value_length);
      break;
    case ASN_OPAQUE_I64:
      p = build_typed(asn_build_int64, p, &left, type, value, value_length);
      break;
    case ASN_OPAQUE_FLOAT:
      p = build_typed(asn_build_float, p, &left, type, value, value_length);
      break;
    case ASN_OPAQUE_DOUBLE:
      p = build_typed(asn_build_double, p, &left, type, value, value_length);
      break;
    default: {
      char text[128];
      // A type without an encoder fails the whole binding, and its number is put in the error
      // detail.
      std::snprintf(text, sizeof text, "wrong type in snmp_build_var_op: %d", type);
      snmp_set_error_detail(text);
      p = nullptr;
      break;
    }
  }
  DUMP_SECTION_END();
  if (p == nullptr) return nullptr;

  // A separate allowance for the four octets set aside at the start; they were already taken off
  // left, so charging the header to left would count them twice.
  std::size_t header_room = 4;
  if (asn_build_seq(header, &header_room, ASN_SEQUENCE,
                    static_cast<std::size_t>(p - (header + 4))) == nullptr) {
    return nullptr;
  }
  *remaining = left;
  return p;
}

// The buffer fills from its end towards its start, so the parts are written in reverse: value,
// name, then the SEQUENCE header in front. *used is not restored when a later step fails, so a
// caller that wants to go on with the buffer must save it beforehand.
int snmp_realloc_rbuild_var_op(unsigned char** buffer, std::size_t* size, std::size_t* used,
                               int allow_realloc, const oid_subid* name, std::size_t name_length,
                               unsigned char type, const void* value, std::size_t value_length) {
  if (used == nullptr) return 0;
  // Marks where this binding begins, as *used may already count bindings encoded earlier.
  const std::size_t start = *used;
  int ok = 0;

  DUMP_SECTION_BEGIN("send", "Value");
  switch (type) {
    case ASN_INTEGER:
      ok = rbuild_typed(asn_realloc_rbuild_int, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      ok = rbuild_typed(asn_realloc_rbuild_uint, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    case ASN_BIT_STR:
      ok = asn_realloc_rbuild_bitstring(buffer, size, used, allow_realloc, type,
                                        static_cast<const unsigned char*>(value), value_length);
      break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
      ok = asn_realloc_rbuild_string(buffer, size, used, allow_realloc, type,
                                     static_cast<const unsigned char*>(value), value_length);
      break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      ok = asn_realloc_rbuild_null(buffer, size, used, allow_realloc, type);
      break;
    case ASN_OBJECT_ID: {
      // No length limit is applied here; a long identifier is copied to the heap and the encoder
      // decides whether to take it.
      const subid_copy ids(value, value_length);
      ok = asn_realloc_rbuild_objid(buffer, size, used, allow_realloc, type, ids.ids, ids.count);
      break;
    }
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
      ok = rbuild_typed(asn_realloc_rbuild_uint64, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    case ASN_OPAQUE_I64:
      ok = rbuild_typed(asn_realloc_rbuild_int64, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    case ASN_OPAQUE_FLOAT:
      ok = rbuild_typed(asn_realloc_rbuild_float, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    case ASN_OPAQUE_DOUBLE:
      ok = rbuild_typed(asn_realloc_rbuild_double, buffer, size, used, allow_realloc, type, value,
                        value_length);
      break;
    default: {
      char text[128];
      std::snprintf(text, sizeof text, "wrong type in snmp_realloc_rbuild_var_op: %d", type);
      snmp_set_error_detail(text);
      ok = 0;
      break;
    }
  }
  DUMP_SECTION_END();
  // Stops before the name is added; the value's encoder or the default branch has already had its
  // chance to record an error detail.
  if (!ok) return 0;

  DUMP_SECTION_BEGIN("send", "Name");
  ok =
      asn_realloc_rbuild_objid(buffer, size, used, allow_realloc, ASN_OBJECT_ID, name, name_length);
  DUMP_SECTION_END();
  if (!ok) {
    snmp_set_error_detail("Can't build OID for variable");
    return 0;
  }
  // The growth of *used is the content length: starting at 30, a 6-byte value and a 10-byte name
  // bring it to 46, so the header records 16.
  return asn_realloc_rbuild_seq(buffer, size, used, allow_realloc, ASN_SEQUENCE, *used - start);
}

const unsigned char* snmp_var_op_decode(const unsigned char* data, oid_subid* name,
                                        std::size_t* name_length, unsigned char* type,
                                        std::size_t* value_length, const unsigned char** value,
                                        std::size_t* remaining) {
  // These four are dereferenced in this function, so they are tested before any parsing; the other
  // pointers are passed to the ASN.1 parsers as they came.
  if (remaining == nullptr || type == nullptr || value_length == nullptr || value == nullptr) {
    snmp_set_error_detail("var_op: NULL pointer");
    return nullptr;
  }
  // A working copy, so *remaining is untouched on failure. It first holds the whole input, then
  // the SEQUENCE content length, then what is left after the name, which is why the binding size
  // is taken before the name is parsed.
  std::size_t budget = *remaining;
  unsigned char tag = 0;
  const unsigned char* p = asn_parse_sequence(data, &budget, &tag, ASN_SEQUENCE, "var_op");
  if (p == nullptr) return nullptr;
  // The binding is the SEQUENCE header plus its content; the header check
  // guarantees it lies inside *remaining.
  const std::size_t binding_size = static_cast<std::size_t>(p - data) + budget;

  DUMP_SECTION_BEGIN("recv", "Name");
  unsigned char name_type = 0;
  p = asn_parse_objid(p, &budget, &name_type, name, name_length);
  DUMP_SECTION_END();
  if (p == nullptr) {
    snmp_set_error_detail("No OID for variable");
    return nullptr;
  }
  // The parser reports whichever tag it found, so a name carrying another tag is rejected here.
  if (name_type != ASN_OBJECT_ID) return nullptr;

  *value = p;
  // Goes in as the bytes left in the binding and comes out as the value's content length. The
  // returned position is only tested for null, because *value must keep pointing at the tag.
  // *value is already set if this fails, so outputs count only after a non-null return.
  std::size_t content_length = budget;
  if (asn_parse_header(p, &content_length, type) == nullptr) {
    snmp_set_error_detail("No header for value");
    return nullptr;
  }
  *value_length = content_length;
  *remaining -= binding_size;
  // Moves by the SEQUENCE's own size, not to the end of the value, so the next binding is found
  // from the outer length. With 50 bytes left, a 2-byte header and 12 bytes of content, this is
  // data + 14 and *remaining is 36.
  return data + binding_size;
}

const char* snmp_dump_header_token(const char* direction) {
  // Anything other than "recv", null included, is treated as sending; snmp_dump_header_finish
  // follows the same rule.
  return direction != nullptr && std::strcmp(direction, "recv") == 0 ? "dumph_recv" : "dumph_send";
}

void snmp_dump_header_finish(const char* direction) {
  const bool recv = direction != nullptr && std::strcmp(direction, "recv") == 0;
  const char* header_token = recv ? "dumph_recv" : "dumph_send";
  // A result of 0 from debug_token_enabled counts as a match. The spelling matters: "dumpxrecv"
  // and "dumpx_recv" are different tokens, the first asking for a line of its own and the second
  // for the dump itself.
  const bool x_line = debug_token_enabled(recv ? "dumpxrecv" : "dumpxsend") == 0;
  const bool v_line = debug_token_enabled(recv ? "dumpvrecv" : "dumpvsend") == 0;
  const bool x_dump = debug_token_enabled(recv ? "dumpx_recv" : "dumpx_send") == 0;
  const bool v_dump = debug_token_enabled(recv ? "dumpv_recv" : "dumpv_send") == 0;
  // The field's own hex dump continues this line unless it starts its own.
  if (x_line || v_line || (!x_dump && !v_dump)) {
    DEBUG_TRACE_CONT(header_token, "\n");
  } else {
    // Reached only when a dump token matches and neither own-line token does, for example
    // "dumpx_send" alone.
    DEBUG_TRACE_CONT(header_token, "  ");
  }
  // DUMP_SECTION_END takes these two columns back, so each section begun needs exactly one end.
  debug_indent_move(2);
}

void xdump(const void* data, std::size_t length, const char* prefix) {
  if (prefix == nullptr) prefix = "";
  const std::size_t prefix_length = std::strlen(prefix);
  // A row needs 60 columns before the characters, up to 16 characters, a newline and the
  // terminator: 78, which fits in the 80 added to the prefix.
  const std::size_t line_size = prefix_length + 80;
  // malloc gives null instead of throwing, so a shortage of memory costs only the dump; the
  // deleter must be free to match.
  std::unique_ptr<char, decltype(&std::free)> line(static_cast<char*>(std::malloc(line_size)),
                                                   &std::free);
  if (!line) {
    log_message(LOG_NOTICE, "xdump: malloc failed. packet-dump skipped\n");
    return;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  constexpr std::size_t per_line = 16;
  constexpr std::size_t text_column = 60;
  // Null data skips the loop whatever the length, leaving just the closing newline.
  for (std::size_t offset = 0; bytes != nullptr && offset < length; offset += per_line) {
    char* const out = line.get();
    // The prefix is copied without its terminator because the row text follows directly; the
    // buffer is reused for every row.
    std::memcpy(out, prefix, prefix_length);
    std::size_t col = 0;  // counted from the first character after the prefix
    char* const body = out + prefix_length;
    const std::size_t body_size = line_size - prefix_length;
    text_append_format(body, body_size, &col, "%.4d: ", static_cast<int>(offset));
    // Only the last row can be short: for 20 bytes the second row has a run of 4, and twelve blank
    // cells keep its width equal to the others.
    const std::size_t run = length - offset < per_line ? length - offset : per_line;
    for (std::size_t i = 0; i < per_line; ++i) {
      if (i < run) {
        text_append_format(body, body_size, &col, "%02X ", bytes[offset + i]);
      } else {
        text_append_format(body, body_size, &col, "   ");
      }
      if (i % 4 == 3) text_append_format(body, body_size, &col, " ");
    }
    // Completes the 60 columns: 6 for the offset and its separator, 48 for sixteen hex cells, 4
    // group gaps and these 2.
    text_append_format(body, body_size, &col, "  ");
    // The characters always start at the same column, even when a wide
    // offset pushed the separators past it.
    while (col < text_column) body[col++] = ' ';
    // Steps back when the offset is wide: 10000 has five digits and brings col to 61, so the first
    // character replaces the last space.
    col = text_column;
    for (std::size_t i = 0; i < run; ++i) {
      const unsigned char c = bytes[offset + i];
      // Everything outside printable ASCII becomes a dot, so each byte takes one column and the
      // data cannot put line breaks or control characters in the log.
      body[col++] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
    body[col++] = '\n';
    body[col] = '\0';
    // Passed as an argument, not as the format, since the prefix or the dumped characters may
    // contain a percent sign.
    log_message(LOG_DEBUG, "%s", out);
  }
  // Ends the dump with an empty line, which is also logged when there were no bytes to show.
  log_message(LOG_DEBUG, "\n");
}
