// Value formatting: each formatter's text by type, MIB refinements
// (enumerations, hints, units) and output switches; the byte helpers; the
// binding line with its name, separator, exceptions and truncation.
#include "snmplib/mib_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_pdu.h"
#include "test_support.h"

namespace {

using test_support::from_hex;

// A binding whose value lives in storage owned by the test.
struct test_value {
  // binding.value points into storage of the same object. That link decides how the type may be
  // copied: each copy needs a pointer to its own bytes.
  varbind binding{};
  std::vector<unsigned char> storage;

  // Copies the bytes, so callers may pass the address of a local or a temporary. Null with length
  // 0 is allowed and gives empty storage, as the NULL and exception values need.
  test_value(unsigned char type, const void* bytes, std::size_t length)
      : storage(static_cast<const unsigned char*>(bytes),
                static_cast<const unsigned char*>(bytes) + length) {
    binding.type = type;
    // An empty vector may return some non-null pointer from data(), so the empty value is set to
    // null explicitly and looks the same on every platform.
    binding.value = storage.empty() ? nullptr : storage.data();
    binding.value_length = static_cast<std::uint32_t>(length);
  }
  // Delegates to the constructor above so that the copy's binding points at its own storage. A
  // member-wise copy would keep pointing at the source, which is gone once a table row has been
  // copied out of its initializer list.
  test_value(const test_value& other)
      : test_value(other.binding.type, other.storage.data(), other.storage.size()) {
    // The delegated constructor knows only type and bytes, so the mark has to be carried over by
    // hand; without it a copied damaged value would print as an ordinary one.
    binding.damaged = other.binding.damaged;
  }
  // Member-wise assignment would leave binding.value pointing at the other object's bytes, so
  // assignment is ruled out and values are only constructed or copied.
  test_value& operator=(const test_value&) = delete;
};

// The wide parameter lets rows write both -5 and 4294967295 without casts. Only the low 32 bits
// are stored, so 4294967295 becomes the same four bytes as -1, and the type decides whether the
// formatter reads them as signed or unsigned.
test_value integer(unsigned char type, std::int64_t number) {
  const std::int32_t word = static_cast<std::int32_t>(number);
  return test_value(type, &word, sizeof word);
}
// Uses the string's size, so a NUL inside it is kept. A literal converted to std::string stops at
// its first NUL, however, so table rows with zero bytes are written with hex instead.
test_value bytes(unsigned char type, const std::string& text) {
  return test_value(type, text.data(), text.size());
}
test_value hex(unsigned char type, const char* digits) {
  const std::vector<unsigned char> b = from_hex(digits);
  return test_value(type, b.data(), b.size());
}
// A 64-bit value is stored as two 32-bit words in host byte order, the high word first. wide(type,
// 1, 0) is therefore 1 * 2^32 + 0 = 4294967296.
test_value wide(unsigned char type, std::uint32_t high, std::uint32_t low) {
  const std::uint32_t words[2] = {high, low};
  return test_value(type, words, sizeof words);
}
test_value single(float value) {
  // Stores the float as it lies in memory on this machine, four bytes long, not in its wire
  // encoding.
  return test_value(ASN_OPAQUE_FLOAT, &value, sizeof value);
}
test_value real(double value) {
  return test_value(ASN_OPAQUE_DOUBLE, &value, sizeof value);
}
// A value the decoder marked as damaged: the bytes as received.
test_value damaged(unsigned char type, const char* digits) {
  // The mark is set after construction and then relies on the copy constructor of test_value to
  // survive into the table rows.
  test_value value = hex(type, digits);
  value.binding.damaged = 1;
  return value;
}
// The length of the value counts bytes, not sub-identifiers, so the element count is multiplied by
// the size of one sub-identifier.
test_value objid(std::vector<oid_subid> sub) {
  return test_value(ASN_OBJECT_ID, sub.data(), sub.size() * sizeof(oid_subid));
}

// An enumeration list (value, label) built in the test.
class enum_list {
 public:
  // Works in two passes. The first fills both vectors, the second sets the pointers, because a
  // growing vector moves its elements, and a short label's characters can move with its string.
  // Pointers taken in the first pass could be left dangling.
  enum_list(std::initializer_list<std::pair<int, const char*>> items) {
    for (const auto& item : items) {
      labels_.emplace_back(item.second);
      items_.push_back(mib_enum_item{nullptr, item.first, nullptr});
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
      items_[i].label = labels_[i].data();
      // Links each item to the next in vector order and ends the list with null at the last one.
      items_[i].next = i + 1 < items_.size() ? &items_[i + 1] : nullptr;
    }
  }
  // The returned list belongs to this object. Table rows and the test's MIB node only borrow it,
  // which is why the lists used below are namespace constants that live as long as the program.
  const mib_enum_item* head() const { return items_.empty() ? nullptr : &items_[0]; }

 private:
  std::vector<std::string> labels_;
  std::vector<mib_enum_item> items_;
};

// Only 1 and 2 have labels, so rows can use 7 or 15 for a number that no label covers.
const enum_list kUpDown{{1, "up"}, {2, "down"}};
// Labels 0 and 2 match the two bits set in the byte A0. Bit 1 and those from 3 on have no label
// and print as bare numbers.
const enum_list kBitNames{{0, "a"}, {2, "c"}};

// Output switches a case sets on top of the defaults.
enum : unsigned {
  // One bit for each switch, so a row can combine them, as ALL_TEXT | QUICK does. 0 selects the
  // defaults.
  QUICK = 1 << 0,          // -O q
  NUMERIC_ENUMS = 1 << 1,  // -O e
  QUICKE = 1 << 2,         // boolean 28 (-O Q)
  NUMERIC_TICKS = 1 << 3,  // -O t
  HEX_TEXT = 1 << 4,       // -O T
  TWO_DIGIT_HEX = 1 << 5,  // -O 0
  // Shares a single integer setting with ALL_HEX. If a row gave both, apply_switches would choose
  // text, because it tests this bit first.
  ALL_TEXT = 1 << 6,       // -O a
  ALL_HEX = 1 << 7,        // -O x
  VALUE_ONLY = 1 << 8,     // -O v
  NO_UNITS = 1 << 9,       // -O U
  NO_HINTS = 1 << 10,      // -I h
  ONE_HEX_LINE = 1 << 11,  // hexOutputLength 0
};

// Writes every setting on each call, including those that are off. Calling it with 0 is therefore
// a full reset, and a row cannot inherit a switch from the row before it.
void apply_switches(unsigned s) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_QUICK_PRINT, (s & QUICK) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_NUMERIC_ENUM, (s & NUMERIC_ENUMS) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_QUICKE_PRINT, (s & QUICKE) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NUMERIC_TIMETICKS, (s & NUMERIC_TICKS) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, (s & HEX_TEXT) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_2DIGIT_HEX_OUTPUT, (s & TWO_DIGIT_HEX) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_BARE_VALUE, (s & VALUE_ONLY) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_PRINT_UNITS, (s & NO_UNITS) != 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT, (s & NO_HINTS) != 0);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT,
                    (s & ALL_TEXT)  ? 2
                    : (s & ALL_HEX) ? 3
                                    : 0);
  // The default is 16 bytes to a line; 0 means that lines are never broken.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, (s & ONE_HEX_LINE) ? 0 : 16);
  // Names print numerically, so lines do not depend on any MIB.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 4);
}

