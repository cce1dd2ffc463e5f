#include "snmplib/mib_value_input.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/tools.h"

namespace {

// Bit numbers beyond the longest BITS value are refused, never written.
constexpr std::uint64_t kMaxBitNumber = TYPED_VALUE_MAX_BITS_BYTES * 8 - 1;

// Records the error and gives the code back, so that callers can write "return fail(...)". A null
// detail is skipped rather than stored, which keeps a detail set earlier from being overwritten
// here.
int fail(int code, const char* detail) {
  if (detail != nullptr) snmp_set_error_detail(detail);
  snmp_set_library_error(code);
  return code;
}

// The result is either a literal or spare itself, so it must not be used after the caller's buffer
// is gone. The longest fallback, "TYPE_" with an eleven-character int, takes 17 bytes with its
// terminator.
const char* node_type_name(int type, char* spare, std::size_t spare_size) {
  switch (type) {
    case TYPE_OBJID:
      return "OBJECT IDENTIFIER";
    case TYPE_OCTETSTR:
      return "OCTET STRING";
    case TYPE_INTEGER:
      return "INTEGER";
    case TYPE_NETADDR:
      return "NetworkAddress";
    case TYPE_IPADDR:
      return "IpAddress";
    case TYPE_COUNTER:
      return "Counter32";
    case TYPE_GAUGE:
      return "Gauge32";
    case TYPE_TIMETICKS:
      return "Timeticks";
    case TYPE_OPAQUE:
      return "Opaque";
    case TYPE_NULL:
      return "Null";
    case TYPE_COUNTER64:
      return "Counter64";
    case TYPE_BITSTRING:
      return "BITS";
    case TYPE_NSAPADDRESS:
      return "NsapAddress";
    case TYPE_UINTEGER:
      return "UInteger";
    case TYPE_UNSIGNED32:
      return "Unsigned32";
    case TYPE_INTEGER32:
      return "Integer32";
    default:
      std::snprintf(spare, spare_size, "TYPE_%d", type);
      return spare;
  }
}

// The letter "=" stands for, by the node's type; "=" itself when the type
// has none.
char letter_of_node(const mib_tree_node* node) {
  // A "=" that comes back is no known letter, so the caller ends with SNMPERR_VAR_TYPE; an OID
  // without a node therefore needs an explicit letter.
  if (node == nullptr) return '=';
  switch (node->node_type) {
    case TYPE_OBJID:
      return 'o';
    case TYPE_OCTETSTR:
      return 's';
    case TYPE_INTEGER:
    case TYPE_INTEGER32:
      return 'i';
    case TYPE_IPADDR:
      return 'a';
    case TYPE_COUNTER:
      return 'c';
    case TYPE_GAUGE:
    case TYPE_UNSIGNED32:
      return 'u';
    case TYPE_TIMETICKS:
      return 't';
    case TYPE_COUNTER64:
      return 'C';
    case TYPE_BITSTRING:
      return 'b';
    case TYPE_UINTEGER:
      return '3';
    default:
      return '=';
  }
}

// Whether a type-checked node of `node_type` takes the letter; the name of
// the type the letter writes goes to *expected. Letters without a MIB type
// (U I F D n) pass every node.
bool letter_accepts(char letter, const mib_tree_node* node, const char** expected) {
  // Reads node unconditionally: the caller gets here only when check_types holds, which implies a
  // node.
  const int t = node->node_type;
  switch (letter) {
    case 'i':
      *expected = "INTEGER";
      return t == TYPE_INTEGER || t == TYPE_INTEGER32;
    case 'u':
      *expected = "Unsigned32";
      return t == TYPE_GAUGE || t == TYPE_UNSIGNED32;
    case 'c':
      *expected = "Counter32";
      return t == TYPE_COUNTER;
    case 't':
      *expected = "Timeticks";
      return t == TYPE_TIMETICKS;
    case '3':
      *expected = "UInteger32";
      return t == TYPE_UINTEGER;
    case 'a':
      *expected = "IpAddress";
      return t == TYPE_IPADDR;
    case 'o':
      *expected = "OBJECT IDENTIFIER";
      return t == TYPE_OBJID;
    case 's':
    case 'x':
    case 'd':
      *expected = "OCTET STRING";
      // BITS nodes take the string letters too, so their octets can be given raw instead of as bit
      // numbers or labels.
      return t == TYPE_OCTETSTR || t == TYPE_BITSTRING;
    case 'b':
      *expected = "BITS";
      return t == TYPE_BITSTRING && node->enumerations != nullptr;
    case 'C':
      *expected = "Counter64";
      return t == TYPE_COUNTER64;
    // Leaves *expected as it was; that is harmless because the caller reads it only after a false
    // result.
    default:
      return true;
  }
}

bool known_letter(char letter) {
  // strchr also finds the terminating null of its string, so without the first test a '\0' letter
  // would count as known.
  return letter != '\0' && std::strchr("iuct3aosxdbCUIFDn", letter) != nullptr;
}

// The one place where a binding enters the PDU. The length is in bytes, also for numbers and OIDs,
// and a null result from the append is reported as SNMPERR_MALLOC.
int append(pdu_record* pdu, const oid_subid* name, std::size_t name_length, std::uint8_t type,
           const void* value, std::size_t length) {
  if (snmp_pdu_append_value(pdu, name, name_length, type, value, length) == nullptr) {
    return fail(SNMPERR_MALLOC, nullptr);
  }
  return SNMPERR_SUCCESS;
}

// ---- Value readers ----

// The values an integer type holds, as magnitudes on either side of zero,
// and the same as the text of a range.
struct integer_limits {
  std::uint64_t most_negative;
  std::uint64_t most_positive;
  const char* range;
};
constexpr integer_limits kInteger32{2147483648u, 2147483647u, "(-2147483648..2147483647)"};
constexpr integer_limits kUnsigned32{0, 4294967295u, "(0..4294967295)"};
constexpr integer_limits kInteger64{9223372036854775808u, 9223372036854775807u,
                                    "(-9223372036854775808..9223372036854775807)"};
constexpr integer_limits kUnsigned64{0, UINT64_MAX, "(0..18446744073709551615)"};

// too_small: a number nearer zero than the type can tell from zero.
enum class read_result { ok, malformed, out_of_range, too_small };

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A whole decimal number: leading white space, one sign, then decimal digits
// to the end of the text. A number the type cannot hold is out of range,
// never cut or wrapped into it; hexadecimal, trailing text or no digit at all
// is malformed. *value is the number's two's-complement bits.
read_result read_integer(const char* text, const integer_limits& limits, std::uint64_t* value) {
  while (is_blank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return read_result::malformed;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
    magnitude = magnitude * 10 + digit;
  }
  if (*text != '\0') return read_result::malformed;
  const std::uint64_t most = negative ? limits.most_negative : limits.most_positive;
  if (overflow || magnitude > most) return read_result::out_of_range;
  *value = negative ? 0 - magnitude : magnitude;
  return read_result::ok;
}

// A whole decimal floating-point number (what the standard conversion reads
// after leading white space, up to the end of the text), never hexadecimal.
// A finite number beyond the type's largest is out of range; one so near
// zero that it would go out as zero is too small (one that keeps some
// digits as a denormal number is rounded, as every fraction is).
template <typename Number>
read_result read_floating(const char* text, Number (*convert)(const char*, char**),
                          Number* number) {
  const char* start = text;
  while (is_blank(*start)) ++start;
  if (*start == '-' || *start == '+') ++start;
  if (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) return read_result::malformed;
  errno = 0;
  char* end = nullptr;
  const Number value = convert(text, &end);
  if (end == text || *end != '\0') return read_result::malformed;
  if (errno == ERANGE && std::isinf(value)) return read_result::out_of_range;
  if (errno == ERANGE && value == 0) return read_result::too_small;
  *number = value;
  return read_result::ok;
}

float text_to_float(const char* text, char** end) {
  return std::strtof(text, end);
}
double text_to_double(const char* text, char** end) {
  return std::strtod(text, end);
}

// Exactly four decimal numbers 0..255 joined by dots: no sign, blank or
// leading zero (a leading zero reads as octal to other parsers, so which
// number was meant is unclear), nothing before or after.
bool read_ipv4(const char* text, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *text++ != '.') return false;
    const char* end = nullptr;
    std::uint32_t part = 0;
    if (decimal_text_to_u32(text, &end, &part) == 0 || part > 255 ||
        (text[0] == '0' && end - text > 1)) {
      return false;
    }
    bytes[i] = static_cast<unsigned char>(part);
    text = end;
  }
  return *text == '\0';
}

