// Fuzz target for typed value input (snmp_append_typed_value).
//
// The tree comes from a small module of this target's own (enumerations,
// ranges and sizes, BITS labels, DISPLAY-HINTs, every node type the letters
// check), loaded once through the MIB start-up from a temporary directory.
//
// Input: byte 0 picks the letter (its value modulo the letter list below,
// which holds every letter, "=" and two unknown ones); byte 1 bits 0-4 pick
// the object 1.3.6.1.4.1.32473.97.N.0 (N = 0..31: nodes of every kind, and
// numbers the module does not name), bit 5 "noRangeCheck", bit 6
// "noDisplayHint"; the rest, up to the first NUL, is the value text.
//
// A success appends exactly one binding of the letter's tag whose value has
// the size its kind needs and, for a number or address, is exactly the one
// the text names, and encodes and decodes again to the same tag; a
// failure leaves the PDU empty, stores its code as the library error and is
// one of the codes typed value input gives.
#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "fuzz/fuzz_support.h"
#include "fuzz/mib_fixture.h"
#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_value_input.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/system.h"

namespace {

const char kModule[] = R"(TVFUZZ-MIB DEFINITIONS ::= BEGIN
org OBJECT IDENTIFIER ::= { iso 3 }
dod OBJECT IDENTIFIER ::= { org 6 }
internet OBJECT IDENTIFIER ::= { dod 1 }
private OBJECT IDENTIFIER ::= { internet 4 }
enterprises OBJECT IDENTIFIER ::= { private 1 }
TvText ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (0..255))
TvQuad ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (4))
TvList ::= TEXTUAL-CONVENTION DISPLAY-HINT "*1x:" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (0..16))
TvWide ::= TEXTUAL-CONVENTION DISPLAY-HINT "2x-4o 3d" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING
tv OBJECT IDENTIFIER ::= { enterprises 32473 97 }
tvInteger OBJECT-TYPE SYNTAX INTEGER { up(1), down(2), testing(3) } MAX-ACCESS read-write
  STATUS current DESCRIPTION "" ::= { tv 1 }
tvRanged OBJECT-TYPE SYNTAX Integer32 (1 | 5..10 | -3) MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 2 }
tvUnsigned OBJECT-TYPE SYNTAX Unsigned32 (0..100) MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 3 }
tvCounter OBJECT-TYPE SYNTAX Counter32 MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { tv 4 }
tvGauge OBJECT-TYPE SYNTAX Gauge32 MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 5 }
tvTicks OBJECT-TYPE SYNTAX TimeTicks MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 6 }
tvUInteger OBJECT-TYPE SYNTAX UInteger32 MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 7 }
tvAddress OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 8 }
tvObject OBJECT-TYPE SYNTAX OBJECT IDENTIFIER MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 9 }
tvString OBJECT-TYPE SYNTAX OCTET STRING (SIZE (0..255)) MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 10 }
tvText OBJECT-TYPE SYNTAX TvText MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 11 }
tvQuad OBJECT-TYPE SYNTAX TvQuad MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 12 }
tvList OBJECT-TYPE SYNTAX TvList MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 13 }
tvBits OBJECT-TYPE SYNTAX BITS { zero(0), one(1), two(2), nine(9), fifteen(15) }
  MAX-ACCESS read-write STATUS current DESCRIPTION "" ::= { tv 14 }
tvWide OBJECT-TYPE SYNTAX Counter64 MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { tv 15 }
tvOpaque OBJECT-TYPE SYNTAX Opaque MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 16 }
tvFixed OBJECT-TYPE SYNTAX OCTET STRING (SIZE (2 | 4)) MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 17 }
tvHinted OBJECT-TYPE SYNTAX TvWide MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 18 }
tvWideBits OBJECT-TYPE SYNTAX BITS { low(0), high(2000) } MAX-ACCESS read-write
  STATUS current DESCRIPTION "" ::= { tv 19 }
tvNetwork OBJECT-TYPE SYNTAX NetworkAddress MAX-ACCESS read-write STATUS current
  DESCRIPTION "" ::= { tv 20 }
tvTable OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { tv 21 }
END
)";

constexpr char kLetters[] = "=iuct3aosxdbCUIFDnzY";

