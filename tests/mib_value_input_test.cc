// Typed value input: every letter's value as it goes on the wire, the MIB
// checks (type, enumeration and BITS labels, hints, ranges and sizes) with
// their codes and detail texts, and the settings that switch them off.
#include "snmplib/mib_value_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_tree.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_pdu.h"
#include "tests/mib_oid_support.h"
#include "tests/test_support.h"

namespace {

using test_support::take_detail;
using test_support::to_hex;

// The first call builds a temporary directory that links to the test data and later calls return
// the same path. Both statics live until the program exits, so the directory outlasts every test
// that reads it. An empty root gives an empty path instead of "/input".
const std::string& input_fixture_dir() {
  struct linked {
    std::string root =
        test_support::link_mib_dirs("mib_input_fixture", {TEST_DATA_DIR "/mib/input"});
    // Runs at program exit, because the one object of this type is static. With an empty root
    // there is nothing to remove, so remove_temp_dir is never handed an empty path.
    ~linked() {
      if (!root.empty()) test_support::remove_temp_dir(root);
    }
  };
  // Must stay ahead of dir, whose initializer reads links.root. Statics are destroyed in reverse
  // order, so the directory is removed after the path string is gone.
  static const linked links;
  static const std::string dir = links.root.empty() ? std::string() : links.root + "/input";
  return dir;
}

// Each setting is one bit, so a row can join them with |, and append tests them one at a time with
// &. A row that names none gets 0, which leaves all the checks on.
enum : unsigned { NO_RANGE_CHECK = 1, NO_HINTS = 2 };

// Owns one SET PDU for the length of a single append and releases it on both ways out of that
// helper, the early return for an error included. Keep it a plain local: a copy would release the
// same PDU twice.
struct pdu_holder {
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_SET);
  ~pdu_holder() { snmp_pdu_release(pdu); }
  // Walks the linked list of bindings, giving 0 for an empty one. append relies on this to show
  // that a refused value added nothing and an accepted one added exactly one binding.
  std::size_t count() const {
    std::size_t n = 0;
    for (const varbind* v = pdu->variables; v != nullptr; v = v->next) ++n;
    return n;
  }
};