// The failure of a number beyond its type: the range error, with the text and
// the type's range as detail.
int fail_beyond(const char* text, const char* range) {
  const std::string detail = std::string(text) + " :: {" + range + "}";
  return fail(SNMPERR_RANGE, detail.c_str());
}

// A number of an integer letter read by the type's limits: 0 with *value, or
// the error code with the detail set (malformed text, a number beyond the
// type).
int integer_value(const char* text, const integer_limits& limits, std::uint64_t* value) {
  switch (read_integer(text, limits, value)) {
    case read_result::ok:
      return SNMPERR_SUCCESS;
    case read_result::out_of_range:
      return fail_beyond(text, limits.range);
    default:
      return fail(SNMPERR_VALUE, text);
  }
}

template <typename Number>
int floating_value(const char* text, Number (*convert)(const char*, char**), const char* range,
                   Number* number) {
  switch (read_floating(text, convert, number)) {
    case read_result::ok:
      return SNMPERR_SUCCESS;
    case read_result::out_of_range:
      return fail_beyond(text, range);
    case read_result::too_small:
      return fail(SNMPERR_RANGE, text);
    default:
      return fail(SNMPERR_VALUE, text);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// [0x] then pairs of hexadecimal digits, blanks allowed between pairs.
bool read_hex_bytes(const char* text, std::vector<unsigned char>* bytes) {
  // The prefix is accepted once, at the very start. "0x0a ff" gives the bytes 10 and 255, and "0x"
  // alone gives no bytes but still succeeds.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  while (*text != '\0') {
    if (*text == ' ') {
      ++text;
      continue;
    }
    const int high = hex_digit(text[0]);
    if (high < 0) return false;
    // With an odd digit count text[1] is the terminator, which is no hexadecimal digit, so the
    // text is refused before anything past its end is read.
    const int low = hex_digit(text[1]);
    if (low < 0) return false;
    bytes->push_back(static_cast<unsigned char>(high * 16 + low));
    text += 2;
  }
  return true;
}

// Decimal numbers below 256 separated by blanks or dots.
bool read_decimal_bytes(const char* text, std::vector<unsigned char>* bytes) {
  // Separators may repeat, lead or trail: "10..0 255" gives the three bytes 10, 0 and 255. Empty
  // text gives no bytes and succeeds.
  while (*text != '\0') {
    if (*text == ' ' || *text == '.') {
      ++text;
      continue;
    }
    if (*text < '0' || *text > '9') return false;
    unsigned number = 0;
    while (*text >= '0' && *text <= '9') {
      number = number * 10 + static_cast<unsigned>(*text - '0');
      // Tested after each digit, so number never exceeds 2559 and cannot overflow however many
      // digits follow.
      if (number > 255) return false;
      ++text;
    }
    bytes->push_back(static_cast<unsigned char>(number));
  }
  return true;
}

// The bit number of one BITS token: a whole unsigned number (decimal, 0x
// hexadecimal, 0 octal), else the value of the first label the token starts
// with. Gives 0, or the error code with the detail set.
int bit_number(const char* token, const mib_enum_item* labels, std::uint64_t* number) {
  if (*token >= '0' && *token <= '9') {
    errno = 0;
    char* end = nullptr;
    // Base 0 picks the notation from the prefix: "0x1f" is 31 and "010" is 8. "08" stops at the 8,
    // so it is not a whole number and is tried as a label instead.
    const unsigned long long value = std::strtoull(token, &end, 0);
    if (*end == '\0') {
      if (errno == ERANGE || value > kMaxBitNumber) return fail(SNMPERR_VALUE, token);
      *number = value;
      return SNMPERR_SUCCESS;
    }
  }
  for (const mib_enum_item* label = labels; label != nullptr; label = label->next) {
    if (label->label == nullptr) continue;
    // Compares only as many characters as the label has, so the token may go on after it, and list
    // order decides when several labels fit.
    if (std::strncmp(label->label, token, std::strlen(label->label)) == 0) {
      // Label values are held to the same limit as typed numbers, because read_bits sizes its
      // buffer from the result.
      if (label->value < 0 || static_cast<std::uint64_t>(label->value) > kMaxBitNumber) {
        return fail(SNMPERR_VALUE, token);
      }
      *number = static_cast<std::uint64_t>(label->value);
      return SNMPERR_SUCCESS;
    }
  }
  return fail(SNMPERR_BAD_NAME, token);
}

// Bit numbers and labels separated by blanks, commas and tabs. Bit 0 is the
// most significant bit of the first byte; the value is at least as long as
// the highest labelled bit needs.
int read_bits(const char* text, const mib_enum_item* labels, std::vector<unsigned char>* bytes) {
  // length is the size the value will finally have; the vector is only working space and may be
  // longer until the last resize.
  std::size_t length = 0;
  for (const mib_enum_item* label = labels; label != nullptr; label = label->next) {
    // Labels that bit_number would refuse must not count here either; a negative value cast to
    // size_t would ask for an enormous buffer.
    if (label->value < 0 || static_cast<std::uint64_t>(label->value) > kMaxBitNumber) continue;
    // A highest label of 9 needs 9 / 8 + 1 = 2 bytes, so setting bit 0 alone gives 80 00 rather
    // than 80.
    const std::size_t needed = static_cast<std::size_t>(label->value) / 8 + 1;
    if (needed > length) length = needed;
  }
  bytes->assign(length > 256 ? length : 256, 0);
  const char* separators = " ,\t";
  std::string token;
  for (const char* p = text; *p != '\0';) {
    const std::size_t skip = std::strspn(p, separators);
    p += skip;
    const std::size_t span = std::strcspn(p, separators);
    // An empty span after the separators were skipped means p is at the terminator, so this ends
    // the loop; it is how trailing separators pass.
    if (span == 0) continue;
    token.assign(p, span);
    p += span;
    std::uint64_t bit = 0;
    const int result = bit_number(token.c_str(), labels, &bit);
    if (result != SNMPERR_SUCCESS) return result;
    // Bit 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. The limit in bit_number keeps index below
    // TYPED_VALUE_MAX_BITS_BYTES, and the vector must grow before the write.
    const auto index = static_cast<std::size_t>(bit / 8);
    if (index + 1 > length) length = index + 1;
    if (index >= bytes->size()) bytes->resize(index + 1, 0);
    (*bytes)[index] = static_cast<unsigned char>((*bytes)[index] | (0x80u >> (bit % 8)));
  }
  // Cuts the working space to the bytes needed. No labels and no tokens leave an empty value.
  bytes->resize(length);
  return SNMPERR_SUCCESS;
}

}  // namespace

