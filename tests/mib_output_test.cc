// Object identifier output: names in the five formats, index values broken
// down by the INDEX clause (tests/data/mib/oid/), overflow and fprint_oid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_output.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "tests/mib_oid_support.h"
#include "tests/test_support.h"

namespace {

using oid_support::parse_dotted;

// A string literal, so the compiler joins it with the one that follows: OT ".1.1.2.3" is table 1,
// entry 1, column 2, index 3 below otTest. OT itself holds 8 sub-identifiers, which the length
// sums further down rely on.
#define OT "1.3.6.1.4.1.32473.99"
#define SYSDESCR "1.3.6.1.2.1.9999.1"

// All tests read one tree, loaded once from the fixture modules, and differ only in the output
// settings. Those are global to the process, hence the reset both before and after each test.
class MibOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oid_support::start_mibs(oid_support::fixture_dir(), "OIDTEST-MIB");
  }
  void SetUp() override { oid_support::reset_oid_settings(); }
  void TearDown() override { oid_support::reset_oid_settings(); }

  // The name as format_oid_tree renders it after the -O letters.
  static std::string render(const char* letters, const std::string& oid,
                            mib_tree_node** node = nullptr) {
    // Needed on each call, not just in SetUp: one test renders many rows, and a second "X" without
    // a reset would switch the extended index off again.
    oid_support::reset_oid_settings();
    EXPECT_EQ(apply_output_options(letters), nullptr);
    const std::vector<oid_subid> name = parse_dotted(oid);
    // Starting from a null buffer of size 0 with the argument 1 lets the formatter allocate and
    // grow the text. The buffer then belongs to the caller, who frees it below once the result is
    // copied.
    std::size_t size = 0, used = 0;
    unsigned char* text = nullptr;
    int overflow = 0;
    mib_tree_node* deepest =
        format_oid_tree(&text, &size, &used, 1, &overflow, name.data(), name.size());
    if (node != nullptr) *node = deepest;
    // A growing buffer must not report overflow. The flag is set only where growth is refused, as
    // OverflowKeepsWalking shows.
    EXPECT_EQ(overflow, 0);
    // Building a std::string from a null pointer is undefined, so a buffer that was not allocated
    // counts as empty text.
    std::string result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    std::free(text);
    return result;
  }
};

struct render_case {
  const char* letters;
  const char* oid;
  const char* expected;
};

TEST_F(MibOutput, Formats) {
  // With "u" the prefix that is cut depends on the branch. 1.3.6.1.2.1.9999.1.0 loses the six
  // sub-identifiers up to mib-2 and starts at otSystem, while names under enterprises lose five
  // and keep that label. 1.3.6.1.3.5 also loses five, which leaves "5". The name 1.3.6.1.2.1 is as
  // long as its prefix, so it is printed in full.
  static const render_case kCases[] = {
      {"", SYSDESCR ".0", "OIDTEST-MIB::otSysDescr.0"},
      {"S", SYSDESCR ".0", "OIDTEST-MIB::otSysDescr.0"},
      {"s", SYSDESCR ".0", "otSysDescr.0"},
      {"n", SYSDESCR ".0", ".1.3.6.1.2.1.9999.1.0"},
      {"f", SYSDESCR ".0", ".iso.org.dod.internet.mgmt.mib-2.otSystem.otSysDescr.0"},
      {"u", SYSDESCR ".0", "otSystem.otSysDescr.0"},
      {"", SYSDESCR, "OIDTEST-MIB::otSysDescr"},
      {"", OT ".1.1.2.3", "OIDTEST-MIB::otIntDescr.3"},
      {"s", OT ".1.1.2.3", "otIntDescr.3"},
      {"X", OT ".1.1.2.3", "OIDTEST-MIB::otIntDescr[3]"},
      {"n", OT ".1.1.2.3", ".1.3.6.1.4.1.32473.99.1.1.2.3"},
      {"f", OT ".1.1.2.3",
       ".iso.org.dod.internet.private.enterprises.32473.otTest.otIntTable.otIntEntry.otIntDescr.3"},
      {"u", OT ".1.1.2.3", "enterprises.32473.otTest.otIntTable.otIntEntry.otIntDescr.3"},
      // The roots carry no known module.
      {"", "1", "iso"},
      {"", "1.3", "OIDTEST-SMI::org"},
      {"", "1.99", "iso.99"},
      {"", "5.1", ".5.1"},
      {"f", "5.1", ".5.1"},
      {"", "", ""},
      // Past the known tree: the last known label and plain numbers.
      {"", "1.3.6.1.4.1.99999.1.2", "OIDTEST-SMI::enterprises.99999.1.2"},
      {"u", "1.3.6.1.4.1.99999.1.2", "enterprises.99999.1.2"},
      // A placeholder prints as its number.
      {"", "1.3.6.1.4.1.32473", "OIDTEST-MIB::enterprises.32473"},
      {"f", "1.3.6.1.4.1.32473.7", ".iso.org.dod.internet.private.enterprises.32473.7"},
      // The prefix must be shorter than the name.
      {"u", "1.3.6.1.2.1", ".iso.org.dod.internet.mgmt.mib-2"},
      {"u", "1.3.6.1.3.5", "5"},
  };
  for (const render_case& c : kCases) {
    EXPECT_EQ(render(c.letters, c.oid), c.expected) << "-O" << c.letters << " " << c.oid;
  }
  // An output format outside 1 to 5 prints no name.
  oid_support::reset_oid_settings();
  // Set directly in the store, since the letters give 1 to 5. The walk still finds the scalar and
  // returns it, but nothing is appended and used stays 0.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 9);
  std::size_t size = 0, used = 0;
  unsigned char* text = nullptr;
  int overflow = 0;
  const std::vector<oid_subid> name = parse_dotted(SYSDESCR ".0");
  EXPECT_EQ(format_oid_tree(&text, &size, &used, 1, &overflow, name.data(), name.size()),
            lookup_tree_label("otSysDescr", -1));
  EXPECT_EQ(used, 0u);
  std::free(text);
}