// The MIB tree is loaded once for the suite, while settings, error code and detail text are
// process-wide and so are reset around each test. append does the main work: it sends a value
// through the typed input, encodes the resulting binding and decodes it again, so that a table row
// can compare plain hexadecimal text.
class TypedValueInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { oid_support::start_mibs(input_fixture_dir(), "INPUT-TEST-MIB"); }
  void SetUp() override {
    oid_support::reset_oid_settings();
    snmp_set_library_error(0);
    // Called for its effect. The result is dropped, so that text left by an earlier failure cannot
    // turn up in the first detail this test reads.
    take_detail();
  }
  void TearDown() override { oid_support::reset_oid_settings(); }

  // length goes in as the capacity of the array and comes back as the number of sub-identifiers
  // parsed. The result is copied into a vector because the array ends with this call. A name that
  // does not parse fails the test with its text in the message.
  static std::vector<oid_subid> name_of(const char* text) {
    oid_subid name[MAX_OID_LEN];
    std::size_t length = MAX_OID_LEN;
    EXPECT_NE(snmp_parse_oid(text, name, &length), nullptr) << text;
    return std::vector<oid_subid>(name, name + length);
  }

  // The value element (tag, length, content) of the binding as encoded,
  // or "error <code>: <detail>"; a failure must leave the PDU unchanged.
  static std::string append(const char* object, char letter, const std::string& value,
                            unsigned settings = 0) {
    // Both switches are written on every call, not only when a bit is set. Otherwise a row with
    // NO_RANGE_CHECK would leave the check off for all the rows after it.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE, (settings & NO_RANGE_CHECK) != 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT, (settings & NO_HINTS) != 0);
    // Parsed before the library error is cleared below, so an error code left by name parsing
    // cannot be mistaken for one set by the append.
    const std::vector<oid_subid> name = name_of(object);
    pdu_holder holder;
    snmp_set_library_error(0);
    const int code =
        snmp_append_typed_value(holder.pdu, name.data(), name.size(), letter, value.c_str());
    // Three things must agree on failure: the returned code, the library error, and a PDU that
    // still has no bindings. These are EXPECT checks, so the text is still returned and the
    // caller's comparison names the row.
    if (code != 0) {
      EXPECT_EQ(snmp_get_library_error(), code);
      EXPECT_EQ(holder.count(), 0u);
      // The detail is taken even when it is empty, which is why some expected texts end in a
      // blank: an empty number for inInteger gives "error -57: " with nothing behind it.
      return "error " + std::to_string(code) + ": " + take_detail();
    }
    EXPECT_EQ(holder.count(), 1u);
    const varbind* binding = holder.pdu->variables;
    // Starts as null with size 0. The encoder is allowed to grow it, since the argument after used
    // is 1, and the block then belongs to this function, which frees it at the end.
    unsigned char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    // This encoder builds from the end of the buffer towards its start, so the finished bytes are
    // the last `used` ones and whatever lies before them is spare room.
    EXPECT_EQ(
        snmp_realloc_rbuild_var_op(&buffer, &size, &used, 1, binding->name, binding->name_length,
                                   binding->type, binding->value, binding->value_length),
        1);
    // The decoded name, type and length are needed only to make the call. What counts is element,
    // which is left at the tag of the value, and the returned end just behind its content.
    oid_subid decoded[MAX_OID_LEN];
    std::size_t decoded_length = MAX_OID_LEN;
    unsigned char type = 0;
    std::size_t value_length = 0;
    const unsigned char* element = nullptr;
    std::size_t remaining = used;
    // The binding starts at buffer + size - used. With a size of 256 and 20 bytes used, for
    // example, that is offset 236. Starting at buffer itself would decode spare bytes.
    const unsigned char* end = snmp_var_op_decode(buffer + size - used, decoded, &decoded_length,
                                                  &type, &value_length, &element, &remaining);
    // element points into buffer, so the text has to be made before the buffer is freed. A null
    // end yields "undecodable", which matches no expected value and so fails the row visibly.
    std::string text = end != nullptr ? to_hex(element, static_cast<std::size_t>(end - element))
                                      : std::string("undecodable");
    std::free(buffer);
    return text;
  }
};

// One row of the table. value is a std::string because some rows compute long text. An empty
// expected string means that only the start of the encoding is compared, and settings may be left
// out because it defaults to 0.
struct value_case {
  const char* object;
  char letter;
  std::string value;
  const char* expected;  // value element, or "error <code>: <detail>"
  unsigned settings = 0;
};