// A growable buffer released by the test.
struct text_buffer {
  // Null with size 0 is the starting state for a buffer the formatter may grow. After the call the
  // block belongs to this object. It has to come from the C allocator, in the fixed case too,
  // because the destructor uses free.
  unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  text_buffer() = default;
  // A fixed buffer of `fixed` bytes.
  explicit text_buffer(std::size_t fixed)
      : data(static_cast<unsigned char*>(std::calloc(1, fixed))), size(fixed) {}
  ~text_buffer() { std::free(data); }
  // A copy would free the same block twice.
  text_buffer(const text_buffer&) = delete;
  text_buffer& operator=(const text_buffer&) = delete;
  // Reads up to the first NUL. An untouched growable buffer reads as "", and so does a fixed one,
  // since calloc filled it with zeros.
  std::string text() const { return data != nullptr ? reinterpret_cast<const char*>(data) : ""; }
};

// Calls one formatter on an empty buffer that may grow and returns the text. Success is expected
// even for values of the wrong type: these are reported in the text and do not count as a failure.
std::string run(value_formatter formatter, const test_value& value,
                const mib_enum_item* enums = nullptr, const char* hint = nullptr,
                const char* units = nullptr) {
  text_buffer out;
  EXPECT_EQ(1, formatter(&out.data, &out.size, &out.used, 1, &value.binding, enums, hint, units));
  // The text measured up to its first NUL must be as long as the count the formatter kept. This
  // catches a raw NUL in the output, a missing terminator and a miscounted piece.
  EXPECT_EQ(out.text().size(), out.used);
  return out.text();
}

class MibValues : public ::testing::Test {
 protected:
  // The settings are global to the process, so they are put into a known state here, and again
  // afterwards so that other suites do not see the last row's switches.
  void SetUp() override { apply_switches(0); }
  void TearDown() override { apply_switches(0); }
};

// The fields from enums to units are the formatter's optional arguments in call order. The value
// is held by copy, so each row owns its bytes.
struct formatter_case {
  const char* what;
  value_formatter formatter;
  test_value value;
  const mib_enum_item* enums;
  const char* hint;
  const char* units;
  unsigned switches;
  std::string expected;
};

// The switches are applied just before each row and not reset at the end. A test that calls a
// formatter after its table has to set the switches it needs.
void check_cases(const std::vector<formatter_case>& cases) {
  for (const formatter_case& c : cases) {
    apply_switches(c.switches);
    EXPECT_EQ(c.expected, run(c.formatter, c.value, c.enums, c.hint, c.units)) << c.what;
  }
}

// ---- Numbers -------------------------------------------------------------------

TEST_F(MibValues, IntegersWithEnumerationsHintsAndUnits) {
  // Hint "d-2" places a point two digits from the right: 12345 gives 123.45, and 5 is padded to
  // .05 with no digit before the point. The sign stays in front, as in -.05. The "d-999" row shows
  // a cap, with 252 zeros and a 5 making 253 decimals. A value of the wrong type is printed by its
  // real type, without the row's labels and units.
  const mib_enum_item* ud = kUpDown.head();
  check_cases({
      {"label", format_integer, integer(ASN_INTEGER, 1), ud, nullptr, nullptr, 0, "INTEGER: up(1)"},
      {"quick label", format_integer, integer(ASN_INTEGER, 1), ud, nullptr, nullptr, QUICK, "up"},
      {"numeric enums", format_integer, integer(ASN_INTEGER, 1), ud, nullptr, nullptr,
       NUMERIC_ENUMS, "INTEGER: 1"},
      {"no label", format_integer, integer(ASN_INTEGER, 7), ud, nullptr, nullptr, 0, "INTEGER: 7"},
      {"label beats hint", format_integer, integer(ASN_INTEGER, 2), ud, "d-2", nullptr, 0,
       "INTEGER: down(2)"},
      {"units", format_integer, integer(ASN_INTEGER, -5), nullptr, nullptr, "seconds", 0,
       "INTEGER: -5 seconds"},
      {"quick units", format_integer, integer(ASN_INTEGER, 1), ud, nullptr, "s", QUICK, "up s"},
      {"fraction", format_integer, integer(ASN_INTEGER, 12345), nullptr, "d-2", nullptr, 0,
       "INTEGER: 123.45"},
      {"fraction, as many digits", format_integer, integer(ASN_INTEGER, 12), nullptr, "d-2",
       nullptr, 0, "INTEGER: .12"},
      {"fraction, padded", format_integer, integer(ASN_INTEGER, 5), nullptr, "d-2", nullptr, 0,
       "INTEGER: .05"},
      {"negative, sign kept in front", format_integer, integer(ASN_INTEGER, -5), nullptr, "d-2",
       nullptr, 0, "INTEGER: -.05"},
      {"negative, as many digits", format_integer, integer(ASN_INTEGER, -12), nullptr, "d-2",
       nullptr, 0, "INTEGER: -.12"},
      {"negative, widest fraction", format_integer, integer(ASN_INTEGER, -5), nullptr, "d-999",
       nullptr, 0, "INTEGER: -." + std::string(252, '0') + "5"},
      {"negative fraction", format_integer, integer(ASN_INTEGER, -123), nullptr, "d-2", "V", 0,
       "INTEGER: -1.23 V"},
      {"hex hint", format_integer, integer(ASN_INTEGER, 255), nullptr, "x", nullptr, 0,
       "INTEGER: ff"},
      {"octal hint", format_integer, integer(ASN_INTEGER, 8), nullptr, "o", nullptr, 0,
       "INTEGER: 10"},
      {"binary hint", format_integer, integer(ASN_INTEGER, 5), nullptr, "b", nullptr, 0,
       "INTEGER: 101"},
      {"unknown hint letter", format_integer, integer(ASN_INTEGER, -7), nullptr, "s", nullptr, 0,
       "INTEGER: -7"},
      {"limits", format_integer, integer(ASN_INTEGER, INT32_MIN), nullptr, nullptr, nullptr, 0,
       "INTEGER: -2147483648"},
      {"wrong type", format_integer, integer(ASN_COUNTER, 5), ud, nullptr, "u", 0,
       "Wrong Type (should be INTEGER): Counter32: 5"},
      {"wrong type, check off", format_integer, integer(ASN_COUNTER, 5), nullptr, nullptr, nullptr,
       QUICKE, "INTEGER: 5"},
      {"unsigned", format_unsigned, integer(ASN_UINTEGER, 4294967295), nullptr, nullptr, nullptr, 0,
       "4294967295"},
      {"unsigned label", format_unsigned, integer(ASN_UINTEGER, 2), ud, nullptr, "x", 0,
       "down(2) x"},
      {"unsigned fraction", format_unsigned, integer(ASN_UINTEGER, 4294967295), nullptr, "d-3",
       nullptr, 0, "4294967.295"},
      {"unsigned wrong type", format_unsigned, integer(ASN_INTEGER, -1), nullptr, nullptr, nullptr,
       0, "Wrong Type (should be UInteger32): INTEGER: -1"},
      {"gauge", format_gauge, integer(ASN_GAUGE, 4000000000), ud, nullptr, "octets", 0,
       "Gauge32: 4000000000 octets"},
      {"gauge hint", format_gauge, integer(ASN_GAUGE, 1234), nullptr, "d-2", nullptr, 0,
       "Gauge32: 12.34"},
      {"gauge quick", format_gauge, integer(ASN_GAUGE, 3), nullptr, nullptr, nullptr, QUICK, "3"},
      {"gauge wrong type", format_gauge, integer(ASN_INTEGER, 3), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Gauge32 or Unsigned32): INTEGER: 3"},
      {"counter", format_counter, integer(ASN_COUNTER, 4294967295), nullptr, nullptr, "pkts", 0,
       "Counter32: 4294967295 pkts"},
      {"counter wrong type", format_counter, integer(ASN_GAUGE, 9), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Counter32): Gauge32: 9"},
  });
}

