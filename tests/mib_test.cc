// Object identifier text input: names, paths, module-qualified names and
// table instances read by the INDEX clause (tests/data/mib/oid/), the
// DISPLAY-HINT parser, and the -O, -I and -P letters with their help.
#include "snmplib/mib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_errors.h"
#include "tests/mib_oid_support.h"
#include "tests/test_support.h"

namespace {

using oid_support::dotted;

// otTest in tests/data/mib/oid/OIDTEST-MIB, and the otSysDescr scalar.
#define OT "1.3.6.1.4.1.32473.99"
#define SYSDESCR "1.3.6.1.2.1.9999.1"

// An expected text of "error: " with nothing behind it is a real expectation: the parse fails and
// leaves no detail, as for a name missing from the module it is qualified with.
struct parse_case {
  const char* input_letters;  // -I letters applied first ("" for none)
  const char* text;
  const char* expected;  // dotted OID, or "error: <detail>"
};

// One tree serves all tests, loaded once per suite. The tests call parse(), directly or through
// expect_parses(), and compare a single string, so a success and a failure can stand in the same
// table.
class MibInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    oid_support::start_mibs(oid_support::fixture_dir(), "OIDTEST-MIB");
  }
  void SetUp() override {
    oid_support::reset_oid_settings();
    // Cleared so that the error code checked in parse() after a failure cannot be left over from
    // an earlier test.
    snmp_set_library_error(0);
    test_support::take_detail();
  }
  void TearDown() override { oid_support::reset_oid_settings(); }

  // The parsed OID as dotted text, or "error: " and the detail.
  static std::string parse(const char* text, std::size_t capacity = MAX_OID_LEN) {
    // The array has the full size whatever the capacity. A smaller limit is passed through length
    // alone, so capacity must not exceed MAX_OID_LEN.
    oid_subid name[MAX_OID_LEN];
    std::size_t length = capacity;
    if (snmp_parse_oid(text, name, &length) == nullptr) {
      // The code is the same for all failures, be it an unknown label, a bad index or lack of
      // room. What tells them apart is the detail.
      EXPECT_EQ(snmp_get_library_error(), SNMPERR_UNKNOWN_OBJID) << text;
      // Taking the detail also clears it, so the next parse starts with none.
      return "error: " + test_support::take_detail();
    }
    // The reader may try several ways before one works, as with "otSysDesc", which ends in a best
    // match. A success must not leave the detail of an attempt that failed on the way.
    EXPECT_EQ(test_support::take_detail(), "") << "stale detail after " << text;
    return dotted(name, length);
  }

  // Each case from the default settings with its -I letters applied.
  template <std::size_t N>
  static void expect_parses(const parse_case (&cases)[N]) {
    // Settings are put back before each row, so rows do not affect one another and can be added or
    // moved freely.
    for (const parse_case& c : cases) {
      oid_support::reset_oid_settings();
      if (*c.input_letters != '\0') {
        // There is no argument list to draw on, so a letter that takes a value must carry it in
        // the same string, as in "s.0".
        char* argv[] = {nullptr};
        // A failed ASSERT returns from this helper only: the remaining rows are skipped, but the
        // calling test goes on.
        ASSERT_EQ(apply_input_options(c.input_letters, 0, argv), nullptr);
      }
      EXPECT_EQ(parse(c.text), c.expected) << "-I" << c.input_letters << " " << c.text;
    }
  }
};