// Object identifier rows follow the BER rules. In 2.999.3 the first two numbers merge into 2 * 40
// + 999 = 1079, which is 8 * 128 + 55 and so becomes 88 37, then 03. In the name of inInteger,
// 32473 takes three bytes, 81 FD 59, because 1 * 16384 + 125 * 128 + 89 = 32473.
TEST_F(TypedValueInput, EveryLetterAndCheck) {
  // 300 characters exceed the 255 that inString allows. Its first 256, one past that limit, are
  // used again with the range check off.
  const std::string long_text(300, 'x');
  // BITS rows count from the high bit of the first byte. "0 9" sets 80 in byte 0 and 40 in byte 1.
  // "0x10 017" is bits 16 and 15, giving 00 01 80, so the value grows past the highest label when
  // needed. Empty input still yields two bytes, because the highest label, fifteen, lies in the
  // second.
  const std::vector<value_case> cases = {
      // i: numbers, labels, ranges; a number beyond 32 bits is refused.
      {"inInteger.0", '=', "up", "02 01 01"},
      {"inInteger.0", 'i', "testing", "02 01 03"},
      {"inInteger.0", 'i', "-2", "02 01 FE"},
      {"inInteger.0", 'i', "99999999999", "error -52: 99999999999 :: {(-2147483648..2147483647)}"},
      {"inInteger.0", 'i', "", "error -57: "},
      {"inInteger.0", 'i', "Up", "error -56: Up"},
      {"inRanged.0", 'i', "3x", "error -56: 3x"},
      {"inRanged.0", 'i', "7", "02 01 07"},
      {"inRanged.0", 'i', "-3", "02 01 FD"},
      {"inRanged.0", 'i', "4", "error -52: 4 :: {(1), (5..10), (-3)}"},
      {"inRanged.0", 'i', "4", "02 01 04", NO_RANGE_CHECK},
      // u c t 3: unsigned text; a negative number or more than 32 bits is
      // refused.
      {"inUnsigned.0", 'u', "-1", "error -52: -1 :: {(0..4294967295)}"},
      {"inUnsigned.0", 'u', " +7", "42 01 07"},
      {"inUnsigned.0", 'u', "4294967296", "error -52: 4294967296 :: {(0..4294967295)}"},
      {"inUnsigned.0", 'u', "7 ", "error -57: 7 "},
      {"inGauge.0", '=', "4294967295", "42 05 00 FF FF FF FF"},
      {"inCounter.0", '=', "5", "41 01 05"},
      {"inCounter.0", 'c', "", "error -57: "},
      {"inTicks.0", 't', "100", "43 01 64"},
      {"inUInteger.0", '=', "3", "47 01 03"},
      // a
      {"inAddress.0", 'a', "10.0.0.1", "40 04 0A 00 00 01"},
      {"inAddress.0", '=', "255.255.255.255", "40 04 FF FF FF FF"},
      {"inAddress.0", 'a', "300.1.1.1", "error -57: 300.1.1.1"},
      // o: a value that does not parse always fails the assignment.
      {"inObject.0", 'o', ".1.3.6.1", "06 03 2B 06 01"},
      {"inObject.0", '=', "inInteger", "06 0A 2B 06 01 04 01 81 FD 59 61 01"},
      {"inObject.0", 'o', ".1.373.97.1", "error -57: .1.373.97.1"},
      {"inObject.0", 'o', "3.1", "error -57: 3.1"},
      {"inObject.0", 'o', "2.999.3", "06 03 88 37 03"},
      {"inObject.0", 'o', "noSuchThing", "error -58: Sub-id not found: (top) -> noSuchThing"},
      // s: plain text, hints, sizes.
      {"inString.0", 's', "abc", "04 03 61 62 63"},
      {"inString.0", 's', "", "04 00"},
      {"inString.0", 's', long_text, "error -52: Bad string length :: {(0..255)}"},
      {"inText.0", 's', "hi", "04 02 68 69"},
      {"inQuad.0", 's', "10.0.0.1", "04 04 0A 00 00 01"},
      {"inQuad.0", 's', "10.0.0.1", "error -52: Bad string length :: {(4)}", NO_HINTS},
      {"inQuad.0", 's', "1.2.3", "error -52: Value does not match DISPLAY-HINT :: {(4)}"},
      {"inMac.0", 's', "0:1a:2b:3c:4d:5e", "04 06 00 1A 2B 3C 4D 5E"},
      {"inFixed.0", 's', "abc", "error -52: Bad string length :: {(2), (4)}"},
      // x and d
      {"inString.0", 'x', "0x0A FF", "04 02 0A FF"},
      {"inString.0", 'x', "0a0b  0C", "04 03 0A 0B 0C"},
      {"inString.0", 'x', "ABC", "error -57: ABC"},
      {"inString.0", 'x', "0xZZ", "error -57: 0xZZ"},
      {"inString.0", 'd', "10.0.0.1", "04 04 0A 00 00 01"},
      {"inString.0", 'd', "1 2.255", "04 03 01 02 FF"},
      {"inString.0", 'd', "256", "error -57: 256"},
      {"inString.0", 'd', "1,2", "error -57: 1,2"},
      {"inFixed.0", 'x', "010203", "error -52: Bad string length :: {(2), (4)}"},
      {"inBits.0", 's', "ab", "04 02 61 62"},
      // b: numbers and labels; the value reaches the highest label.
      {"inBits.0", 'b', "0 9", "04 02 80 40"},
      {"inBits.0", '=', "one,fifteen", "04 02 40 01"},
      {"inBits.0", 'b', "zero\tonex", "04 02 C0 00"},
      {"inBits.0", 'b', "0x10 017", "04 03 00 01 80"},
      {"inBits.0", 'b', "", "04 02 00 00"},
      {"inBits.0", 'b', "twelve", "error -56: twelve"},
      // A bit beyond the longest BITS value is refused, never written.
      {"inBits.0", 'b', "1 4294967296", "error -57: 4294967296"},
      {"inBits.0", 'b', "524280", "error -57: 524280"},
      {"inBits.0", 'b', "99999999999999999999999", "error -57: 99999999999999999999999"},
      {"inString.0", 'b', "1", "error -61: Type of attribute is OCTET STRING, not BITS"},
      // C U I F D n
      {"inWide.0", '=', "12345678901234567890", "46 09 00 AB 54 A9 8C EB 1F 0A D2"},
      {"inWide.0", 'C', "x", "error -57: x"},
      {"inOpaque.0", 'U', "12abc", "error -57: 12abc"},
      {"inOpaque.0", 'I', "-2", "44 04 9F 7A 01 FE"},
      {"inOpaque.0", 'F', "1.5", "44 07 9F 78 04 3F C0 00 00"},
      {"inOpaque.0", 'D', "2.25", "44 0B 9F 79 08 40 02 00 00 00 00 00 00"},
      {"inOpaque.0", 'D', "many", "error -57: many"},
      {"inOpaque.0", 'n', "ignored", "05 00"},
      // Type checks, and what switches them off.
      {"inCounter.0", 's', "x", "error -61: Type of attribute is Counter32, not OCTET STRING"},
      {"inInteger.0", 'u', "1", "error -61: Type of attribute is INTEGER, not Unsigned32"},
      {"inWide.0", 'a', "1.2.3.4", "error -61: Type of attribute is Counter64, not IpAddress"},
      {"inOpaque.0", 'i', "1", "error -61: Type of attribute is Opaque, not INTEGER"},
      {"inCounter.0", 's', "x", "04 01 78", NO_RANGE_CHECK},
      {"inString.0", 's', long_text.substr(0, 256), "", NO_RANGE_CHECK},
      // Letters.
      {"inInteger.0", 'z', "1", "error -61: \"z\""},
      {"inputTest.99.0", '=', "1", "error -61: \"=\""},
      {".1.3.6.1.4.1.32473.97.99.0", 'i', "5", "02 01 05"},
  };
  for (const value_case& c : cases) {
    const std::string got = append(c.object, c.letter, c.value, c.settings);
    // Used by the 256-character string, whose full encoding would be unwieldy in the table. Tag
    // 04, then 82 for two length bytes, then 01 00 for 256: four bytes printed as two digits and a
    // blank each make the 12 characters compared.
    if (*c.expected == '\0') {
      EXPECT_EQ(got.substr(0, 12), "04 82 01 00 ") << c.object << " " << c.letter;
    } else {
      EXPECT_EQ(got, c.expected) << c.object << " " << c.letter << " " << c.value;
    }
  }
}

