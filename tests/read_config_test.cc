/*
 * Checks how configuration text turns into parser calls, log messages and stored lines. Parsers,
 * log callbacks and end-of-pass callbacks write to global recorders, and the tests compare these
 * with exact expected lists, so both the content and the order of events are covered. The fixture
 * gives a test its own directory tree, resets the library settings and empties the recorders; the
 * tests without the fixture call string helpers directly. Handlers are not unregistered between
 * tests, so those added by one test are still there for the next, and some expectations are
 * written as lower bounds for that reason.
 */
#include "snmplib/read_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "snmplib/build_config.h"
#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- recorders -----------------------------------------------------------

struct log_line {
  int priority;
  std::string text;
};
// Messages in order of arrival. Tests clear it between steps when they compare the whole content,
// since one leftover message would make such a comparison fail.
std::vector<log_line> g_log;

// The third argument is a log message only for the logging callback, so this must not be
// registered for another minor. The text is copied into a std::string, so the record does not
// depend on the lifetime of the message.
int capture_log(int, int, void* server_arg, void*) {
  const auto* message = static_cast<const log_callback_message*>(server_arg);
  g_log.push_back({message->priority, message->text});
  return 0;
}

// Counted at the end of a pass rather than per file, which lets a test see that a pass finished
// even when it read nothing.
int g_premib_callbacks = 0;
int g_normal_callbacks = 0;
// One function serves both registrations and tells the passes apart by the minor number.
int count_callback(int, int minor, void*, void*) {
  if (minor == SNMP_CALLBACK_POST_PREMIB_READ_CONFIG) ++g_premib_callbacks;
  if (minor == SNMP_CALLBACK_POST_READ_CONFIG) ++g_normal_callbacks;
  return 0;
}

// One parser call: which parser ran, the token it was given and the value.
std::vector<std::string> g_calls;
// Each Tag makes a separate function with its own address, so the letter shows which handler ran
// and the pointers can be compared. A call of record<'a'> with token tokA and value x is stored as
// "a:tokA=x".
template <char Tag>
void record(const char* token, char* value) {
  g_calls.push_back(std::string(1, Tag) + ":" + token + "=" + value);
}
int g_releases = 0;
void count_release() {
  ++g_releases;
}
// Only its address matters: the registration test needs a release function it can recognise.
void other_release() {}

// SetUp calls this for each test, but the callbacks belong to the process. The static flag keeps
// them registered once, as a second registration could record one message twice.
void install_recorders() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  EXPECT_EQ(tavrik_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_log,
                                     nullptr, 0),
            0);
  // LOG_DEBUG is the least urgent priority, so debug traces get through to capture_log along with
  // errors and warnings.
  EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
  EXPECT_EQ(tavrik_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG,
                                     count_callback, nullptr, 0),
            0);
  EXPECT_EQ(tavrik_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG,
                                     count_callback, nullptr, 0),
            0);
}

// Matches one priority exactly, not that priority and above: asking for LOG_WARNING leaves errors
// out.
std::vector<std::string> logged(int priority) {
  std::vector<std::string> out;
  for (const auto& line : g_log) {
    if (line.priority == priority) out.push_back(line.text);
  }
  return out;
}

// Adds one for a message that contains the text, however often it occurs there, at whatever
// priority. The text has to lie within a single message; it is not searched across neighbouring
// ones.
int count_logged(const std::string& needle) {
  int n = 0;
  for (const auto& line : g_log) n += line.text.find(needle) != std::string::npos;
  return n;
}

// Replaces an existing file. The stream is a temporary, so it is flushed and closed at the end of
// the statement and the reader sees the full text.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

using test_support::read_file;

// ---- fixture --------------------------------------------------------------

