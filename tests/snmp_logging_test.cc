/*
 * Checks the logging library from the outside: tests install handlers through log_options or
 * log_register_handler, send messages with log_message, and compare what arrives on captured
 * standard streams, in temporary files or in recording callbacks. The handler list, the
 * default-store flags, optind and the recorder globals are process-wide, so tests share them and
 * the fixture resets handlers and flags around the test body. Tests that parse an argument vector
 * set optind themselves before the call. Capture starts before the message is logged and ends
 * before the text is compared, because output outside that window is not seen.
 */
#include "snmplib/snmp_logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "tests/test_support.h"

namespace {

using test_support::read_file;

// Calls of recording handlers, as "<name>@<level>" entries.
std::vector<std::string> g_calls;

// Notes who was called and at which level, and ignores the text. The name comes from the handler's
// token, so a handler needs a token before its first message.
int record_output(log_handler* handler, int priority, const char*) {
  g_calls.push_back(std::string(handler->token) + "@" + std::to_string(priority));
  return 1;
}

// Registers a handler and then swaps its output function, so the chosen kind never writes anything
// itself. priority is the highest level number accepted and lowest the smallest: 5 with 4 takes
// levels 4 and 5. The token is a heap copy, so name need not outlive the call.
log_handler* add_recorder(const char* name, int priority, int lowest) {
  log_handler* handler = log_register_handler(LOG_KIND_DISCARD, priority);
  handler->lowest_number = lowest;
  handler->token = strdup(name);
  handler->output = record_output;
  return handler;
}

// Gives each test an empty handler list, timestamps and appending switched off, and a directory of
// its own. Handlers left over from an earlier test would receive this test's messages too.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_remove_all_handlers();
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_LOG_TIMESTAMP, 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_APPEND_LOGFILES, 0);
    g_calls.clear();
    dir_ = test_support::make_temp_dir("logging_test");
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
    // empty directory name.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // Handlers go before the directory does, so none is left that refers to a log file inside it.
    log_remove_all_handlers();
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_LOG_TIMESTAMP, 0);
    ASSERT_TRUE(test_support::remove_temp_dir(dir_));
  }

  // One message per level 0..7, each the level's digit and a line end.
  static void log_every_level() {
    // Since the text is the level's digit, the output shows directly which levels passed: "4\n5\n"
    // means 4 and 5 did.
    for (int level = LOG_EMERG; level <= LOG_DEBUG; ++level) log_message(level, "%d\n", level);
  }

  std::string dir_;
};

// With no handler registered, the first message brings a notice and switches standard error on.
// The second message finds that handler in place, so the notice appears once.
TEST_F(LoggingTest, WithoutHandlersStandardErrorIsTurnedOn) {
  ::testing::internal::CaptureStderr();
  log_message(LOG_WARNING, "careful %s\n", "now");
  log_message(LOG_ERR, "again\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "No log handling enabled - turning on stderr logging\n"
            "careful now\n"
            "again\n");
}

