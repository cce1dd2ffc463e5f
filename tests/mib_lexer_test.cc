// MIB lexer: token kinds and texts, the keyword table, line counting, the
// settings that change tokens, truncation and every message.
#include "snmplib/mib_lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

// Feeds small texts to the MIB lexer and compares the tokens, line numbers and log messages that
// come back with written-out expectations. The fixture's lex() wraps a text in a text_stream,
// calls next_mib_token up to the end-of-file kind and returns the tokens as "kind:text". Messages
// reach the global g_log through the logging callback record_log, so they are compared whole,
// priority included. The lexer's line, file name and settings are process-wide: SetUp puts them
// back before a test, but lex() does not, so line numbers run on across several calls within one
// test.
struct log_line {
  int priority;
  std::string text;
  bool operator==(const log_line&) const = default;
};
// Lets gtest print a mismatch readably. PrintToString quotes and escapes the text, so the line
// feed that ends a message shows up in the failure output.
std::ostream& operator<<(std::ostream& out, const log_line& line) {
  return out << line.priority << ":" << ::testing::PrintToString(line.text);
}
// Global because the logging callback is a plain function with no access to the fixture. Tests
// clear it between steps so that a comparison covers just the calls since then.
std::vector<log_line> g_log;

// The message arrives through the third parameter. Its text is copied into a std::string, so an
// entry in g_log does not depend on how long the logger keeps the message.
int record_log(int, int, void* server_arg, void*) {
  const auto* message = static_cast<const log_callback_message*>(server_arg);
  g_log.push_back({message->priority, message->text});
  return 0;
}

// One token as "kind:text".
using token_list = std::vector<std::string>;

// An in-memory stream over a text; the bytes are kept alive with it.
class text_stream {
 public:
  // The text is copied because fmemopen reads from the buffer it is given for as long as the
  // stream is open; a caller's temporary string would be gone by then.
  explicit text_stream(const std::string& text) : bytes_(text) {
    // fmemopen refuses an empty buffer.
    stream_ = bytes_.empty() ? std::tmpfile() : fmemopen(bytes_.data(), bytes_.size(), "r");
  }
  ~text_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  // A copy would close the same FILE a second time, and its stream would still read the bytes of
  // the original object.
  text_stream(const text_stream&) = delete;
  text_stream& operator=(const text_stream&) = delete;
  FILE* get() const { return stream_; }

 private:
  // Declared before stream_ so that it is filled before the constructor body opens a stream on it.
  // The destructor body closes the stream before this member is destroyed.
  std::string bytes_;
  FILE* stream_ = nullptr;
};

class MibLexer : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown removes the log handlers but not this callback, so the flag keeps the registration
    // to one per process. The tests compare g_log exactly and would fail if a message were
    // recorded twice.
    static bool installed = false;
    if (!installed) {
      installed = true;
      EXPECT_EQ(
          callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, record_log, nullptr), 0);
    }
    // Leaves the callback handler as the one handler in place. Its LOG_DEBUG level lets trace
    // lines through as well, which ReportForms relies on.
    log_remove_all_handlers();
    EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
    g_log.clear();
    // The baseline for the token expectations: a second "--" ends a comment, an underscore is a
    // stray character and the warning level is 0. Tests that change a setting rely on this to undo
    // it for the next test.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, 0);
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 0);
    set_mib_file_name("t.mib");
    set_mib_line(1);
  }
  // Tracing is switched off here because ReportForms leaves it on; the next test would otherwise
  // find trace lines among its messages.
  void TearDown() override {
    debug_set_enabled(0);
    log_remove_all_handlers();
  }

  // Every token up to the end of the input, then the end itself.
  static token_list lex(const std::string& text, int limit = MIB_TOKEN_LIMIT) {
    text_stream in(text);
    token_list out;
    // Exactly as large as the limit passed on, so the tests with limits of 8, 2 and 1 really hold
    // the lexer to that many bytes, terminator included.
    std::vector<char> buffer(static_cast<std::size_t>(limit));
    // The bound turns a lexer that never reports the end of its input into a failed comparison
    // instead of an endless loop.
    for (int i = 0; i < 1000; ++i) {
      const int kind = next_mib_token(in.get(), buffer.data(), limit);
      out.push_back(std::to_string(kind) + ":" + buffer.data());
      if (kind == MIB_TOK_ENDOFFILE) break;
    }
    return out;
  }
};

