// Fuzz target for object identifier text input and output.
//
// The tree comes from a small module of this target's own (every kind of
// INDEX the readers and printers know), loaded once through the MIB
// start-up from a temporary directory.
//
// Input: byte 0 holds the settings (bit 0: the rest is an OID rather than
// text; bit 1 -I R, bit 2 -I b, bit 3 -I u, bit 4 -I r, bit 5 -I h, bit 6
// -O X, bit 7 -O E). Byte 1: in text mode bits 0-6 give the capacity - 1
// and bit 7 a suffix of "0"; in OID mode bit 0 is -O b and bit 1 quick print.
// Text mode parses the rest with snmp_parse_oid; OID mode reads it as
// sub-identifiers of 7 bits per byte, the high bit continuing the number.
//
// A parsed OID must fit its capacity and not be empty. Every OID is then
// rendered in all five formats, into a growing buffer and into a small
// fixed one (which must stay terminated within its size). A name parsed
// with range checks on must read back from its numeric form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/mib_fixture.h"
#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_output.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"

namespace {

const char kModule[] = R"(OIDFUZZ-MIB DEFINITIONS ::= BEGIN
org OBJECT IDENTIFIER ::= { iso 3 }
dod OBJECT IDENTIFIER ::= { org 6 }
internet OBJECT IDENTIFIER ::= { dod 1 }
mgmt OBJECT IDENTIFIER ::= { internet 2 }
mib-2 OBJECT IDENTIFIER ::= { mgmt 1 }
private OBJECT IDENTIFIER ::= { internet 4 }
enterprises OBJECT IDENTIFIER ::= { private 1 }
FzText ::= TEXTUAL-CONVENTION DISPLAY-HINT "255a" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (0..255))
FzQuad ::= TEXTUAL-CONVENTION DISPLAY-HINT "1d.1d.1d.1d" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (4))
FzList ::= TEXTUAL-CONVENTION DISPLAY-HINT "*1x:" STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (0..16))
InetAddressType ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION ""
  SYNTAX INTEGER { unknown(0), ipv4(1), ipv6(2), ipv4z(3), ipv6z(4), dns(16) }
InetAddress ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION ""
  SYNTAX OCTET STRING (SIZE (0..255))
fzSystem OBJECT IDENTIFIER ::= { mib-2 1 }
fzDescr OBJECT-TYPE SYNTAX FzText MAX-ACCESS read-only STATUS current DESCRIPTION ""
  ::= { fzSystem 1 }
fz OBJECT IDENTIFIER ::= { enterprises 32473 98 }
fzT OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { fz 1 }
fzE OBJECT-TYPE SYNTAX E MAX-ACCESS not-accessible STATUS current DESCRIPTION ""
  INDEX { fzInt, fzEnum, fzStr } ::= { fzT 1 }
fzInt OBJECT-TYPE SYNTAX Integer32 (-5..100) MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE 1 }
fzEnum OBJECT-TYPE SYNTAX INTEGER { up(1), down(2) } MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE 2 }
fzStr OBJECT-TYPE SYNTAX OCTET STRING (SIZE (1..8)) MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE 3 }
fzT2 OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { fz 2 }
fzE2 OBJECT-TYPE SYNTAX E MAX-ACCESS not-accessible STATUS current DESCRIPTION ""
  INDEX { fzQuad, fzIp, fzFix, fzText, fzList, IMPLIED fzImpl } ::= { fzT2 1 }
fzQuad OBJECT-TYPE SYNTAX FzQuad MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 1 }
fzIp OBJECT-TYPE SYNTAX IpAddress MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 2 }
fzFix OBJECT-TYPE SYNTAX OCTET STRING (SIZE (3)) MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 3 }
fzText OBJECT-TYPE SYNTAX FzText MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 4 }
fzList OBJECT-TYPE SYNTAX FzList MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 5 }
fzImpl OBJECT-TYPE SYNTAX OCTET STRING (SIZE (0..32)) MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE2 6 }
fzT3 OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { fz 3 }
fzE3 OBJECT-TYPE SYNTAX E MAX-ACCESS not-accessible STATUS current DESCRIPTION ""
  INDEX { fzType, fzAddr, fzNet, fzCnt } ::= { fzT3 1 }
fzType OBJECT-TYPE SYNTAX InetAddressType MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE3 1 }
fzAddr OBJECT-TYPE SYNTAX InetAddress MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE3 2 }
fzNet OBJECT-TYPE SYNTAX NetworkAddress MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE3 3 }
fzCnt OBJECT-TYPE SYNTAX Counter32 MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE3 4 }
fzT4 OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { fz 4 }
fzE4 OBJECT-TYPE SYNTAX E MAX-ACCESS not-accessible STATUS current DESCRIPTION ""
  INDEX { fzOid, fzUns } ::= { fzT4 1 }