TEST_F(MibInput, NamesAndPaths) {
  // Numbers follow the C prefixes: 010 is octal 8, 0x10 is 16, and 08 is not a valid octal number,
  // so it is treated as a name and not found. 4294967295 is the largest value taken, one more is
  // refused. "s0" and "s.0" give the same OID, as a missing dot is supplied. Under "u", 9999.1.0
  // is read below 1.3.6.1.2.1, while the default takes it as a full OID.
  static const parse_case kCases[] = {
      {"", ".1.3.6.1.2.1.9999.1.0", SYSDESCR ".0"},
      {"", "iso.3.6.1.2.1.9999.1.0", SYSDESCR ".0"},
      {"", "iso.org.dod.internet.mgmt.mib-2.otSystem.otSysDescr.0", SYSDESCR ".0"},
      {"", "otSysDescr.0", SYSDESCR ".0"},
      {"", ".otSysDescr.0", SYSDESCR ".0"},
      {"", "OIDTEST-MIB::otSysDescr.0", SYSDESCR ".0"},
      {"", "OIDTEST-MIB:otSysDescr.0", SYSDESCR ".0"},
      // Not a path from the top, but "otSystem" is found by its label.
      {"", "otSystem.otSysDescr.0", SYSDESCR ".0"},
      // Automatic number bases; unknown numbers end the walk.
      {"", ".1.3.6.1.2.1.1.010", "1.3.6.1.2.1.1.8"},
      {"", ".1.3.0x10", "1.3.16"},
      {"", "1.3.6.1.99999.5", "1.3.6.1.99999.5"},
      {"", ".1.3.4294967295", "1.3.4294967295"},
      {"", "enterprises.32473.99.1.1.2.3", OT ".1.1.2.3"},
      // Module-qualified names look in that module only.
      {"", "OIDTEST-SMI::otSysDescr", "error: "},
      {"", "OIDTEST-SMI::enterprises", "1.3.6.1.4.1"},
      // -I u: a name without a leading "." is below the prefix.
      {"", "9999.1.0", "9999.1.0"},
      {"u", "9999.1.0", SYSDESCR ".0"},
      {"u", "otSystem.otSysDescr.0", SYSDESCR ".0"},
      {"u", ".1.3.6", "1.3.6"},
      // -I R: labels only.
      {"R", "otSysDescr.0", SYSDESCR ".0"},
      {"R", ".1.3.6.1", "error: "},
      // -I S and -I s wrap the text.
      {"SOIDTEST-MIB::", "otSysDescr.0", SYSDESCR ".0"},
      {"s0", "otSysDescr", SYSDESCR ".0"},
      {"s.0", "otSysDescr", SYSDESCR ".0"},
      // -I b: best match, the node alone; "*" separates fragments.
      {"b", "otSysDesc", SYSDESCR},
      {"b", "OTSYSDESCR", SYSDESCR},
      {"b", "sDescr", SYSDESCR},
      {"b", "*IntDe*r", OT ".1.1.2"},
      // The first label in tree order with the earliest match: private
      // comes before mgmt among internet's children (linked in reverse).
      {"b", "*Descr", OT ".1.1.2"},
      {"b", "zzz", "error: "},
      {"b", "*", "error: "},
      // The last resort of the default form is a best match too.
      {"", "otSysDesc", SYSDESCR},
      // Errors and their details.
      {"", "iso.foo", "error: Sub-id not found: iso -> foo"},
      {"", "1.3.6.1.99999.abc", "error: abc"},
      {"", "nosuchthing.0", "error: Sub-id not found: (top) -> nosuchthing"},
      {"", "otSysDescr.0.abc", "error: Sub-id not found: otSysDescr -> abc"},
      {"", ".1.3..6", "error: Sub-id not found: org -> "},
      {"", ".1.3.08", "error: Sub-id not found: org -> 08"},
      {"", ".1.3.4294967296", "error: Sub-id not found: org -> 4294967296"},
  };
  expect_parses(kCases);
}