// Every test reads from its own directory tree; the application type is
// "tapp" with the recorder 'a' for tokA, and "ctxb" holds tokB (recorder 'b').
class ConfigTest : public ::testing::Test {
 protected:
  // The order matters: the application type is set before the handlers are registered, because
  // tokA belongs to it, and the recorders are cleared last, so that nothing logged during the
  // setup counts for the test.
  void SetUp() override {
    install_recorders();
    root_ = test_support::make_temp_dir("read_config_test");
    // A fatal check, because with an empty root the paths below would become relative, such as
    // "etc", and the test would work in the current directory.
    ASSERT_FALSE(root_.empty());
    // These variables override the paths set below, and both the user's environment and an earlier
    // test can leave them set.
    for (const char* name : {"SNMPCONFPATH", "SNMP_PERSISTENT_FILE", "SNMP_PERSISTENT_DIR"}) {
      unsetenv(name);
    }
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_APPTYPE, "tapp");
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OPTIONALCONFIG, nullptr);
    // Settings are process-wide and keep what the last test left. The two HAVE_READ flags are 1
    // after the passes, a state in which a directive is applied at once instead of being
    // remembered.
    for (int slot :
         {DS_LIB_HAVE_READ_PREMIB_CONFIG, DS_LIB_HAVE_READ_CONFIG, DS_LIB_NO_TOKEN_WARNINGS,
          DS_LIB_DISABLE_CONFIG_LOAD, DS_LIB_DONT_READ_CONFIGS, DS_LIB_DISABLE_PERSISTENT_LOAD}) {
      tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, 0);
    }
    // Neither directory exists yet; a test creates what it needs through write_file or
    // install_fixture. A missing directory is simply passed over by the reader.
    read_config_set_search_path((root_ / "etc").c_str());
    read_config_set_persistent_dir((root_ / "persist").c_str());
    ASSERT_NE(read_config_register_handler("", "tokA", record<'a'>, nullptr, "value"), nullptr);
    ASSERT_NE(read_config_register_handler("ctxb", "tokB", record<'b'>, nullptr, nullptr), nullptr);
    g_log.clear();
    g_calls.clear();
    g_releases = 0;
    g_premib_callbacks = g_normal_callbacks = 0;
  }

  void TearDown() override {
    // Traces go off first, so that the clean-up pass below does not log them.
    debug_set_enabled(0);
    // Drop any remembered line so that it cannot reach the next test.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_READ_CONFIGS, 1);
    // With file reading switched off the pass still runs to its end, and the end of a normal pass
    // is what discards remembered lines. Whatever it records here is cleared by the next SetUp.
    read_config_normal_pass();
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_READ_CONFIGS, 0);
    test_support::remove_temp_dir(root_);
  }

  // Traces land in g_log with all other messages, so a test that turns them on should search for
  // texts or filter by priority instead of comparing the whole log.
  static void enable_traces() {
    debug_add_tokens("read_config,snmp_config");
    debug_set_enabled(1);
  }

  // The order is part of the behaviour under test: remembered lines outlive the pre-MIB pass and
  // are dropped by the normal one.
  static void both_passes() {
    read_config_premib_pass();
    read_config_normal_pass();
  }

  // The reader looks for names built from the type, so the data file is copied under such a name.
  // Messages then carry the path of the copy. The copy throws if the target already exists, so a
  // name can be installed once per test.
  void install_fixture(const char* name, const char* as) {
    fs::create_directories(root_ / "etc");
    fs::copy_file(fs::path(TEST_DATA_DIR) / "config" / name, root_ / "etc" / as);
  }

  fs::path root_;
};

// ---- word and octet-string syntax ------------------------------------------

TEST(ReadConfigSyntax, CopyWord) {
  // The size counts the terminating NUL. With size 4, "abcdefgh rest" stores "abc", but the scan
  // goes on to the end of the long word, so the next word is "rest" and not "defgh rest". A
  // comment after the word counts as nothing further, just like trailing blanks.
  struct {
    const char* source;
    std::size_t size;
    const char* word;
    const char* rest;  // null: no further word
  } cases[] = {
      {"abc def", 64, "abc", "def"},
      {"abc\t  def ghi", 64, "abc", "def ghi"},
      {"\"a b  c\" next", 64, "a b  c", "next"},
      {"'single q' x", 64, "single q", "x"},
      {"\"a\\\"b\" x", 64, "a\"b", "x"},  // escaped quote inside quotes
      {"a\\ b c", 64, "a b", "c"},        // escaped blank joins the word
      {"\"no end quote", 64, "no end quote", nullptr},
      {"abcdefgh rest", 4, "abc", "rest"},  // cut to size - 1, rest dropped
      {"\"abcdefgh\" rest", 4, "abc", "rest"},
      {"word   # comment", 64, "word", nullptr},
      {"word   ", 64, "word", nullptr},
      {"", 64, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The reader takes a writable string and returns a pointer into it, so the literal is copied,
    // NUL included, and the copy must live until rest has been checked.
    std::vector<char> source(c.source, c.source + std::strlen(c.source) + 1);
    char word[80];
    // The fill makes a stray write visible. The array is larger than the biggest size in the
    // table, so word[c.size] is always a valid element: with size 4, elements 0 to 3 may change
    // and element 4 must still be 'X'.
    std::memset(word, 'X', sizeof word);
    char* rest = read_config_copy_word(source.data(), word, c.size);
    EXPECT_STREQ(word, c.word);
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr);
    } else {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    }
    EXPECT_EQ(word[c.size], 'X') << "wrote past the destination size";
  }
  // A null source gives null without touching the destination, which is null here as well.
  EXPECT_EQ(read_config_copy_word(nullptr, nullptr, 0), nullptr);
}

// Null means that no word is left, whether the string ended, only blanks remained or a comment
// began. A caller therefore has to test for null and not for an empty string.
TEST(ReadConfigSyntax, SkipHelpers) {
  char text[] = "  one two  ";
  EXPECT_STREQ(read_config_skip_white(text), "one two  ");
  // Starts on the 'o' of "one" and stops at the blank after it, leaving that blank in place.
  // Skipping a token is this step with blanks skipped before and after, hence "two  " below.
  EXPECT_STREQ(read_config_skip_not_white(text + 2), " two  ");
  EXPECT_STREQ(read_config_skip_token(text), "two  ");
  char last[] = "  last  ";
  EXPECT_EQ(read_config_skip_token(last), nullptr);
  char comment[] = "   # note";
  EXPECT_EQ(read_config_skip_white(comment), nullptr);
  char word[] = "word";
  EXPECT_EQ(read_config_skip_not_white(word), nullptr);
}