TEST_F(MibValues, SixtyFourBitAndFloatingValues) {
  // The type chooses how the same 64 bits are read: high word 80000000 and low word 0 print as
  // -9223372036854775808 for the signed type and 9223372036854775808 for the unsigned one. Floats
  // show nine decimals and doubles six. With the type check off, a type that is none of the 64-bit
  // kinds prints its number with no kind name.
  check_cases({
      {"zero", format_counter64, wide(ASN_COUNTER64, 0, 0), nullptr, nullptr, nullptr, 0,
       "Counter64: 0"},
      {"2^32", format_counter64, wide(ASN_COUNTER64, 1, 0), nullptr, nullptr, nullptr, 0,
       "Counter64: 4294967296"},
      {"2^64 - 1", format_counter64, wide(ASN_COUNTER64, 0xFFFFFFFF, 0xFFFFFFFF), nullptr, nullptr,
       "octets", 0, "Counter64: 18446744073709551615 octets"},
      {"2^64 - 2", format_counter64, wide(ASN_COUNTER64, 0xFFFFFFFF, 0xFFFFFFFE), nullptr, nullptr,
       nullptr, QUICK, "18446744073709551614"},
      {"opaque counter", format_counter64, wide(ASN_OPAQUE_COUNTER64, 0, 1), nullptr, nullptr,
       nullptr, 0, "Opaque: Counter64: 1"},
      {"signed", format_counter64, wide(ASN_OPAQUE_I64, 0xFFFFFFFF, 0xFFFFFFFF), nullptr, nullptr,
       nullptr, 0, "Opaque: Int64: -1"},
      {"signed minimum", format_counter64, wide(ASN_OPAQUE_I64, 0x80000000, 0), nullptr, nullptr,
       nullptr, QUICK, "-9223372036854775808"},
      {"unsigned", format_counter64, wide(ASN_OPAQUE_U64, 0x80000000, 0), nullptr, nullptr, nullptr,
       0, "Opaque: UInt64: 9223372036854775808"},
      {"wrong type", format_counter64, integer(ASN_INTEGER, 4), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Counter64): INTEGER: 4"},
      {"another type, check off: no kind", format_counter64, wide(ASN_OCTET_STR, 0, 5), nullptr,
       nullptr, nullptr, QUICKE, "Opaque: 5"},
      {"float", format_float, single(1.5F), nullptr, nullptr, "V", 0,
       "Opaque: Float: 1.500000000 V"},
      {"float quick", format_float, single(-0.25F), nullptr, nullptr, nullptr, QUICK,
       "-0.250000000"},
      {"largest float", format_float, single(FLT_MAX), nullptr, nullptr, nullptr, QUICK,
       "340282346638528859811704183484516925440.000000000"},
      {"not a number", format_float, single(std::nanf("")), nullptr, nullptr, nullptr, QUICK,
       "nan"},
      {"negative infinity", format_double, real(-HUGE_VAL), nullptr, nullptr, nullptr, QUICK,
       "-inf"},
      {"float wrong type", format_float, real(1.0), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Float): Opaque: Float: 1.000000"},
      {"double has the float prefix", format_double, real(2.25), nullptr, nullptr, nullptr, 0,
       "Opaque: Float: 2.250000"},
      {"double wrong type", format_double, single(1.0F), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Double): Opaque: Float: 1.000000000"},
      {"opaque passes on", format_opaque, wide(ASN_OPAQUE_U64, 0, 7), nullptr, nullptr, "u", 0,
       "Opaque: UInt64: 7 u"},
      {"opaque float", format_opaque, single(2.0F), nullptr, nullptr, nullptr, 0,
       "Opaque: Float: 2.000000000"},
      {"opaque bytes", format_opaque, hex(ASN_OPAQUE, "01 02"), nullptr, nullptr, "u", 0,
       "OPAQUE: 01 02  u"},
      {"opaque wrong type", format_opaque, integer(ASN_INTEGER, 1), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Opaque): INTEGER: 1"},
  });
  // The widest double text: a sign, 309 integer digits and six decimals.
  apply_switches(QUICK);
  // With the quick switch on there is no prefix, so the length is the number's alone: 1 for the
  // sign, 309 digits, 1 for the point and 6 decimals make 317.
  const std::string largest = run(format_double, real(-DBL_MAX));
  EXPECT_EQ(317U, largest.size());
  // rfind with position 0 can match only at the start, so this tests the prefix. 17 significant
  // digits are enough to identify a double, so the remaining digits are not compared.
  EXPECT_EQ(0U, largest.rfind("-17976931348623157", 0)) << largest;
}