// An empty standard error also shows that the discard handler counts as a handler: otherwise the
// first message would trigger the fallback notice.
TEST_F(LoggingTest, DiscardOptionSilencesEverything) {
  ASSERT_EQ(log_options("n", 0, nullptr), 0);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  log_message(LOG_EMERG, "gone\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The check is on the formatted result, not the format string. No handler exists here, yet not
// even the fallback notice appears, so an empty message must return before the fallback.
TEST_F(LoggingTest, EmptyMessageDoesNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(log_message(LOG_ERR, "%s", ""), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A single priority N selects levels 0 to N, so "Ew" (warning, 4) yields 0 to 4. A pair selects
// the range between both ends, whichever comes first: "E7-4" and "Ed-i" style operands give 4 to 7
// and 6 to 7. Blanks or an equals sign before the operand are skipped.
TEST_F(LoggingTest, PriorityOperands) {
  const struct {
    const char* option;
    const char* delivered;
  } cases[] = {
      {"E7-4", "4\n5\n6\n7\n"},
      {"E3", "0\n1\n2\n3\n"},
      {"Ew", "0\n1\n2\n3\n4\n"},
      {"E!", "0\n"},
      {"E=5", "0\n1\n2\n3\n4\n5\n"},
      {"E  d-i", "6\n7\n"},
      {"Ea-a", "1\n"},
      {"N3", ""},
  };
  for (const auto& c : cases) {
    // Handlers add up across log_options calls, so without this the levels of earlier cases would
    // show up again.
    log_remove_all_handlers();
    ASSERT_EQ(log_options(c.option, 0, nullptr), 0) << c.option;
    ::testing::internal::CaptureStderr();
    log_every_level();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.delivered) << c.option;
  }
}

// Bad options return -1 and write their message to standard error. In a range only the faulty half
// is named: "O7-z" reports z. An operand that is absent, with no argument vector to fall back on,
// is reported as empty or missing.
TEST_F(LoggingTest, OptionErrors) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"Ex", "invalid priority: x\n"},
      {"O7-z", "invalid priority: z\n"},
      {"N?", "invalid priority: ?\n"},
      {"E", "invalid priority: \n"},
      {"f", "Missing log file\n"},
      {"s", "Missing syslog facility\n"},
      {"sq", "invalid syslog facility: q\n"},
      {"s 9", "invalid syslog facility: 9\n"},
      {"z", "Unknown logging option passed to -L: z.\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log_options(c.option, 0, nullptr), -1) << c.option;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.option;
  }
}

TEST_F(LoggingTest, StandardOutputVariants) {
  ASSERT_EQ(log_options("o", 0, nullptr), 0);
  // Both handlers stay active: "o" takes all levels and "O2" takes 0 to 2. The critical message
  // (2) is therefore written twice and the info message (6) once.
  ASSERT_EQ(log_options("O2", 0, nullptr), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log_message(LOG_CRIT, "crit\n");
  log_message(LOG_INFO, "info\n");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, "crit\ncrit\ninfo\n");
}

// Text an agent sent can reach a message: on standard error and standard
// output its control bytes are written escaped, line breaks and UTF-8 kept.
TEST_F(LoggingTest, ControlBytesReachNoTerminal) {
  ASSERT_EQ(log_options("e", 0, nullptr), 0);
  ::testing::internal::CaptureStderr();
  // The byte 0x9b stands alone and is escaped, while 0x9f is kept because it completes the pair c3
  // 9f. Escaping must therefore look at whole UTF-8 sequences, not single bytes. A carriage return
  // survives before a line feed, but alone it becomes \x0D.
  log_message(LOG_ERR, "name %s\n", "\x1b]0;x\x07\x9b\tgr\xc3\xbc\xc3\x9f\r\n");
  log_message(LOG_ERR, "lone\rcarriage return\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "name \\x1B]0;x\\x07\\x9B\tgr\xc3\xbc\xc3\x9f\r\n\n"
            "lone\\x0Dcarriage return\n");
}

TEST_F(LoggingTest, EmptyOptionMeansStandardError) {
  ASSERT_EQ(log_options("", 0, nullptr), 0);
  ::testing::internal::CaptureStderr();
  log_message(LOG_DEBUG, "debug\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug\n");
}

TEST_F(LoggingTest, PriorityOperandFromTheNextArgumentIsConsumed) {
  std::vector<char*> argv = {const_cast<char*>("tool"), const_cast<char*>("-LE"),
                             const_cast<char*>("1"), const_cast<char*>("agent"), nullptr};
  // optind is getopt's index of the next argument to scan, here the "1". Taking that as the
  // operand must move it to 3, or the caller would read the priority again as an ordinary
  // argument.
  optind = 2;
  ASSERT_EQ(log_options("E", 4, argv.data()), 0);
  EXPECT_EQ(optind, 3);
  // e and o ignore an operand and consume nothing.
  optind = 2;
  ASSERT_EQ(log_options("o", 4, argv.data()), 0);
  EXPECT_EQ(optind, 2);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // "E" took priority 1, so standard error gets the alert (1) but not the critical message (2);
  // standard output gets both.
  log_message(LOG_ALERT, "alert\n");
  log_message(LOG_CRIT, "crit\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "alert\ncrit\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "alert\n");
}

TEST_F(LoggingTest, FileOperandFromTheNextArgumentIsConsumed) {
  std::string path = dir_ + "/next.log";
  std::vector<char*> argv = {const_cast<char*>("tool"), const_cast<char*>("-Lf"), path.data(),
                             const_cast<char*>("agent"), nullptr};
  optind = 2;  // the scanner has just handled "-Lf"
  ASSERT_EQ(log_options("f", 4, argv.data()), 0);
  EXPECT_EQ(optind, 3);
  log_message(LOG_DEBUG, "to the file\n");
  // The handler still has the file open at this point, so the text has to be flushed per message
  // for this read to see it.
  EXPECT_EQ(read_file(path), "to the file\n");

  // An operand in the same argument consumes nothing.
  std::string same = dir_ + "/same.log";
  std::string option = "f" + same;
  optind = 2;
  ASSERT_EQ(log_options(option.c_str(), 4, argv.data()), 0);
  EXPECT_EQ(optind, 2);
}