// ---- Tokens ---------------------------------------------------------------------

struct token_case {
  const char* input;
  // Ends with "0:", because lex() records the end-of-file token too.
  token_list tokens;
};

// Pins how characters group into tokens. A minus followed by digits is a number, and so is a minus
// alone, but "5a" and "5-" are labels. OCTET followed by another word is glued to it ("OCTETxyz"),
// while before punctuation it stays a label of its own.
TEST_F(MibLexer, TokenSequences) {
  // Constants are converted to a signed 32-bit value: 'FFFFFFFF'H comes back as -1, and
  // '100000001'H loses its top bit and gives 1. A constant with a digit outside its base, or with
  // no B or H behind it, comes back as a label that keeps the opening quote.
  const token_case cases[] = {
      {"", {"0:"}},
      {" \t\r\n ", {"0:"}},
      {"(){},;[]|", {"32:(", "33:)", "30:{", "31:}", "34:,", "60:;", "95:[", "96:]", "68:|", "0:"}},
      {"a ::= b", {"1:a", "28:::=", "1:b", "0:"}},
      {"::x :", {"1:::", "1:x", "1::", "0:"}},
      {"1..10", {"29:1", "69:..", "29:10", "0:"}},
      {". .x", {"1:.", "1:.", "1:x", "0:"}},
      {"-5 5a - 007 5-", {"29:-5", "1:5a", "29:-", "29:007", "1:5-", "0:"}},
      {"ifIndex if-Index x@y", {"1:ifIndex", "1:if-Index", "1:x", "1:@", "1:y", "0:"}},
      // Constants.
      {"'1010'B '0101'b 'FF'H 'ff'h ''H", {"29:10", "29:5", "29:255", "29:255", "29:0", "0:"}},
      {"'FFFFFFFF'H '100000001'H", {"29:-1", "29:1", "0:"}},
      {"'G1'H '12'B '12' x '12'}", {"1:'G1", "1:'12", "1:'12", "1:x", "1:'12", "31:}", "0:"}},
      {"'1", {"1:'1", "0:"}},
      {"'1'", {"0:"}},
      // Strings.
      {"\"a b\" \"\"", {"36:a b", "36:", "0:"}},
      {"\"x\r\ny\"", {"36:x\ny", "0:"}},
      {"\"it's\"", {"36:it's", "0:"}},
      // Comments, default termination.
      {"-- a -- INTEGER", {"134:INTEGER", "0:"}},
      {"-- a\nINTEGER -- b", {"134:INTEGER", "0:"}},
      {"a---\nb", {"1:a---", "1:b", "0:"}},
      {"x ---\nb", {"1:x", "1:b", "0:"}},
      {"--\n-- --a", {"1:a", "0:"}},
      // Keywords and two-word type names.
      {"OCTET STRING BIT\tSTRING OCTETSTRING BITS",
       {"133:OCTETSTRING", "169:BITSTRING", "133:OCTETSTRING", "169:BITS", "0:"}},
      {"OCTET, BIT } OCTET xyz", {"1:OCTET", "34:,", "1:BIT", "31:}", "1:OCTETxyz", "0:"}},
      {"OCTET", {"0:"}},
      {"Gauge32 Gauge gauge32 GAUGE", {"138:Gauge32", "138:Gauge", "1:gauge32", "1:GAUGE", "0:"}},
      {"OBJECT IDENTIFIER", {"91:OBJECT", "92:IDENTIFIER", "0:"}},
      // Underscores are stray characters unless allowed.
      {"my_object", {"1:my", "1:_", "1:object", "0:"}},
  };
  // The rows share one source line, so the input is added to the message to tell which row failed.
  for (const token_case& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
  // Stray characters and malformed constants change the tokens but log nothing at warning level 0.
  EXPECT_TRUE(g_log.empty());
}

// With the comment setting on, a comment runs to the end of its line whatever dashes it holds.
// INTEGER is therefore swallowed and END on the next line is the first token; without a line feed
// the whole input is comment. The label setting then makes the underscore a word character, even
// as the first one.
TEST_F(MibLexer, SettingsChangeTokens) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, 1);
  EXPECT_EQ(lex("-- a -- INTEGER\nEND"), (token_list{"59:END", "0:"}));
  EXPECT_EQ(lex("-- a -- INTEGER"), (token_list{"0:"}));
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, 1);
  EXPECT_EQ(lex("my_object _x"), (token_list{"1:my_object", "1:_x", "0:"}));
}