// The table columns sit at OT .<table>.1.<column>, and what follows in the expected OID is the
// encoded index. Errors name the offending piece of text and, in parentheses, the index object
// that refused it, so with several index items the message shows which one failed.
TEST_F(MibInput, TableInstances) {
  static const parse_case kCases[] = {
      {"", "otIntDescr.3", OT ".1.1.2.3"},
      {"", "otIntDescr.0x1f", OT ".1.1.2.31"},
      // Integer32 ranges compare signed: 4294967295 is -1.
      {"", "otIntDescr.4294967295", OT ".1.1.2.4294967295"},
      {"", "otIntDescr.abc", "error: Index out of range: abc (otIntIndex)"},
      {"", "otIntDescr.101", "error: Index out of range: 101 (otIntIndex)"},
      {"r", "otIntDescr.101", OT ".1.1.2.101"},
      {"", "otIntDescr.3x", "error: Index out of range: 3x (otIntIndex)"},
      {"", "otEnumValue.down", OT ".2.1.2.2"},
      {"", "otEnumValue.2", OT ".2.1.2.2"},
      {"", "otEnumValue.sideways", "error: Index out of range: sideways (otEnumIndex)"},
      // Unsigned32 ranges compare unsigned.
      {"", "otUnsValue.15", OT ".15.1.2.15"},
      {"", "otUnsValue.4294967295", "error: Index out of range: 4294967295 (otUnsKey)"},
      // Variable-length strings with a size range.
      {"", "otStrValue.\"abc\"", OT ".3.1.2.3.97.98.99"},
      {"", "otStrValue.3.97.98.99", OT ".3.1.2.3.97.98.99"},
      {"", "otStrValue.\"a\\\"b\"", OT ".3.1.2.3.97.34.98"},
      {"", "otStrValue.\"a.b\".7", OT ".3.1.2.3.97.46.98.7"},
      {"", "otStrValue.'abc'", "error: '-quote is for fixed length strings"},
      {"", "otStrValue.\"abcdefghi\"", "error: Index out of range: \"abcdefghi\" (otStrName)"},
      {"r", "otStrValue.\"abcdefghi\"", OT ".3.1.2.9.97.98.99.100.101.102.103.104.105"},
      {"", "otStrValue.\"abc", "error: Index out of range: \"abc (otStrName)"},
      {"", "otStrValue.\"abc\"x", "error: Index out of range: \"abc\"x (otStrName)"},
      {"", "otStrValue.3.97.256.99", "error: Index out of range: 256 (otStrName)"},
      // A string without any size range: quoted only without range checks.
      {"", "otNrValue.\"abc\"", "error: Index out of range: \"abc\" (otNrName)"},
      {"r", "otNrValue.\"abc\"", OT ".5.1.2.3.97.98.99"},
      // IMPLIED and fixed-length strings: no length sub-identifier.
      {"", "otImplValue.'abc'", OT ".4.1.2.97.98.99"},
      {"", "otImplValue.97.98.99", OT ".4.1.2.97.98.99"},
      {"", "otImplValue.\"abc\"", "error: \"-quote is for variable length strings"},
      {"", "otFixValue.'abc'", OT ".6.1.2.97.98.99"},
      {"", "otFixValue.97.98.99.5", OT ".6.1.2.97.98.99.5"},
      {"", "otFixValue.\"abc\"", "error: \"-quote is for variable length strings"},
      {"", "otFixValue.'ab'", "error: Index out of range: 'ab' (otFixKey)"},
      // DISPLAY-HINTs turn the quoted text into bytes (-I h: not applied).
      {"", "otQuadValue.'10.0.0.1'", OT ".7.1.2.10.0.0.1"},
      {"h", "otQuadValue.'10.0.0.1'", "error: Index out of range: '10.0.0.1' (otQuadKey)"},
      {"hr", "otQuadValue.'1.2'", OT ".7.1.2.49.46.50"},
      {"", "otTxtValue.\"abc\"", OT ".16.1.2.3.97.98.99"},
      {"", "otImqValue.'10.0.0.1'", OT ".17.1.2.10.0.0.1"},
      // Addresses.
      {"", "otIpValue.10.0.0.1", OT ".8.1.2.10.0.0.1"},
      {"", "otIpValue.10.0", OT ".8.1.2.10.0"},
      {"", "otIpValue.10.0.0.256", "error: Index out of range: 256 (otIpAddr)"},
      {"r", "otIpValue.10.0.0.256", OT ".8.1.2.10.0.0.256"},
      {"", "otNetValue.1.10.0.0.1", OT ".13.1.2.1.10.0.0.1"},
      {"", "otNetValue.2.5", OT ".13.1.2.2.5"},
      {"", "otInetValue.ipv4.\"ab\"", OT ".9.1.3.1.2.97.98"},
      {"", "otInetValue.1.4.10.0.0.1", OT ".9.1.3.1.4.10.0.0.1"},
      // An OBJECT IDENTIFIER index ends the index handling quietly.
      {"", "otOidValue.3.1.2.3", OT ".10.1.2.3.1.2.3"},
      // AUGMENTS: the augmented row's INDEX.
      {"", "otAugValue.7", OT ".11.1.1.7"},
      {"", "otAugValue.abc", "error: Index out of range: abc (otIntIndex)"},
      // Several index items.
      {"", "otMultiValue.up.\"ab\".5", OT ".12.1.1.1.2.97.98.5"},
      {"", "otMultiValue.up.\"ab\".five", "error: Index out of range: five (otIntIndex)"},
      // After the index: numbers and strings; "" with a length, '' without.
      {"", "otSysDescr.0.\"ab\".'c'.9", SYSDESCR ".0.2.97.98.99.9"},
      {"", "otSysDescr.0.'c'd", "error: Sub-id not found: otSysDescr -> 'c'd"},
  };
  expect_parses(kCases);
}