TEST_F(LoggingTest, FileWithPriorityTakesTheNameFromTheFollowingArgument) {
  std::string path = dir_ + "/prio.log";
  {
    // Priority in the same argument: the name is the next argument.
    std::vector<char*> argv = {const_cast<char*>("tool"), const_cast<char*>("-LF6"), path.data(),
                               const_cast<char*>("agent"), nullptr};
    optind = 2;
    // Priority 6 admits levels 0 to 6, so the debug message (7) stays out of the file.
    ASSERT_EQ(log_options("F6", 4, argv.data()), 0);
    EXPECT_EQ(optind, 3);
  }
  log_message(LOG_DEBUG, "debug\n");
  log_message(LOG_INFO, "info\n");
  EXPECT_EQ(read_file(path), "info\n");
  log_remove_all_handlers();

  // Priority in the next argument: the name is the one after it; both go.
  std::string second = dir_ + "/second.log";
  std::vector<char*> argv = {const_cast<char*>("tool"),  const_cast<char*>("-LF"),
                             const_cast<char*>("3-2"),   second.data(),
                             const_cast<char*>("agent"), nullptr};
  optind = 2;
  // Two arguments are used: "3-2" at index 2 and the file name at index 3, which moves optind from
  // 2 to 4.
  ASSERT_EQ(log_options("F", 5, argv.data()), 0);
  EXPECT_EQ(optind, 4);
  log_every_level();
  EXPECT_EQ(read_file(second), "2\n3\n");

  // Without an argument vector, or without a name after the priority.
  EXPECT_EQ(log_options("F6", 0, nullptr), -1);
  std::vector<char*> shortv = {const_cast<char*>("tool"), const_cast<char*>("-LF"),
                               const_cast<char*>("6"), nullptr};
  optind = 2;
  ::testing::internal::CaptureStderr();
  // The priority uses up index 2, and the next index, 3, equals the argument count, so no name is
  // left.
  EXPECT_EQ(log_options("F", 3, shortv.data()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Missing log file\n");
}

TEST_F(LoggingTest, FileTruncatesUnlessAppendingIsAsked) {
  std::string path = dir_ + "/mode.log";
  // The temporary stream is closed at the end of this statement, so the old text is on disk before
  // the logger opens the file.
  std::ofstream(path) << "old\n";
  std::string option = "f" + path;
  ASSERT_EQ(log_options(option.c_str(), 0, nullptr), 0);
  log_message(LOG_ERR, "new\n");
  EXPECT_EQ(read_file(path), "new\n");
  log_remove_all_handlers();

  // Set before the handler is created, since the flag decides how the file is opened. The old line
  // then stays in front of the new one.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_APPEND_LOGFILES, 1);
  ASSERT_EQ(log_options(option.c_str(), 0, nullptr), 0);
  log_message(LOG_ERR, "more\n");
  EXPECT_EQ(read_file(path), "new\nmore\n");
}

// Closing a file whose last message had no line end adds one, so "partial" becomes "partial\n".
// Messages sent after the handlers are disabled do not reach the file.
TEST_F(LoggingTest, ClosingAFileEndsItsLine) {
  std::string path = dir_ + "/close.log";
  std::string option = "f" + path;
  ASSERT_EQ(log_options(option.c_str(), 0, nullptr), 0);
  log_message(LOG_ERR, "partial");
  log_disable_all();
  log_message(LOG_ERR, "not written\n");
  EXPECT_EQ(read_file(path), "partial\n");
}

// log_options succeeds even though the directory does not exist yet. A message that finds the file
// unopenable is dropped, not queued: after mkdir only the second one appears.
TEST_F(LoggingTest, UnopenableFileIsRetriedOnEveryMessage) {
  std::string sub = dir_ + "/later";
  std::string path = sub + "/retry.log";
  std::string option = "f" + path;
  ASSERT_EQ(log_options(option.c_str(), 0, nullptr), 0);
  log_message(LOG_ERR, "lost\n");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  log_message(LOG_ERR, "kept\n");
  EXPECT_EQ(read_file(path), "kept\n");
}

// Handlers are called in ascending order of priority, and among equals the latest registered comes
// first. At level 4, b3 (0 to 3) is out of range, so d5 (4 to 5) leads, then c7 and a7.
TEST_F(LoggingTest, HandlerOrderAndLevelRanges) {
  add_recorder("a7", LOG_DEBUG, 0);
  add_recorder("b3", LOG_ERR, 0);
  add_recorder("c7", LOG_DEBUG, 0);  // same priority as a7: called before it
  add_recorder("d5", LOG_NOTICE, 4);
  const struct {
    int level;
    std::vector<std::string> calls;
  } cases[] = {
      {LOG_ALERT, {"b3@1", "c7@1", "a7@1"}},   {LOG_ERR, {"b3@3", "c7@3", "a7@3"}},
      {LOG_WARNING, {"d5@4", "c7@4", "a7@4"}}, {LOG_NOTICE, {"d5@5", "c7@5", "a7@5"}},
      {LOG_DEBUG, {"c7@7", "a7@7"}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    log_message(c.level, "x\n");
    EXPECT_EQ(g_calls, c.calls) << c.level;
  }
  // Disabled handlers are skipped; a removed one is gone from the index.
  log_handler* extra = add_recorder("e2", LOG_CRIT, 0);
  // If enabled, e2 would be called first at level 2, ahead of b3, so its absence from the list
  // shows the skip.
  extra->enabled = 0;
  g_calls.clear();
  log_message(LOG_CRIT, "x\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b3@2", "c7@2", "a7@2"}));
  log_remove_handler(extra);
  g_calls.clear();
  log_message(LOG_EMERG, "x\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"b3@0", "c7@0", "a7@0"}));
}

TEST_F(LoggingTest, LongMessagesAreDeliveredWhole) {
  ASSERT_EQ(log_options("e", 0, nullptr), 0);
  // The lengths include the line end and surround 1024: 1023 characters plus the terminator just
  // fill a buffer of that size, and 1024 are one too many. The A and Z at the ends reveal text
  // lost on either side.
  for (std::size_t length : {1022u, 1023u, 1024u, 2000u, 5000u}) {
    std::string text(length - 1, 'm');
    text[0] = 'A';
    text.back() = 'Z';
    text += '\n';
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log_message(LOG_ERR, "%s", text.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), text) << length;
  }
}

TEST_F(LoggingTest, TimestampOncePerLine) {
  ASSERT_EQ(log_options("e", 0, nullptr), 0);
  // Through the directive, as a configuration file would set it.
  tavrik_ds_register_logging_directive();
  char value[] = "yes";
  tavrik_ds_handle_config("logTimestamp", value);
  ASSERT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_LOG_TIMESTAMP), 1);
  // Earlier output may have left the standard streams in mid-line.
  ::testing::internal::CaptureStderr();
  log_message(LOG_ERR, "\n");
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  log_message(LOG_ERR, "first ");
  log_message(LOG_ERR, "piece\n");
  log_message(LOG_ERR, "second line\n");
  std::string out = ::testing::internal::GetCapturedStderr();
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // "first " ends without a line end, so "piece" continues that line and gets no stamp of its own.
  EXPECT_TRUE(std::regex_match(out, std::regex(stamp + "first piece\n" + stamp + "second line\n")))
      << out;
}