TEST(ReadConfigSyntax, ReadOctetString) {
  // There is no fixture here, so the hooks are installed by hand; the malformed cases log
  // warnings, which then go to the recorder.
  install_recorders();
  // Hex digits are taken in pairs, so "0x" is a valid empty value while "0x123" fails. Room is
  // counted differently for the two notations: two hex bytes fit a buffer of 2, but plain text
  // needs one more for the NUL, so "abcdef" with 4 gives three bytes.
  struct {
    const char* text;
    std::size_t buffer_size;  // 0: let the reader allocate
    bool ok;
    std::vector<unsigned char> bytes;
    const char* rest;
  } cases[] = {
      {"0x0A0b", 0, true, {0x0a, 0x0b}, nullptr},
      {"0X010203 next", 0, true, {1, 2, 3}, "next"},
      {"0x", 0, true, {}, nullptr},
      {"0x123", 0, false, {}, nullptr},  // odd number of digits
      {"0x12zz", 0, false, {}, nullptr},
      {"hello world", 0, true, {'h', 'e', 'l', 'l', 'o'}, "world"},
      {"\"a b\" x", 0, true, {'a', ' ', 'b'}, "x"},
      {"0x0102", 2, true, {1, 2}, nullptr},
      {"abcdef", 4, true, {'a', 'b', 'c'}, nullptr},  // room for the NUL too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
    unsigned char caller[16];
    // A null buffer asks the reader to allocate one; otherwise it fills the array given.
    unsigned char* buffer = c.buffer_size > 0 ? caller : nullptr;
    // Goes in as the room available, 0 when the reader allocates, and comes out as the number of
    // bytes read.
    std::size_t length = c.buffer_size;
    char* rest = read_config_read_octet_string(text.data(), &buffer, &length);
    // A null return also follows a good value with nothing after it, so the buffer, reset to null,
    // is what marks the failure.
    if (!c.ok) {
      EXPECT_EQ(rest, nullptr);
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length), c.bytes);
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr);
    } else {
      EXPECT_STREQ(rest, c.rest);
    }
    // Only memory the reader allocated may be freed; the local array is not from the heap.
    if (buffer != caller) std::free(buffer);
  }
}

TEST_F(ConfigTest, OctetStringWarnings) {
  char odd[] = "0x123";
  unsigned char* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(read_config_read_octet_string(odd, &buffer, &length), nullptr);
  EXPECT_EQ(logged(LOG_WARNING), std::vector<std::string>{"invalid hex string: wrong length\n"});

  g_log.clear();
  // Three bytes for a buffer of two. Unlike plain text, a hex value is not cut to fit: the buffer
  // keeps its 9 and the length stays 2. The returned pointer still moves on to "after", so the
  // warning is what reports the failure.
  char three[] = "0x010203 after";
  unsigned char small[2] = {9, 9};
  buffer = small;
  length = sizeof small;
  EXPECT_STREQ(read_config_read_octet_string(three, &buffer, &length), "after");
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(small[0], 9);
  EXPECT_EQ(logged(LOG_WARNING),
            std::vector<std::string>{"buffer too small to read octet string (2 < 3)\n"});
}

TEST(ReadConfigSyntax, WriteOctetString) {
  // Letters, digits and blanks are written in quotes. A single byte such as 0xff turns the whole
  // value into hex, so 'a' beside it becomes 61. An empty value is a pair of quotes, not a bare
  // "0x".
  struct {
    std::vector<unsigned char> bytes;
    const char* text;
  } cases[] = {
      {{'a', 'b', ' ', 'c'}, "\"ab c\""}, {{1}, "0x01"},          {{}, "\"\""},
      {{'a', 0xff, '-'}, "0x61ff2d"},     {{'Z', '9'}, "\"Z9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[32];
    char* end = read_config_write_octet_string(out, sizeof out, c.bytes.data(), c.bytes.size());
    EXPECT_STREQ(out, c.text);
    ASSERT_NE(end, nullptr);
    // The result points at the terminating NUL, so a caller can go on writing from there.
    EXPECT_EQ(end, out + std::strlen(c.text));

    // What is written reads back as the same bytes.
    unsigned char* back = nullptr;
    std::size_t length = 0;
    // Nothing follows the value, so there is no next word to give.
    EXPECT_EQ(read_config_read_octet_string(out, &back, &length), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(back, back + length), c.bytes);
    std::free(back);
  }
  // Exactly enough room, and one byte short, for both notations.
  const unsigned char text[] = {'a', 'b'};
  const unsigned char binary[] = {0, 1};
  char out[8];
  // Two letters in quotes are 4 characters, 5 with the NUL. Two hex bytes are 2 + 4 characters, 7
  // with the NUL. One byte less gives null and leaves an empty string, never half a value.
  EXPECT_NE(read_config_write_octet_string(out, 5, text, 2), nullptr);
  EXPECT_EQ(read_config_write_octet_string(out, 4, text, 2), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_NE(read_config_write_octet_string(out, 7, binary, 2), nullptr);
  EXPECT_EQ(read_config_write_octet_string(out, 6, binary, 2), nullptr);
}

// ---- registration ------------------------------------------------------------

TEST_F(ConfigTest, RegistrationReusesTokensAndSplitsTypes) {
  config_handler* first =
      read_config_register_premib_handler("regtype", "regTok", record<'1'>, nullptr, "help one");
  ASSERT_NE(first, nullptr);
  // Same token: only parser and release change; pass and help stay.
  config_handler* again =
      read_config_register_handler("regtype", "regTok", record<'2'>, other_release, "other");
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->parser, &record<'2'>);
  EXPECT_EQ(first->release, &other_release);
  EXPECT_EQ(first->pass, CONFIG_PASS_PREMIB);
  EXPECT_STREQ(first->help, "help one");
  // Tokens within a type are matched exactly when registering.
  EXPECT_NE(read_config_register_handler("regtype", "REGTOK", record<'3'>, nullptr, nullptr),
            first);

  // "regsplit:" registers for regsplit and for the application type.
  ASSERT_NE(read_config_register_handler("regsplit:", "splitTok", record<'s'>, nullptr, nullptr),
            nullptr);
  // The colon turns one call into one handler per type, so the token has to be found in both
  // lists.
  for (const char* type : {"regsplit", "tapp"}) {
    SCOPED_TRACE(type);
    bool found = false;
    for (config_handler* h = read_config_type_handlers(type); h != nullptr; h = h->next) {
      found = found || std::strcmp(h->token, "splitTok") == 0;
    }
    EXPECT_TRUE(found);
  }
  // Type names are matched with their case, and an unknown type has no handler list.
  EXPECT_EQ(read_config_type_handlers("REGSPLIT"), nullptr);
  EXPECT_EQ(read_config_register_handler("regtype", nullptr, record<'x'>, nullptr, nullptr),
            nullptr);

  // Types keep the order of their first registration.
  std::vector<std::string> order;
  for (config_type* t = read_config_types(); t != nullptr; t = t->next) order.push_back(t->name);
  // Vector iterators compare by position, so a smaller one means an earlier registration. SetUp
  // registers tapp and ctxb before the test body runs, which puts them ahead of the types added
  // here.
  auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name); };
  EXPECT_LT(at("tapp"), at("ctxb"));
  EXPECT_LT(at("ctxb"), at("regtype"));
  EXPECT_LT(at("regtype"), at("regsplit"));
}