// Gives 1 when the value may be used and 0 after recording SNMPERR_RANGE. For strings the value
// passed is the length in octets. The message opens the error detail: "5" against a single range 0
// to 3 gives "5 :: {(0..3)}".
int check_value_range(const mib_tree_node* node, std::int64_t value, const char* message) {
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE) == 1) return 1;
  if (node == nullptr || node->ranges == nullptr) return 1;
  for (const mib_range_item* range = node->ranges; range != nullptr; range = range->next) {
    // The ranges are alternatives with inclusive ends, so one match is enough.
    if (range->low <= value && value <= range->high) return 1;
  }
  std::string detail = message != nullptr ? message : "";
  detail += " :: {";
  char piece[40];
  for (const mib_range_item* range = node->ranges; range != nullptr; range = range->next) {
    if (range->low == range->high) {
      std::snprintf(piece, sizeof piece, "(%d), ", static_cast<int>(range->low));
    } else {
      std::snprintf(piece, sizeof piece, "(%d..%d), ", static_cast<int>(range->low),
                    static_cast<int>(range->high));
    }
    detail += piece;
  }
  // Drops the ", " after the last range. At least one piece was added, since an empty range list
  // returned earlier.
  detail.resize(detail.size() - 2);
  detail += "}";
  fail(SNMPERR_RANGE, detail.c_str());
  return 0;
}