TEST_F(MibValues, TimeTicks) {
  // Ticks are hundredths of a second. 8640100 is one day of 8640000 and 100 more, hence
  // 0:00:01.00. For 4294967295, 497 days take 4294080000 and leave 887295, which is 8872.95
  // seconds or 2:27:52.95. The quick form always has a day field, 0 when there are none. The
  // numeric form drops the prefix and the units too.
  check_cases({
      {"one day", format_timeticks, integer(ASN_TIMETICKS, 8640100), nullptr, nullptr, nullptr, 0,
       "Timeticks: (8640100) 1 day, 0:00:01.00"},
      {"no days", format_timeticks, integer(ASN_TIMETICKS, 12345), nullptr, nullptr, "cs", 0,
       "Timeticks: (12345) 0:02:03.45 cs"},
      {"quick", format_timeticks, integer(ASN_TIMETICKS, 12345), nullptr, nullptr, nullptr, QUICK,
       "0:0:02:03.45"},
      {"quick with days", format_timeticks, integer(ASN_TIMETICKS, 17280000 + 360000), nullptr,
       nullptr, nullptr, QUICK, "2:1:00:00.00"},
      {"largest", format_timeticks, integer(ASN_TIMETICKS, 4294967295), nullptr, nullptr, nullptr,
       0, "Timeticks: (4294967295) 497 days, 2:27:52.95"},
      {"numeric, no units", format_timeticks, integer(ASN_TIMETICKS, 12345), nullptr, nullptr, "cs",
       NUMERIC_TICKS, "12345"},
      {"wrong type", format_timeticks, integer(ASN_GAUGE, 1), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be Timeticks): Gauge32: 1"},
  });
  char text[40];
  EXPECT_STREQ("1 day, 0:00:01.00", format_uptime(8640100, text, sizeof text));
  // A size of 5 leaves room for four characters and the terminator, so the text is cut to "1 da"
  // and still ends properly.
  EXPECT_STREQ("1 da", format_uptime(8640100, text, 5));
  apply_switches(NUMERIC_TICKS);
  EXPECT_STREQ("8640100", format_uptime(8640100, text, sizeof text));
}

// ---- Strings ---------------------------------------------------------------------

TEST_F(MibValues, OctetStringsWithoutHint) {
  // Twenty bytes are four more than the default line of 16, so the same value shows the break
  // after 0F and, with ONE_HEX_LINE, its absence.
  const std::string twenty = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13";
  // Without a hint the bytes decide the form: printable characters and white space are quoted as
  // text, while a byte such as 00 turns the whole value into hexadecimal. The quick switch removes
  // the prefix but puts quotes around the hexadecimal as well. An empty value is just two quotes,
  // without the units.
  check_cases({
      {"text", format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, nullptr, nullptr, 0,
       "STRING: \"abc\""},
      {"text units", format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, nullptr, "u", 0,
       "STRING: \"abc\" u"},
      {"quick text", format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, nullptr, nullptr,
       QUICK, "\"abc\""},
      {"escapes", format_octet_string, bytes(ASN_OCTET_STR, "a\"b\\c"), nullptr, nullptr, nullptr,
       0, "STRING: \"a\\\"b\\\\c\""},
      {"white space is text", format_octet_string, bytes(ASN_OCTET_STR, "a\nb\t"), nullptr, nullptr,
       nullptr, 0, "STRING: \"a\nb\t\""},
      {"binary", format_octet_string, hex(ASN_OCTET_STR, "00 01"), nullptr, nullptr, nullptr, 0,
       "Hex-STRING: 00 01 "},
      {"binary quick", format_octet_string, hex(ASN_OCTET_STR, "00 01"), nullptr, nullptr, "u",
       QUICK, "\"00 01 \" u"},
      {"two lines", format_octet_string, hex(ASN_OCTET_STR, twenty.c_str()), nullptr, nullptr,
       nullptr, 0, "Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11 12 13 "},
      {"one line", format_octet_string, hex(ASN_OCTET_STR, twenty.c_str()), nullptr, nullptr,
       nullptr, ONE_HEX_LINE,
       "Hex-STRING: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 "},
      {"hex with text", format_octet_string, hex(ASN_OCTET_STR, "41 42 00"), nullptr, nullptr,
       nullptr, HEX_TEXT, "Hex-STRING: 41 42 00   [AB.]"},
      {"always text", format_octet_string, hex(ASN_OCTET_STR, "00 41 FF"), nullptr, nullptr,
       nullptr, ALL_TEXT, "STRING: \".A.\""},
      {"always hex", format_octet_string, bytes(ASN_OCTET_STR, "ab"), nullptr, nullptr, nullptr,
       ALL_HEX, "Hex-STRING: 61 62 "},
      {"empty: no prefix, no units", format_octet_string, bytes(ASN_OCTET_STR, ""), nullptr,
       nullptr, "u", 0, "\"\""},
      {"empty hint is none", format_octet_string, bytes(ASN_OCTET_STR, "ab"), nullptr, "", nullptr,
       0, "STRING: \"ab\""},
      {"wrong type", format_octet_string, integer(ASN_INTEGER, 3), nullptr, "1x:", "u", 0,
       "Wrong Type (should be OCTET STRING): INTEGER: 3"},
      {"check off reads bytes", format_octet_string, bytes(ASN_OPAQUE, "ab"), nullptr, nullptr,
       nullptr, QUICKE, "STRING: \"ab\""},
  });
}

TEST_F(MibValues, OctetStringsWithDisplayHint) {
  // Applied to the eleven bytes of the date row: 2d reads 07 E5 as 2021, and the single bytes give
  // 12, 25, 10, 30, 15 and 0. Then 1a copies 2B as the character +, and 05 and 00 finish it as
  // +5:0.
  const char* date_hint = "2d-1d-1d,1d:1d:1d.1d,1a1d:1d";
  // A width may reach past the data: "2x" on 01 02 03 reads 0102 as 102, then the lone 03 as 3,
  // giving 1023. With * the first byte is a repeat count, so 03 01 02 03 prints 1.2.3. A bad hint
  // is named in the output, and the value is then formatted from its start as if there were no
  // hint, even when earlier parts of the hint had worked.
  check_cases({
      {"hex pairs", format_octet_string, hex(ASN_OCTET_STR, "00 1A 2B"), nullptr, "1x:", nullptr, 0,
       "STRING: 0:1a:2b"},
      {"leading zero", format_octet_string, hex(ASN_OCTET_STR, "00 1A 2B"), nullptr, "1x:", nullptr,
       TWO_DIGIT_HEX, "STRING: 00:1a:2b"},
      {"dotted", format_octet_string, hex(ASN_OCTET_STR, "0A 00 00 01"), nullptr, "1d.", "u", 0,
       "STRING: 10.0.0.1 u"},
      {"quick", format_octet_string, hex(ASN_OCTET_STR, "0A 01"), nullptr, "1d.", nullptr, QUICK,
       "10.1"},
      {"date and time", format_octet_string, hex(ASN_OCTET_STR, "07 E5 0C 19 0A 1E 0F 00 2B 05 00"),
       nullptr, date_hint, nullptr, 0, "STRING: 2021-12-25,10:30:15.0,+5:0"},
      {"hint longer than data", format_octet_string, hex(ASN_OCTET_STR, "01 02"), nullptr,
       "1d.1d.1d.1d", nullptr, 0, "STRING: 1.2"},
      {"width beyond the data", format_octet_string, hex(ASN_OCTET_STR, "01 02 03"), nullptr, "2x",
       nullptr, 0, "STRING: 1023"},
      {"octal", format_octet_string, hex(ASN_OCTET_STR, "08 09"), nullptr, "1o-", nullptr, 0,
       "STRING: 10-11"},
      {"repeat count", format_octet_string, hex(ASN_OCTET_STR, "03 01 02 03"), nullptr, "*1d.",
       nullptr, 0, "STRING: 1.2.3"},
      {"repeat, separator and terminator", format_octet_string, hex(ASN_OCTET_STR, "02 0A 0B 0C"),
       nullptr, "*1x:/", nullptr, 0, "STRING: a:b:/c"},
      {"text copied unescaped", format_octet_string, bytes(ASN_OCTET_STR, "a\"b\\"), nullptr,
       "255a", nullptr, 0, "STRING: a\"b\\"},
      {"text and number", format_octet_string, bytes(ASN_OCTET_STR, "ab\x01"), nullptr, "2a1d",
       nullptr, 0, "STRING: ab1"},
      {"bad conversion", format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, "1q", "u", 0,
       "(Bad hint ignored: 1q) STRING: \"abc\""},
      {"bad conversion after good ones", format_octet_string, hex(ASN_OCTET_STR, "01 02"), nullptr,
       "1d.1q", nullptr, QUICK, "(Bad hint ignored: 1d.1q) \"01 02 \""},
      {"missing conversion", format_octet_string, hex(ASN_OCTET_STR, "01"), nullptr, "1", nullptr,
       0, "(Bad hint ignored: 1) Hex-STRING: 01 "},
  });
}