// ---- finding and reading files ------------------------------------------------

TEST_F(ConfigTest, FilesAlongSearchPathThenPersistentDir) {
  // Types are the outer loop: tapp goes through its search directories and then the persistent one
  // before ctxb is looked at. Within a search directory the .conf file comes before .local.conf.
  // The numbered files are read from 0 up to the first missing number, so without tapp.2.conf the
  // reader stops after 1, and the plain persistent file comes last.
  const fs::path a = root_ / "a", b = root_ / "b", persist = root_ / "persist";
  write_file(a / "tapp.conf", "tokA a-conf\n");
  write_file(a / "tapp.local.conf", "tokA a-local\n");
  write_file(b / "tapp.conf", "tokA b-conf\n");
  write_file(persist / "tapp.0.conf", "tokA old-0\n");
  write_file(persist / "tapp.1.conf", "tokA old-1\n");
  write_file(persist / "tapp.3.conf", "tokA old-3\n");  // after a gap: not read
  write_file(persist / "tapp.conf", "tokA persist\n");
  write_file(b / "ctxb.conf", "tokB of-ctxb\n");
  const std::string missing = (root_ / "missing").string();
  // The missing directory stands in the middle to show that the walk carries on after it.
  read_config_set_search_path((a.string() + ";" + missing + ";" + b.string()).c_str());
  enable_traces();

  read_config_normal_pass();
  const std::vector<std::string> expected = {"a:tokA=a-conf", "a:tokA=a-local", "a:tokA=b-conf",
                                             "a:tokA=old-0",  "a:tokA=old-1",   "a:tokA=persist",
                                             "b:tokB=of-ctxb"};
  EXPECT_EQ(g_calls, expected);
  // Each type walks the path and reports the directory again. Types registered by earlier tests
  // add to the count, so only a lower bound holds.
  EXPECT_GE(count_logged(" Directory not present: " + missing + "\n"), 2);  // tapp, ctxb, ...
  EXPECT_EQ(count_logged("old config file found: " + (persist / "tapp.0.conf").string()), 1);
}

TEST_F(ConfigTest, ConfPathVariableReplacesBothPaths) {
  const fs::path etc = root_ / "etc", other = root_ / "other", persist = root_ / "persist";
  write_file(etc / "tapp.conf", "tokA etc\n");
  write_file(other / "tapp.conf", "tokA other\n");
  write_file(persist / "tapp.conf", "tokA persist\n");
  write_file(persist / "tapp.0.conf", "tokA old-0\n");

  // Takes precedence over the paths set in SetUp, for the search path and the persistent directory
  // alike. It stays set after the test; the next SetUp removes it.
  setenv("SNMPCONFPATH", other.c_str(), 1);
  read_config_normal_pass();
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=other"});

  // The persistent directory is read (old files first) only as part of it.
  g_calls.clear();
  setenv("SNMPCONFPATH", (other.string() + ";" + persist.string()).c_str(), 1);
  read_config_normal_pass();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:tokA=other", "a:tokA=old-0", "a:tokA=persist"}));

  // ":" separates directories as ";" does; the traced path stays as written.
  g_calls.clear();
  const std::string colon_path = other.string() + ":" + etc.string();
  setenv("SNMPCONFPATH", colon_path.c_str(), 1);
  enable_traces();
  read_config_normal_pass();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:tokA=other", "a:tokA=etc"}));
  EXPECT_GE(count_logged(":" + colon_path + " (persistent path:"), 1);
}