// Index values are decoded by the INDEX clause of the row. Where the numbers do not fit it, they
// are printed as they stand: .3.1.2.5.97.98 announces five characters but has two, so the output
// is otStrValue.5.97.98. Sub-identifiers left over after the last index item follow as plain
// numbers, as the 6 does in otMultiValue[down]["ab"][5].6.
TEST_F(MibOutput, IndexBreakdown) {
  static const render_case kCases[] = {
      {"s", OT ".2.1.2.1", "otEnumValue.up"},
      {"s", OT ".2.1.2.7", "otEnumValue.7"},
      {"se", OT ".2.1.2.1", "otEnumValue.up"},
      // Variable strings in double quotes, IMPLIED and fixed ones in single.
      {"s", OT ".3.1.2.2.97.98", "otStrValue.\"ab\""},
      {"sE", OT ".3.1.2.2.97.98", "otStrValue.\\\"ab\\\""},
      {"sb", OT ".3.1.2.2.97.98", "otStrValue.2.97.98"},
      {"sb", OT ".1.1.2.3", "otIntDescr.3"},
      {"s", OT ".3.1.2.3.97.255.1", "otStrValue.\"a..\""},
      {"s", OT ".3.1.2.2.34.300", "otStrValue.\"\".\""},
      {"s", OT ".3.1.2.0", "otStrValue.\"\""},
      {"sE", OT ".3.1.2.0", "otStrValue.\\\"\\\""},
      {"s", OT ".3.1.2.0.4", "otStrValue.\"\".4"},
      {"s", OT ".3.1.2.5.97.98", "otStrValue.5.97.98"},
      {"s", OT ".4.1.2.97.98", "otImplValue.'ab'"},
      {"sE", OT ".4.1.2.97.98", "otImplValue.\\'ab\\'"},
      {"s", OT ".6.1.2.97.98.99.4", "otFixValue.'abc'.4"},
      {"s", OT ".6.1.2.97.98", "otFixValue.97.98"},
      {"s", OT ".7.1.2.10.0.0.1", "otQuadValue.'....'"},
      // Addresses.
      {"s", OT ".8.1.2.10.0.0.1", "otIpValue.10.0.0.1"},
      {"sX", OT ".8.1.2.10.0.0.1", "otIpValue[10.0.0.1]"},
      {"s", OT ".8.1.2.10.0", "otIpValue.10.0"},
      {"s", OT ".13.1.2.1.10.0.0.1", "otNetValue.1.10.0.0.1"},
      {"sX", OT ".13.1.2.1.10.0.0.1", "otNetValue[1.10.0.0.1]"},
      {"sX", OT ".13.1.2.2.5", "otNetValue.2.5"},
      // InetAddress after its InetAddressType column.
      {"s", OT ".9.1.3.1.4.10.0.0.1", "otInetValue.ipv4.\"10.0.0.1\""},
      {"sE", OT ".9.1.3.1.4.10.0.0.1", "otInetValue.ipv4.\"10.0.0.1\""},
      {"s", OT ".9.1.3.3.8.10.0.0.1.0.0.1.2", "otInetValue.ipv4z.\"10.0.0.1%258\""},
      {"s", OT ".9.1.3.2.16.254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1",
       "otInetValue.ipv6.\"fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01\""},
      {"s", OT ".9.1.3.4.20.254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.0.5",
       "otInetValue.ipv6z.\"fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01%5\""},
      {"s", OT ".9.1.3.1.3.97.98.99", "otInetValue.ipv4.\"abc\""},
      {"s", OT ".9.1.3.16.3.97.98.99", "otInetValue.dns.\"abc\""},
      {"sX", OT ".9.1.3.1.4.10.0.0.1", "otInetValue[ipv4][\"10.0.0.1\"]"},
      // OBJECT IDENTIFIER indexes: numbers, or a rendered name with -O X.
      {"s", OT ".10.1.2.4.1.3.6.1", "otOidValue.4.1.3.6.1"},
      {"sX", OT ".10.1.2.4.1.3.6.1", "otOidValue[internet]"},
      {"X", OT ".10.1.2.4.1.3.6.1", "OIDTEST-MIB::otOidValue[OIDTEST-SMI::internet]"},
      {"sX", OT ".10.1.2.9.1.3", "otOidValue.9.1.3"},
      // AUGMENTS and several index items.
      {"sX", OT ".11.1.1.7", "otAugValue[7]"},
      {"s", OT ".12.1.1.2.2.97.98.5", "otMultiValue.down.\"ab\".5"},
      {"sX", OT ".12.1.1.2.2.97.98.5.6", "otMultiValue[down][\"ab\"][5].6"},
      {"s", OT ".12.1.1.2.2.97", "otMultiValue.down.2.97"},
      // Extended index with a DISPLAY-HINT on the index object.
      {"sX", OT ".7.1.2.10.0.0.1", "otQuadValue[STRING: 10.0.0.1]"},
      {"sXq", OT ".7.1.2.10.0.0.1", "otQuadValue[10.0.0.1]"},
      {"sX", OT ".16.1.2.3.97.98.99", "otTxtValue[STRING: abc]"},
      {"sX", OT ".17.1.2.10.0.0.1", "otImqValue[STRING: 10.0.0.1]"},
      // An index object of a type that cannot be broken down.
      {"s", OT ".14.1.2.5", "otCntValue.5"},
      {"n", OT ".3.1.2.2.97.98", ".1.3.6.1.4.1.32473.99.3.1.2.2.97.98"},
  };
  // The rows are independent, as render() resets the settings, and a mismatch does not stop the
  // rest of the table.
  for (const render_case& c : kCases) {
    EXPECT_EQ(render(c.letters, c.oid), c.expected) << "-O" << c.letters << " " << c.oid;
  }
}