fzOid OBJECT-TYPE SYNTAX OBJECT IDENTIFIER MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE4 1 }
fzUns OBJECT-TYPE SYNTAX Unsigned32 (10..20) MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE4 2 }
fzT5 OBJECT-TYPE SYNTAX SEQUENCE OF E MAX-ACCESS not-accessible STATUS current
  DESCRIPTION "" ::= { fz 5 }
fzE5 OBJECT-TYPE SYNTAX E MAX-ACCESS not-accessible STATUS current DESCRIPTION ""
  AUGMENTS { fzE } ::= { fzT5 1 }
fzAug OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current
  DESCRIPTION "" ::= { fzE5 1 }
END
)";

int setup() {
  fuzz_support::load_only_module("OIDFUZZ-MIB", kModule);
  return 0;
}

void set_flag(int slot, unsigned bit) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, bit != 0 ? 1 : 0);
}

// Renders in every format; gives the numeric form.
std::string render_all(const oid_subid* name, std::size_t length) {
  std::string numeric;
  for (int format = 1; format <= 5; ++format) {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, format);
    unsigned char* text = nullptr;
    std::size_t size = 0, used = 0;
    int overflow = 0;
    format_oid_tree(&text, &size, &used, 1, &overflow, name, length);
    FUZZ_CHECK(overflow == 0);
    FUZZ_CHECK(length == 0 || (text != nullptr && used < size && text[used] == '\0'));
    if (text != nullptr) FUZZ_CHECK(std::strlen(reinterpret_cast<char*>(text)) == used);
    if (format == 4 && text != nullptr) numeric = reinterpret_cast<char*>(text);
    std::free(text);

    unsigned char fixed[24];
    std::memset(fixed, 0, sizeof fixed);
    unsigned char* small = fixed;
    std::size_t small_size = sizeof fixed, small_used = 0;
    overflow = 0;
    format_oid_tree(&small, &small_size, &small_used, 0, &overflow, name, length);
    FUZZ_CHECK(small == fixed && small_size == sizeof fixed);
    FUZZ_CHECK(small_used < sizeof fixed && fixed[small_used] == '\0');
  }
  return numeric;
}

// The numeric form of a name the reader produced with range checks on reads
// back as the same name with range checks off. (With checks on, numbers
// after an IMPLIED string may exceed a byte once the string takes them in;
// and an arbitrary OID may hold a string length the reader refuses.)
void check_numeric_round_trip(const std::string& numeric, const oid_subid* name,
                              std::size_t length) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE, 1);
  oid_subid again[MAX_OID_LEN];
  std::size_t again_length = MAX_OID_LEN;
  FUZZ_CHECK(resolve_oid_path(numeric.c_str(), again, &again_length) == 1);
  FUZZ_CHECK(again_length == length);
  FUZZ_CHECK(std::memcmp(again, name, length * sizeof(oid_subid)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 2) return 0;
  const unsigned settings = data[0];
  const unsigned extra = data[1];
  set_flag(DS_LIB_RANDOM_ACCESS, settings & 2);
  set_flag(DS_LIB_REGEX_ACCESS, settings & 4);
  set_flag(DS_LIB_READ_UCD_STYLE_OID, settings & 8);
  set_flag(DS_LIB_DONT_CHECK_RANGE, settings & 16);
  set_flag(DS_LIB_NO_DISPLAY_HINT, settings & 32);
  set_flag(DS_LIB_EXTENDED_INDEX, settings & 64);
  set_flag(DS_LIB_ESCAPE_QUOTES, settings & 128);
  set_flag(DS_LIB_DONT_BREAKDOWN_OIDS, 0);
  set_flag(DS_LIB_QUICK_PRINT, 0);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OIDSUFFIX, nullptr);

  oid_subid name[MAX_OID_LEN];
  std::size_t length = 0;
  if ((settings & 1) == 0) {
    const std::string text(reinterpret_cast<const char*>(data + 2),
                           strnlen(reinterpret_cast<const char*>(data + 2), size - 2));
    const std::size_t capacity = (extra & 0x7F) + 1;
    if ((extra & 0x80) != 0) tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OIDSUFFIX, "0");
    length = capacity;
    if (snmp_parse_oid(text.c_str(), name, &length) == nullptr) return 0;
    FUZZ_CHECK(length >= 1 && length <= capacity);
  } else {
    set_flag(DS_LIB_DONT_BREAKDOWN_OIDS, extra & 1);
    set_flag(DS_LIB_QUICK_PRINT, extra & 2);
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < size && length < MAX_OID_LEN; ++i) {
      value = (value << 7) | (data[i] & 0x7Fu);
      if ((data[i] & 0x80) == 0) {
        name[length++] = value;
        value = 0;
      }
    }
  }
  const std::string numeric = render_all(name, length);
  if ((settings & 1) == 0 && (settings & 16) == 0) check_numeric_round_trip(numeric, name, length);
  return 0;
}