TEST_F(ConfigTest, EachPassRunsItsOwnHandlers) {
  ASSERT_NE(read_config_register_premib_handler("", "tokP", record<'p'>, count_release, nullptr),
            nullptr);
  // Both passes read this same file. Each calls parsers only for tokens registered for it and
  // passes over the other line.
  write_file(root_ / "etc" / "tapp.conf", "tokP early\ntokA late\n");

  read_config_premib_pass();
  EXPECT_EQ(g_calls, std::vector<std::string>{"p:tokP=early"});
  EXPECT_EQ(g_releases, 1);  // released before the pre-MIB read
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_PREMIB_CONFIG), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG), 0);
  EXPECT_EQ(g_premib_callbacks, 1);
  EXPECT_EQ(g_normal_callbacks, 0);

  g_calls.clear();
  read_config_normal_pass();
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=late"});
  // The normal pass leaves the release functions of pre-MIB handlers alone, so the count does not
  // move.
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG), 1);
  EXPECT_EQ(g_normal_callbacks, 1);

  // With configuration reading off, files are skipped but the pass still ends.
  g_calls.clear();
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DONT_READ_CONFIGS, 1);
  read_config_normal_pass();
  EXPECT_TRUE(g_calls.empty());
  // The counter is not reset within the test, so this is one for each of the two normal passes.
  EXPECT_EQ(g_normal_callbacks, 2);
}

TEST_F(ConfigTest, ContextsInBrackets) {
  install_fixture("contexts.conf", "tapp.conf");
  read_config_normal_pass();
  const std::vector<std::string> expected = {"a:tokA=first", "b:tokB=once", "a:tokA=second",
                                             "b:tokB=rest"};
  EXPECT_EQ(g_calls, expected);
  // After the context line the rest of the file is read with ctxb's handlers.
  const std::string file = (root_ / "etc" / "tapp.conf").string();
  EXPECT_EQ(logged(LOG_WARNING),
            std::vector<std::string>{file + ": line 7: Warning: Unknown token: tokA.\n"});
}

TEST_F(ConfigTest, BadLinesAreReportedAndSkipped) {
  install_fixture("errors.conf", "tapp.conf");
  const std::string file = (root_ / "etc" / "tapp.conf").string();
  const std::vector<std::string> errors = {
      file + ": line 1: Error: no matching ']' for type ctxb.\n",
      file + ": line 2: Error: No handlers regestered for type nosuch.\n",
      file + ": line 3: Error: Blank line following tokA token.\n",
      file + ": line 4: Error: Blank line following tokA token.\n",
      "tavrik: 4 error(s) in config file(s)\n",
  };
  const std::string unknown = file + ": line 5: Warning: Unknown token: bogus.\n";

  read_config_premib_pass();
  EXPECT_EQ(logged(LOG_ERR), errors);
  EXPECT_TRUE(logged(LOG_WARNING).empty()) << "the pre-MIB pass does not warn";
  EXPECT_TRUE(g_calls.empty());

  g_log.clear();
  read_config_normal_pass();
  EXPECT_EQ(logged(LOG_ERR), errors);
  EXPECT_EQ(logged(LOG_WARNING), std::vector<std::string>{unknown});
  // Trailing blanks are gone, inner ones stay.
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=padded  value"});

  g_log.clear();
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NO_TOKEN_WARNINGS, 1);
  read_config_normal_pass();
  EXPECT_TRUE(logged(LOG_WARNING).empty());
}

TEST_F(ConfigTest, OptionalFilesBeforeOrAfterStandardFiles) {
  write_file(root_ / "etc" / "tapp.conf", "tokA standard\n");
  const fs::path optional = root_ / "opt" / "extra.conf";
  write_file(optional, "tokA optional\n");

  // Without a leading "-" the optional file is read after the standard ones, so its value arrives
  // last.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OPTIONALCONFIG, optional.c_str());
  read_config_normal_pass();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:tokA=standard", "a:tokA=optional"}));

  g_calls.clear();
  const std::string missing = (root_ / "none.conf").string();
  // The "-" moves the optional files ahead of the standard ones, and a comma separates the names.
  // An optional file was asked for by name, so a missing one is an error, whereas a missing
  // standard file goes unreported.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_OPTIONALCONFIG,
                       ("-" + optional.string() + "," + missing).c_str());
  read_config_normal_pass();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a:tokA=optional", "a:tokA=standard"}));
  EXPECT_EQ(logged(LOG_ERR), std::vector<std::string>{missing + ": No such file or directory\n"});
}

// ---- lines that do not come from a file --------------------------------------