TEST_F(MibOutput, DeepestNodeAndRoundTrip) {
  mib_tree_node* node = nullptr;
  // The length and the characters of the index have no nodes of their own, so the deepest node is
  // the column.
  render("s", OT ".3.1.2.2.97.98", &node);
  EXPECT_EQ(node, lookup_tree_label("otStrValue", -1));
  // No root is numbered 5. The pointer still holds the column from the call above, so the null
  // seen next must have been written by this call.
  render("s", "5.1", &node);
  EXPECT_EQ(node, nullptr);
  // What the printer writes, the reader takes back.
  for (const char* oid : {OT ".3.1.2.2.97.98", OT ".4.1.2.97.98", OT ".12.1.1.2.2.97.98.5",
                          SYSDESCR ".0", OT ".6.1.2.97.98.99", "1.3.6.1.4.1.99999.1.2"}) {
    // Default letters give module-qualified names, and render() leaves the default settings in
    // place for the reader. The rows cover a counted string, an IMPLIED one, a fixed-length one,
    // several index items, a scalar and an unknown tail.
    const std::string text = render("", oid);
    oid_subid name[MAX_OID_LEN];
    std::size_t length = MAX_OID_LEN;
    ASSERT_NE(snmp_parse_oid(text.c_str(), name, &length), nullptr) << text;
    EXPECT_EQ(oid_support::dotted(name, length), oid) << text;
  }
}