TEST_F(MibLexer, KeywordTable) {
  // The kind -1 marks the first words of the two-word type names. Some texts share a kind on
  // purpose, such as Counter and Counter32, both 137.
  const std::pair<const char*, int> keywords[] = {
      {"OCTET", -1},
      {"BIT", -1},
      {"SYNTAX", 3},
      {"SEQUENCE", 14},
      {"OF", 15},
      {"OBJECT-TYPE", 16},
      {"MAX-ACCESS", 17},
      {"ACCESS", 17},
      {"read-only", 18},
      {"read-write", 19},
      {"write-only", 20},
      {"not-accessible", 21},
      {"STATUS", 22},
      {"mandatory", 23},
      {"optional", 24},
      {"obsolete", 25},
      {"DESCRIPTION", 35},
      {"INDEX", 37},
      {"DEFVAL", 38},
      {"deprecated", 39},
      {"SIZE", 40},
      {"OBJECT-GROUP", 44},
      {"NOTIFICATION-TYPE", 45},
      {"AUGMENTS", 46},
      {"MODULE-COMPLIANCE", 47},
      {"read-create", 48},
      {"UNITS", 49},
      {"REFERENCE", 50},
      {"NUM-ENTRIES", 51},
      {"MODULE-IDENTITY", 52},
      {"LAST-UPDATED", 53},
      {"ORGANIZATION", 54},
      {"CONTACT-INFO", 55},
      {"current", 57},
      {"DEFINITIONS", 58},
      {"END", 59},
      {"TRAP-TYPE", 61},
      {"ENTERPRISE", 62},
      {"BEGIN", 64},
      {"IMPORTS", 65},
      {"EXPORTS", 66},
      {"accessible-for-notify", 67},
      {"TEXTUAL-CONVENTION", 70},
      {"DISPLAY-HINT", 71},
      {"FROM", 72},
      {"AGENT-CAPABILITIES", 73},
      {"MACRO", 74},
      {"IMPLIED", 75},
      {"SUPPORTS", 76},
      {"INCLUDES", 77},
      {"VARIATION", 78},
      {"REVISION", 79},
      {"not-implemented", 80},
      {"OBJECTS", 81},
      {"NOTIFICATIONS", 82},
      {"MODULE", 83},
      {"MIN-ACCESS", 84},
      {"PRODUCT-RELEASE", 85},
      {"WRITE-SYNTAX", 86},
      {"CREATION-REQUIRES", 87},
      {"NOTIFICATION-GROUP", 88},
      {"MANDATORY-GROUPS", 89},
      {"GROUP", 90},
      {"OBJECT", 91},
      {"IDENTIFIER", 92},
      {"CHOICE", 93},
      {"IMPLICIT", 97},
      {"VARIABLES", 103},
      {"OBJECT-IDENTITY", 106},
      {"OCTETSTRING", 133},
      {"INTEGER", 134},
      {"NetworkAddress", 135},
      {"IpAddress", 136},
      {"Counter", 137},
      {"Counter32", 137},
      {"Gauge", 138},
      {"Gauge32", 138},
      {"TimeTicks", 139},
      {"Opaque", 140},
      {"NULL", 141},
      {"BITSTRING", 169},
      {"BITS", 169},
      {"NsapAddress", 170},
      {"Counter64", 171},
      {"UInteger32", 184},
      {"ApplicationSyntax", 226},
      {"ObjectSyntax", 227},
      {"SimpleSyntax", 228},
      {"ObjectName", 229},
      {"NotificationName", 230},
      {"Unsigned32", 232},
      {"Integer32", 233},
  };
  // Together with the count of chained entries below, this shows that the table holds no keyword
  // that is absent from this list. A new keyword needs a row here and new totals.
  ASSERT_EQ(std::size(keywords), 92u);
  std::set<int> kinds;
  for (const auto& [text, kind] : keywords) {
    kinds.insert(kind);
    const mib_keyword* k = find_mib_keyword(text);
    ASSERT_NE(k, nullptr) << text;
    EXPECT_EQ(k->kind, kind) << text;
    EXPECT_EQ(k->length, static_cast<int>(std::strlen(text))) << text;
    EXPECT_EQ(k->hash, mib_name_hash(text)) << text;
    // Single keywords lex to their kind; the first words of two-word names
    // are labels on their own.
    EXPECT_EQ(lex(std::string(text) + ";"),
              (token_list{std::to_string(kind < 0 ? 1 : kind) + ":" + text, "60:;", "0:"}));
  }
  // The 92 texts give 87 kinds because five kinds occur twice: -1, 17, 137, 138 and 169.
  EXPECT_EQ(kinds.size(), 87u);
  // The hash folds case, so "integer" lands in the same bucket as INTEGER; the comparison of the
  // texts is what has to tell them apart.
  EXPECT_EQ(find_mib_keyword("integer"), nullptr);

  // Every entry sits once in the bucket of its hash.
  int entries = 0;
  for (int b = 0; b < MIB_KEYWORD_BUCKETS; ++b) {
    for (const mib_keyword* k = mib_keyword_bucket(b); k != nullptr; k = k->next) {
      EXPECT_EQ(static_cast<int>(k->hash % 32), b) << k->text;
      ++entries;
    }
  }
  EXPECT_EQ(entries, 92);
  // Linking the entries again onto the old chains would show up as a different count below.
  prepare_mib_keywords();  // a second preparation rebuilds the same chains
  entries = 0;
  for (int b = 0; b < MIB_KEYWORD_BUCKETS; ++b) {
    for (const mib_keyword* k = mib_keyword_bucket(b); k != nullptr; k = k->next) ++entries;
  }
  EXPECT_EQ(entries, 92);
  // One past the last bucket gives null rather than a read beyond the table.
  EXPECT_EQ(mib_keyword_bucket(32), nullptr);

  EXPECT_EQ(mib_name_hash(""), 0u);
  EXPECT_EQ(mib_name_hash(nullptr), 0u);
  // The hash is the sum of the lower-cased characters: 97 + 98 + 45 = 240.
  EXPECT_EQ(mib_name_hash("aB-"), static_cast<unsigned>('a' + 'b' + '-'));
  EXPECT_TRUE(mib_is_syntax_kind(MIB_TOK_OBJID));
  EXPECT_FALSE(mib_is_syntax_kind(MIB_TOK_OBJECT_IDENTITY));
}