namespace {

// 'i': a number of the type's range, or a label of the MIB's enumeration.
int append_integer(pdu_record* pdu, const oid_subid* name, std::size_t name_length,
                   const mib_tree_node* node, const char* value) {
  const mib_enum_item* labels = node != nullptr ? node->enumerations : nullptr;
  if (*value == '\0') return fail(SNMPERR_VALUE, value);
  std::int32_t number = 0;
  std::uint64_t bits = 0;
  const read_result read = read_integer(value, kInteger32, &bits);
  if (read == read_result::out_of_range) return fail_beyond(value, kInteger32.range);
  if (read == read_result::ok) {
    number = static_cast<std::int32_t>(bits);
  } else {
    const mib_enum_item* label = labels;
    while (label != nullptr && (label->label == nullptr || std::strcmp(label->label, value) != 0)) {
      label = label->next;
    }
    if (label == nullptr) return fail(SNMPERR_BAD_NAME, value);
    number = label->value;
  }
  if (!check_value_range(node, number, value)) return SNMPERR_RANGE;
  return append(pdu, name, name_length, ASN_INTEGER, &number, sizeof number);
}

// 's': the text as it stands, or read by the node's display hint.
int append_string(pdu_record* pdu, const oid_subid* name, std::size_t name_length,
                  const mib_tree_node* node, bool use_hint, const char* value) {
  if (use_hint) {
    unsigned char* bytes = nullptr;
    std::size_t count = 0;
    if (parse_hinted_octets(node->display_hint, value, &bytes, &count) == nullptr) {
      // Owned here from now on, whatever follows.
      const std::vector<unsigned char> owned(bytes, bytes + count);
      std::free(bytes);
      if (!check_value_range(node, static_cast<std::int64_t>(owned.size()),
                             "Value does not match DISPLAY-HINT")) {
        return SNMPERR_RANGE;
      }
      return append(pdu, name, name_length, ASN_OCTET_STR, owned.data(), owned.size());
    }
  }
  const std::size_t length = std::strlen(value);
  if (!check_value_range(node, static_cast<std::int64_t>(length), "Bad string length")) {
    return SNMPERR_RANGE;
  }
  return append(pdu, name, name_length, ASN_OCTET_STR, value, length);
}

}  // namespace