// Control bytes of agent text are written as \xNN wherever the text goes;
// every byte stays, valid UTF-8 and line breaks stay as they are.
TEST_F(MibValues, AgentTextNeverDrivesTheTerminal) {
  // C2 9B is well-formed UTF-8 but encodes a C1 control, so it is escaped. C0 AF is an overlong
  // form, ED A0 80 a surrogate and E2 82 a cut sequence, and each of their bytes is escaped
  // separately. CR is kept only directly before LF. The all-text mode replaces bytes with dots,
  // one for each, so 7F C2 9B becomes three, and there even the CR of a CR LF pair is a dot.
  check_cases({
      {"escape sequence", format_octet_string, bytes(ASN_OCTET_STR, "\x1B[2J\x1B]0;t\x07"), nullptr,
       "255a", nullptr, 0, "STRING: \\x1B[2J\\x1B]0;t\\x07"},
      {"backspace, DEL, lone CSI", format_octet_string, hex(ASN_OCTET_STR, "61 08 7F 9B"), nullptr,
       "255a", nullptr, 0, "STRING: a\\x08\\x7F\\x9B"},
      {"NUL keeps what follows", format_octet_string, hex(ASN_OCTET_STR, "61 00 62"), nullptr,
       "255t", nullptr, 0, "STRING: a\\x00b"},
      {"UTF-8 kept", format_octet_string,
       bytes(ASN_OCTET_STR, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"), nullptr, "255t",
       nullptr, 0, "STRING: gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"C1 control in UTF-8, overlong, surrogate, cut short", format_octet_string,
       hex(ASN_OCTET_STR, "C2 9B C0 AF ED A0 80 E2 82"), nullptr, "255a", nullptr, 0,
       "STRING: \\xC2\\x9B\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x82"},
      {"lines kept, a lone CR escaped", format_octet_string,
       bytes(ASN_OCTET_STR, "a\tb\nc\r\nd\re"), nullptr, "255a", nullptr, 0,
       "STRING: a\tb\nc\r\nd\\x0De"},
      {"unhinted text: white-space controls", format_octet_string,
       bytes(ASN_OCTET_STR, "a\rb\vc\fd\r\n"), nullptr, nullptr, nullptr, 0,
       "STRING: \"a\\x0Db\\x0Bc\\x0Cd\r\n\""},
      {"unhinted text: binary shown as hexadecimal", format_octet_string,
       hex(ASN_OCTET_STR, "1B 5B 32 4A"), nullptr, nullptr, nullptr, 0, "Hex-STRING: 1B 5B 32 4A "},
      {"-O a: controls and cursor-moving white space as dots, lines and UTF-8 kept",
       format_octet_string,
       bytes(ASN_OCTET_STR, "a\rb\vc\fd\r\ne\tf\x1B[2J\x7F\xC2\x9B\xC3\xBC\x01"), nullptr, nullptr,
       nullptr, ALL_TEXT, "STRING: \"a.b.c.d.\ne\tf.[2J...\xC3\xBC.\""},
      {"-O a quick, quotes still escaped", format_octet_string, bytes(ASN_OCTET_STR, "\"\\\x01"),
       nullptr, nullptr, nullptr, ALL_TEXT | QUICK, "\"\\\"\\\\.\""},
      {"-O a leaves hinted text terminal-safe", format_octet_string,
       bytes(ASN_OCTET_STR, "a\rb\x1B"), nullptr, "255a", nullptr, ALL_TEXT,
       "STRING: a\\x0Db\\x1B"},
      {"hexadecimal with text: no control in the brackets", format_octet_string,
       hex(ASN_OCTET_STR, "41 0D 0B 1B 42"), nullptr, nullptr, nullptr, HEX_TEXT,
       "Hex-STRING: 41 0D 0B 1B 42   [A...B]"},
  });

  // A NUL no longer ends the printed line: every byte is there.
  std::string value(60000, 'v');
  // Placed at offset 63, so 63 characters come before it and 60000 - 64 after. The expected line
  // has a dot in its place and all the rest behind it.
  value[63] = '\0';
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(nullptr, stream);
  const test_value text = bytes(ASN_OCTET_STR, value);
  apply_switches(ALL_TEXT);
  const oid_subid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
  fprint_varbind(stream, name, 9, &text.binding);
  // A stream open for both must be repositioned between writing and reading; this also moves to
  // the start of what was written.
  std::rewind(stream);
  std::string written;
  // Reads byte by byte into an int, so a NUL in the output would be kept and a byte FF stays
  // distinct from EOF.
  for (int c; (c = std::fgetc(stream)) != EOF;) written += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = STRING: \"" + std::string(63, 'v') + "." +
                std::string(60000 - 64, 'v') + "\"\n",
            written);
}

