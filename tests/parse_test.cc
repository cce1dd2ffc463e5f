// MIB grammar: the fields every construct stores, object identifier values,
// textual conventions, the recoverable and the fatal errors with their
// messages, and the limits (convention table, nesting, imported symbols).
#include "snmplib/parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "tests/test_support.h"

namespace {

// Feeds MIB module text to the parser and compares the nodes, textual conventions and log lines it
// leaves behind with expected values. Text comes either from memory, through parse_text() under
// the name "test.mib", or from fixture files that are registered by name and read on load or
// import. The module tables, library options and line counter are shared by the whole process, so
// the fixture resets them around a test and table-driven tests call restart() where rows would
// clash. Expected messages carry line numbers, which depend on the lines that module() and
// object() put around a test body.
const std::string kParseDir = TEST_DATA_DIR "/mib/parse/";
// Each name is both the module name and its file name in kParseDir, so a fixture file has to be
// named exactly like the module it holds.
const char* const kFixtures[] = {"PARSE-BASE-MIB", "PARSE-TC-MIB", "PARSE-TYPES-MIB"};

// Flattens the linked list into one string in list order, such as "up(1),down(2)", so that one
// comparison covers labels, values, order and length. A null list gives "", which is how the
// tables write "no enumeration".
std::string enums_text(const mib_enum_item* item) {
  std::string out;
  for (; item != nullptr; item = item->next) {
    if (!out.empty()) out += ",";
    out += std::string(item->label) + "(" + std::to_string(item->value) + ")";
  }
  return out;
}

// Writes both bounds for a single value too, so a size of 4 reads "4..4" and the three parts
// 1..10, 20 and 30..40 read "1..10|20..20|30..40". Bounds may be negative, as in "-5..5".
std::string ranges_text(const mib_range_item* item) {
  std::string out;
  for (; item != nullptr; item = item->next) {
    if (!out.empty()) out += "|";
    out += std::to_string(item->low) + ".." + std::to_string(item->high);
  }
  return out;
}

// The IMPLIED mark belongs to a single item and is written before its label, so "pIndex,IMPLIED
// pKey" checks both the order of the index and which part carries the flag.
std::string index_text(const mib_index_item* item) {
  std::string out;
  for (; item != nullptr; item = item->next) {
    if (!out.empty()) out += ",";
    out += std::string(item->implied ? "IMPLIED " : "") + item->label;
  }
  return out;
}

std::string objects_text(const mib_object_ref* item) {
  std::string out;
  for (; item != nullptr; item = item->next) {
    if (!out.empty()) out += ",";
    out += item->label;
  }
  return out;
}

// prefix followed by the number (written so that g++ 12's -Wrestrict stays
// quiet in optimised builds, as it does not for "text" + std::to_string).
std::string numbered(const char* prefix, int number) {
  // The label is built by appending to a named string, giving for example "d3" for the prefix "d"
  // and 3.
  std::string text(prefix);
  text += std::to_string(number);
  return text;
}

// Makes null and "" compare equal, so a table row with "" accepts either. Where a null pointer
// itself matters, as for descriptions that are not kept, the tests compare with nullptr directly.
std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Gives a test empty module tables, known option values and a log capture. Members are static
// where they touch just the library's global state; those that read messages need log_, which
// exists between SetUp() and TearDown().
class ParseTest : public ::testing::Test {
 protected:
  // The reset comes first so that nothing an earlier test loaded can be found by label. The
  // fixture modules are then registered by path, and the capture is created last, so messages from
  // the set-up do not count against a test that expects an empty log.
  void SetUp() override {
    reset_mib_modules();
    set_mib_file_name(nullptr);
    set_warnings(0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, 0);
    register_mib_printers();
    prepare_mib_tables();
    for (const char* name : kFixtures) note_module(name, (kParseDir + name).c_str());
    log_ = std::make_unique<test_support::sole_log_capture>();
  }
  // Puts the two options back to 0 because they belong to the process and would otherwise carry
  // over from tests that raise the warning level or keep descriptions.
  void TearDown() override {
    log_.reset();
    set_warnings(0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, 0);
    reset_mib_modules();
  }

  // The level decides whether some doubtful input is reported: at 0 an upper bound that is too
  // large is cut silently, at 1 the same cut logs a warning (see RangeBoundsSaturate).
  static void set_warnings(int level) {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, level);
  }

  // Parses module text as the file "test.mib"; gives parse_mib_file's result.
  static int parse_text(const std::string& text) {
    // The stream reads straight from the string's buffer, so the text must stay alive until
    // fclose(). The cast is needed because fmemopen() takes a non-const pointer; mode "r" means
    // nothing is written through it. A failed open gives -2, which differs from the 0 and -1 the
    // tests expect of the parser.
    std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) return -2;
    set_mib_file_name("test.mib");
    // The line counter is global and a test may parse several texts, so it goes back to 1 here;
    // otherwise messages for the second text would continue the first one's numbering.
    set_mib_line(1);
    const int result = parse_mib_file(stream);
    std::fclose(stream);
    return result;
  }

  // Entries carry their own newline, so they are joined without a separator. Comparing the result
  // with "" checks that nothing was logged, and shows the unexpected messages when that fails.
  std::string log_text() const {
    std::string text;
    for (const std::string& line : log_->lines) text += line;
    return text;
  }
  // Counts entries equal to the whole line, including the location and the final newline; a
  // partial match adds 0. The comparison gives a bool, which is added as 0 or 1.
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& entry : log_->lines) n += entry == line;
    return n;
  }
  bool logged(const std::string& line) const { return count(line) > 0; }

  // Starts afresh with the fixture modules listed (between table rows).
  void restart() {
    // Options are left as they are, unlike in SetUp(), so a warning level set before a table of
    // cases holds for its rows. The log is emptied last, which drops the previous row's messages
    // together with whatever the reset itself may log.
    reset_mib_modules();
    prepare_mib_tables();
    for (const char* name : kFixtures) note_module(name, (kParseDir + name).c_str());
    log_->lines.clear();
  }

  // The -1 stands in place of a module id and leaves the search open to nodes of whichever module
  // was loaded. The result is null when the label is not in the tree, which the error tests use to
  // show that a definition was dropped.
  static const mib_tree_node* node(const char* label) { return lookup_tree_label(label, -1); }
  // Returns a marker in angle brackets for a missing node or a node without a parent, so a failed
  // lookup shows up as a readable mismatch and not as a null dereference.
  static std::string parent_of(const char* label) {
    const mib_tree_node* n = node(label);
    if (n == nullptr) return "<missing>";
    return n->parent != nullptr ? std::string(n->parent->label) : "<root>";
  }

  // Held by pointer so that capturing starts and stops at chosen points in SetUp() and TearDown(),
  // not with the lifetime of the fixture object.
  std::unique_ptr<test_support::sole_log_capture> log_;
};

// A module that starts under the test modules' registration point.
std::string module(const std::string& body, const char* name = "T-MIB") {
  return std::string(name) + " DEFINITIONS ::= BEGIN\nIMPORTS parseTest FROM PARSE-BASE-MIB;\n" +
         body + "\nEND\n";
}

