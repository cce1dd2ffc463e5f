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
// the size its kind needs, encodes and decodes again to the same tag; a
// failure leaves the PDU empty, stores its code as the library error and is
// one of the codes typed value input gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/mib_fixture.h"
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