TEST_F(MibValues, BitsAndAddresses) {
  // Bits count from the high end: A0 is 1010 0000, so bits 0 and 2 are set. In 20 01 they are bits
  // 2 and 15, and 15 has no label, so its number stands alone. Quick output shows only the quoted
  // bytes. The unit "u" is absent from the expected BITS, address and NULL texts, while an object
  // identifier prints it.
  const mib_enum_item* names = kBitNames.head();
  check_cases({
      {"labels", format_bits, hex(ASN_BIT_STR, "A0"), names, nullptr, "u", 0,
       "BITS: A0 a(0) c(2) "},
      {"no labels", format_bits, hex(ASN_OCTET_STR, "80"), nullptr, nullptr, nullptr, 0,
       "BITS: 80 0 "},
      {"numeric", format_bits, hex(ASN_BIT_STR, "A0"), names, nullptr, nullptr, NUMERIC_ENUMS,
       "BITS: A0 0 2 "},
      {"second byte", format_bits, hex(ASN_BIT_STR, "20 01"), names, nullptr, nullptr, 0,
       "BITS: 20 01 c(2) 15 "},
      {"quick", format_bits, hex(ASN_BIT_STR, "A0"), names, nullptr, nullptr, QUICK, "\"A0 \""},
      {"wrong type", format_bits, integer(ASN_INTEGER, 1), names, nullptr, nullptr, 0,
       "Wrong Type (should be BITS): INTEGER: 1"},
      {"ip address, no units", format_ip_address, hex(ASN_IPADDRESS, "0A 00 00 01"), nullptr,
       nullptr, "u", 0, "IpAddress: 10.0.0.1"},
      {"ip address short", format_ip_address, hex(ASN_IPADDRESS, "C0 A8"), nullptr, nullptr,
       nullptr, QUICK, "192.168"},
      {"ip address wrong type", format_ip_address, bytes(ASN_OCTET_STR, "ab"), nullptr, nullptr,
       nullptr, 0, "Wrong Type (should be IpAddress): STRING: \"ab\""},
      {"network address", format_network_address, hex(ASN_IPADDRESS, "0A 00 00 FF"), nullptr,
       nullptr, "u", 0, "Network Address: 0A:00:00:FF"},
      {"network address wrong type", format_network_address, integer(ASN_INTEGER, 1), nullptr,
       nullptr, nullptr, 0, "Wrong Type (should be NetworkAddress): INTEGER: 1"},
      {"nsap", format_nsap_address, hex(ASN_NSAP, "47 00"), nullptr, nullptr, "u", 0,
       "NsapAddress: 47 00 "},
      {"nsap wrong type", format_nsap_address, hex(ASN_OCTET_STR, "01"), nullptr, nullptr, nullptr,
       0, "Wrong Type (should be NsapAddress): Hex-STRING: 01 "},
      {"null", format_null, test_value(ASN_NULL, nullptr, 0), nullptr, nullptr, "u", 0, "NULL"},
      {"null wrong type", format_null, integer(ASN_INTEGER, 3), nullptr, nullptr, nullptr, 0,
       "Wrong Type (should be NULL): INTEGER: 3"},
      {"object id", format_object_id, objid({1, 3, 6, 1, 4, 1}), nullptr, nullptr, "u", 0,
       "OID: .1.3.6.1.4.1 u"},
      {"object id quick", format_object_id, objid({1, 3}), nullptr, nullptr, nullptr, QUICK,
       ".1.3"},
      {"object id wrong type", format_object_id, integer(ASN_TIMETICKS, 100), nullptr, nullptr,
       nullptr, 0, "Wrong Type (should be OBJECT IDENTIFIER): Timeticks: (100) 0:00:01.00"},
  });
}

// Every value type reaches its formatter; unknown ones and NsapAddress
// (which only a MIB node selects) print the bad-type text and trace it.
TEST_F(MibValues, DispatchByValueType) {
  const mib_enum_item* ud = kUpDown.head();
  check_cases({
      {"integer keeps MIB help", sprint_by_type, integer(ASN_INTEGER, 1), ud, nullptr, "u", 0,
       "INTEGER: up(1) u"},
      {"bits", sprint_by_type, hex(ASN_BIT_STR, "80"), nullptr, nullptr, nullptr, 0, "BITS: 80 0 "},
      {"string", sprint_by_type, bytes(ASN_OCTET_STR, "x"), nullptr, "1d", nullptr, 0,
       "STRING: 120"},
      {"null", sprint_by_type, test_value(ASN_NULL, nullptr, 0), nullptr, nullptr, nullptr, 0,
       "NULL"},
      {"object id", sprint_by_type, objid({1, 3}), nullptr, nullptr, nullptr, 0, "OID: .1.3"},
      {"ip address", sprint_by_type, hex(ASN_IPADDRESS, "7F 00 00 01"), nullptr, nullptr, nullptr,
       0, "IpAddress: 127.0.0.1"},
      {"counter", sprint_by_type, integer(ASN_COUNTER, 1), nullptr, nullptr, nullptr, 0,
       "Counter32: 1"},
      {"gauge", sprint_by_type, integer(ASN_GAUGE, 1), nullptr, nullptr, nullptr, 0, "Gauge32: 1"},
      {"ticks", sprint_by_type, integer(ASN_TIMETICKS, 1), nullptr, nullptr, nullptr, 0,
       "Timeticks: (1) 0:00:00.01"},
      {"opaque", sprint_by_type, hex(ASN_OPAQUE, "FF"), nullptr, nullptr, nullptr, 0,
       "OPAQUE: FF "},
      {"counter64", sprint_by_type, wide(ASN_COUNTER64, 0, 2), nullptr, nullptr, nullptr, 0,
       "Counter64: 2"},
      {"opaque counter64", sprint_by_type, wide(ASN_OPAQUE_COUNTER64, 0, 2), nullptr, nullptr,
       nullptr, 0, "Opaque: Counter64: 2"},
      {"int64", sprint_by_type, wide(ASN_OPAQUE_I64, 0xFFFFFFFF, 0xFFFFFFFE), nullptr, nullptr,
       nullptr, 0, "Opaque: Int64: -2"},
      {"uint64", sprint_by_type, wide(ASN_OPAQUE_U64, 0, 2), nullptr, nullptr, nullptr, 0,
       "Opaque: UInt64: 2"},
      {"uinteger", sprint_by_type, integer(ASN_UINTEGER, 2), nullptr, nullptr, nullptr, 0, "2"},
      {"float", sprint_by_type, single(0.5F), nullptr, nullptr, nullptr, 0,
       "Opaque: Float: 0.500000000"},
      {"double", sprint_by_type, real(0.5), nullptr, nullptr, nullptr, 0,
       "Opaque: Float: 0.500000"},
      {"nsap", sprint_by_type, hex(ASN_NSAP, "47"), nullptr, nullptr, nullptr, 0,
       "Variable has bad type"},
  });
  // Created after the table, so it holds only messages from the call below. Both debug tokens are
  // listed because the test looks for two messages about the same type, 0x99, which is 153 in
  // decimal.
  test_support::log_capture log("output,sprint_by_type");
  EXPECT_EQ("Variable has bad type", run(sprint_by_type, hex(0x99, "01")));
  EXPECT_TRUE(log.has("sprint_by_type, type 153\n")) << log.all();
  EXPECT_TRUE(log.has("bad type: 153\n")) << log.all();
}

// ---- Byte helpers -----------------------------------------------------------------