// Every number letter at its type's limits and one past them, with the MIB
// node of the object and without one (an object the MIB does not know):
// what fits goes out exactly, anything else is refused, never clamped,
// wrapped or cut at trailing text.
TEST_F(TypedValueInput, NumbersAtAndBeyondTheirLimits) {
  // A numeric name parses without a MIB entry, where a label would not. With no node to ask, the
  // limits can come only from the letter.
  const char* unknown = ".1.3.6.1.4.1.32473.97.99.0";
  // These endings are kept apart from the rows, so a row gives just the number and the loop joins
  // the two.
  const char* i32 = " :: {(-2147483648..2147483647)}";
  const char* u32 = " :: {(0..4294967295)}";
  const char* u64 = " :: {(0..18446744073709551615)}";
  const char* i64 = " :: {(-9223372036854775808..9223372036854775807)}";
  // range stays null when a value is accepted, when its text does not parse, and for numbers too
  // small for the floating type, such as 1e-50, whose detail is the value alone.
  struct limit_case {
    char letter;
    const char* value;
    const char* with_node;  // object of the letter's type
    const char* expected;   // value element, or the code and detail; the
                            // detail of a number beyond its type is the
                            // value and the type's range
    const char* range = nullptr;
  };
  // Unsigned values with the top bit set carry a leading 00 so that they do not read as negative:
  // 4294967295 takes five content bytes. 1e-40 is below the normal float range but still has an
  // exact subnormal pattern to go out as, while 1e-50 would become zero and is refused. Leading
  // blanks are accepted for a float, trailing ones are not.
  const std::vector<limit_case> cases = {
      {'i', "2147483647", "inInteger.0", "02 04 7F FF FF FF"},
      {'i', "-2147483648", "inInteger.0", "02 04 80 00 00 00"},
      {'i', "2147483648", "inInteger.0", "error -52: 2147483648", i32},
      {'i', "-2147483649", "inInteger.0", "error -52: -2147483649", i32},
      {'i', "18446744073709551616", "inInteger.0", "error -52: 18446744073709551616", i32},
      {'i', "0x10", "inInteger.0", "error -56: 0x10"},
      {'i', "12abc", "inInteger.0", "error -56: 12abc"},
      {'i', "+0", "inInteger.0", "02 01 00"},
      {'u', "4294967295", "inUnsigned.0", "42 05 00 FF FF FF FF"},
      {'u', "0", "inGauge.0", "42 01 00"},
      {'u', "-0", "inUnsigned.0", "42 01 00"},
      {'u', "-1", "inUnsigned.0", "error -52: -1", u32},
      {'u', "4294967296", "inGauge.0", "error -52: 4294967296", u32},
      {'u', "99999999999999999999999", "inUnsigned.0", "error -52: 99999999999999999999999", u32},
      {'u', "0x10", "inUnsigned.0", "error -57: 0x10"},
      {'u', "12abc", "inUnsigned.0", "error -57: 12abc"},
      {'c', "4294967295", "inCounter.0", "41 05 00 FF FF FF FF"},
      {'c', "4294967296", "inCounter.0", "error -52: 4294967296", u32},
      {'c', "-5", "inCounter.0", "error -52: -5", u32},
      {'t', "4294967295", "inTicks.0", "43 05 00 FF FF FF FF"},
      {'t', "4294967296", "inTicks.0", "error -52: 4294967296", u32},
      {'t', "1e3", "inTicks.0", "error -57: 1e3"},
      {'3', "4294967295", "inUInteger.0", "47 05 00 FF FF FF FF"},
      {'3', "-1", "inUInteger.0", "error -52: -1", u32},
      {'C', "18446744073709551615", "inWide.0", "46 09 00 FF FF FF FF FF FF FF FF"},
      {'C', "18446744073709551616", "inWide.0", "error -52: 18446744073709551616", u64},
      {'C', "-1", "inWide.0", "error -52: -1", u64},
      {'U', "18446744073709551615", "inOpaque.0", "44 0C 9F 7B 09 00 FF FF FF FF FF FF FF FF"},
      {'U', "0", "inOpaque.0", "44 04 9F 7B 01 00"},
      {'U', "18446744073709551616", "inOpaque.0", "error -52: 18446744073709551616", u64},
      {'U', "-1", "inOpaque.0", "error -52: -1", u64},
      {'U', "0x10", "inOpaque.0", "error -57: 0x10"},
      {'U', "12abc", "inOpaque.0", "error -57: 12abc"},
      {'U', "", "inOpaque.0", "error -57: "},
      {'I', "9223372036854775807", "inOpaque.0", "44 0B 9F 7A 08 7F FF FF FF FF FF FF FF"},
      {'I', "-9223372036854775808", "inOpaque.0", "44 0B 9F 7A 08 80 00 00 00 00 00 00 00"},
      {'I', "9223372036854775808", "inOpaque.0", "error -52: 9223372036854775808", i64},
      {'I', "-9223372036854775809", "inOpaque.0", "error -52: -9223372036854775809", i64},
      {'I', "-0x10", "inOpaque.0", "error -57: -0x10"},
      {'I', "5 ", "inOpaque.0", "error -57: 5 "},
      {'F', "3.40282347e38", "inOpaque.0", "44 07 9F 78 04 7F 7F FF FF"},
      {'F', "-3.40282347e38", "inOpaque.0", "44 07 9F 78 04 FF 7F FF FF"},
      {'F', "1e39", "inOpaque.0", "error -52: 1e39", " :: {(-3.40282e+38..3.40282e+38)}"},
      {'F', "-1e39", "inOpaque.0", "error -52: -1e39", " :: {(-3.40282e+38..3.40282e+38)}"},
      {'F', "1e-40", "inOpaque.0", "44 07 9F 78 04 00 01 16 C2"},
      {'F', "1e-50", "inOpaque.0", "error -52: 1e-50"},
      {'D', "-1e-400", "inOpaque.0", "error -52: -1e-400"},
      {'F', "inf", "inOpaque.0", "44 07 9F 78 04 7F 80 00 00"},
      {'F', " 1.5", "inOpaque.0", "44 07 9F 78 04 3F C0 00 00"},
      {'F', "1.5junk", "inOpaque.0", "error -57: 1.5junk"},
      {'F', "0x1p3", "inOpaque.0", "error -57: 0x1p3"},
      {'F', "", "inOpaque.0", "error -57: "},
      {'D', "1.7976931348623157e308", "inOpaque.0", "44 0B 9F 79 08 7F EF FF FF FF FF FF FF"},
      {'D', "1e309", "inOpaque.0", "error -52: 1e309", " :: {(-1.79769e+308..1.79769e+308)}"},
      {'D', "2.25 ", "inOpaque.0", "error -57: 2.25 "},
      {'D', "-0X1P3", "inOpaque.0", "error -57: -0X1P3"},
      // IpAddress: four decimal numbers 0..255 and nothing else.
      {'a', "0.0.0.0", "inAddress.0", "40 04 00 00 00 00"},
      {'a', "255.255.255.255", "inAddress.0", "40 04 FF FF FF FF"},
      {'a', "192.0.2.10", "inAddress.0", "40 04 C0 00 02 0A"},
      {'a', "256.0.0.1", "inAddress.0", "error -57: 256.0.0.1"},
      {'a', "1.2.3.256", "inAddress.0", "error -57: 1.2.3.256"},
      {'a', "010.001.001.001", "inAddress.0", "error -57: 010.001.001.001"},
      {'a', "10.0.0.01", "inAddress.0", "error -57: 10.0.0.01"},
      {'a', "1.2.3", "inAddress.0", "error -57: 1.2.3"},
      {'a', "1.2.3.4.5", "inAddress.0", "error -57: 1.2.3.4.5"},
      {'a', "16909060", "inAddress.0", "error -57: 16909060"},
      {'a', "0x7f.0.0.1", "inAddress.0", "error -57: 0x7f.0.0.1"},
      {'a', "1.2.3.4 ", "inAddress.0", "error -57: 1.2.3.4 "},
      {'a', " 1.2.3.4", "inAddress.0", "error -57:  1.2.3.4"},
      {'a', "+1.2.3.4", "inAddress.0", "error -57: +1.2.3.4"},
      {'a', "1..3.4", "inAddress.0", "error -57: 1..3.4"},
      {'a', "1.2.3.", "inAddress.0", "error -57: 1.2.3."},
      {'a', "4294967297.0.0.1", "inAddress.0", "error -57: 4294967297.0.0.1"},
      {'a', "", "inAddress.0", "error -57: "},
  };
  for (const limit_case& c : cases) {
    const std::string expected = std::string(c.expected) + (c.range != nullptr ? c.range : "");
    // Both appends must give the same text, so with_node has to name an object whose own range is
    // no tighter than its type. An object such as inRanged would answer with its own ranges here
    // and differ from the unknown name.
    EXPECT_EQ(append(c.with_node, c.letter, c.value), expected) << c.letter << " " << c.value;
    EXPECT_EQ(append(unknown, c.letter, c.value), expected)
        << "no node " << c.letter << " " << c.value;
  }

  // The object's own range is checked after the type's.
  EXPECT_EQ(append("inRanged.0", 'i', "10"), "02 01 0A");
  // 11 fits an INTEGER, so the detail lists the ranges of the object. In the next check 2147483648
  // already fails the type, and the detail shows the limits of the type instead.
  EXPECT_EQ(append("inRanged.0", 'i', "11"), "error -52: 11 :: {(1), (5..10), (-3)}");
  EXPECT_EQ(append("inRanged.0", 'i', "2147483648"), std::string("error -52: 2147483648") + i32);
  // A number beyond its type is refused with the MIB's checks off too.
  EXPECT_EQ(append("inRanged.0", 'i', "2147483648", NO_RANGE_CHECK),
            std::string("error -52: 2147483648") + i32);
  // 11 is outside the object's ranges but within the type, so switching the check off lets it
  // through as 0B.
  EXPECT_EQ(append("inRanged.0", 'i', "11", NO_RANGE_CHECK), "02 01 0B");
  // "=" takes the type, and so the limits, from the MIB.
  EXPECT_EQ(append("inGauge.0", '=', "4294967296"), std::string("error -52: 4294967296") + u32);
  EXPECT_EQ(append("inWide.0", '=', "-1"), std::string("error -52: -1") + u64);
  EXPECT_EQ(append("inAddress.0", '=', "1.2.3"), "error -57: 1.2.3");
}