int snmp_append_typed_value(pdu_record* pdu, const oid_subid* name, std::size_t name_length,
                            char type, const char* value) {
  if (pdu == nullptr || name == nullptr || value == nullptr) return fail(SNMPERR_GENERR, nullptr);
  const mib_tree_node* node = find_node_by_oid(name, name_length, mib_root_list());
  const bool check_types = node != nullptr && node->node_type >= 1 && node->node_type <= 16 &&
                           tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE) != 1;
  const bool use_hint = node != nullptr && node->display_hint != nullptr &&
                        tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT) != 1;
  if (type == '=') type = letter_of_node(node);

  if (!known_letter(type)) {
    char shown[TEXT_ESCAPE_SIZE + 1];
    text_show_byte(static_cast<unsigned char>(type), shown);
    const std::string detail = std::string("\"") + shown + "\"";
    return fail(SNMPERR_VAR_TYPE, detail.c_str());
  }
  const char* expected = nullptr;
  if (check_types && !letter_accepts(type, node, &expected)) {
    char spare[24];
    const std::string detail = std::string("Type of attribute is ") +
                               node_type_name(node->node_type, spare, sizeof spare) + ", not " +
                               expected;
    return fail(SNMPERR_VAR_TYPE, detail.c_str());
  }
  const mib_enum_item* labels = node != nullptr ? node->enumerations : nullptr;

  switch (type) {
    case 'i':
      return append_integer(pdu, name, name_length, node, value);
    case 'u':
    case 'c':
    case 't':
    case '3': {
      std::uint64_t bits = 0;
      const int result = integer_value(value, kUnsigned32, &bits);
      if (result != SNMPERR_SUCCESS) return result;
      const auto number = static_cast<std::uint32_t>(bits);
      const std::uint8_t tag = type == 'u'   ? ASN_UNSIGNED
                               : type == 'c' ? ASN_COUNTER
                               : type == 't' ? ASN_TIMETICKS
                                             : ASN_UINTEGER;
      return append(pdu, name, name_length, tag, &number, sizeof number);
    }
    case 'a': {
      unsigned char bytes[4];
      if (!read_ipv4(value, bytes)) return fail(SNMPERR_VALUE, value);
      return append(pdu, name, name_length, ASN_IPADDRESS, bytes, sizeof bytes);
    }
    case 'o': {
      oid_subid identifier[MAX_OID_LEN];
      std::size_t length = MAX_OID_LEN;
      if (snmp_parse_oid(value, identifier, &length) == nullptr) {
        // The parser may leave only a detail; the assignment fails all the
        // same, never sent without its binding.
        const int code = snmp_get_library_error();
        return fail(code != SNMPERR_SUCCESS ? code : SNMPERR_UNKNOWN_OBJID, nullptr);
      }
      // Numbers the tree does not name are taken as they are; refuse here
      // what BER cannot encode as a value rather than fail the whole send.
      if (identifier[0] > 2 || (length >= 2 && identifier[0] < 2 && identifier[1] > 40)) {
        return fail(SNMPERR_VALUE, value);
      }
      return append(pdu, name, name_length, ASN_OBJECT_ID, identifier, length * sizeof(oid_subid));
    }
    case 's':
      return append_string(pdu, name, name_length, node, use_hint, value);
    case 'x':
    case 'd': {
      std::vector<unsigned char> bytes;
      const bool read =
          type == 'x' ? read_hex_bytes(value, &bytes) : read_decimal_bytes(value, &bytes);
      if (!read) return fail(SNMPERR_VALUE, value);
      if (!check_value_range(node, static_cast<std::int64_t>(bytes.size()), "Bad string length")) {
        return SNMPERR_RANGE;
      }
      return append(pdu, name, name_length, ASN_OCTET_STR, bytes.data(), bytes.size());
    }
    case 'b': {
      std::vector<unsigned char> bytes;
      const int result = read_bits(value, labels, &bytes);
      if (result != SNMPERR_SUCCESS) return result;
      return append(pdu, name, name_length, ASN_OCTET_STR, bytes.data(), bytes.size());
    }
    case 'C':
    case 'U':
    case 'I': {
      std::uint64_t bits = 0;
      const int result = integer_value(value, type == 'I' ? kInteger64 : kUnsigned64, &bits);
      if (result != SNMPERR_SUCCESS) return result;
      const counter64 number{static_cast<std::uint32_t>(bits >> 32),
                             static_cast<std::uint32_t>(bits)};
      const std::uint8_t tag = type == 'C'   ? ASN_COUNTER64
                               : type == 'U' ? ASN_OPAQUE_U64
                                             : ASN_OPAQUE_I64;
      return append(pdu, name, name_length, tag, &number, sizeof number);
    }
    case 'F': {
      float number = 0;
      const int result =
          floating_value(value, text_to_float, "(-3.40282e+38..3.40282e+38)", &number);
      if (result != SNMPERR_SUCCESS) return result;
      return append(pdu, name, name_length, ASN_OPAQUE_FLOAT, &number, sizeof number);
    }
    case 'D': {
      double number = 0;
      const int result =
          floating_value(value, text_to_double, "(-1.79769e+308..1.79769e+308)", &number);
      if (result != SNMPERR_SUCCESS) return result;
      return append(pdu, name, name_length, ASN_OPAQUE_DOUBLE, &number, sizeof number);
    }
    default:  // 'n'
      return append(pdu, name, name_length, ASN_NULL, nullptr, 0);
  }
}