TEST_F(ConfigTest, RememberedLinesComeAfterFilesInBothPasses) {
  // The token may already be registered by an earlier test. Registering it again replaces the
  // parser and clears the release function.
  ASSERT_NE(read_config_register_premib_handler("", "tokP", record<'p'>, nullptr, nullptr),
            nullptr);
  write_file(root_ / "etc" / "tapp.conf", "tokA from-file\ntokP from-file\n");
  // Before the passes a directive is only stored. The order of these two does not matter for the
  // result, since each pass picks the one meant for it.
  read_config_command_line_directive("tokA from-command-line");
  read_config_command_line_directive("tokP early-command-line");
  EXPECT_TRUE(g_calls.empty()) << "nothing is applied before the passes";

  both_passes();
  // In each pass the file comes first, so a value from the command line arrives after the one from
  // the file and can take its place.
  const std::vector<std::string> expected = {"p:tokP=from-file", "p:tokP=early-command-line",
                                             "a:tokA=from-file", "a:tokA=from-command-line"};
  EXPECT_EQ(g_calls, expected);

  // The remembered lines are gone after the normal pass; a directive that
  // arrives later is applied at once.
  g_calls.clear();
  read_config_normal_pass();
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=from-file"});
  g_calls.clear();
  read_config_command_line_directive("tokA late");
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=late"});
}