// A letter that is no printable character is shown escaped in the detail.
TEST_F(TypedValueInput, UnknownLettersShownSafely) {
  EXPECT_EQ(append("inInteger.0", '\x1b', "1"), "error -61: \"\\x1B\"");
  // The NUL letter must appear in escaped form; written raw it would end the detail text after the
  // opening quote.
  EXPECT_EQ(append("inInteger.0", '\0', "1"), "error -61: \"\\x00\"");
  // Where char is signed this letter is negative. The detail must still show two digits, C3, and
  // not a sign-extended FFFFFFC3.
  EXPECT_EQ(append("inInteger.0", static_cast<char>(0xC3), "1"), "error -61: \"\\xC3\"");
  EXPECT_EQ(append("inInteger.0", ' ', "1"), "error -61: \" \"");
}

TEST_F(TypedValueInput, RangeCheckOnItsOwn) {
  const std::vector<oid_subid> name = name_of("inRanged.0");
  const mib_tree_node* node = find_node_by_oid(name.data(), name.size(), mib_root_list());
  // Stops here if the lookup fails, because a null node passes every range check, and the failures
  // below would then point at the wrong cause.
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(check_value_range(nullptr, 123, "m"), 1);
  EXPECT_EQ(check_value_range(node, 1, "m"), 1);
  EXPECT_EQ(check_value_range(node, 10, "m"), 1);
  EXPECT_EQ(take_detail(), "");
  // A count beyond 32 bits is compared whole, not cut into range.
  for (const std::int64_t outside :
       {std::int64_t{11}, std::int64_t{0}, std::int64_t{1} << 32 | 7}) {
    // Cleared on each pass, so the code checked below comes from this value and not from the one
    // before. The last value is 2^32 + 7 = 4294967303; cut to 32 bits it would be 7, which lies in
    // 5..10 and would wrongly pass.
    snmp_set_library_error(0);
    EXPECT_EQ(check_value_range(node, outside, "Big"), 0) << outside;
    EXPECT_EQ(snmp_get_library_error(), SNMPERR_RANGE);
    EXPECT_EQ(take_detail(), "Big :: {(1), (5..10), (-3)}");
  }
  // The switch is global and outlasts this body; the reset in TearDown turns it back for the next
  // test.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE, 1);
  EXPECT_EQ(check_value_range(node, 11, "Big"), 1);
}

}  // namespace
