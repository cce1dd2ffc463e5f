/*
 * Turns a type letter and the text of a value into a binding appended to a PDU. The MIB tree node
 * found for the OID steers the conversion: it supplies the letter for "=", the type to check
 * against, the display hint, the labels and the ranges, and without a node the letter alone
 * decides. The plain readers just report whether the text fits, while the BITS readers and the
 * range check also record the error through fail. Appending comes last in each case, so a refused
 * value leaves the PDU untouched.
 */
#include "snmplib/mib_value_input.h"

#include <arpa/inet.h>

#include <cerrno>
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

// ---- Value readers: each gives false for text that is no such value. ----

// A whole signed decimal number, clamped to 32 bits.
bool read_signed(const char* text, std::int32_t* number) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // Beyond 64 bits the conversion itself clamps; either way the result is
  // clamped to 32 bits below.
  const long long value = std::strtoll(text, &end, 10);
  // No digits at all ("-") leaves end at text, and trailing characters ("12x") leave it before the
  // terminator; both are refused, which lets the caller try the text as a label.
  if (end == text || *end != '\0') return false;
  // Clamping example: "3000000000" gives 2147483647, and that is the number the range check sees
  // later.
  if (value > INT32_MAX) {
    *number = INT32_MAX;
  } else if (value < INT32_MIN) {
    *number = INT32_MIN;
  } else {
    *number = static_cast<std::int32_t>(value);
  }
  return true;
}

