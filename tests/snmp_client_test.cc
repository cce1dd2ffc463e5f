// The collecting callback of synchronous requests and the error-status
// texts. The wait itself runs against real peers in snmp_dispatch_test.
#include "snmplib/snmp_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "snmplib/snmp_errors.h"
#include "tests/test_support.h"

namespace {

// The rows sample the known statuses from 0 to 18 and pin the fallback around them: 19, one past
// the last known status, -1 and 1 << 30 must all give "Unknown Error", so neither a negative nor a
// huge status may reach a table as an index.
TEST(StatusText, CoversEveryErrorStatus) {
  const struct {
    int status;
    const char* text;
  } rows[] = {
      {0, "(noError) No Error"},
      {1, "(tooBig) Response message would have been too large."},
      {2, "(noSuchName) There is no such variable name in this MIB."},
      {4, "(readOnly) The two parties used do not have access to use the specified SNMP PDU."},
      {5, "(genError) A general failure occured"},
      {6, "noAccess"},
      {11,
       "noCreation (That table does not support row creation or that object can not ever be "
       "created)"},
      {13, "resourceUnavailable (This is likely a out-of-memory failure within the agent)"},
      {18, "inconsistentName (That object can not currently be created)"},
      {19, "Unknown Error"},
      {-1, "Unknown Error"},
      {1 << 30, "Unknown Error"},
  };
  for (const auto& row : rows) EXPECT_STREQ(snmp_status_text(row.status), row.text) << row.status;
}

// One received PDU of a type with a request ID, or none.
pdu_record* make_pdu(int command, std::int32_t request_id) {
  pdu_record* pdu = snmp_pdu_new(command);
  // The ID is set after creation so that a row can give the PDU an ID other than the 7 its state
  // waits for.
  pdu->request_id = request_id;
  return pdu;
}

TEST(SyncResponseInput, SettlesTheWaitingState) {
  // usmStatsNotInTimeWindows.0 and usmStatsUnknownUserNames.0.
  const oid_subid not_in_time[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
  // Both OIDs have 11 sub-identifiers, the length passed when a row's report is appended below.
  const oid_subid unknown_user[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0};
  struct row {
    const char* what;
    int operation;
    int command;  // 0: no PDU
    std::int32_t request_id;
    const oid_subid* report;
    int result;
    int waiting;
    int status;
    int library_error;
    bool response;
  };
  constexpr int kPending = 99;  // a state the callback must leave alone
  // The return value and the waiting flag are separate outcomes. The not-in-time-window REPORT
  // returns 1 yet keeps waiting at 1, while the unexpected type returns 0 and still ends the wait.
  const row rows[] = {
      {"response", 1, SNMP_MSG_RESPONSE, 7, nullptr, 1, 0, STAT_SUCCESS, 0, true},
      {"other request ID", 1, SNMP_MSG_RESPONSE, 8, nullptr, 0, 1, kPending, kPending, false},
      {"report of any ID", 1, SNMP_MSG_REPORT, 0, unknown_user, 1, 0, STAT_ERROR,
       SNMPERR_UNKNOWN_USER_NAME, false},
      {"not in time window waits on", 1, SNMP_MSG_REPORT, 0, not_in_time, 1, 1, STAT_ERROR,
       SNMPERR_NOT_IN_TIME_WINDOW, false},
      {"unexpected type", 1, SNMP_MSG_TRAP2, 7, nullptr, 0, 0, STAT_ERROR, SNMPERR_PROTOCOL, false},
      {"timed out", 2, SNMP_MSG_GET, 7, nullptr, 1, 0, STAT_TIMEOUT, SNMPERR_TIMEOUT, false},
      {"disconnected", 5, 0, 0, nullptr, 1, 0, STAT_ERROR, SNMPERR_ABORT, false},
      {"received without a PDU", 1, 0, 7, nullptr, 1, 0, kPending, kPending, false},
      {"connect", 4, 0, 7, nullptr, 1, 0, kPending, kPending, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    agent_session session;
    // The callback is called directly, so the session is neither opened nor listed; zeroed memory
    // with one preset error is all it gets.
    std::memset(&session, 0, sizeof session);
    session.library_error = kPending;
    // The state waits for request 7. Its status and the session's error both start as kPending, so
    // a row that expects 99 back shows that the callback wrote neither.
    sync_state state{1, kPending, 7, nullptr};
    pdu_record* pdu = r.command != 0 ? make_pdu(r.command, r.request_id) : nullptr;
    if (r.report != nullptr) {
      EXPECT_NE(snmp_pdu_append_null(pdu, r.report, 11), nullptr);
    }
    EXPECT_EQ(sync_response_input(r.operation, &session, r.request_id, pdu, &state), r.result);
    EXPECT_EQ(state.waiting, r.waiting);
    EXPECT_EQ(state.status, r.status);
    EXPECT_EQ(session.library_error, r.library_error);
    // This must stop the test on a mismatch, because the block below dereferences the response.
    ASSERT_EQ(state.response != nullptr, r.response);
    if (r.response) {
      EXPECT_NE(state.response, pdu);  // a copy, the caller's to free
      EXPECT_EQ(state.response->request_id, 7);
      snmp_pdu_release(state.response);
    }
    // This row's TRAP2 carries the awaited ID 7, so it is the PDU type and not the ID that turns
    // it down.
    if (r.library_error == SNMPERR_PROTOCOL) {
      EXPECT_EQ(test_support::take_detail(), "Expected RESPONSE-PDU but got TRAP2-PDU");
    }
    // The callback does not take over the received PDU, so it is released here even after a copy
    // was handed out.
    snmp_pdu_release(pdu);
  }
}

// The dispatcher leaves in the session why a request timed out: the error
// of an unauthenticated REPORT that was its only answer ends the wait as
// that error, anything else as a time-out.
TEST(SyncResponseInput, TimeOutTakesTheErrorOfAnUntrustedReport) {
  const struct {
    int error_before;
    int status;
    int library_error;
  } rows[] = {
      {SNMPERR_TIMEOUT, STAT_TIMEOUT, SNMPERR_TIMEOUT},
      {SNMPERR_AUTHENTICATION_FAILURE, STAT_ERROR, SNMPERR_AUTHENTICATION_FAILURE},
      {SNMPERR_UNKNOWN_USER_NAME, STAT_ERROR, SNMPERR_UNKNOWN_USER_NAME},
      {SNMPERR_BAD_PARSE, STAT_TIMEOUT, SNMPERR_TIMEOUT},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error_before);
    agent_session session;
    std::memset(&session, 0, sizeof session);
    // The preset error is the input of this test: a time-out reads it to choose between STAT_ERROR
    // and STAT_TIMEOUT. SNMPERR_BAD_PARSE is not among the errors that are passed on, so it is
    // replaced by SNMPERR_TIMEOUT.
    session.library_error = r.error_before;
    // The status starts as STAT_SUCCESS, which no row expects, so a callback that left it alone
    // would fail.
    sync_state state{1, STAT_SUCCESS, 7, nullptr};
    pdu_record* pdu = make_pdu(SNMP_MSG_GET, 7);
    EXPECT_EQ(sync_response_input(SNMP_CALLBACK_OP_TIMED_OUT, &session, 7, pdu, &state), 1);
    EXPECT_EQ(state.waiting, 0);
    EXPECT_EQ(state.status, r.status);
    EXPECT_EQ(session.library_error, r.library_error);
    snmp_pdu_release(pdu);
  }
}

TEST(SyncRequest, OnAnUnknownSessionFailsAndFreesThePdu) {
  agent_session session;
  snmp_session_init(&session);
  // The response pointer starts out non-null, which makes the null check after the call prove that
  // a failed request clears it.
  pdu_record stale{};
  pdu_record* response = &stale;
  // The PDU is taken either way (the leak check sees it freed).
  EXPECT_EQ(snmp_request_sync(&session, make_pdu(SNMP_MSG_GET, 1), &response), STAT_ERROR);
  EXPECT_EQ(response, nullptr);
  // The session is not known to the library, so the error is read from the library-wide value and
  // not from the session.
  EXPECT_EQ(snmp_get_library_error(), SNMPERR_BAD_SESSION);
  EXPECT_EQ(snmp_sess_request_sync(nullptr, make_pdu(SNMP_MSG_GET, 1), &response), STAT_ERROR);
}

}  // namespace