// An OBJECT-TYPE with the given clauses between SYNTAX and "::=".
std::string object(const std::string& name, const std::string& clauses, int number = 1) {
  return name + " OBJECT-TYPE\n" + clauses + "\n ::= { parseTest " + std::to_string(number) +
         " }\n";
}

// ---- Stored fields ---------------------------------------------------------------

struct object_case {
  const char* label;
  int node_type;
  int access;
  int status;
  // From here on the fields are the flattened texts made by the helpers above, with "" for an
  // absent value, so a whole list is compared as one string.
  const char* hint;
  const char* units;
  const char* ranges;
  const char* enums;
  const char* default_value;
  const char* convention;  // textual convention name or ""
};

// Loads one fixture by name, which also brings in the conventions it uses from PARSE-TC-MIB, then
// compares each listed object field by field.
TEST_F(ParseTest, ObjectTypesStoreTheirFields) {
  ASSERT_NE(load_mib_module("PARSE-TYPES-MIB"), nullptr);
  // Checked before the nodes, so a construct that was reported and partly skipped shows its
  // message first and not just as wrong fields later.
  EXPECT_EQ(log_text(), "");
  constexpr int RW = MIB_ACCESS_READWRITE, RO = MIB_ACCESS_READONLY, NA = MIB_ACCESS_NOACCESS;
  constexpr int CUR = MIB_STATUS_CURRENT;
  // Rows with a convention show what an object takes over from it. pText has the hint "255a" and
  // the range 0..255 of ParseText, while pShortText keeps that hint and the convention's name but
  // holds its own range 0..32. Default values are stored as text: a quoted string keeps its quotes
  // with a backslash before them, and a bit list keeps its braces.
  const object_case cases[] = {
      {"pInteger", TYPE_INTEGER, RW, CUR, "", "", "", "up(1),down(2),deprecated(-3)", "up", ""},
      {"pText", TYPE_OCTETSTR, RO, CUR, "255a", "", "0..255", "", "", "ParseText"},
      {"pShortText", TYPE_OCTETSTR, RW, MIB_STATUS_DEPRECATED, "255a", "characters", "0..32", "",
       "\\\"abc\\\"", "ParseText"},
      {"pState", TYPE_INTEGER, RW, CUR, "", "", "", "on(1),off(2)", "", "ParseState"},
      {"pName", TYPE_OCTETSTR, RO, MIB_STATUS_OBSOLETE, "", "", "", "", "", "ParseName"},
      {"pLegacy", TYPE_OCTETSTR, MIB_ACCESS_NOTIFY, CUR, "", "", "0..16", "", "", "ParseLegacy"},
      {"pHidden", TYPE_OTHER, RO, CUR, "", "", "", "", "", ""},
      {"pCounter", TYPE_COUNTER, RO, CUR, "", "", "", "", "", ""},
      {"pGauge", TYPE_GAUGE, RO, CUR, "", "", "0..100", "", "", ""},
      {"pTicks", TYPE_TIMETICKS, RO, CUR, "", "", "", "", "", ""},
      {"pAddress", TYPE_IPADDR, RO, CUR, "", "", "", "", "", ""},
      {"pOid", TYPE_OBJID, RO, CUR, "", "", "", "", "{ 0 0 }", ""},
      {"pBits", TYPE_BITSTRING, RW, CUR, "", "", "", "first(0),second(1)", "{ first , second }",
       ""},
      {"pCounter64", TYPE_COUNTER64, RO, CUR, "", "", "", "", "", ""},
      {"pOpaque", TYPE_OPAQUE, RO, CUR, "", "", "0..8", "", "", ""},
      {"pUnsigned", TYPE_UNSIGNED32, RW, CUR, "", "", "1..10|20..20|30..40", "", "255", ""},
      {"pInteger32", TYPE_INTEGER32, RW, CUR, "", "", "-5..5", "", "-1", ""},
      {"pOctets", TYPE_OCTETSTR, RW, CUR, "", "", "4..4", "", "0", ""},
      {"pObjectId", TYPE_OBJID, RO, CUR, "", "", "", "", "", "ParseOid"},
      {"pTable", TYPE_OTHER, NA, CUR, "", "", "", "", "", ""},
      {"pIndex", TYPE_INTEGER32, NA, CUR, "", "", "1..100", "", "", ""},
      {"pKey", TYPE_OCTETSTR, MIB_ACCESS_CREATE, CUR, "", "", "1..16", "", "", ""},
  };
  for (const object_case& c : cases) {
    SCOPED_TRACE(c.label);
    const mib_tree_node* n = node(c.label);
    // A fatal assertion, because the lines below dereference the node; the trace label above tells
    // which row was missing.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->node_type, c.node_type);
    EXPECT_EQ(n->access, c.access);
    EXPECT_EQ(n->status, c.status);
    EXPECT_EQ(text_or_empty(n->display_hint), c.hint);
    EXPECT_EQ(text_or_empty(n->units), c.units);
    EXPECT_EQ(ranges_text(n->ranges), c.ranges);
    EXPECT_EQ(enums_text(n->enumerations), c.enums);
    EXPECT_EQ(text_or_empty(n->default_value), c.default_value);
    // An object without a convention holds an index for which the name lookup gives null, and that
    // becomes "" here.
    EXPECT_EQ(text_or_empty(textual_convention_name(n->convention_index)), c.convention);
    EXPECT_EQ(n->description, nullptr);  // descriptions are not kept by default
  }
  EXPECT_STREQ(node("pText")->reference, "Somewhere.");
  EXPECT_EQ(index_text(node("pEntry")->index_list), "pIndex,IMPLIED pKey");
  EXPECT_STREQ(node("pExtEntry")->augments_label, "pEntry");
  // An augmenting entry refers to the index of the row it extends through augments_label, so its
  // own list stays null.
  EXPECT_EQ(node("pExtEntry")->index_list, nullptr);
  EXPECT_EQ(parent_of("pKey"), "pEntry");
  EXPECT_EQ(node("pKey")->sub_identifier, 2u);
}

