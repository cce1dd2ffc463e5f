/*
 * Checks how error codes turn into text, both for the library-wide error and for the errors kept
 * in a session. The functions share process-wide state: one current error number and one pending
 * detail, which the next message for a known code appends in parentheses and thereby uses up. The
 * order of calls therefore matters, and a detail left over from one case would show up in the
 * next, so the fixture and the session loop drain it with code 0. Logged reports are read back by
 * capturing standard error.
 */
#include "snmplib/snmp_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_session_errors.h"

namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Old handlers go before the new one is added, so a report appears once on standard error and
    // nowhere else.
    log_remove_all_handlers();
    log_enable_stderr();
    snmp_set_library_error(0);
    // Consume a detail a previous case may have left pending.
    (void)snmp_error_text(0);
  }
  void TearDown() override { log_remove_all_handlers(); }
};

struct text_case {
  int code;
  const char* text;
};

TEST_F(ErrorsTest, CodeTexts) {
  // The known codes end at -65, so -66 and the positive 5 get the fallback text with their number.
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  const text_case cases[] = {
      {-1, "Generic error"},
      {-3, "Unknown host"},
      {-24, "Timeout"},
      {-31, "Invalid message (e.g. msgFlags)"},
      {-44,
       "USM unsupported security level (this user has not been configured for that level of "
       "security)"},
      {-62, "Out of memory (malloc failure)"},
      {-65, "OID not increasing"},
      {0, ""},
      {5, "Unknown error: 5"},
      {-66, "Unknown error: -66"},
      {-2147483647 - 1, "Unknown error: -2147483648"},
  };
  for (const text_case& c : cases) EXPECT_STREQ(snmp_error_text(c.code), c.text) << c.code;
}

TEST_F(ErrorsTest, EveryCodeHasItsOwnText) {
  std::set<std::string> seen;
  for (int code = -1; code >= SNMPERR_MAX; --code) {
    std::string text = snmp_error_text(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << code;
    EXPECT_TRUE(seen.insert(text).second) << "duplicate text for " << code;
  }
  // One text for each code from -1 down to SNMPERR_MAX; 65 distinct ones also pin SNMPERR_MAX to
  // -65.
  EXPECT_EQ(seen.size(), 65u);
}

TEST_F(ErrorsTest, DetailIsShownOnceByTheNextMessage) {
  snmp_set_error_detail("abc");
  EXPECT_STREQ(snmp_error_text(SNMPERR_VALUE), "Bad value notation (abc)");
  EXPECT_STREQ(snmp_error_text(SNMPERR_VALUE), "Bad value notation");

  // An unknown code does not consume it; the next known code does.
  snmp_set_error_detail("kept");
  EXPECT_STREQ(snmp_error_text(7), "Unknown error: 7");
  EXPECT_STREQ(snmp_error_text(SNMPERR_TIMEOUT), "Timeout (kept)");

  // A null detail changes nothing.
  snmp_set_error_detail(nullptr);
  EXPECT_STREQ(snmp_error_text(SNMPERR_TIMEOUT), "Timeout");
}

TEST_F(ErrorsTest, DetailIsCutTo191Characters) {
  std::string detail(300, 'x');
  // Index 190 is the 191st character. If the cut came one earlier the y would be missing, and one
  // later an x would follow it.
  detail[190] = 'y';
  snmp_set_error_detail(detail.c_str());
  std::string expected = "Generic error (" + std::string(190, 'x') + "y)";
  EXPECT_EQ(snmp_error_text(SNMPERR_GENERR), expected);
}

TEST_F(ErrorsTest, ReportErrorLogsTheGlobalError) {
  snmp_set_library_error(SNMPERR_UNKNOWN_OBJID);
  EXPECT_EQ(snmp_get_library_error(), SNMPERR_UNKNOWN_OBJID);
  ::testing::internal::CaptureStderr();
  snmp_report_error("ifFoo");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ifFoo: Unknown Object Identifier\n");

  // With no error set, a pending detail still shows after an empty text.
  snmp_set_library_error(0);
  // Code 0 has an empty text, so the line shows two spaces: one after the colon and one in front
  // of the parenthesis.
  snmp_set_error_detail("stale");
  ::testing::internal::CaptureStderr();
  snmp_report_error("x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x:  (stale)\n");
}

struct session_case {
  int library_error;
  int system_error;
  const char* detail;
  std::string text;
};

TEST_F(ErrorsTest, SessionMessageText) {
  const session_case cases[] = {
      {0, 0, nullptr, ""},
      {SNMPERR_BAD_ADDRESS, 0, "nohost.example", "Unknown host (nohost.example)"},
      {SNMPERR_TIMEOUT, 0, nullptr, "Timeout"},
      {0, ENOENT, nullptr, std::string(" (") + std::strerror(ENOENT) + ")"},
      {SNMPERR_BAD_SENDTO, ECONNREFUSED, nullptr,
       std::string("Failure in sendto (") + std::strerror(ECONNREFUSED) + ")"},
      {99, 0, nullptr, "Unknown Error 99"},
      {-66, 99999, nullptr, "Unknown Error -66 (Unknown Error)"},
  };
  for (const session_case& c : cases) {
    agent_session session{};
    session.library_error = c.library_error;
    session.system_error = c.system_error;
    // A null detail leaves the pending one alone, so rows without a detail depend on the drain at
    // the end of the previous round.
    snmp_set_error_detail(c.detail);
    // Starting from -1 makes an output that was not written fail even in the rows that expect 0.
    int sys = -1;
    int lib = -1;
    char* text = nullptr;
    snmp_session_error_info(&session, &sys, &lib, &text);
    EXPECT_EQ(sys, c.system_error);
    EXPECT_EQ(lib, c.library_error);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.text) << c.library_error << "/" << c.system_error;
    // The text is allocated for the caller, who has to free it.
    std::free(text);
    (void)snmp_error_text(0);  // drop a detail the session text did not use
  }
}

TEST_F(ErrorsTest, SessionDetailWaitsWhenTheSessionHasNoLibraryError) {
  agent_session session{};
  // With only a system error set, the text is built from that error and the detail stays pending
  // until the next known library code.
  session.system_error = EPIPE;
  snmp_set_error_detail("later");
  char* text = nullptr;
  snmp_session_error_info(&session, nullptr, nullptr, &text);
  std::free(text);
  EXPECT_STREQ(snmp_error_text(SNMPERR_GENERR), "Generic error (later)");
}

TEST_F(ErrorsTest, SessionReportError) {
  agent_session session{};
  session.library_error = SNMPERR_BAD_ADDRESS;
  snmp_set_error_detail("agent.invalid");
  ::testing::internal::CaptureStderr();
  snmp_session_report_error("peekval", &session);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "peekval: Unknown host (agent.invalid)\n");

  // Outputs are optional: asking for nothing is harmless.
  snmp_session_error_info(&session, nullptr, nullptr, nullptr);

  // A priority the handler does not take is not shown.
  log_remove_all_handlers();
  // E3 accepts levels 0 to 3, so LOG_INFO (6) is dropped and LOG_CRIT (2) passes. The detail was
  // used up by the first report, which is why the text is now bare.
  EXPECT_EQ(log_options("E3", 0, nullptr), 0);
  ::testing::internal::CaptureStderr();
  snmp_session_log_error(LOG_INFO, "quiet", &session);
  snmp_session_log_error(LOG_CRIT, "loud", &session);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud: Unknown host\n");
}

}  // namespace