// The file's first message is stamped because a new file begins at a line start, whatever the
// standard streams last wrote. "b" continues the line of "a" and so has no stamp.
TEST_F(LoggingTest, FileKeepsItsOwnLineStart) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_LOG_TIMESTAMP, 1);
  std::string path = dir_ + "/stamp.log";
  std::string option = "f" + path;
  ASSERT_EQ(log_options(option.c_str(), 0, nullptr), 0);
  log_message(LOG_ERR, "a");
  log_message(LOG_ERR, "b\n");
  log_message(LOG_ERR, "c\n");
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  std::string text = read_file(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "ab\n" + stamp + "c\n"))) << text;
}

TEST_F(LoggingTest, TimestampFormat) {
  // The expected texts are in UTC, so the zone is fixed first; tzset makes the C library take up
  // the change.
  setenv("TZ", "UTC", 1);
  tzset();
  char buffer[LOG_TIMESTAMP_SIZE];
  const struct {
    std::time_t when;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00 "},
      {951782400 + 3661, "2000-02-29 01:01:01 "},
      {1703241296, "2023-12-22 10:34:56 "},
  };
  for (const auto& c : cases) {
    log_timestamp(&c.when, buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  // With a null time the text is not predictable, so only its length is checked: 10 for the date,
  // 8 for the time and a blank after each.
  log_timestamp(nullptr, buffer);
  EXPECT_EQ(std::strlen(buffer), 20u);
}

TEST_F(LoggingTest, Perror) {
  ASSERT_EQ(log_options("e", 0, nullptr), 0);
  const struct {
    const char* prefix;
    int number;
    std::string text;
  } cases[] = {
      {"open", ENOENT, std::string("open: ") + std::strerror(ENOENT) + "\n"},
      {nullptr, EACCES, std::string(std::strerror(EACCES)) + "\n"},
      {"open", 99999, "open: Error 99999 out-of-range\n"},
      {nullptr, 99999, "Error 99999 out-of-range\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Set after the capture has started and directly before the call, because library calls in
    // between may change errno.
    errno = c.number;
    log_perror(c.prefix);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text);
  }
}

// The disabled standard output handler is switched on again and no standard error handler is
// added, so the message comes back on standard output alone.
TEST_F(LoggingTest, EnableStderrReusesExistingHandlers) {
  ASSERT_EQ(log_options("o", 0, nullptr), 0);
  log_disable_all();
  log_enable_stderr();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log_message(LOG_ERR, "back\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "back\n");
}

// The -1 start values differ from what the test expects, so a callback that never ran is noticed.
int g_callback_level = -1;
std::string g_callback_text;
int g_callback_debugging = -1;

// Copies the record into globals, as the test compares them after log_message has returned. The
// debugging state is sampled here because it differs only during the call.
int logging_callback(int, int, void* server_arg, void*) {
  const auto* record = static_cast<const log_callback_message*>(server_arg);
  g_callback_level = record->priority;
  g_callback_text = record->text;
  g_callback_debugging = debug_is_enabled();
  return 0;
}

TEST_F(LoggingTest, CallbackHandlerPassesTheRecordWithDebuggingOff) {
  ASSERT_EQ(
      callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logging_callback, nullptr),
      0);
  ASSERT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
  // Debugging is on before the message, must read 0 inside the callback, and must be on again
  // afterwards, so the handler has to restore it.
  debug_set_enabled(1);
  log_message(LOG_WARNING, "to the callback %d\n", 7);
  EXPECT_EQ(debug_is_enabled(), 1);
  debug_set_enabled(0);
  EXPECT_EQ(g_callback_level, LOG_WARNING);
  EXPECT_EQ(g_callback_text, "to the callback 7\n");
  EXPECT_EQ(g_callback_debugging, 0);
}

// With "S" the facility may follow the priority in the same text, as in "S6d", but the call still
// fails without an argument vector, and does so silently. With a vector, an unknown or absent
// facility is named in the message.
TEST_F(LoggingTest, EventLogOptions) {
  const struct {
    const char* option;
    bool with_argv;
    int result;
    const char* message;
  } cases[] = {
      {"su", false, 0, ""},
      {"s7", false, 0, ""},
      {"sD", false, 0, ""},
      {"S6d", true, 0, ""},
      {"S7-4u", true, 0, ""},
      {"S6d", false, -1, ""},
      {"S6x", true, -1, "invalid syslog facility: x\n"},
      {"S6", true, -1, "invalid syslog facility: \n"},
  };
  std::vector<char*> argv = {const_cast<char*>("tool"), nullptr};
  for (const auto& c : cases) {
    // Equal to the argument count passed below, so no following argument can supply a facility.
    optind = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(log_options(c.option, 1, c.with_argv ? argv.data() : nullptr), c.result) << c.option;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.option;
    log_remove_all_handlers();
  }
}

TEST_F(LoggingTest, IdentityIsCutTo63Characters) {
  // A null argument reads the identity without changing it. The result is copied into a string so
  // that it can be put back at the end, since the identity outlasts this test.
  std::string saved = log_identity(nullptr);
  EXPECT_EQ(saved, "tavrik");
  std::string name(100, 'n');
  EXPECT_EQ(std::string(log_identity(name.c_str())), std::string(63, 'n'));
  log_identity(saved.c_str());
}

TEST_F(LoggingTest, OptionsUsage) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  log_options_usage("> ", stream);
  // The buffer pointer and size of open_memstream are valid only after a flush or close, so the
  // stream is closed before they are read. The buffer belongs to the caller, who frees it.
  std::fclose(stream);
  EXPECT_EQ(std::string(text, size),
            "> e:           log to standard error\n"
            "> o:           log to standard output\n"
            "> n:           don't log at all\n"
            "> f file:      log to the specified file\n"
            "> s facility:  log to syslog (via the specified facility)\n"
            "\n"
            "> (variants)\n"
            "> [EON] pri:   log to standard error, output or /dev/null for level 'pri' and above\n"
            "> [EON] p1-p2: log to standard error, output or /dev/null for levels 'p1' to 'p2'\n"
            "> [FS] pri token:    log to file/syslog for level 'pri' and above\n"
            "> [FS] p1-p2 token:  log to file/syslog for levels 'p1' to 'p2'\n");
  std::free(text);
}

}  // namespace