int setup() {
  fuzz_support::load_only_module("TVFUZZ-MIB", kModule);
  return 0;
}

// The tag a letter appends ("=" resolved by the caller's knowledge is not
// checked here); 0 for a letter with no fixed tag.
unsigned tag_of(char letter) {
  switch (letter) {
    case 'i':
      return 0x02;
    case 'u':
      return 0x42;
    case 'c':
      return 0x41;
    case 't':
      return 0x43;
    case '3':
      return 0x47;
    case 'a':
      return 0x40;
    case 'o':
      return 0x06;
    case 's':
    case 'x':
    case 'd':
    case 'b':
      return 0x04;
    case 'C':
      return 0x46;
    case 'U':
      return 0x7B;
    case 'I':
      return 0x7A;
    case 'F':
      return 0x78;
    case 'D':
      return 0x79;
    case 'n':
      return 0x05;
    default:
      return 0;
  }
}

// The number a text names, read by the standard library's own conversion:
// leading white space and one sign, then the number to the end of the
// text. False for any other text (a label, trailing text, hexadecimal).
template <typename Number>
bool reference_number(const std::string& text, Number* number) {
  std::size_t start = 0;
  while (start < text.size() && std::strchr(" \t\n\r\f\v", text[start]) != nullptr) ++start;
  if (start < text.size() && text[start] == '+') ++start;
  if (start < text.size() && text[start] == '+') return false;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  if (first == last ||
      (*first != '-' && (*first < '0' || *first > '9') && !std::is_floating_point_v<Number>)) {
    return false;
  }
  const auto [end, error] = std::from_chars(first, last, *number);
  return error == std::errc() && end == last;
}

// A float or double that went out: the number the text names, or, for a
// text the reference conversion finds beyond the type, a denormal number
// near zero (a text too large, or so small that it would be zero, is
// refused).
template <typename Number>
void check_floating(const std::string& text, const varbind* binding) {
  Number sent = 0;
  std::memcpy(&sent, binding->value, sizeof sent);
  Number expected = 0;
  if (reference_number(text, &expected)) {
    FUZZ_CHECK(std::memcmp(&sent, &expected, sizeof sent) == 0 ||
               (std::isnan(sent) && std::isnan(expected)));
  } else {
    FUZZ_CHECK(std::fpclassify(sent) == FP_SUBNORMAL);
  }
}

std::uint64_t wide_value(const varbind* binding) {
  counter64 value{};
  std::memcpy(&value, binding->value, sizeof value);
  return std::uint64_t{value.high} << 32 | value.low;
}

// A number that went out is exactly the one written: the same number, of a
// size the type holds, never clamped, wrapped or cut at trailing text; an
// address is four decimal numbers 0..255 (as the C library's strict parser
// reads them, leading zeros refused).
void check_exact(const std::string& text, const varbind* binding) {
  std::int64_t signed_number = 0;
  std::uint64_t unsigned_number = 0;
  switch (binding->type) {
    case 0x02: {
      std::int32_t value = 0;
      std::memcpy(&value, binding->value, sizeof value);
      // Text that is no number was an enumeration label.
      if (reference_number(text, &signed_number)) FUZZ_CHECK(signed_number == value);
      break;
    }
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x47: {
      std::uint32_t value = 0;
      std::memcpy(&value, binding->value, sizeof value);
      FUZZ_CHECK((reference_number(text, &unsigned_number) && unsigned_number == value) ||
                 (value == 0 && reference_number(text, &signed_number) && signed_number == 0));
      break;
    }
    case 0x46:
    case 0x7B:
      FUZZ_CHECK(
          (reference_number(text, &unsigned_number) && unsigned_number == wide_value(binding)) ||
          (wide_value(binding) == 0 && reference_number(text, &signed_number) &&
           signed_number == 0));
      break;
    case 0x7A:
      FUZZ_CHECK(reference_number(text, &signed_number) &&
                 static_cast<std::uint64_t>(signed_number) == wide_value(binding));
      break;
    case 0x40: {
      unsigned char address[4];
      FUZZ_CHECK(inet_pton(AF_INET, text.c_str(), address) == 1 &&
                 std::memcmp(address, binding->value, 4) == 0);
      break;
    }
    case 0x78:
      check_floating<float>(text, binding);
      break;
    case 0x79:
      check_floating<double>(text, binding);
      break;
    default:
      break;
  }
}