// An index object of a type the reader cannot handle is not an error. The rest of the text is read
// as it would be after an index: 5 stays a number and "a" becomes its length 1 and the code 97.
TEST_F(MibInput, UnexpectedIndexTypeIsLoggedAndReadAsNumbers) {
  // Must exist before the parse, as it has to be in place when the message is written.
  test_support::log_capture log;
  EXPECT_EQ(parse("otCntValue.5.\"a\""), OT ".14.1.2.5.1.97");
  // The message holds the type number, the index object and the text still unread at that point.
  EXPECT_TRUE(log.has("Unexpected index type: 6 otCntKey 5.\"a\"\n")) << log.all();
}

// Each pair tries a capacity that fits exactly and one that is too small by one. Lack of room is
// reported like an unknown sub-identifier or a bad index, not by an error of its own.
TEST_F(MibInput, CapacityIsHonoured) {
  EXPECT_EQ(parse(".1.3.6.1", 4), "1.3.6.1");
  EXPECT_EQ(parse(".1.3.6.1", 3), "error: Sub-id not found: dod -> 1");
  // SYSDESCR has 8 sub-identifiers and the instance adds one, 9 in all.
  EXPECT_EQ(parse("otSysDescr.0", 9), SYSDESCR ".0");
  EXPECT_EQ(parse("otSysDescr.0", 8), "error: Sub-id not found: otSysDescr -> 0");
  // The column takes 8 + 3 = 11 places, the length one and the characters three, 15 in all.
  EXPECT_EQ(parse("otStrValue.\"abc\"", 15), OT ".3.1.2.3.97.98.99");
  EXPECT_EQ(parse("otStrValue.\"abc\"", 14), "error: Index out of range: \"abc\" (otStrName)");
  EXPECT_EQ(parse("otStrValue.3.97.98.99", 15), OT ".3.1.2.3.97.98.99");
  // In the numeric form the detail names the length, 3, whereas the quoted form above names the
  // whole string.
  EXPECT_EQ(parse("otStrValue.3.97.98.99", 14), "error: Index out of range: 3 (otStrName)");
  EXPECT_EQ(parse("otIpValue.10.0.0.1", 15), OT ".8.1.2.10.0.0.1");
  // The address is taken as one piece, so the detail shows all four numbers though just the last
  // lacks room.
  EXPECT_EQ(parse("otIpValue.10.0.0.1", 14), "error: Index out of range: 10.0.0.1 (otIpAddr)");
  // The best match finds the node, which then does not fit.
  EXPECT_EQ(parse("otSysDescr", 7), "error: Sub-id not found: (top) -> otSysDescr");
}

// The name of the missing module goes to the log. The error detail stays empty, so a caller that
// prints the detail alone shows no reason.
TEST_F(MibInput, UnknownModuleIsReported) {
  test_support::log_capture log;
  EXPECT_EQ(parse("NO-SUCH-MIB::otSysDescr.0"), "error: ");
  EXPECT_NE(log.all().find("Cannot find module (NO-SUCH-MIB)"), std::string::npos) << log.all();
}