// Checks that the macro forms other than OBJECT-TYPE leave a node of their own type under the
// right parent. An object list is expected on the notification alone; the groups and the
// compliance statement have none in the tree.
TEST_F(ParseTest, MacroNodesGetTheirTypes) {
  ASSERT_NE(load_mib_module("PARSE-TYPES-MIB"), nullptr);
  const struct {
    const char* label;
    int node_type;
    const char* parent;
    const char* objects;
  } cases[] = {
      {"parseTypes", TYPE_MODID, "parseTest", ""},
      {"pObjects", TYPE_OTHER, "parseTypes", ""},
      {"pEvent", TYPE_NOTIFTYPE, "pNotifications", "pInteger,pText"},
      {"pGroup", TYPE_OBJGROUP, "pConformance", ""},
      {"pEvents", TYPE_NOTIFGROUP, "pConformance", ""},
      {"pCompliance", TYPE_MODCOMP, "pConformance", ""},
      {"pIdentity", TYPE_OBJIDENTITY, "parseTypes", ""},
      {"pCapabilities", TYPE_AGENTCAP, "parseTypes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(node(c.label), nullptr);
    EXPECT_EQ(node(c.label)->node_type, c.node_type);
    EXPECT_EQ(parent_of(c.label), c.parent);
    EXPECT_EQ(objects_text(node(c.label)->object_list), c.objects);
  }
  EXPECT_STREQ(node("pEvents")->reference, "Here.");
}

TEST_F(ParseTest, DescriptionsKeptOnlyWhenAsked) {
  // The option is set before the load, while the text is still to be read;
  // ObjectTypesStoreTheirFields covers the other setting, where the description pointer stays
  // null. TearDown() switches it off again.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS, 1);
  ASSERT_NE(load_mib_module("PARSE-TYPES-MIB"), nullptr);
  EXPECT_STREQ(node("pInteger")->description, "An enumeration.");
  EXPECT_STREQ(node("parseTypes")->description, "Objects of every syntax.");
  EXPECT_STREQ(node("pGroup")->description, "Objects.");
  EXPECT_STREQ(node("pEvent")->description, "Something happened.");
  EXPECT_STREQ(node("pCompliance")->description, "Compliance.");
  EXPECT_STREQ(node("pCapabilities")->description, "Capabilities.");
  const mib_textual_convention* text =
      textual_convention_at(textual_convention_index("ParseText", -1));
  // Conventions live in a table of their own and not in the tree, so keeping their description is
  // checked separately from that of the nodes.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->description, "Printable text.");
}

// The text between the outer braces is rebuilt from tokens with one space between them, so "{ { a,
// b } }" becomes "{ a , b }", with a space before the comma. Empty braces give no text, and the
// binary string '0101'B is stored as the number 5.
TEST_F(ParseTest, DefaultValueTexts) {
  const struct {
    std::string defval;
    std::string expected;
  } cases[] = {
      {"{ { a, b } }", "{ a , b }"},
      {"{ \"abc\" }", "\\\"abc\\\""},
      {"{ }", ""},
      {"{ '0101'B }", "5"},
      {"{ " + std::string(600, 'x') + " }", std::string(127, 'x')},
  };
  // The counter serves as both label suffix and sub-identifier, so the five rows become d1 to d5
  // at positions 1 to 5 and dMany takes 6. One parse then covers them all without clashes.
  int number = 1;
  std::string body;
  for (const auto& c : cases) {
    body += object(numbered("d", number),
                   "SYNTAX INTEGER MAX-ACCESS read-only STATUS current DEFVAL " + c.defval, number);
    ++number;
  }
  // Many tokens: the text is cut at 511 characters.
  std::string many = "{";
  // 200 words of four letters plus a space make about 1000 characters, well past the limit of 511.
  // The words are short, so this tests the limit of the joined text and not the limit of a single
  // token, which the row of 600 letters covers with its cut at 127.
  for (int i = 0; i < 200; ++i) many += " abcd";
  body += object(
      "dMany", "SYNTAX INTEGER MAX-ACCESS read-only STATUS current DEFVAL " + many + " }", number);
  ASSERT_EQ(parse_text(module(body)), 0);
  // Starts again at 1 so that the labels built in this loop match those given to the rows above.
  number = 1;
  for (const auto& c : cases) {
    const std::string label = numbered("d", number++);
    SCOPED_TRACE(label);
    ASSERT_NE(node(label.c_str()), nullptr);
    EXPECT_EQ(text_or_empty(node(label.c_str())->default_value), c.expected);
  }
  ASSERT_NE(node("dMany"), nullptr);
  const std::string cut = node("dMany")->default_value;
  EXPECT_EQ(cut.size(), 511u);
  EXPECT_EQ(cut.substr(0, 10), "abcd abcd ");
}

// ---- Object identifier values -------------------------------------------------------

TEST_F(ParseTest, ObjectIdentifierValues) {
  // A number with a name in brackets defines a node on the way: "{ iso org(3) dod(6) 1 }" makes
  // org under iso and dod under org, and the last number places internet under dod. A bare number
  // in the middle, such as the 3 in "{ foo 3 5 }", gets a made-up node so that deep has a parent.
  ASSERT_EQ(parse_text("V-MIB DEFINITIONS ::= BEGIN\n"
                       "internet OBJECT IDENTIFIER ::= { iso org(3) dod(6) 1 }\n"
                       "foo OBJECT IDENTIFIER ::= { internet 9 }\n"
                       "deep OBJECT IDENTIFIER ::= { foo 3 5 }\n"
                       "alias OBJECT IDENTIFIER ::= { foo }\n"
                       "numbered OBJECT IDENTIFIER ::= { 1 3 7 }\n"
                       "END\n"),
            0);
  EXPECT_EQ(log_text(), "");
  const struct {
    // Each row gives one link of the tree, so the rows together check the whole path, including
    // the nodes that no definition names directly, such as org and anonymous#0.
    const char* label;
    const char* parent;
    unsigned sub_identifier;
  } cases[] = {
      {"org", "iso", 3},        {"dod", "org", 6},         {"internet", "dod", 1},
      {"foo", "internet", 9},   {"anonymous#0", "foo", 3}, {"deep", "anonymous#0", 5},
      {"alias", "internet", 9},  // the parent's own position under a second name
      {"numbered", "org", 7},    // the placeholder for iso.3 merged into org
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(node(c.label), nullptr);
    EXPECT_EQ(parent_of(c.label), c.parent);
    EXPECT_EQ(node(c.label)->sub_identifier, c.sub_identifier);
  }
}

// Messages run from the inside out: first the exact fault with the token it met, then "Bad object
// identifier" from the value, then the construct. "{ 1 }" has no middle message because the value
// itself can be read and is refused afterwards as a root, which is why that message shows the name
// x and not a token.
TEST_F(ParseTest, ObjectIdentifierValueErrors) {
  std::string too_long = "{ iso";
  // With iso this makes 32 parts. The closing brace is left out, and the expected message names a
  // "1", so reading has to stop inside the list and not run on to the end of the text.
  for (int i = 0; i < 31; ++i) too_long += " 1";
  const struct {
    std::string value;
    std::vector<std::string> messages;
  } cases[] = {
      {"{ 1 }",
       {"Attempt to define a root oid (x): At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
      {too_long,
       {"Too long OID (1): At line 2 in test.mib\n",
        "Bad object identifier: At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
      {"{ iso ( x ) }",
       {"Expected a number (x): At line 2 in test.mib\n",
        "Bad object identifier: At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
      {"{ iso org(3 }",
       {"Expected a closing parenthesis (}): At line 2 in test.mib\n",
        "Bad object identifier: At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
      {"{ iso , 3 }",
       {"Expected label or number (,): At line 2 in test.mib\n",
        "Bad object identifier: At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
      {"iso 3",
       {"Expected \"{\" (iso): At line 2 in test.mib\n",
        "Bad object identifier: At line 2 in test.mib\n",
        "Bad parse of OBJECT IDENTIFIER: At line 2 in test.mib\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Just the log is emptied between rows; the failed modules are parsed one after the other
    // without a reset in between.
    log_->lines.clear();
    EXPECT_EQ(
        parse_text("E-MIB DEFINITIONS ::= BEGIN\nx OBJECT IDENTIFIER ::= " + c.value + "\nEND\n"),
        -1);
    // Compares the complete list, so an additional message or a different order fails as well as a
    // wrong text.
    EXPECT_EQ(log_->lines, c.messages);
  }
  log_->lines.clear();
  // Two bare labels after the parent give no numbers to place the nodes by, yet this is a warning
  // and not an error: the parse still returns 0.
  ASSERT_EQ(parse_text("S-MIB DEFINITIONS ::= BEGIN\nsilly OBJECT IDENTIFIER ::= { iso a b }\n"
                       "END\n"),
            0);
  EXPECT_TRUE(logged("Warning: This entry is pretty silly (a): At line 2 in test.mib\n"));
}

// ---- TRAP-TYPE ------------------------------------------------------------------------

TEST_F(ParseTest, TrapTypeSitsUnderItsEnterprise) {
  // A trap number hangs below a node with sub-identifier 0 that the parser adds under the
  // enterprise and names after it with "#". So coldStart, trap 1 of snmp, ends up at snmp.0.1. The
  // enterprise may be written bare or in braces, and the second trap uses the braced form.
  ASSERT_EQ(parse_text("RFC-TRAPS DEFINITIONS ::= BEGIN\n"
                       "IMPORTS snmp, parseTest FROM PARSE-BASE-MIB;\n"
                       "coldStart TRAP-TYPE\n"
                       "    ENTERPRISE snmp\n"
                       "    VARIABLES { sysUpTime, ifIndex }\n"
                       "    DESCRIPTION \"A cold start.\"\n"
                       "    ::= 1\n"
                       "otherTrap TRAP-TYPE ENTERPRISE { parseTest } ::= 7\n"
                       "END\n"),
            0);
  EXPECT_EQ(log_text(), "");
  ASSERT_NE(node("snmp#"), nullptr);
  EXPECT_EQ(parent_of("snmp#"), "snmp");
  EXPECT_EQ(node("snmp#")->sub_identifier, 0u);
  EXPECT_EQ(node("snmp#")->node_type, TYPE_TRAPTYPE);
  ASSERT_NE(node("coldStart"), nullptr);
  EXPECT_EQ(parent_of("coldStart"), "snmp#");
  EXPECT_EQ(node("coldStart")->sub_identifier, 1u);
  EXPECT_EQ(objects_text(node("coldStart")->object_list), "sysUpTime,ifIndex");
  EXPECT_EQ(parent_of("otherTrap"), "parseTest#");
  EXPECT_EQ(node("otherTrap")->sub_identifier, 7u);
}

// ---- MODULE-IDENTITY time stamps ---------------------------------------------------------

TEST_F(ParseTest, TimeStampsAreChecked) {
  // A stamp has a two-digit or a four-digit year, which gives 11 or 13 characters with the closing
  // Z; a small z is accepted too. The missing Z is reported ahead of the length: "199901010000"
  // has 12 characters but draws the message about Z, while "19990101000Z", also 12, draws the one
  // about length.
  const struct {
    const char* stamp;
    const char* message;  // null: accepted
  } cases[] = {
      {"9901010000Z", nullptr},
      {"202412312359z", nullptr},
      {"199901010000", "Timestamp should end with Z"},
      {"19990101000Z", "Bad timestamp format (11 or 13 characters)"},
      {"99xx010000Z", "Bad timestamp format"},
      {"9913010000Z", "Bad month in timestamp"},
      {"9901320000Z", "Bad day in timestamp"},
      {"9901012400Z", "Bad hour in timestamp"},
      {"9901010060Z", "Bad minute in timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    // Every row defines mId in a module called T-MIB, so the previous one has to be forgotten
    // first.
    restart();
    ASSERT_EQ(parse_text(module(std::string("mId MODULE-IDENTITY\n"
                                            "LAST-UPDATED \"") +
                                c.stamp +
                                "\"\n"
                                "ORGANIZATION \"o\" CONTACT-INFO \"c\" DESCRIPTION \"d\"\n"
                                "REVISION \"9901010000Z\" DESCRIPTION \"r\"\n"
                                "::= { parseTest 1 }\n")),
              0);
    if (c.message == nullptr) {
      EXPECT_EQ(log_text(), "");
    } else {
      EXPECT_EQ(log_->lines, std::vector<std::string>{std::string(c.message) + " (" + c.stamp +
                                                      "): At line 4 in test.mib\n"});
    }
    ASSERT_NE(node("mId"), nullptr);
    // A bad stamp is reported but does not spoil the definition, so the node must have its type in
    // the failing rows too.
    EXPECT_EQ(node("mId")->node_type, TYPE_MODID);
  }
}

// ---- Recoverable errors of the macro forms -------------------------------------------------

// Each is reported, the rest of the construct skipped to "::=", and the name
// is still defined.
TEST_F(ParseTest, MacroErrorsAreRecoverable) {
  const struct {
    std::string text;
    // The expected text without its location. The token in brackets is the one the parser stopped
    // at, so an opening bracket in the wrong place reads as "(()".
    std::string message;
  } cases[] = {
      {"g OBJECT-GROUP OBJECTS { after b } STATUS current DESCRIPTION \"d\"",
       "Expected \"}\" after list (b)"},
      {"g OBJECT-GROUP OBJECTS ( a ) STATUS current DESCRIPTION \"d\"", "Expected \"{\" (()"},
      {"g OBJECT-GROUP OBJECTS { 1 } STATUS current DESCRIPTION \"d\"", "Bad identifier (1)"},
      {"g OBJECT-GROUP DESCRIPTION \"d\"", "Expected STATUS (DESCRIPTION)"},
      {"g OBJECT-IDENTITY STATUS mandatory DESCRIPTION \"d\"", "Bad STATUS value (mandatory)"},
      {"g NOTIFICATION-GROUP STATUS current REFERENCE \"r\"", "Expected DESCRIPTION (REFERENCE)"},
      {"g OBJECT-IDENTITY STATUS current DESCRIPTION \"d\" extra", "Expected \"::=\" (extra)"},
      {"g MODULE-IDENTITY ORGANIZATION \"o\"", "Expected LAST-UPDATED (ORGANIZATION)"},
      {"g MODULE-IDENTITY LAST-UPDATED x", "Need STRING for LAST-UPDATED (x)"},
      {"g MODULE-IDENTITY LAST-UPDATED \"9901010000Z\" DESCRIPTION \"d\"",
       "Expected ORGANIZATION (DESCRIPTION)"},
      {"g MODULE-IDENTITY LAST-UPDATED \"9901010000Z\" ORGANIZATION \"o\" CONTACT-INFO \"c\" "
       "DESCRIPTION \"d\" REVISION x",
       "Bad REVISION (x)"},
      {"g MODULE-COMPLIANCE STATUS optional", "Bad STATUS (optional)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" GROUP x", "Expected MODULE (GROUP)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" MODULE NO-SUCH-MIB",
       "Unknown module (NO-SUCH-MIB)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" MODULE PARSE-BASE-MIB "
       "MANDATORY-GROUPS { nothing }",
       "Unknown group (nothing)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" MODULE OBJECT g MIN-ACCESS "
       "not-implemented DESCRIPTION \"d\"",
       "Bad MIN-ACCESS spec (not-implemented)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" MODULE PARSE-BASE-MIB OBJECT "
       "parseTest SYNTAX OCTET STRING (4) DESCRIPTION \"d\"",
       "Bad SIZE syntax (OCTETSTRING)"},
      {"g MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\" MODULE PARSE-BASE-MIB OBJECT "
       "parseTest SYNTAX SEQUENCE DESCRIPTION \"d\"",
       "Bad syntax (SEQUENCE)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS deprecated",
       "STATUS should be current or obsolete (deprecated)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE x", "Expected STRING after PRODUCT-RELEASE (x)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "NO-SUCH-MIB INCLUDES { a }",
       "Module not found (NO-SUCH-MIB)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { nothing }",
       "Group not found in module (nothing)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { parseTest } VARIATION nothing DESCRIPTION \"d\"",
       "Object not found in module (nothing)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { parseTest } VARIATION parseTest ACCESS current",
       "Bad ACCESS (current)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { parseTest } VARIATION parseTest ACCESS not-accessible",
       "Bad ACCESS (not-accessible)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { parseTest } VARIATION parseTest DEFVAL 3",
       "Expected \"{\" after DEFVAL (3)"},
      {"g AGENT-CAPABILITIES PRODUCT-RELEASE \"1\" STATUS current DESCRIPTION \"d\" SUPPORTS "
       "PARSE-BASE-MIB INCLUDES { parseTest } VARIATION parseTest CREATION-REQUIRES { 1 }",
       "Bad object name in list (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The rows reuse the names T-MIB, g and after, so without a fresh start a node left by an
    // earlier row could make the checks below pass.
    restart();
    ASSERT_EQ(parse_text(module(c.text + "\n  ::= { parseTest 1 }\nafter OBJECT IDENTIFIER ::= "
                                         "{ parseTest 2 }")),
              0);
    // Exactly one message is expected, which also checks that skipping the rest of the construct
    // does not report the skipped clauses.
    EXPECT_EQ(log_->lines, std::vector<std::string>{c.message + ": At line 3 in test.mib\n"});
    EXPECT_NE(node("g"), nullptr);
    EXPECT_NE(node("after"), nullptr);
  }
}

TEST_F(ParseTest, DeferredNamesCheckedAtEnd) {
  // References to groups, objects and notifications may come before their definition, so they are
  // collected while reading and checked when the module ends. "MODULE" without a name means the
  // module being read, which is why g is found and missingGroup is not.
  ASSERT_EQ(parse_text(module("a OBJECT IDENTIFIER ::= { parseTest 1 }\n"
                              "g OBJECT-GROUP OBJECTS { a, missingObject }\n"
                              "  STATUS current DESCRIPTION \"d\" ::= { parseTest 2 }\n"
                              "n NOTIFICATION-GROUP NOTIFICATIONS { missingEvent }\n"
                              "  STATUS current DESCRIPTION \"d\" ::= { parseTest 3 }\n"
                              "c MODULE-COMPLIANCE STATUS current DESCRIPTION \"d\"\n"
                              "  MODULE MANDATORY-GROUPS { g, missingGroup }\n"
                              "  ::= { parseTest 4 }\n")),
            0);
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "Undefined OBJECT-GROUP (missingGroup): At line 9 in test.mib\n",
                             "Undefined OBJECT (missingObject): At line 4 in test.mib\n",
                             "Undefined NOTIFICATION (missingEvent): At line 6 in test.mib\n",
                         }));
  EXPECT_EQ(mib_line(), 13);  // restored: the end of the file, not a reference's line
  EXPECT_NE(node("c"), nullptr);
}

// ---- Fatal errors ------------------------------------------------------------------------

// Each stops the file: nothing of the module reaches the tree, not even the
// definitions before the error.
TEST_F(ParseTest, FatalErrorsDropTheModule) {
  // The required clauses in valid form, so that rows built on it fail on the optional clause they
  // add and on nothing before it.
  const std::string ok = "SYNTAX INTEGER MAX-ACCESS read-only STATUS current";
  const struct {
    std::string text;
    // Ordered from the exact fault to the enclosing construct. The rows ending in "::= 1" combine
    // both kinds of error: the missing clause is recoverable and skips to "::=", which has already
    // been read at that point, and then the value without braces is fatal. Skipping must therefore
    // stop at the current token and not look for a later "::=".
    std::vector<std::string> messages;
  } cases[] = {
      {object("o", "SYNTAX INTEGER STATUS current"),
       {"Should be ACCESS (STATUS)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "MAX-ACCESS read-only"),
       {"Bad format for OBJECT-TYPE (MAX-ACCESS)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX INTEGER MAX-ACCESS current STATUS current"),
       {"Bad ACCESS type (current)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX INTEGER MAX-ACCESS read-only DESCRIPTION \"d\""),
       {"Should be STATUS (DESCRIPTION)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX INTEGER MAX-ACCESS read-only STATUS read-only"),
       {"Bad STATUS (read-only)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX OCTET STRING (0..4) MAX-ACCESS read-only STATUS current"),
       {"Bad SIZE syntax (0)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX OBJECT NAME MAX-ACCESS read-only STATUS current"),
       {"Expected IDENTIFIER (NAME)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX CHOICE MAX-ACCESS read-only STATUS current"),
       {"Bad syntax (CHOICE)", "Bad parse of OBJECT-TYPE"}},
      {object("o", "SYNTAX INTEGER UNITS u MAX-ACCESS read-only STATUS current"),
       {"Bad UNITS (u)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " DESCRIPTION d"), {"Bad DESCRIPTION (d)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " REFERENCE r"), {"Bad REFERENCE (r)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " INDEX {}"), {"Bad INDEX list (})", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " AUGMENTS a"), {"Bad AUGMENTS list (a)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " AUGMENTS { a } INDEX { b }"),
       {"Cannot have both INDEX and AUGMENTS (INDEX)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " INDEX { b } AUGMENTS { a }"),
       {"Cannot have both INDEX and AUGMENTS (AUGMENTS)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " DEFVAL 1"), {"Bad DEFAULTVALUE (1)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " NUM-ENTRIES 1"),
       {"Bad Object Identifier (1)", "Bad parse of OBJECT-TYPE"}},
      {object("o", ok + " SYNTAX"),
       {"Bad format of optional clauses (SYNTAX)", "Bad parse of OBJECT-TYPE"}},
      {"n NOTIFICATION-TYPE OBJECTS a ::= { parseTest 1 }",
       {"Bad OBJECTS list (a)", "Bad parse of NOTIFICATION-TYPE"}},
      {"n NOTIFICATION-TYPE DESCRIPTION d ::= { parseTest 1 }",
       {"Bad DESCRIPTION (d)", "Bad parse of NOTIFICATION-TYPE"}},
      {"g OBJECT-GROUP STATUS current DESCRIPTION d ::= { parseTest 1 }",
       {"Bad DESCRIPTION (d)", "Bad parse of OBJECT-GROUP"}},
      {"g NOTIFICATION-GROUP STATUS current DESCRIPTION \"d\" REFERENCE r ::= { parseTest 1 }",
       {"Bad REFERENCE (r)", "Bad parse of NOTIFICATION-GROUP"}},
      {"t TRAP-TYPE ENTERPRISE { 1 } ::= 1", {"Bad Trap Format (1)", "Bad parse of TRAP-TYPE"}},
      {"t TRAP-TYPE ENTERPRISE parseTest VARIABLES x ::= 1",
       {"Bad VARIABLES list (x)", "Bad parse of TRAP-TYPE"}},
      {"t TRAP-TYPE ENTERPRISE parseTest ::= x",
       {"Expected a Number (x)", "Bad parse of TRAP-TYPE"}},
      {"t TRAP-TYPE ENTERPRISE 5 ::= 1", {"Bad parse of TRAP-TYPE"}},
      {"m MODULE-IDENTITY LAST-UPDATED \"9901010000Z\" ::= 1",
       {"Expected ORGANIZATION (::=)", "Expected \"{\" (1)", "Bad object identifier",
        "Bad parse of MODULE-IDENTITY"}},
      {"c MODULE-COMPLIANCE STATUS current ::= 1",
       {"Expected DESCRIPTION (::=)", "Expected \"{\" (1)", "Bad object identifier",
        "Bad parse of MODULE-COMPLIANCE"}},
      {"a AGENT-CAPABILITIES ::= 1",
       {"Expected PRODUCT-RELEASE (::=)", "Expected \"{\" (1)", "Bad object identifier",
        "Bad parse of AGENT-CAPABILITIES"}},
      {"i OBJECT-IDENTITY STATUS current DESCRIPTION \"d\" ::= 1",
       {"Expected \"{\" (1)", "Bad object identifier", "Bad parse of OBJECT-IDENTITY"}},
      {"x OBJECT NAME ::= { parseTest 1 }", {"Expected IDENTIFIER (NAME)"}},
      {"x OBJECT IDENTIFIER { parseTest 1 }", {"Expected \"::=\" ({)"}},
      {"x FROM y", {"Bad operator (FROM)"}},
      {"x DEFINITIONS ::= BEGIN", {"Error, nested MIBS (DEFINITIONS)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    restart();
    // The text holds valid definitions on both sides of the fault and a complete second module
    // after it, so the checks below tell apart dropping the construct, dropping the module and
    // stopping the file.
    ASSERT_EQ(
        parse_text(module("before OBJECT IDENTIFIER ::= { parseTest 9 }\n" + c.text +
                          "\nafter OBJECT IDENTIFIER ::= { parseTest 8 }\n") +
                   "NEXT-MIB DEFINITIONS ::= BEGIN next OBJECT IDENTIFIER ::= { iso 9 } END\n"),
        -1);
    // One-line constructs are on line 4, the clauses of object() on line 5.
    const std::string line = c.text.find('\n') != std::string::npos ? "5" : "4";
    // Adds the location to each message; all messages of a row share one line, because the parser
    // gives up on the line where the fault stands.
    std::vector<std::string> expected;
    for (const std::string& message : c.messages)
      expected.push_back(message + ": At line " + line + " in test.mib\n");
    EXPECT_EQ(log_->lines, expected);
    // Definitions read before the fault are held back until their module is complete, so even this
    // correct one must be missing.
    EXPECT_EQ(node("before"), nullptr);
    EXPECT_EQ(node("after"), nullptr);
    EXPECT_EQ(node("next"), nullptr);
    // The imported module was linked before the error.
    EXPECT_NE(node("parseTest"), nullptr);
  }
}

TEST_F(ParseTest, ModulesOfOneFile) {
  // Both modules stand in one text and are linked one after the other, so the file's result is 0
  // when each of them parses.
  ASSERT_EQ(parse_text("ONE-MIB DEFINITIONS ::= BEGIN one OBJECT IDENTIFIER ::= { iso 5 } END\n"
                       "TWO-MIB DEFINITIONS ::= BEGIN two OBJECT IDENTIFIER ::= { iso 8 } END\n"),
            0);
  ASSERT_NE(node("one"), nullptr);
  ASSERT_NE(node("two"), nullptr);
  EXPECT_NE(module_id_of("ONE-MIB"), module_id_of("TWO-MIB"));
  // A node carries the id of the module that defined it, which has to change when the second
  // module of the same file begins.
  EXPECT_EQ(node("one")->module_id, module_id_of("ONE-MIB"));
  EXPECT_EQ(node("two")->module_id, module_id_of("TWO-MIB"));

  // A module after a fatal error is not read; the one before it stays.
  log_->lines.clear();
  ASSERT_EQ(parse_text("A-MIB DEFINITIONS ::= BEGIN a OBJECT IDENTIFIER ::= { iso 6 } END\n"
                       "END\n"
                       "B-MIB DEFINITIONS ::= BEGIN b OBJECT IDENTIFIER ::= { iso 7 } END\n"),
            -1);
  EXPECT_EQ(log_->lines, std::vector<std::string>{
                             "Error, END before start of MIB (END): At line 2 in test.mib\n"});
  EXPECT_NE(node("a"), nullptr);
  EXPECT_EQ(node("b"), nullptr);
}

// ---- Textual conventions and type assignments ---------------------------------------------

TEST_F(ParseTest, TextualConventionsAreVisibleThroughImports) {
  // Loads the importing module alone; that PARSE-TC-MIB has an id on the next line and its
  // conventions can be found shows that the import loaded it.
  ASSERT_NE(load_mib_module("PARSE-TYPES-MIB"), nullptr);
  const int tc_module = module_id_of("PARSE-TC-MIB");
  const struct {
    const char* name;
    // A convention records the lexer's token for its base type (MIB_TOK_...), whereas a tree node
    // holds a TYPE_... value; the two sets of constants are not to be mixed.
    int base_kind;
    const char* hint;
    const char* ranges;
    const char* enums;
  } cases[] = {
      {"ParseText", MIB_TOK_OCTETSTR, "255a", "0..255", ""},
      {"ParseState", MIB_TOK_INTEGER, "", "", "on(1),off(2)"},
      {"ParseName", MIB_TOK_OCTETSTR, "", "", ""},
      {"ParseHidden", MIB_TOK_OCTETSTR, "1x:", "", ""},
      {"ParseLegacy", MIB_TOK_OCTETSTR, "", "0..16", ""},
      {"ParseOid", MIB_TOK_OBJID, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Searches within the defining module, while the -1 used elsewhere leaves the module open. The
    // index found is then turned back into an entry and a name to check that both lookups agree.
    const int index = textual_convention_index(c.name, tc_module);
    const mib_textual_convention* entry = textual_convention_at(index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->base_kind, c.base_kind);
    EXPECT_EQ(entry->module_id, tc_module);
    EXPECT_EQ(text_or_empty(entry->display_hint), c.hint);
    EXPECT_EQ(ranges_text(entry->ranges), c.ranges);
    EXPECT_EQ(enums_text(entry->enumerations), c.enums);
    EXPECT_STREQ(textual_convention_name(index), c.name);
  }
  // Type assignments that are not conventions are not recorded.
  EXPECT_EQ(textual_convention_index("ParseEntry", -1), -1);
  EXPECT_EQ(textual_convention_index("ParseCounter", -1), -1);
  // An id that belongs to no module loaded here: a convention that exists under another id must
  // not be returned.
  EXPECT_EQ(textual_convention_index("ParseText", tc_module + 100), -1);
  // Indexes run from 0 to MAX_TEXTUAL_CONVENTIONS - 1, so -1 and the maximum are the nearest
  // values outside on either side, and both give null.
  EXPECT_EQ(textual_convention_name(-1), nullptr);
  EXPECT_EQ(textual_convention_name(MAX_TEXTUAL_CONVENTIONS), nullptr);

  // Lookup replaces what the outputs held.
  mib_range_item* ranges = nullptr;
  // A copy is passed because the lookup replaces the list it is given; handing over pInteger's own
  // list would damage the node in the tree.
  mib_enum_item* enums = copy_enum_list(node("pInteger")->enumerations);
  // Allocated with strdup() because the lookup may free the old hint, and what is left in the
  // pointer is freed with std::free() at the end.
  char* hint = strdup("old");
  int index = 0;
  EXPECT_EQ(lookup_textual_convention("ParseText", -1, &index, &enums, &ranges, &hint),
            MIB_TOK_OCTETSTR);
  EXPECT_STREQ(textual_convention_name(index), "ParseText");
  // ParseText has no enumeration, so the old list must be gone and not left beside the new range
  // and hint.
  EXPECT_EQ(enums, nullptr);
  EXPECT_EQ(ranges_text(ranges), "0..255");
  EXPECT_STREQ(hint, "255a");
  // An unknown name gives the token of a plain label and sets the index to -1, so the index 0 or
  // more from the lookup before cannot be taken for a match.
  EXPECT_EQ(lookup_textual_convention("NoSuch", -1, &index, &enums, &ranges, &hint), MIB_TOK_LABEL);
  EXPECT_EQ(index, -1);
  release_range_list(&ranges);
  EXPECT_EQ(ranges, nullptr);
  std::free(hint);
}

TEST_F(ParseTest, TypeAssignmentMessages) {
  // Set once before the loop: restart() empties the tables and the log but leaves the warning
  // level alone.
  set_warnings(2);
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"Bad ::= TEXTUAL-CONVENTION STATUS current DESCRIPTION \"d\" SYNTAX NoSuchType",
       "Textual convention doesn't map to real type (NoSuchType)"},
      {"Tc ::= TEXTUAL-CONVENTION DISPLAY-HINT x STATUS current SYNTAX INTEGER",
       "DISPLAY-HINT must be string (x)"},
      {"Tc ::= TEXTUAL-CONVENTION DESCRIPTION x SYNTAX INTEGER", "DESCRIPTION must be string (x)"},
      {"Bad ::= TEXTUAL-CONVENTION SYNTAX OBJECT", "Expected IDENTIFIER (after)"},
      {"Bad ::= OBJECT", "Expected IDENTIFIER (after)"},
      {"Bad ::= [APPLICATION 1] IMPLICIT INTEGER (x..5)", "Expected NUMBER (x)"},
      {"Bad ::= [APPLICATION 1] IMPLICIT INTEGER (1..5 ]", "Expected \")\" (])"},
      {"Bad ::= [APPLICATION 1] IMPLICIT OCTET STRING (4 (4))", "Expected SIZE (4)"},
      {"Bad ::= [APPLICATION 1] IMPLICIT OCTET STRING (SIZE 4 4))",
       "Expected \"(\" after SIZE (4)"},
      {"Bad ::= [APPLICATION 1] IMPLICIT OCTET STRING (SIZE (4) ]",
       "Expected \")\" to terminate SIZE (])"},
      {"Tc ::= INTEGER { one(1), two }", "Expected \"(\" (})"},
      {"Tc ::= INTEGER { one(x", "Expected integer (x)"},
      {"Tc ::= INTEGER { one(1 }", "Expected \")\" (})"},
      {"Tc ::= Integer32 (1..5 }", "Expected \")\" (})"},
      {"Tc ::= OCTET STRING (SIZE (1..5 ] )", "Expected \")\" after SIZE (])"},
      {"Tc ::= OCTET STRING (SIZE 1..5))", "Expected \"(\" after SIZE (1)"},
      {"o OBJECT-TYPE SYNTAX NoSuchType MAX-ACCESS read-only STATUS current ::= { parseTest 3 }",
       "Warning: No known translation for type (NoSuchType)"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    restart();
    // The next definition follows on the same line, so a parser that reads one token too far meets
    // "after". That is the token reported for the unfinished "OBJECT", and the check below demands
    // that it still starts its own definition and is not swallowed.
    ASSERT_EQ(parse_text(module(c.text + " after OBJECT IDENTIFIER ::= { parseTest 2 }")), 0);
    EXPECT_EQ(log_->lines, std::vector<std::string>{c.message + ": At line 3 in test.mib\n"});
    EXPECT_NE(node("after"), nullptr);
    // Conventions with a recoverable error are still recorded ("Tc"); the
    // others are not ("Bad").
    EXPECT_EQ(textual_convention_index("Bad", -1), -1);
  }
  // The unknown type stays a label.
  ASSERT_NE(node("o"), nullptr);
  // The node comes from the last row and is still there because restart() runs at the start of a
  // row, not after it.
  EXPECT_EQ(node("o")->node_type, TYPE_OTHER);
}

TEST_F(ParseTest, RangeBoundsSaturate) {
  set_warnings(1);
  // 4294967295 does not fit a signed 32-bit bound and would become -1 if simply cut to 32 bits.
  // The stored bound has to be 2147483647, the largest value that fits, and the warning shows both
  // the number as written and the number kept.
  ASSERT_EQ(parse_text(module(object("big",
                                     "SYNTAX Integer32 (0..4294967295) "
                                     "MAX-ACCESS read-only STATUS current"))),
            0);
  ASSERT_NE(node("big"), nullptr);
  EXPECT_EQ(ranges_text(node("big")->ranges), "0..2147483647");
  EXPECT_EQ(log_->lines, std::vector<std::string>{"Warning: Upper bound not handled correctly "
                                                  "(4294967295 != 2147483647): At line 4 in "
                                                  "test.mib\n"});
  // Without warnings the bound is stored the same, silently.
  set_warnings(0);
  log_->lines.clear();
  // Parsed without a reset, hence the new module and object names. Cut to 32 bits, 4294967296
  // would become 0, so this bound tells saturation from wrapping, and -9999999999 tests the lower
  // end in the same way.
  ASSERT_EQ(parse_text(module(object("big2",
                                     "SYNTAX Integer32 (-9999999999..4294967296) "
                                     "MAX-ACCESS read-only STATUS current"),
                              "T2-MIB")),
            0);
  EXPECT_EQ(ranges_text(node("big2")->ranges), "-2147483648..2147483647");
  EXPECT_EQ(log_text(), "");
}

// The table holds 4096 conventions; the next is reported and dropped, and
// parsing goes on after it.
TEST_F(ParseTest, TextualConventionTableLimit) {
  std::string body;
  for (int i = 0; i < MAX_TEXTUAL_CONVENTIONS + 1; ++i)
    body += "Tc" + std::to_string(i) + " ::= INTEGER (0..7)\n";
  body += "after OBJECT IDENTIFIER ::= { parseTest 2 }\n";
  ASSERT_EQ(parse_text(module(body)), 0);
  EXPECT_EQ(log_->lines, std::vector<std::string>{"Too many textual conventions (Tc4096): At line "
                                                  "4099 in test.mib\n"});
  // The table was empty before this module, so a convention's index equals its number and Tc4095
  // sits in the last slot.
  EXPECT_EQ(textual_convention_index("Tc4095", -1), MAX_TEXTUAL_CONVENTIONS - 1);
  EXPECT_EQ(textual_convention_index("Tc4096", -1), -1);
  EXPECT_NE(node("after"), nullptr);
  // After clearing, even the first entry must not be found, though the module that defined it is
  // still loaded.
  clear_textual_conventions();
  EXPECT_EQ(textual_convention_index("Tc0", -1), -1);
}

// ---- MACRO, reserved words, traces --------------------------------------------------------

TEST_F(ParseTest, MacrosAreSkipped) {
  set_warnings(1);
  ASSERT_EQ(parse_text("M-MIB DEFINITIONS ::= BEGIN\n"
                       "OBJECT-TYPE MACRO ::=\n"
                       "BEGIN\n"
                       "  TYPE NOTATION ::= \"SYNTAX\" type(TYPE ObjectSyntax)\n"
                       "END\n"
                       "MyMacro MACRO ::= BEGIN VALUE NOTATION ::= value END\n"
                       "SYNTAX foo\n"
                       "after OBJECT IDENTIFIER ::= { iso 4 }\n"
                       "Unended MACRO ::= BEGIN\n"),
            0);
  EXPECT_EQ(log_->lines, (std::vector<std::string>{
                             "OBJECT-TYPE MACRO (lines 2..5 parsed and ignored).\n",
                             "MyMacro MACRO (lines 6..6 parsed and ignored).\n",
                             "SYNTAX (is a reserved word): At line 7 in test.mib\n",
                             "Bad parse of MACRO: At line 10 in test.mib\n",
                         }));
}

TEST_F(ParseTest, FileAndModuleTraces) {
  // A second capture that names the two traces it wants, as their output is checked apart from the
  // messages kept in log_. Their lines begin with the name of the trace.
  test_support::log_capture traces("parse-file,parse-mibs");
  ASSERT_EQ(parse_text("TRACE-MIB DEFINITIONS ::= BEGIN END\n"), 0);
  const std::string text = traces.all();
  // Looks for substrings, so other trace lines in between do no harm; on failure the whole
  // captured text is printed.
  EXPECT_NE(text.find("parse-file: Parsing file:  test.mib...\n"), std::string::npos) << text;
  EXPECT_NE(text.find("parse-mibs: Parsing MIB: " + std::to_string(module_id_of("TRACE-MIB")) +
                      " TRACE-MIB\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("parse-file: End of file (test.mib)\n"), std::string::npos) << text;
}

// ---- Limits across modules ------------------------------------------------------------------

TEST_F(ParseTest, TooManyImportedSymbols) {
  std::string imports = "IMPORTS";
  for (int i = 0; i < MAX_IMPORTED_SYMBOLS + 1; ++i) imports += " s" + std::to_string(i);
  ASSERT_EQ(parse_text("I-MIB DEFINITIONS ::= BEGIN\n" + imports +
                       " FROM PARSE-BASE-MIB;\n"
                       "after OBJECT IDENTIFIER ::= { iso 4 }\nEND\n"),
            0);
  EXPECT_EQ(log_->lines,
            std::vector<std::string>{"Too many imported symbols (s256): At line 2 in test.mib\n"});
  EXPECT_NE(node("after"), nullptr);
}

// A chain of modules, each importing the next, deeper than the nesting
// limit: the too-deep file is refused and reported, nothing crashes.
TEST_F(ParseTest, NestingOfFilesIsBounded) {
  const std::string dir = test_support::make_temp_dir("parse-nesting");
  // Has to exceed the nesting limit of 64 so that the chain is cut before its natural end; with a
  // higher limit in the parser this number must grow too.
  constexpr int kChain = 70;
  for (int i = 0; i < kChain; ++i) {
    std::ofstream out(dir + "/C" + std::to_string(i));
    out << "C" << i << " DEFINITIONS ::= BEGIN\n";
    // The last file imports nothing, which ends the chain; otherwise it would name a module that
    // does not exist and add a message of its own.
    if (i + 1 < kChain) out << "IMPORTS c" << i + 1 << " FROM C" << i + 1 << ";\n";
    out << "c" << i << " OBJECT IDENTIFIER ::= { iso " << i + 10 << " }\nEND\n";
  }
  for (int i = 0; i < kChain; ++i)
    note_module(numbered("C", i).c_str(), (dir + "/C" + std::to_string(i)).c_str());
  load_mib_module("C0");
  // C0 to C63 are open inside one another when C64 is asked for, so C64 is the first refused. The
  // message gives the refused file and not the one that imports it, and it must appear once. C63
  // is still read to its end although its import failed, as the check of c63 shows.
  EXPECT_EQ(count("Too many nested MIB files: At line 1 in " + dir + "/C64\n"), 1) << log_text();
  EXPECT_NE(node("c0"), nullptr);
  EXPECT_NE(node("c63"), nullptr);
  EXPECT_EQ(node("c64"), nullptr);
  // Reached even when a check above fails, because those are EXPECT and do not leave the test.
  test_support::remove_temp_dir(dir);
}

// Every module of the reference collection parses; the only messages are
// the real faults of one module.
TEST_F(ParseTest, ReferenceModulesParse) {
  const std::string ietf = "/work/shared/mibs/ietf";
  // The collection is not part of the test data, so the test is skipped, not failed, where the
  // directory is absent.
  if (!std::filesystem::exists(ietf)) GTEST_SKIP() << "no " << ietf;
  // Registered file by file: a directory scan would write its index there.
  int modules = 0;
  for (const char* dir : {"/work/shared/mibs/ietf", "/work/shared/mibs/iana"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      modules += register_mib_file(entry.path().c_str(), nullptr, nullptr) == 0;
  }
  // Makes sure that a real collection was registered: with few or no modules the loop over the log
  // would have nothing to find and would pass by itself.
  ASSERT_GT(modules, 330);
  load_all_mib_modules();
  for (const std::string& line : log_->lines) {
    // Searching backwards from position 0 can match at the very start alone, so this tests how the
    // message begins. With the next check, a line passes just when it is an undefined group and
    // its location names that one module.
    EXPECT_EQ(line.rfind("Undefined OBJECT-GROUP (", 0), 0u) << line;
    EXPECT_NE(line.find("IPSEC-SPD-MIB"), std::string::npos) << line;
  }
  const mib_tree_node* descr = node("sysDescr");
  ASSERT_NE(descr, nullptr);
  EXPECT_EQ(descr->node_type, TYPE_OCTETSTR);
  // sysDescr gets its hint and range through DisplayString, so these checks cover a convention
  // taken over from another module of the collection.
  EXPECT_STREQ(descr->display_hint, "255a");
  EXPECT_EQ(ranges_text(descr->ranges), "0..255");
  EXPECT_STREQ(textual_convention_name(descr->convention_index), "DisplayString");
  // No node may be left without its parent once everything is loaded, which would mean that an
  // import or a parent label was not resolved.
  EXPECT_EQ(mib_orphan_count(), 0);
}

}  // namespace