// A whole unsigned decimal number (leading blanks and a sign allowed; a minus
// wraps modulo 2^32). A magnitude beyond 32 bits is no Unsigned32 and is
// refused rather than cut.
bool read_unsigned(const char* text, std::uint32_t* number) {
  const char* digits = text;
  while (*digits == ' ' || *digits == '\t' || *digits == '\n' || *digits == '\r' ||
         *digits == '\f' || *digits == '\v') {
    ++digits;
  }
  // The sign is taken off by hand so that the limit below applies to the magnitude. Left to
  // strtoull, "-1" would wrap at 64 bits and be refused as too large; here it gives magnitude 1
  // and then 4294967295.
  const bool negative = *digits == '-';
  if (*digits == '-' || *digits == '+') ++digits;
  // strtoull would itself skip blanks and accept another sign, so a digit is demanded here to
  // refuse texts such as "+-5" or "- 5".
  if (*digits < '0' || *digits > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success; a stale ERANGE would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits, &end, 10);
  if (*end != '\0' || errno == ERANGE || magnitude > UINT32_MAX) return false;
  const auto value = static_cast<std::uint32_t>(magnitude);
  *number = negative ? static_cast<std::uint32_t>(0u - value) : value;
  return true;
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

// Works in a fixed order: find the node, settle the letter, check it against the node's type, then
// convert and append. Gives SNMPERR_SUCCESS or the error code it recorded.
int snmp_append_typed_value(pdu_record* pdu, const oid_subid* name, std::size_t name_length,
                            char type, const char* value) {
  if (pdu == nullptr || name == nullptr || value == nullptr) return fail(SNMPERR_GENERR, nullptr);
  const mib_tree_node* node = find_node_by_oid(name, name_length, mib_root_list());
  // The setting that switches off range checks switches off the type check as well. Nodes with a
  // type outside 1 to 16 are not type-checked.
  const bool check_types = node != nullptr && node->node_type >= 1 && node->node_type <= 16 &&
                           tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE) != 1;
  const bool use_hint = node != nullptr && node->display_hint != nullptr &&
                        tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT) != 1;
  // Must come before the letter checks, which would refuse "=" itself.
  if (type == '=') type = letter_of_node(node);

  if (!known_letter(type)) {
    const char detail[] = {'"', type, '"', '\0'};
    return fail(SNMPERR_VAR_TYPE, detail);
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
    case 'i': {
      // Empty text is refused here as a bad value; further down it would be looked up as a label
      // and reported as SNMPERR_BAD_NAME.
      if (*value == '\0') return fail(SNMPERR_VALUE, value);
      std::int32_t number = 0;
      if (!read_signed(value, &number)) {
        // Text that is no number must equal a label exactly, unlike a BITS token. The label's
        // number then goes through the range check like a typed one.
        const mib_enum_item* label = labels;
        while (label != nullptr &&
               (label->label == nullptr || std::strcmp(label->label, value) != 0)) {
          label = label->next;
        }
        if (label == nullptr) return fail(SNMPERR_BAD_NAME, value);
        number = label->value;
      }
      if (!check_value_range(node, number, value)) return SNMPERR_RANGE;
      return append(pdu, name, name_length, ASN_INTEGER, &number, sizeof number);
    }
    case 'u':
    case 'c':
    case 't':
    case '3': {
      std::uint32_t number = 0;
      if (!read_unsigned(value, &number)) return fail(SNMPERR_VALUE, value);
      // The four letters share one reader and differ only in the tag sent.
      const std::uint8_t tag = type == 'u'   ? ASN_UNSIGNED
                               : type == 'c' ? ASN_COUNTER
                               : type == 't' ? ASN_TIMETICKS
                                             : ASN_UINTEGER;
      return append(pdu, name, name_length, tag, &number, sizeof number);
    }
    case 'a': {
      const in_addr_t address = inet_addr(value);
      // INADDR_NONE has the same bits as the broadcast address, so the text itself must tell an
      // error from a real 255.255.255.255.
      if (address == INADDR_NONE && std::strcmp(value, "255.255.255.255") != 0) {
        return fail(SNMPERR_VALUE, value);
      }
      unsigned char bytes[4];
      // inet_addr gives network byte order, so copying the memory yields the octets in written
      // order on any host.
      std::memcpy(bytes, &address, sizeof bytes);
      return append(pdu, name, name_length, ASN_IPADDRESS, bytes, sizeof bytes);
    }
    case 'o': {
      oid_subid identifier[MAX_OID_LEN];
      // Goes in as the capacity of identifier and comes back as the number of subidentifiers,
      // which is turned into bytes for the append.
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
    case 's': {
      // A null result from the hint parser means success. Text it does not accept falls through
      // and is taken as plain characters.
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
      // Plain text is sent without its terminator, and the octet count is what the ranges limit.
      const std::size_t length = std::strlen(value);
      if (!check_value_range(node, static_cast<std::int64_t>(length), "Bad string length")) {
        return SNMPERR_RANGE;
      }
      return append(pdu, name, name_length, ASN_OCTET_STR, value, length);
    }
    case 'x':
    case 'd': {
      std::vector<unsigned char> bytes;
      const bool read =
          type == 'x' ? read_hex_bytes(value, &bytes) : read_decimal_bytes(value, &bytes);
      if (!read) return fail(SNMPERR_VALUE, value);
      // The ranges apply to the decoded octets, not to the text: "0a ff" counts as 2.
      if (!check_value_range(node, static_cast<std::int64_t>(bytes.size()), "Bad string length")) {
        return SNMPERR_RANGE;
      }
      return append(pdu, name, name_length, ASN_OCTET_STR, bytes.data(), bytes.size());
    }
    case 'b': {
      std::vector<unsigned char> bytes;
      const int result = read_bits(value, labels, &bytes);
      // read_bits has already recorded the error and its detail, so the code is passed on as it
      // is.
      if (result != SNMPERR_SUCCESS) return result;
      // BITS has no tag of its own in SNMP; it travels as an OCTET STRING.
      return append(pdu, name, name_length, ASN_OCTET_STR, bytes.data(), bytes.size());
    }
    case 'C':
    case 'U':
    case 'I': {
      counter64 number{};
      if (!u64_read(&number, value)) return fail(SNMPERR_VALUE, value);
      const std::uint8_t tag = type == 'C'   ? ASN_COUNTER64
                               : type == 'U' ? ASN_OPAQUE_U64
                                             : ASN_OPAQUE_I64;
      return append(pdu, name, name_length, tag, &number, sizeof number);
    }
    case 'F': {
      float number = 0;
      if (std::sscanf(value, "%f", &number) != 1) return fail(SNMPERR_VALUE, value);
      return append(pdu, name, name_length, ASN_OPAQUE_FLOAT, &number, sizeof number);
    }
    case 'D': {
      double number = 0;
      if (std::sscanf(value, "%lf", &number) != 1) return fail(SNMPERR_VALUE, value);
      return append(pdu, name, name_length, ASN_OPAQUE_DOUBLE, &number, sizeof number);
    }
    // known_letter and the cases above leave only 'n' here. The value text is ignored, though a
    // null pointer was already refused at the start.
    default:  // 'n'
      return append(pdu, name, name_length, ASN_NULL, nullptr, 0);
  }
}