// Calls the steps of the reader one at a time. They share name and length, and since length
// changes meaning from capacity to count, it is set back to MAX_OID_LEN before each call that
// writes a new OID.
TEST_F(MibInput, PieceFunctions) {
  oid_subid name[MAX_OID_LEN];
  std::size_t length = MAX_OID_LEN;
  mib_tree_node* node = lookup_tree_label("otIntDescr", -1);
  ASSERT_NE(node, nullptr);
  // The result is the number of sub-identifiers written, 8 for OT and 3 for table, entry and
  // column. Zero means failure.
  ASSERT_EQ(tree_node_to_oid(node, name, &length), 11);
  EXPECT_EQ(dotted(name, length), OT ".1.1.2");
  // With room for 5 the call returns 0 and sets length to the 11 places needed, so after a failure
  // length does not count valid entries in name.
  length = 5;
  EXPECT_EQ(tree_node_to_oid(node, name, &length), 0);
  EXPECT_EQ(length, 11u);

  length = MAX_OID_LEN;
  ASSERT_EQ(tree_node_to_oid(node, name, &length), 11);
  // A writable array, because the function takes its text as a plain char pointer and a string
  // literal could not be passed.
  char rest[] = "42.7";
  // Here length is the count so far, 11, and the capacity is passed apart from it. 42 is the value
  // of otIntIndex, 7 a number beyond the INDEX clause, and both are appended to make 13.
  ASSERT_EQ(append_index_values(node, rest, name, &length, MAX_OID_LEN), 1);
  EXPECT_EQ(dotted(name, length), OT ".1.1.2.42.7");
  // Index numbers have no nodes, so the search stops at the deepest node it reached, the column.
  // With the first 3 sub-identifiers, 1.3.6, it stops at dod.
  EXPECT_EQ(find_node_by_oid(name, length, mib_root_list()), node);
  EXPECT_EQ(find_node_by_oid(name, 3, mib_root_list()), lookup_tree_label("dod", -1));
  // No root is numbered 7, so there is no node to fall back on and the result is null.
  const oid_subid unknown[] = {7, 1};
  EXPECT_EQ(find_node_by_oid(unknown, 2, mib_root_list()), nullptr);

  length = MAX_OID_LEN;
  // The module comes as a separate argument here, so the text is the bare label with its instance.
  EXPECT_EQ(lookup_module_node("otIntDescr.9", "OIDTEST-MIB", name, &length), 1);
  EXPECT_EQ(dotted(name, length), OT ".1.1.2.9");
  length = MAX_OID_LEN;
  // A bare label below the top is not a path, so this step refuses it. With a module in front, the
  // same text resolves two lines further down.
  EXPECT_EQ(resolve_oid_path("otIntDescr.9", name, &length), 0);
  length = MAX_OID_LEN;
  EXPECT_EQ(resolve_oid_path("OIDTEST-MIB::otIntDescr.9", name, &length), 1);
  EXPECT_EQ(dotted(name, length), OT ".1.1.2.9");

  unsigned score = 0;
  // Searches mark the nodes they visit. Marks left over from an earlier search would hide nodes
  // from this one, so they are cleared first.
  clear_visit_marks(mib_root_list());
  EXPECT_EQ(best_match_node("IntDescr", mib_root_list(), &score), node);
  // The score is the offset at which the text is found: "IntDescr" begins at position 2 of
  // "otIntDescr". A lower score is a better match.
  EXPECT_EQ(score, 2u);
  // Visited nodes are skipped until the marks are cleared.
  EXPECT_EQ(best_match_node("IntDescr", mib_root_list(), &score), nullptr);
  // The old score of 2 must not survive a search that found nothing.
  EXPECT_EQ(score, MIB_NO_MATCH_SCORE);
}

// ---------------------------------------------------------------------------

struct hint_case {
  // Each field is a byte width, a format letter and optional separators. A "*" in front makes the
  // first byte of the value a repeat count.
  const char* hint;
  const char* text;
  const char* bytes;  // hexadecimal, or nullptr when conversion fails
  int failed_at;      // offset in text of the failure
};

TEST(ParseHintedOctets, Table) {
  // "*1d," on "2,3" stores the number of repeats first, giving 02 02 03. "2d" spreads 258 over two
  // bytes, 1 * 256 + 2, as 01 02, and "10d" fills a negative number with FF on the left. The last
  // field repeats while text remains, so "2a" takes all of abcde. In "0a-ff" the hint wants ":"
  // after the first byte, so the failure is reported at offset 2.
  static const hint_case kCases[] = {
      {"1d.1d.1d.1d", "10.0.0.1", "0A 00 00 01", 0},
      {"255a", "abc", "61 62 63", 0},
      {"1x:", "0a:ff", "0A FF", 0},
      {"*1d,", "2,3", "02 02 03", 0},
      {"1d.", "1.2.3", "01 02 03", 0},
      {"2d", "258", "01 02", 0},
      {"1d", "-1", "FF", 0},
      {"1o", "17", "0F", 0},
      {"4x", "deadbeef", "DE AD BE EF", 0},
      {"3d", "1", "00 00 01", 0},
      {"10d", "-2", "FF FF FF FF FF FF FF FF FF FE", 0},
      {"2a", "abcde", "61 62 63 64 65", 0},
      // A terminator ends a repeated field; the next field follows.
      {"*1d,;1a", "2,3;z", "02 02 03 7A", 0},
      {"1d", "", "", 0},
      {"", "", "", 0},
      {"1d", "abc", nullptr, 0},
      {"1x:", "0a-ff", nullptr, 2},
      {"x", "1", nullptr, 0},
      {"1q", "1", nullptr, 0},
      {"", "abc", nullptr, 0},
      // Nothing left of the hint after its terminator for the rest.
      {"1d;", "1;2", "01 02", 0},
      {"1d.;", "1;2", nullptr, 2},
      // A field that takes no text would never end.
      {"0a", "abc", nullptr, 0},
      {"99999999999a", "abc", nullptr, 0},
  };
  for (const hint_case& c : kCases) {
    unsigned char* bytes = nullptr;
    // Starts at a value no row produces, so the zero expected after a failure has to be written by
    // the parser.
    std::size_t count = 99;
    const char* failed = parse_hinted_octets(c.hint, c.text, &bytes, &count);
    // The bytes come from malloc and belong to the caller. Taking ownership before the checks
    // frees them however the checks turn out; a null pointer is not passed to the deleter.
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(bytes, &std::free);
    if (c.bytes == nullptr) {
      // A failure returns a pointer into the caller's text. The null check comes first, because
      // the subtraction is valid only for a pointer into that text.
      EXPECT_TRUE(failed != nullptr && failed - c.text == c.failed_at) << c.hint << " " << c.text;
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(count, 0u);
    } else {
      EXPECT_EQ(failed, nullptr) << c.hint << " " << c.text;
      // A non-null buffer is required even when there are no bytes: "1d" on "" succeeds with a
      // count of 0, and null bytes would fail here.
      EXPECT_TRUE(bytes != nullptr && test_support::to_hex(bytes, count) == c.bytes)
          << c.hint << " " << c.text << ": " << (bytes ? test_support::to_hex(bytes, count) : "");
    }
  }
}