TEST_F(ConfigTest, SnmpConfigLines) {
  // Tokens match regardless of case, and the parser receives the token as typed. An "=" ends the
  // token but stays in the value: "tokA=value" passes "=value", and the recorder adds its own "=",
  // hence "a:tokA==value". An unknown token fails in the normal pass and is silently accepted in
  // the pre-MIB pass, while a missing value or a bad context fails in either.
  struct {
    const char* line;
    int pass;
    int result;
    const char* call;     // expected parser call, or null
    const char* message;  // expected error or warning, or null
  } cases[] = {
      {"tokA value", CONFIG_PASS_NORMAL, 0, "a:tokA=value", nullptr},
      {"  TOKA  two words  ", CONFIG_PASS_NORMAL, 0, "a:TOKA=two words", nullptr},
      {"tokA=value", CONFIG_PASS_NORMAL, 0, "a:tokA==value", nullptr},
      {"[ctxb] tokB once", CONFIG_PASS_NORMAL, 0, "b:tokB=once", nullptr},
      {"tokA", CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Error: Blank line following tokA token.\n"},
      {"tokA   ", CONFIG_PASS_PREMIB, -1, nullptr,
       "command line: line 0: Error: Blank line following tokA token.\n"},
      {"[ctxb tokB x", CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Error: no matching ']' for type ctxb.\n"},
      {"[nosuch] tokB x", CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Error: No handlers regestered for type nosuch.\n"},
      {"[ctxb] tokA x", CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Warning: Unknown token: tokA.\n"},
      {"nosuch x", CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Warning: Unknown token: nosuch.\n"},
      {"nosuch x", CONFIG_PASS_PREMIB, 0, nullptr, nullptr},
      {nullptr, CONFIG_PASS_NORMAL, -1, nullptr,
       "command line: line 0: Error: snmp_config() called with a null string.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "(null)");
    g_calls.clear();
    g_log.clear();
    EXPECT_EQ(snmp_config(c.line, c.pass), c.result);
    EXPECT_EQ(g_calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    std::vector<std::string> messages;
    // Takes messages of all priorities, so an unexpected one also fails the case.
    for (const auto& l : g_log) messages.push_back(l.text);
    EXPECT_EQ(messages,
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }

  // With noTokenWarnings on, an unknown directive is not reported.
  g_log.clear();
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_NO_TOKEN_WARNINGS, 1);
  EXPECT_EQ(snmp_config("nosuch x", CONFIG_PASS_NORMAL), 0);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ConfigTest, RememberedLineErrorsNameTheirPosition) {
  read_config_remember("tokA first");
  read_config_remember("tokA");
  read_config_normal_pass();
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:tokA=first"});
  // Ordinals count every command-line directive of the process, from 1.
  ASSERT_EQ(logged(LOG_ERR).size(), 1u);
  // The number depends on how many directives earlier tests gave, so only the text around it is
  // matched. It must not be 0, which is the position shown for a line handed straight to
  // snmp_config().
  EXPECT_NE(logged(LOG_ERR)[0].find("command line: line "), std::string::npos);
  EXPECT_NE(logged(LOG_ERR)[0].find(": Error: Blank line following tokA token.\n"),
            std::string::npos);
  EXPECT_EQ(logged(LOG_ERR)[0].find("command line: line 0:"), std::string::npos);
}

// ---- the -H listing -------------------------------------------------------------

TEST_F(ConfigTest, DirectiveListing) {
  ASSERT_NE(read_config_register_handler("listing", "withHelp", record<'l'>, nullptr, "some help"),
            nullptr);
  ASSERT_NE(
      read_config_register_premib_handler("listing", "earlyHelp", record<'l'>, nullptr, "early"),
      nullptr);
  ASSERT_NE(read_config_register_handler("listing", "noHelp", record<'l'>, nullptr, nullptr),
            nullptr);

  // The argument is put in front of each line; the entries are indented by two more blanks than
  // their heading and padded so that the help texts line up.
  read_config_list_directives("  ");
  std::vector<std::string> info = logged(LOG_INFO);
  auto has = [&](const std::string& line) {
    return std::find(info.begin(), info.end(), line) != info.end();
  };
  EXPECT_TRUE(has("  In tapp.conf and tapp.local.conf:\n"));
  EXPECT_TRUE(has("  In listing.conf and listing.local.conf:\n"));
  EXPECT_TRUE(has("    withHelp                 some help\n"));
  EXPECT_TRUE(has("    earlyHelp                early\n"));
  // A handler registered without help is left out of the plain listing.
  EXPECT_EQ(count_logged("noHelp"), 0);

  // Debugging with read_config_usage shows everything, each line marked.
  g_log.clear();
  debug_add_tokens("read_config_usage");
  debug_set_enabled(1);
  read_config_list_directives("  ");
  std::vector<std::string> all;
  for (const auto& l : g_log) all.push_back(l.text);
  // The mark is logged as a message of its own just before the entry, so the test looks one
  // message back: a blank for a normal handler and "*" for a pre-MIB one.
  auto line = std::find(all.begin(), all.end(), "    noHelp                   [NO HELP]\n");
  ASSERT_NE(line, all.end());
  EXPECT_EQ(*(line - 1), " ");
  auto early = std::find(all.begin(), all.end(), "    earlyHelp                early\n");
  ASSERT_NE(early, all.end());
  EXPECT_EQ(*(early - 1), "*");
}

// ---- persistent lines ---------------------------------------------------------

TEST_F(ConfigTest, StoreAppendsWithPrivateModes) {
  // Under this mask, files and directories created with the usual modes would end up as 0644 and
  // 0755, so 0600 and 0700 below show that the store asks for private modes itself. The mask is
  // process-wide and is put back straight after the writes.
  const mode_t old_mask = umask(022);
  const fs::path dir = root_ / "state" / "deeper";
  read_config_set_persistent_dir(dir.c_str());
  // One line comes without a newline and one with it. The file has exactly one after each, so the
  // store adds it only where it is absent.
  read_config_store("tapp", "engineBoots 3");
  read_config_store("tapp", "oldEngineID 0x01\n");
  umask(old_mask);

  const fs::path file = dir / "tapp.conf";
  EXPECT_EQ(read_file(file), "engineBoots 3\noldEngineID 0x01\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither level existed before, so the store created both, and the parent must be as private as
  // the directory itself.
  for (const fs::path& d : {root_ / "state", dir}) {
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }

  // The persistent file variable names the file itself.
  const fs::path named = root_ / "named" / "file.conf";
  setenv("SNMP_PERSISTENT_FILE", named.c_str(), 1);
  read_config_store("tapp", "engineBoots 4");
  EXPECT_EQ(read_file(named), "engineBoots 4\n");

  // noPersistentLoad and the no-config switch store nothing.
  for (int slot : {DS_LIB_DISABLE_PERSISTENT_LOAD, DS_LIB_DISABLE_CONFIG_LOAD}) {
    // One switch at a time, so each has to stop the store on its own; the file still holds the
    // line written before.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, 1);
    read_config_store("tapp", "engineBoots 5");
    tavrik_ds_set_boolean(DS_LIBRARY_ID, slot, 0);
  }
  EXPECT_EQ(read_file(named), "engineBoots 4\n");
}

TEST_F(ConfigTest, StoreRefusesSymbolicLinks) {
  const fs::path target = root_ / "target.conf";
  write_file(target, "original\n");
  const fs::path link = root_ / "link.conf", dangling = root_ / "dangling.conf";
  fs::create_symlink(target, link);
  // Opening a dangling link for creation would normally create the file it points to, so the test
  // also checks that this file does not appear.
  fs::create_symlink(root_ / "created-through-link.conf", dangling);

  for (const fs::path& path : {link, dangling}) {
    SCOPED_TRACE(path);
    g_log.clear();
    setenv("SNMP_PERSISTENT_FILE", path.c_str(), 1);
    read_config_store("tapp", "engineBoots 9");
    EXPECT_EQ(logged(LOG_ERR), std::vector<std::string>{"read_config_store open failure on " +
                                                        path.string() + "\n"});
  }
  EXPECT_EQ(read_file(target), "original\n");
  EXPECT_FALSE(fs::exists(root_ / "created-through-link.conf"));

  // A type is a file name inside the persistent directory, never a path.
  unsetenv("SNMP_PERSISTENT_FILE");
  g_log.clear();
  // Joined to the persistent directory unchecked, this name would lead to escape.conf directly
  // under the root, which is where the test looks.
  read_config_store("../escape", "engineBoots 9");
  EXPECT_EQ(logged(LOG_ERR).size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "escape.conf"));
}

// ---- secrets in traces ---------------------------------------------------------

TEST(ReadConfigSecrets, SecretTokensAndMaskedLines) {
  // Case is ignored, and "userset" works as a prefix, so "usersetx" counts as secret while the
  // shorter "userSe" below does not. Null and empty tokens are accepted and are not secret.
  for (const char* token :
       {"defCommunity", "DEFCOMMUNITY", "defPassphrase", "defAuthPassphrase", "defPrivPassphrase",
        "defAuthMasterKey", "defPrivMasterKey", "defAuthLocalizedKey", "defPrivLocalizedKey",
        "userSetAuthPass", "usersetx"}) {
    EXPECT_TRUE(read_config_is_secret_token(token)) << token;
  }
  for (const char* token :
       std::vector<const char*>{"defVersion", "userSe", "community", "", nullptr}) {
    EXPECT_FALSE(read_config_is_secret_token(token)) << (token ? token : "(null)");
  }
  // The token and the separator after it stay as written, and all that follows becomes eight stars
  // whatever its length. A context in brackets or quotes around the token do not hide it from the
  // check. With no value there is nothing to mask.
  struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"defCommunity public", "defCommunity ********"},
      {"defCommunity=public", "defCommunity=********"},
      {"  defPassphrase \t two words", "  defPassphrase \t ********"},
      {"[snmp] defAuthPassphrase x", "[snmp] defAuthPassphrase ********"},
      {"\"defCommunity\" public", "\"defCommunity\" ********"},
      {"userSetAuthKey u 0x1234", "userSetAuthKey ********"},
      {"defCommunity", "defCommunity"},
      {"defVersion 3", "defVersion 3"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    EXPECT_STREQ(read_config_mask_line(c.line, buffer, sizeof buffer), c.shown) << c.line;
  }
  // Room for seven characters and the NUL, so a longer line is cut rather than refused.
  char tiny[8];
  EXPECT_STREQ(read_config_mask_line("defVersion 3", tiny, sizeof tiny), "defVers");
  EXPECT_STREQ(read_config_shown_value("defPrivMasterKey", "0x00"), "********");
  EXPECT_STREQ(read_config_shown_value("defVersion", "3"), "3");
}

TEST_F(ConfigTest, SecretsNeverReachTraces) {
  ASSERT_NE(read_config_register_handler("sectype", "defCommunity", record<'c'>, nullptr, nullptr),
            nullptr);
  ASSERT_NE(read_config_register_handler("sectype", "userSetKey", record<'u'>, nullptr, nullptr),
            nullptr);
  // In a file only blanks end a token, so the last line is one long token with no value. It ends
  // up in the "Blank line" error, which therefore has to mask the token as well.
  write_file(root_ / "etc" / "sectype.conf",
             "defCommunity file-secret\n[sectype] userSetKey line-secret\n"
             "defCommunity=glued-secret\n");
  enable_traces();
  // Given before the passes, this line is remembered and traced when stored and again when
  // processed. The one after both passes is applied at once, and the last goes through the store,
  // so the different trace paths are covered.
  read_config_command_line_directive("defCommunity=cmd-secret");
  both_passes();
  read_config_command_line_directive("defCommunity late-secret");
  read_config_store("tapp", "defCommunity stored-secret");

  // defCommunity is registered for sectype, yet the directives without a context reach it: such a
  // line is not limited to the application type.
  const std::vector<std::string> expected = {
      "c:defCommunity=file-secret", "u:userSetKey=line-secret", "c:defCommunity==cmd-secret",
      "c:defCommunity=late-secret"};
  EXPECT_EQ(g_calls, expected) << "parsers still see the real values";
  // Each value contains the word "secret", so one search finds a leak from whichever path it came.
  for (const auto& l : g_log) EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
  // These must be present, or the check above would also pass if nothing had been traced.
  for (const char* trace :
       {"examining: defCommunity ********\n", "examining: [sectype] userSetKey ********\n",
        "Calling it: defCommunity / ********\n", "remembering line \"defCommunity=********\"\n",
        "processing memory: defCommunity=********\n", "storing: defCommunity ********\n",
        "Blank line following defCommunity=******** token."}) {
    EXPECT_GE(count_logged(trace), 1) << trace;
  }
}

// ---- default paths ------------------------------------------------------------

TEST_F(ConfigTest, DefaultPaths) {
  const char* saved_home = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer hold the old value after setenv.
  const std::string home = saved_home != nullptr ? saved_home : "";

  // Null drops the path that was set, so the next get works out the default from HOME. It is
  // repeated before HOME changes again, since the result is otherwise kept.
  read_config_set_search_path(nullptr);
  setenv("HOME", "/home/tester", 1);
  EXPECT_STREQ(read_config_get_search_path(), TAVRIK_CONFIG_SEARCH_PATH ";/home/tester/.snmp");
  read_config_set_search_path(nullptr);
  unsetenv("HOME");
  EXPECT_STREQ(read_config_get_search_path(), TAVRIK_CONFIG_SEARCH_PATH);

  read_config_set_persistent_dir(nullptr);
  setenv("SNMP_PERSISTENT_DIR", "/var/tmp/state", 1);
  EXPECT_STREQ(read_config_get_persistent_dir(), "/var/tmp/state");
  setenv("SNMP_PERSISTENT_DIR", "/elsewhere", 1);
  // The variable is consulted on the first get after a reset, so changing it later has no effect
  // until the directory is set to null again.
  EXPECT_STREQ(read_config_get_persistent_dir(), "/var/tmp/state") << "settled on first use";
  read_config_set_persistent_dir(nullptr);
  unsetenv("SNMP_PERSISTENT_DIR");
  EXPECT_STREQ(read_config_get_persistent_dir(), TAVRIK_PERSISTENT_DIR);

  // If HOME was not set at the start, it is already unset at this point and stays so.
  if (saved_home != nullptr) setenv("HOME", home.c_str(), 1);
}

}  // namespace
