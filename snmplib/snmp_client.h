// Synchronous requests: send one PDU and wait on the library's sockets and
// time-outs until its answer, a time-out or an error; and the texts of the
// error-status values an agent returns.
#pragma once

#include <csignal>
#include <cstdint>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_pdu.h"

// Results of a synchronous request.
constexpr int STAT_SUCCESS = 0;  // a RESPONSE arrived; the caller frees its copy
constexpr int STAT_ERROR = 1;    // send failure, wait error, REPORT, other PDU, connection closed
constexpr int STAT_TIMEOUT = 2;  // the retries were used up without an answer

// Error-status values of a response.
constexpr int SNMP_ERR_NOERROR = 0;
constexpr int SNMP_ERR_TOOBIG = 1;
constexpr int SNMP_ERR_NOSUCHNAME = 2;
constexpr int SNMP_ERR_BADVALUE = 3;
constexpr int SNMP_ERR_READONLY = 4;
constexpr int SNMP_ERR_GENERR = 5;
constexpr int SNMP_ERR_NOACCESS = 6;
constexpr int SNMP_ERR_WRONGTYPE = 7;
constexpr int SNMP_ERR_WRONGLENGTH = 8;
constexpr int SNMP_ERR_WRONGENCODING = 9;
constexpr int SNMP_ERR_WRONGVALUE = 10;
constexpr int SNMP_ERR_NOCREATION = 11;
constexpr int SNMP_ERR_INCONSISTENTVALUE = 12;
constexpr int SNMP_ERR_RESOURCEUNAVAILABLE = 13;
constexpr int SNMP_ERR_COMMITFAILED = 14;
constexpr int SNMP_ERR_UNDOFAILED = 15;
constexpr int SNMP_ERR_AUTHORIZATIONERROR = 16;
constexpr int SNMP_ERR_NOTWRITABLE = 17;
constexpr int SNMP_ERR_INCONSISTENTNAME = 18;

// The waiting state of one synchronous request, passed as the session's
// callback data while the request runs.
struct sync_state {
  std::int32_t waiting;     // 1 while the call must keep waiting
  std::int32_t status;      // STAT_SUCCESS, STAT_ERROR or STAT_TIMEOUT
  std::int32_t request_id;  // what the sender returned
  pdu_record* response;     // the copied response, or null
};

// Sends pdu on a listed session and waits for the outcome; *response gets
// the copied RESPONSE (caller frees it with snmp_pdu_release) or null.
// Always takes the PDU: freed on a send failure, else the dispatcher's.
[[nodiscard]] int snmp_request_sync(agent_session* session, pdu_record* pdu, pdu_record** response);
// The same with a caller-chosen collecting callback (which receives the
// sync_state as its data).
[[nodiscard]] int snmp_request_sync_with(agent_session* session, pdu_record* pdu,
                                         pdu_record** response, session_callback_fn callback);
// The same on one unlisted handle alone (the engine-ID probe uses it).
[[nodiscard]] int snmp_sess_request_sync(session_handle* handle, pdu_record* pdu,
                                         pdu_record** response);

// The collecting callback of a synchronous request; `callback_data` is its
// sync_state. SNMP_CALLBACK_NOT_TAKEN for a message that is not its
// request's answer (or not the RESPONSE it waits for), else
// SNMP_CALLBACK_TAKEN.
[[nodiscard]] int sync_response_input(int operation, agent_session* session, int request_id,
                                      pdu_record* pdu, void* callback_data);

// Lets a user's interrupt end a synchronous wait: a signal handler sets
// *flag, and a wait that finds it non-zero at the start of a pass (select
// returns early for a signal) ends with STAT_ERROR, the library error
// SNMPERR_GENERR with the text of EINTR as its detail. The request stays
// with the dispatcher until the session closes. Null, the start-up state,
// waits through every interruption.
void snmp_request_sync_stop_flag(const volatile std::sig_atomic_t* flag);

// The text of a response's error status; "Unknown Error" outside 0..18.
[[nodiscard]] const char* snmp_status_text(int error_status);