// ---------------------------------------------------------------------------

class MibLetters : public ::testing::Test {
 protected:
  void SetUp() override {
    oid_support::reset_oid_settings();
    // optind is the global position of getopt. The -I letters s and S may move it forward, so it
    // is saved here and put back in TearDown.
    saved_optind_ = optind;
  }
  void TearDown() override {
    oid_support::reset_oid_settings();
    // These slots belong to the -P letters and are not among those reset_oid_settings() covers.
    // Left on, they would carry over into later tests of the process.
    for (int slot : {DS_LIB_MIB_PARSE_LABEL, DS_LIB_MIB_COMMENT_TERM, DS_LIB_SAVE_MIB_DESCRS,
                     DS_LIB_MIB_ERRORS, DS_LIB_MIB_REPLACE}) {
      tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, 0);
    }
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    optind = saved_optind_;
  }
  static int boolean(int slot) { return tavrik_ds_get_boolean(DS_LIBRARY_ID, slot); }
  static int integer(int slot) { return tavrik_ds_get_int(DS_LIBRARY_ID, slot); }
  int saved_optind_ = 1;
};

TEST_F(MibLetters, OutputLetters) {
  // A letter either toggles a boolean slot or stores a fixed number in an integer slot. The last
  // two fields count only when boolean_slot is -1.
  struct letter_case {
    char letter;
    int boolean_slot;  // -1: an integer slot is set instead
    int int_slot;
    int int_value;
  };
  // Letters that share an integer slot exclude each other: s, S, f, n and u store 1 to 5 as the
  // OID format, while a and x store 2 and 3 as the string format, so the last one given wins.
  static const letter_case kCases[] = {
      {'0', DS_LIB_2DIGIT_HEX_OUTPUT, 0, 0},   {'a', -1, DS_LIB_STRING_OUTPUT_FORMAT, 2},
      {'b', DS_LIB_DONT_BREAKDOWN_OIDS, 0, 0}, {'e', DS_LIB_PRINT_NUMERIC_ENUM, 0, 0},
      {'E', DS_LIB_ESCAPE_QUOTES, 0, 0},       {'f', -1, DS_LIB_OID_OUTPUT_FORMAT, 3},
      {'n', -1, DS_LIB_OID_OUTPUT_FORMAT, 4},  {'q', DS_LIB_QUICK_PRINT, 0, 0},
      {'s', -1, DS_LIB_OID_OUTPUT_FORMAT, 1},  {'S', -1, DS_LIB_OID_OUTPUT_FORMAT, 2},
      {'t', DS_LIB_NUMERIC_TIMETICKS, 0, 0},   {'T', DS_LIB_PRINT_HEX_TEXT, 0, 0},
      {'u', -1, DS_LIB_OID_OUTPUT_FORMAT, 5},  {'U', DS_LIB_DONT_PRINT_UNITS, 0, 0},
      {'v', DS_LIB_PRINT_BARE_VALUE, 0, 0},    {'x', -1, DS_LIB_STRING_OUTPUT_FORMAT, 3},
      {'X', DS_LIB_EXTENDED_INDEX, 0, 0},
  };
  for (const letter_case& c : kCases) {
    oid_support::reset_oid_settings();
    // The function takes a string, so the single letter gets its own terminator.
    const char letters[] = {c.letter, '\0'};
    ASSERT_EQ(apply_output_options(letters), nullptr) << c.letter;
    if (c.boolean_slot >= 0) {
      EXPECT_EQ(boolean(c.boolean_slot), 1) << c.letter;
      // No reset in between, on purpose: the second use has to undo the first.
      ASSERT_EQ(apply_output_options(letters), nullptr);
      EXPECT_EQ(boolean(c.boolean_slot), 0) << c.letter << " toggles";
    } else {
      EXPECT_EQ(integer(c.int_slot), c.int_value) << c.letter;
    }
  }
  // Q sets the equal-signs flag and toggles quick print.
  oid_support::reset_oid_settings();
  ASSERT_EQ(apply_output_options("Qv"), nullptr);
  EXPECT_EQ(boolean(DS_LIB_QUICKE_PRINT), 1);
  EXPECT_EQ(boolean(DS_LIB_QUICK_PRINT), 1);
  EXPECT_EQ(boolean(DS_LIB_PRINT_BARE_VALUE), 1);
  // Quick print is still on from "Q", so two toggles bring it back to 1. A letter that merely set
  // the flag would pass as well, but the loop above has ruled that out.
  ASSERT_EQ(apply_output_options("qq"), nullptr);
  EXPECT_EQ(boolean(DS_LIB_QUICK_PRINT), 1);
  // An unknown letter stops the group; the letters before it took effect.
  const char letters[] = "nZs";
  // The result points at the refused letter inside the caller's string, here Z at offset 1. The
  // array is named so that the two addresses can be compared.
  EXPECT_EQ(apply_output_options(letters), letters + 1);
  // The 4 comes from n. Had the s behind the unknown letter been applied, this would be 1.
  EXPECT_EQ(integer(DS_LIB_OID_OUTPUT_FORMAT), 4);
}