TEST_F(MibOutput, OverflowKeepsWalking) {
  const std::vector<oid_subid> name = parse_dotted(OT ".1.1.2.3");
  const mib_tree_node* column = lookup_tree_label("otIntDescr", -1);
  // "OIDTEST-MIB" takes 11 bytes and its terminator a twelfth. With "::" the text would need 14,
  // one more than there is. The zero fill also keeps the array a valid string for the comparison.
  unsigned char fixed[13] = {};
  unsigned char* text = fixed;
  std::size_t size = sizeof fixed, used = 0;
  int overflow = 0;
  // "OIDTEST-MIB" fits, the "::" after it does not.
  EXPECT_EQ(format_oid_tree(&text, &size, &used, 0, &overflow, name.data(), name.size()), column);
  // The flag is how overflow is reported, because the return value is the node in either case.
  EXPECT_EQ(overflow, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(fixed), "OIDTEST-MIB");
  // A set flag: nothing is appended, the node still comes back.
  EXPECT_EQ(format_oid_tree(&text, &size, &used, 0, &overflow, name.data(), name.size()), column);
  // The count leaves out the terminator and has not moved since the first call.
  EXPECT_EQ(used, 11u);
  // format_oid has no overflow flag among its arguments, so a text that does not fit shows as the
  // return value 0.
  EXPECT_EQ(format_oid(&text, &size, &used, 0, name.data(), name.size()), 0);

  // A working text beyond its first 512 bytes grows.
  std::vector<oid_subid> long_name = parse_dotted("1.99");
  // Fills the name up to MAX_OID_LEN, which is 128 here: the two parsed sub-identifiers and 126
  // new ones. Ten digits each make the text as long as 32-bit numbers allow.
  long_name.resize(MAX_OID_LEN, 4000000000u);
  std::size_t big_size = 0, big_used = 0;
  unsigned char* big = nullptr;
  ASSERT_EQ(format_oid(&big, &big_size, &big_used, 1, long_name.data(), long_name.size()), 1);
  // Each added number is a dot and ten digits, 11 characters, so the sum is 6 + 126 * 11 = 1392.
  EXPECT_EQ(big_used, std::string("iso.99").size() + 126 * 11u);
  std::free(big);
}

TEST_F(MibOutput, FprintOid) {
  const std::vector<oid_subid> name = parse_dotted(OT ".3.1.2.2.97.98");
  EXPECT_EQ(oid_support::written_text([&](FILE* f) { fprint_oid(f, name.data(), name.size()); }),
            "OIDTEST-MIB::otStrValue.\"ab\"\n");
  // Longer than the first 256 bytes: the buffer grows.
  std::vector<oid_subid> long_name = parse_dotted(OT ".3.1.2");
  long_name.resize(MAX_OID_LEN, 300);
  std::string expected = "OIDTEST-MIB::otStrValue.300";
  for (int i = 1; i < 117; ++i) expected += ".300";
  EXPECT_EQ(oid_support::written_text(
                [&](FILE* f) { fprint_oid(f, long_name.data(), long_name.size()); }),
            expected + "\n");
  // Inside a message: the same text without the line end.
  EXPECT_EQ(oid_support::written_text(
                [&](FILE* f) { fprint_oid_text(f, long_name.data(), long_name.size()); }),
            expected);
  EXPECT_EQ(oid_support::written_text([&](FILE* f) {
              fprint_oid_text(f, name.data(), name.size());
              std::fputs(" >= ", f);
              fprint_oid_text(f, name.data(), name.size());
            }),
            "OIDTEST-MIB::otStrValue.\"ab\" >= OIDTEST-MIB::otStrValue.\"ab\"");
}

TEST_F(MibOutput, DebugTracesUseTheRenderer) {
  // Hooks the renderer into the debug output. Without it the trace below would not be bound to
  // show the module-qualified name.
  mib_output_init();
  const std::vector<oid_subid> name = parse_dotted(SYSDESCR ".0");
  {
    // The capture lives in its own block, so it ends before the printer is taken out again.
    test_support::log_capture log("oidtrace");
    debug_message_oid("oidtrace", name.data(), name.size());
    EXPECT_NE(log.all().find("OIDTEST-MIB::otSysDescr.0"), std::string::npos) << log.all();
  }
  // The printer is global to the process, so it is removed to leave later tests without it.
  debug_set_oid_printer(nullptr);
}

}  // namespace