// The same tokens on the same lines whatever the stream's buffer, so that
// words, comments, strings and constants may cross its refills; and after
// each token the stream stands right behind it, for the other readers of
// the same stream.
TEST_F(MibLexer, TokensDoNotDependOnBuffering) {
  const std::string text = "A-MIB DEFINITIONS ::= BEGIN -- a -- x -- b\n\"a\r\nlong " +
                           std::string(300, 's') + "\" OCTET\n STRING '0101'B 1..2 " +
                           std::string(150, 'w') + " --\nend\n";
  // Each token as "kind:text@line", read through a stream buffer of the given
  // size (0: the stream's own).
  const auto read = [&text](std::size_t buffer_size, int limit) {
    FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    // The stream works in this memory after setvbuf, so the vector has to outlive it; fclose comes
    // before the lambda returns. The extra byte keeps the vector non-empty for size 0.
    std::vector<char> stream_buffer(buffer_size + 1);
    if (buffer_size > 0) setvbuf(stream, stream_buffer.data(), _IOFBF, buffer_size);
    set_mib_line(1);
    token_list out;
    std::vector<char> token(static_cast<std::size_t>(limit));
    for (int kind = -1; kind != MIB_TOK_ENDOFFILE;) {
      kind = next_mib_token(stream, token.data(), limit);
      out.push_back(std::to_string(kind) + ":" + token.data() + "@" + std::to_string(mib_line()));
    }
    std::fclose(stream);
    return out;
  };
  for (const int limit : {MIB_TOKEN_LIMIT, MIB_LONG_TOKEN_LIMIT}) {
    // The reading with the stream's own buffer is the reference. The entries checked by value
    // below guard against all the readings being wrong in the same way.
    const token_list expected = read(0, limit);
    ASSERT_EQ(expected.size(), 14u);
    EXPECT_EQ(expected[4], "1:x@1");
    // The short limit keeps 127 characters: "a", the line feed and "long " make 7, which leaves
    // room for 120 of the 300. The carriage return is dropped and takes no room.
    EXPECT_EQ(expected[5],
              "36:a\nlong " + std::string(limit == MIB_TOKEN_LIMIT ? 120 : 300, 's') + "@3");
    EXPECT_EQ(expected.back(), "0:@6");
    // A buffer of one byte forces a refill at each character, so every point inside a token is
    // tried as a boundary.
    for (const std::size_t size : {1, 2, 3, 7, 64}) EXPECT_EQ(read(size, limit), expected) << size;
  }

  text_stream in("abc(\"x\"y OCTET;z");
  char buffer[MIB_TOKEN_LIMIT];
  // The character after the token is taken off the stream by fgetc, so the next call starts behind
  // it. OCTET is the hard case: the lexer looks ahead for STRING, finds ";" and has to give it
  // back.
  for (const char* after : {"(", "y", ";"}) {
    next_mib_token(in.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::fgetc(in.get()), *after) << buffer;
  }
  EXPECT_EQ(next_mib_token(in.get(), buffer, sizeof buffer), MIB_TOK_LABEL);
  EXPECT_STREQ(buffer, "z");
}