TEST_F(MibLetters, InputLetters) {
  char* none[] = {nullptr};
  // Each pass leaves its flag off again, so no reset is needed between the letters.
  for (const auto& [letter, slot] :
       {std::pair{"b", DS_LIB_REGEX_ACCESS}, std::pair{"h", DS_LIB_NO_DISPLAY_HINT},
        std::pair{"r", DS_LIB_DONT_CHECK_RANGE}, std::pair{"R", DS_LIB_RANDOM_ACCESS},
        std::pair{"u", DS_LIB_READ_UCD_STYLE_OID}}) {
    ASSERT_EQ(apply_input_options(letter, 0, none), nullptr);
    EXPECT_EQ(boolean(slot), 1) << letter;
    ASSERT_EQ(apply_input_options(letter, 0, none), nullptr);
    EXPECT_EQ(boolean(slot), 0) << letter;
  }
  // The value is the rest of the argument; s and S end the group.
  ASSERT_EQ(apply_input_options("rs.0b", 0, none), nullptr);
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OIDSUFFIX), ".0b");
  EXPECT_EQ(boolean(DS_LIB_REGEX_ACCESS), 0);
  // Nothing after the letter: the next argument, which the scanner skips.
  test_support::argument_vector args({"peekval", "-IS", "MY-MIB::", "host"});
  // The state getopt leaves after scanning "-IS": the next argument to read is number 2,
  // "MY-MIB::".
  optind = 2;
  ASSERT_EQ(apply_input_options("S", args.argc(), args.argv()), nullptr);
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OIDPREFIX), "MY-MIB::");
  // The value has been used up, so the scanner must go on at "host" and not read the prefix as an
  // operand.
  EXPECT_EQ(optind, 3);
  // With no argument left, the letter is refused.
  optind = 4;
  // optind now equals the number of arguments. The refused letter is s itself, so the pointer
  // returned is the start of the string.
  const char alone[] = "s";
  EXPECT_EQ(apply_input_options(alone, args.argc(), args.argv()), alone);
  const char unknown[] = "bZ";
  // As with the output letters, b before the unknown letter is accepted and the pointer shows
  // where reading stopped.
  EXPECT_EQ(apply_input_options(unknown, 0, none), unknown + 1);
}