struct pdu_holder {
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_SET);
  ~pdu_holder() { snmp_pdu_release(pdu); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 2) return 0;
  const char letter = kLetters[data[0] % (sizeof kLetters - 1)];
  const unsigned object = data[1] & 31;
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE, (data[1] & 32) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT, (data[1] & 64) != 0);
  const char* text_in = reinterpret_cast<const char*>(data + 2);
  const std::string text(text_in, strnlen(text_in, size - 2));
  // An exactly sized copy, so that reading past the end is caught.
  fuzz_support::ExactBlock block(reinterpret_cast<const unsigned char*>(text.c_str()),
                                 text.size() + 1);

  const oid_subid name[] = {1, 3, 6, 1, 4, 1, 32473, 97, object, 0};
  pdu_holder holder;
  FUZZ_CHECK(holder.pdu != nullptr);
  snmp_set_library_error(0);
  const int code = snmp_append_typed_value(holder.pdu, name, 10, letter,
                                           reinterpret_cast<const char*>(block.get()));
  // The pending detail is consumed, as a report would.
  (void)snmp_error_text(code);
  if (code != 0) {
    FUZZ_CHECK(holder.pdu->variables == nullptr);
    FUZZ_CHECK(snmp_get_library_error() == code);
    FUZZ_CHECK(code == SNMPERR_RANGE || code == SNMPERR_BAD_NAME || code == SNMPERR_VALUE ||
               code == SNMPERR_VAR_TYPE || code == SNMPERR_UNKNOWN_OBJID || code == SNMPERR_MALLOC);
    return 0;
  }
  const varbind* binding = holder.pdu->variables;
  FUZZ_CHECK(binding != nullptr && binding->next == nullptr);
  FUZZ_CHECK(letter != 'z' && letter != 'Y');
  const unsigned expected_tag = tag_of(letter);
  if (expected_tag != 0) FUZZ_CHECK(binding->type == expected_tag);
  check_exact(text, binding);
  switch (binding->type) {
    case 0x02:
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x47:
    case 0x78:
      FUZZ_CHECK(binding->value_length == 4);
      break;
    case 0x46:
    case 0x79:
    case 0x7A:
    case 0x7B:
      FUZZ_CHECK(binding->value_length == 8);
      break;
    case 0x04:
      FUZZ_CHECK(binding->value_length <= TYPED_VALUE_MAX_BITS_BYTES ||
                 (letter == 's' && binding->value_length == text.size()));
      break;
    case 0x06:
      FUZZ_CHECK(binding->value_length % sizeof(oid_subid) == 0 &&
                 binding->value_length <= MAX_OID_LEN * sizeof(oid_subid));
      break;
    case 0x05:
      FUZZ_CHECK(binding->value_length == 0);
      break;
    default:
      FUZZ_CHECK(false);
  }

  unsigned char* buffer = nullptr;
  std::size_t buffer_size = 0;
  std::size_t used = 0;
  FUZZ_CHECK(snmp_realloc_rbuild_var_op(&buffer, &buffer_size, &used, 1, binding->name,
                                        binding->name_length, binding->type, binding->value,
                                        binding->value_length) == 1);
  oid_subid decoded[MAX_OID_LEN];
  std::size_t decoded_length = MAX_OID_LEN;
  unsigned char type = 0;
  std::size_t value_length = 0;
  const unsigned char* element = nullptr;
  std::size_t remaining = used;
  FUZZ_CHECK(snmp_var_op_decode(buffer + buffer_size - used, decoded, &decoded_length, &type,
                                &value_length, &element, &remaining) != nullptr);
  FUZZ_CHECK(decoded_length == 10 && std::memcmp(decoded, name, sizeof name) == 0);
  // Opaque-wrapped kinds travel under the Opaque tag; the decoder may name
  // either.
  FUZZ_CHECK(type == binding->type ||
             (binding->type >= 0x78 && binding->type <= 0x7B && type == 0x44));
  std::free(buffer);
  return 0;
}