// ---- Lines -------------------------------------------------------------------

TEST_F(MibLexer, LineCounting) {
  // Each token with the line the lexer stands on after reading it.
  text_stream in(
      "a\n\nb -- c\n"        // lines 1-3: blank lines and a comment's end
      "\"x\ny\r\nz\" d\r\n"  // lines 4-6: line feeds inside a string, CRLF
      "OCTET\n  STRING\n"    // lines 7-8: between the two words
      "'1\n0'B --\n--\ne");  // lines 9-11: inside a constant, an empty comment
  const std::vector<std::pair<std::string, int>> expected = {
      {"1:a", 1},      {"1:b", 3},  {"36:x\ny\nz", 6}, {"1:d", 6}, {"133:OCTETSTRING", 8},
      {"1:'1\n0", 10}, {"1:e", 12}, {"0:", 12}};
  std::vector<std::pair<std::string, int>> seen;
  char buffer[MIB_TOKEN_LIMIT];
  for (int kind = -1; kind != 0;) {
    kind = next_mib_token(in.get(), buffer, sizeof buffer);
    seen.push_back({std::to_string(kind) + ":" + buffer, mib_line()});
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(MibLexer, FileName) {
  set_mib_file_name(nullptr);
  EXPECT_STREQ(mib_file_name(), "(none)");
  std::string name = "dir/IF-MIB.txt";
  set_mib_file_name(name.c_str());
  // The new text fits the string's existing memory, so a lexer that had kept the pointer would now
  // report "changed".
  name = "changed";
  EXPECT_STREQ(mib_file_name(), "dir/IF-MIB.txt");
}

// ---- Messages -----------------------------------------------------------------

TEST_F(MibLexer, ReportForms) {
  // The token text goes in parentheses, which are left out when it is empty or null. For the
  // end-of-file kind the word EOF takes its place, even though "foo" is passed.
  set_mib_line(42);
  report_mib_error("Bad format", "foo", MIB_TOK_LABEL);
  report_mib_error("Bad format", "", MIB_TOK_LABEL);
  report_mib_error("Bad format", nullptr, MIB_TOK_QUOTED_STRING);
  report_mib_error("Bad format", "foo", MIB_TOK_ENDOFFILE);
  const std::vector<log_line> expected = {
      {LOG_ERR, "Bad format (foo): At line 42 in t.mib\n"},
      {LOG_ERR, "Bad format: At line 42 in t.mib\n"},
      {LOG_ERR, "Bad format: At line 42 in t.mib\n"},
      {LOG_ERR, "Bad format (EOF): At line 42 in t.mib\n"},
  };
  EXPECT_EQ(g_log, expected);

  // With tracing on, a blank trace line under "parse-mibs" comes first.
  debug_add_tokens("parse-mibs");
  debug_set_enabled(1);
  g_log.clear();
  report_mib_error("Bad format", nullptr, MIB_TOK_LABEL);
  // One trace call arrives as two entries, the prefix and the message, and both come before the
  // error.
  EXPECT_EQ(g_log, (std::vector<log_line>{{LOG_DEBUG, "parse-mibs: "},
                                          {LOG_DEBUG, "\n"},
                                          {LOG_ERR, "Bad format: At line 42 in t.mib\n"}}));
}

TEST_F(MibLexer, LongWordsAreCutAndReported) {
  const std::string word(200, 'a');
  const std::string kept(127, 'a');
  // The buffer of 128 bytes keeps 127 characters and the terminator. The other 73 are read and
  // dropped, so the next token is "b" and not the rest of the word.
  EXPECT_EQ(lex(word + " b"), (token_list{"1:" + kept, "1:b", "0:"}));
  EXPECT_EQ(g_log, (std::vector<log_line>{
                       {LOG_ERR, "Warning: token too long (" + kept + "): At line 1 in t.mib\n"}}));

  // A word that fits the buffer exactly is not reported; one more character is.
  g_log.clear();
  EXPECT_EQ(lex(std::string(127, '7')), (token_list{"29:" + std::string(127, '7'), "0:"}));
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(lex(std::string(128, '7')), (token_list{"29:" + std::string(127, '7'), "0:"}));
  EXPECT_EQ(g_log.size(), 1u);

  // A constant keeps at most limit - 2 characters after its quote.
  g_log.clear();
  // With a limit of 8 the quote, six digits and the terminator fill the buffer. The longer
  // constant is cut and comes back as a label; the six-digit one is converted, 0x123456 being
  // 1193046.
  EXPECT_EQ(lex("'12345678'H", 8).front(), "1:'123456");
  EXPECT_EQ(lex("'123456'H", 8), (token_list{"29:1193046", "0:"}));
  // Buffers too small for any text still get whole tokens.
  EXPECT_EQ(lex("''H ab", 1), (token_list{"29:", "1:", "0:"}));
  // A single message for the three calls above: the cut constant logs nothing, and the one line
  // comes from "ab". It has no parentheses because nothing of the word fitted the buffer.
  EXPECT_EQ(g_log,
            (std::vector<log_line>{{LOG_ERR, "Warning: token too long: At line 1 in t.mib\n"}}));
  // A limit of 2 leaves no room for digits after the quote, so the quote becomes a label and the
  // digit is read by itself. "::=" keeps its kind although its text is cut to ":".
  EXPECT_EQ(lex("'1'B ::=", 2), (token_list{"1:'", "29:1", "1:'", "1:B", "28::", "0:"}));
}

TEST_F(MibLexer, LongStrings) {
  const std::string text(5000, 'x');
  // The rest of the string is skipped up to its closing quote, so "a" is still read as a token.
  EXPECT_EQ(lex("\"" + text + "\" a", MIB_LONG_TOKEN_LIMIT),
            (token_list{"36:" + text.substr(0, 4095), "1:a", "0:"}));
  // Silent below warning level 2.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
  EXPECT_EQ(lex("\"" + text + "\"").front(), "36:" + text.substr(0, 127));
  EXPECT_TRUE(g_log.empty());

  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 2);
  EXPECT_EQ(lex("\"" + std::string(127, 'y') + "\""),
            (token_list{"36:" + std::string(127, 'y'), "0:"}));
  EXPECT_TRUE(g_log.empty());
  // The line feed takes one of the 127 places and leaves 126 for the text.
  EXPECT_EQ(lex("\"\n" + text + "\"").front(), "36:\n" + text.substr(0, 126));
  EXPECT_EQ(g_log,
            (std::vector<log_line>{{LOG_ERR, "Warning: string too long (\n" + text.substr(0, 49) +
                                                 "): At line 2 in t.mib\n"}}));
}

TEST_F(MibLexer, EndOfInputInsideTokens) {
  // An open comment or string, or an OCTET still waiting for its second word, ends in the
  // end-of-file token alone. An open constant is returned as a label.
  const token_case cases[] = {
      {"a -- comment", {"1:a", "0:"}}, {"a \"open string\nmore", {"1:a", "0:"}},
      {"'0101", {"1:'0101", "0:"}},    {"OCTET \n", {"0:"}},
      {"x.", {"1:x", "1:.", "0:"}},    {"::", {"1:::", "0:"}},
      {"-", {"29:-", "0:"}},
  };
  for (const token_case& c : cases) {
    EXPECT_EQ(lex(c.input), c.tokens) << "input: " << c.input;
  }
  // The quoted-string reader by itself, after an opening quote.
  text_stream in("abc\" rest");
  char buffer[MIB_TOKEN_LIMIT];
  // The caller has already read the opening quote. This call takes the closing one off the stream,
  // so the lexer goes on with "rest" and does not open a new string.
  EXPECT_EQ(read_quoted_text(in.get(), buffer, sizeof buffer), MIB_TOK_QUOTED_STRING);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(next_mib_token(in.get(), buffer, sizeof buffer), MIB_TOK_LABEL);
  EXPECT_STREQ(buffer, "rest");
  // A null stream counts as the end of input, and the buffer is still emptied: it held "rest"
  // before.
  EXPECT_EQ(next_mib_token(nullptr, buffer, sizeof buffer), MIB_TOK_ENDOFFILE);
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(g_log.empty());
}

// A real module read to its end: the last keyword is END and every line feed
// of the file was counted.
TEST_F(MibLexer, WholeModuleFile) {
  const std::filesystem::path path = "/work/shared/mibs/ietf/IF-MIB";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  int line_feeds = 0;
  for (int c; (c = std::getc(file)) != EOF;) line_feeds += c == '\n';
  std::rewind(file);
  char buffer[MIB_LONG_TOKEN_LIMIT];
  int last = 0, tokens = 0;
  // The condition fails on the end-of-file kind before "last" is assigned again, so "last" holds
  // the final real token.
  for (int kind; (kind = next_mib_token(file, buffer, sizeof buffer)) != 0; ++tokens) last = kind;
  std::fclose(file);
  EXPECT_EQ(last, MIB_TOK_END);
  EXPECT_GT(tokens, 1000);
  // SetUp set the line to 1, and line feeds inside comments and strings have to be counted too for
  // this sum to hold.
  EXPECT_EQ(mib_line(), 1 + line_feeds);
  EXPECT_TRUE(g_log.empty());
}

}  // namespace