TEST_F(MibValues, HexadecimalLinesAndEscapedText) {
  // The second field is the number of bytes on a line and the third adds the bracketed text
  // column. A full line ends in a newline only if more bytes follow. In the fourth case the byte
  // 0A stays a real line break inside the brackets, while 7F in the last one becomes a dot.
  struct hex_case {
    const char* bytes;
    int line_length;
    bool with_text;
    std::string expected;
  } cases[] = {
      {"", 16, false, ""},
      {"00 01 02 03 04 05 06 07", 4, false, "00 01 02 03 \n04 05 06 07 "},
      {"00 01 02 03 04", 4, false, "00 01 02 03 \n04 "},
      {"41 0A 42 43 44", 3, true, "41 0A 42   [A\nB]\n43 44   [CD]"},
      {"FF 7F 20", 0, true, "FF 7F 20   [.. ]"},
  };
  for (const hex_case& c : cases) {
    // Set directly and not through apply_switches, because the cases need line lengths other than
    // 16 and 0. TearDown restores the default.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, c.line_length);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, c.with_text);
    const std::vector<unsigned char> b = from_hex(c.bytes);
    text_buffer out;
    EXPECT_EQ(1, format_hex_bytes(&out.data, &out.size, &out.used, 1, b.data(), b.size()));
    EXPECT_EQ(c.expected, out.text()) << c.bytes;
  }

  // One byte of each kind: 61 is copied, the quote and the backslash get a backslash in front, 00
  // and FF become \x00 and \xFF, and the newline stays. No quotes are put around the result, since
  // that is left to the caller.
  const std::vector<unsigned char> text = from_hex("61 22 5C 00 FF 0A");
  text_buffer out;
  EXPECT_EQ(1, format_ascii_bytes(&out.data, &out.size, &out.used, 1, text.data(), text.size()));
  EXPECT_EQ("a\\\"\\\\\\x00\\xFF\n", out.text());
}

// The debug layer's hexadecimal dumps use these lines once the MIB layer
// has started, "printHexText" included.
TEST_F(MibValues, DebugDumpsUseTheHexLines) {
  // This makes the debug layer print its dumps through the formatter tested above. The hook is
  // global, so it is taken out again at the end of the test.
  mib_values_init();
  apply_switches(HEX_TEXT);
  {
    // Lives in its own block, so capturing has ended before the printer is removed.
    test_support::log_capture log("values_dump");
    const unsigned char b[] = {'A', 'B'};
    debug_message_hex("values_dump", b, sizeof b);
    EXPECT_TRUE(log.has("41 42   [AB]")) << log.all();
  }
  debug_set_hex_printer(nullptr);
}

// ---- Buffer limits -------------------------------------------------------------------

// A fixed buffer of n bytes holds a piece only while used + piece + 1 < n;
// what fitted before the failure stays and is terminated.
TEST_F(MibValues, FixedBuffersStopAtTheLimit) {
  // With "abc" the rule can be followed step by step. "STRING: " is 8 characters, so at size 10 it
  // fits, as 8 + 1 < 10, but the quote does not, as 8 + 1 + 1 is not below 10. At size 14 the
  // closing quote fails the same way after 12 characters, and at 15 everything fits.
  struct limit_case {
    std::size_t size;
    value_formatter formatter;
    test_value value;
    const char* hint;
    int result;
    std::string text;
  } cases[] = {
      {10, format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, 0, "STRING: "},
      {14, format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, 0, "STRING: \"abc"},
      {15, format_octet_string, bytes(ASN_OCTET_STR, "abc"), nullptr, 1, "STRING: \"abc\""},
      {20, format_octet_string, hex(ASN_OCTET_STR, "00 01 02"), nullptr, 0, "Hex-STRING: "},
      {23, format_octet_string, hex(ASN_OCTET_STR, "00 01 02"), nullptr, 0, "Hex-STRING: "},
      {24, format_octet_string, hex(ASN_OCTET_STR, "00 01 02"), nullptr, 1,
       "Hex-STRING: 00 01 02 "},
      {12, format_octet_string, hex(ASN_OCTET_STR, "0A 0B 0C 0D"), "1d.", 0, "STRING: 10"},
      {21, format_octet_string, bytes(ASN_OCTET_STR, "abc"), "1q", 0, "(Bad hint ignored: "},
      {11, format_integer, integer(ASN_INTEGER, -12345), nullptr, 0, "INTEGER: "},
      {20, format_float, single(1.0F), nullptr, 0, ""},
      {13, format_ip_address, hex(ASN_IPADDRESS, "01 02 03 04"), nullptr, 0, "IpAddress: "},
      {2, format_null, test_value(ASN_NULL, nullptr, 0), nullptr, 0, ""},
  };
  for (const limit_case& c : cases) {
    // A buffer of exactly the size under test, filled with zeros, so a formatter that writes
    // nothing still leaves an empty text to compare.
    text_buffer out(c.size);
    // The 0 after used forbids growing. A result of 0 means that a piece was refused, and the text
    // checked next is what had been written by then.
    EXPECT_EQ(c.result, c.formatter(&out.data, &out.size, &out.used, 0, &c.value.binding, nullptr,
                                    c.hint, nullptr))
        << c.text;
    EXPECT_EQ(c.text, out.text());
    // An unchanged size shows that the buffer was not reallocated behind the caller's back.
    EXPECT_EQ(c.size, out.size);
  }
}

// ---- The binding line -------------------------------------------------------------------

const oid_subid kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};

// Formats one whole binding into a fresh buffer. The default length of 9 belongs to kSysDescr, so
// a call that passes another name has to pass its length too.
std::string line(const test_value& value, unsigned switches, const oid_subid* name = kSysDescr,
                 std::size_t length = 9) {
  apply_switches(switches);
  text_buffer out;
  EXPECT_EQ(1, format_varbind(&out.data, &out.size, &out.used, 1, name, length, &value.binding));
  return out.text();
}

TEST_F(MibValues, BindingLines) {
  const test_value text = bytes(ASN_OCTET_STR, "x");
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = STRING: \"x\"", line(text, 0));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 \"x\"", line(text, QUICK));
  // QUICKE brings the equals sign back even with QUICK on: QUICK alone separates name and value
  // with a blank. The value keeps its quick form either way.
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = \"x\"", line(text, QUICK | QUICKE));
  EXPECT_EQ("STRING: \"x\"", line(text, VALUE_ONLY));
  EXPECT_EQ("\"x\"", line(text, VALUE_ONLY | QUICK | QUICKE));
  // Exceptions carry no value bytes. Their type alone selects the sentence, which takes the place
  // of the value behind the usual separator.
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = No Such Object available on this agent at this OID",
            line(test_value(SNMP_NOSUCHOBJECT, nullptr, 0), 0));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = No Such Instance currently exists at this OID",
            line(test_value(SNMP_NOSUCHINSTANCE, nullptr, 0), 0));
  EXPECT_EQ(
      ".1.3.6.1.2.1.1.1.0 = No more variables left in this MIB View (It is past the end of "
      "the MIB tree)",
      line(test_value(SNMP_ENDOFMIBVIEW, nullptr, 0), 0));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Variable has bad type", line(hex(ASN_NSAP, "01"), 0));

  // Value-only drops this line's name, not what the buffer held before.
  apply_switches(VALUE_ONLY);
  // Both lines go into one buffer, with used carried from the first call to the second. The second
  // must append behind the first and must not clear the buffer when it leaves out its own name.
  text_buffer out;
  ASSERT_EQ(1, format_varbind(&out.data, &out.size, &out.used, 1, kSysDescr, 9, &text.binding));
  ASSERT_EQ(1, format_varbind(&out.data, &out.size, &out.used, 1, kSysDescr, 9, &text.binding));
  EXPECT_EQ("STRING: \"x\"STRING: \"x\"", out.text());
}