TEST_F(MibLetters, ParseLetters) {
  ASSERT_EQ(apply_parse_options(""), nullptr);
  // All five are toggles and start at 0, since TearDown clears them after each test, so a single
  // use turns them on.
  ASSERT_EQ(apply_parse_options("ucdeR"), nullptr);
  for (int slot : {DS_LIB_MIB_PARSE_LABEL, DS_LIB_MIB_COMMENT_TERM, DS_LIB_SAVE_MIB_DESCRS,
                   DS_LIB_MIB_ERRORS, DS_LIB_MIB_REPLACE}) {
    EXPECT_EQ(boolean(slot), 1) << slot;
  }
  ASSERT_EQ(apply_parse_options("w"), nullptr);
  EXPECT_EQ(integer(DS_LIB_MIB_WARNINGS), 1);
  // w and W share one slot and store a level, 1 or 2, so W replaces the 1 set before instead of
  // toggling it.
  ASSERT_EQ(apply_parse_options("W"), nullptr);
  EXPECT_EQ(integer(DS_LIB_MIB_WARNINGS), 2);
  // u is still on from the group above, so this second use switches it off before x is refused.
  // The 0 checked at the end shows that it took effect.
  const char letters[] = "ux";
  EXPECT_EQ(apply_parse_options(letters), letters + 1);
  EXPECT_EQ(boolean(DS_LIB_MIB_PARSE_LABEL), 0);
}

TEST_F(MibLetters, HelpLines) {
  // The first argument is put in front of each line. Help texts are compared whole, so a new
  // letter or a change of order has to be made here too.
  EXPECT_EQ(oid_support::written_text([](FILE* f) { input_options_help("> ", f); }),
            "> b:  do best/regex matching to find a MIB node\n"
            "> h:  don't apply DISPLAY-HINTs\n"
            "> r:  do not check values for range/type legality\n"
            "> R:  do random access to OID labels\n"
            "> u:  top-level OIDs must have '.' prefix (OXA-style)\n"
            "> s SUFFIX:  Append all textual OIDs with SUFFIX before parsing\n"
            "> S PREFIX:  Prepend all textual OIDs with PREFIX before parsing\n");
  EXPECT_EQ(oid_support::written_text([](FILE* f) { output_options_help("", f); }),
            "0:  print leading 0 for single-digit hex characters\n"
            "a:  print all strings in ascii format\n"
            "b:  do not break OID indexes down\n"
            "e:  print enums numerically\n"
            "E:  escape quotes in string indices\n"
            "f:  print full OIDs on output\n"
            "n:  print OIDs numerically\n"
            "q:  quick print for easier parsing\n"
            "Q:  quick print with equal-signs\n"
            "s:  print only last symbolic element of OID\n"
            "S:  print MIB module-id plus last element\n"
            "t:  print timeticks unparsed as numeric integers\n"
            "T:  print human-readable text along with hex strings\n"
            "u:  print OIDs using OXA-style prefix suppression\n"
            "U:  don't print units\n"
            "v:  print values only (not OID = value)\n"
            "x:  print all strings in hex format\n"
            "X:  extended index format\n");

  // The parsing help tells what each letter would do now.
  const std::string defaults =
      oid_support::written_text([](FILE* f) { parse_options_help("\t", f); });
  // All flags are off at this point, so each line offers the change from the default, such as
  // "allow" for underlines.
  EXPECT_EQ(defaults,
            "\tu:  allow the use of underlines in MIB symbols\n"
            "\tc:  disallow the use of \"--\" to terminate comments\n"
            "\td:  save the DESCRIPTIONs of the MIB objects\n"
            "\te:  disable errors when MIB symbols conflict\n"
            "\tw:  enable warnings when MIB symbols conflict\n"
            "\tW:  enable detailed warnings when MIB symbols conflict\n"
            "\tR:  replace MIB symbols from latest module\n");
  // Turning three flags on must turn their lines round: u now offers "disallow" and d "do not
  // save".
  ASSERT_EQ(apply_parse_options("ucd"), nullptr);
  const std::string toggled = oid_support::written_text([](FILE* f) { parse_options_help("", f); });
  // Cuts the text at the end of the line that begins with "d:", without its newline, so that just
  // the three toggled letters are compared.
  EXPECT_EQ(toggled.substr(0, toggled.find('\n', toggled.find("d:"))),
            "u:  disallow the use of underlines in MIB symbols\n"
            "c:  allow the use of \"--\" to terminate comments\n"
            "d:  do not save the DESCRIPTIONs of the MIB objects");
}

}  // namespace