// The node the name resolves to chooses the formatter and supplies its
// enumerations, hint and units, unless the switches turn those off.
TEST_F(MibValues, BindingLinesUseTheMibNode) {
  register_mib_printers();
  create_tree_roots();
  mib_tree_node* iso = mib_root_list();
  ASSERT_NE(nullptr, iso);
  // The test is about to overwrite this link and set it to null at the end, which would lose any
  // nodes already below iso.
  ASSERT_EQ(nullptr, iso->first_child);
  // These are writable arrays and not literals because the node's fields point to non-const
  // characters. They are locals, so the node must not be reachable once the test returns.
  char label[] = "column";
  char hint[] = "d-1";
  char units[] = "dB";
  // Value-initialized, so every field that is not set below is zero or null.
  mib_tree_node column{};
  column.parent = iso;
  column.label = label;
  column.sub_identifier = 99;
  column.node_type = TYPE_INTEGER;
  column.enumerations = const_cast<mib_enum_item*>(kUpDown.head());
  column.display_hint = hint;
  column.units = units;
  column.formatter = format_integer;
  // Hooks a local object into the global tree. It has to be unhooked before the function returns,
  // so the checks from here on are EXPECT, which carries on after a failure, and not ASSERT, which
  // would return with the link still in place.
  iso->first_child = &column;

  // 99 matches the node's sub-identifier. The final 7 has no node of its own, so the lookup stops
  // at the column and the 7 is printed as the rest of the name.
  const oid_subid name[] = {1, 99, 7};
  EXPECT_EQ(".1.99.7 = INTEGER: up(1) dB", line(integer(ASN_INTEGER, 1), 0, name, 3));
  // 15 has no label, so the hint applies: "d-1" puts the point one digit from the right, giving
  // 1.5. The value 1 in the line above has a label, which goes before the hint.
  EXPECT_EQ(".1.99.7 = INTEGER: 1.5 dB", line(integer(ASN_INTEGER, 15), 0, name, 3));
  EXPECT_EQ(".1.99.7 = INTEGER: 15", line(integer(ASN_INTEGER, 15), NO_UNITS | NO_HINTS, name, 3));
  EXPECT_EQ(".1.99.7 = Wrong Type (should be INTEGER): Gauge32: 15",
            line(integer(ASN_GAUGE, 15), 0, name, 3));
  // With no formatter in the node, the type of the value chooses one. Hint and units still come
  // from the node, so a gauge of 15 that was a wrong type just before now prints as 1.5 dB.
  column.formatter = nullptr;
  EXPECT_EQ(".1.99.7 = Gauge32: 1.5 dB", line(integer(ASN_GAUGE, 15), 0, name, 3));
  // Takes the local node out of the global tree before it goes out of scope.
  iso->first_child = nullptr;
}

// A damaged value says so in one form for every kind: the type it claims
// and the bytes received, whatever the output switches.
TEST_F(MibValues, DamagedValuesNeverPassForValues) {
  const char* nine = "01 02 03 04 05 06 07 08 09";
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Damaged INTEGER value (9 octets): 01 02 03 04 05 06 07 08 09",
            line(damaged(ASN_INTEGER, nine), 0));
  // Quick output changes only the separator here; the damage text keeps its full wording.
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 Damaged Timeticks value (9 octets): 01 02 03 04 05 06 07 08 09",
            line(damaged(ASN_TIMETICKS, nine), QUICK));
  // With no bytes received the line ends at the colon, without a trailing blank.
  EXPECT_EQ("Damaged Counter64 value (0 octets):", line(damaged(ASN_COUNTER64, ""), VALUE_ONLY));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Damaged IpAddress value (5 octets): 01 02 03 04 05",
            line(damaged(ASN_IPADDRESS, "01 02 03 04 05"), NUMERIC_TICKS | ALL_HEX));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Damaged Opaque Float value (1 octet): 3F",
            line(damaged(ASN_OPAQUE_FLOAT, "3F"), 0));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Damaged OBJECT IDENTIFIER value (3 octets): 2B 06 81",
            line(damaged(ASN_OBJECT_ID, "2B 06 81"), 0));
  // A type without a name is shown by its number in hexadecimal, so the claimed type is still
  // visible.
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = Damaged type 0x99 value (1 octet): 01",
            line(damaged(0x99, "01"), 0));
  // Formatters reached directly say the same.
  EXPECT_EQ("Damaged Counter32 value (5 octets): 01 02 03 04 05",
            run(sprint_by_type, damaged(ASN_COUNTER, "01 02 03 04 05")));
}

TEST_F(MibValues, LinesThatDoNotFitAreMarked) {
  const test_value text = bytes(ASN_OCTET_STR, "abcdef");
  // The name takes 18 characters, " = " brings it to 21 and "STRING: " to 29. The opening quote
  // would need 29 + 1 + 1 < 31, which is false, so formatting stops there, returns 0 and leaves
  // the text so far.
  text_buffer fixed(31);
  EXPECT_EQ(0,
            format_varbind(&fixed.data, &fixed.size, &fixed.used, 0, kSysDescr, 9, &text.binding));
  EXPECT_EQ(".1.3.6.1.2.1.1.1.0 = STRING: ", fixed.text());

  // fprint_varbind grows its buffer; a long value still prints whole.
  const std::string long_text(3000, 'z');
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(nullptr, stream);
  const test_value long_value = bytes(ASN_OCTET_STR, long_text);
  const test_value number = integer(ASN_INTEGER, 3);
  fprint_varbind(stream, kSysDescr, 9, &long_value.binding);
  // A short line after the long one shows that each call writes only its own binding and ends its
  // own line, with nothing left over from the 3000 characters before it.
  fprint_varbind(stream, kSysDescr, 9, &number.binding);
  std::rewind(stream);
  std::string written;
  for (int c; (c = std::fgetc(stream)) != EOF;) written += static_cast<char>(c);
  std::fclose(stream);
  EXPECT_EQ(
      ".1.3.6.1.2.1.1.1.0 = STRING: \"" + long_text + "\"\n" + ".1.3.6.1.2.1.1.1.0 = INTEGER: 3\n",
      written);
}

}  // namespace
