// Request dispatch: sending PDUs through a session's transport, the select set-up, reading,
// matching responses to waiting requests, the time-out pass and retransmission.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_session.h"
#include "snmplib/snmp_session_handle.h"
#include "snmplib/system.h"

struct agent_session;
struct pdu_record;

// Operations passed to session and request callbacks.
constexpr int SNMP_CALLBACK_OP_RECEIVED_MESSAGE = 1;
constexpr int SNMP_CALLBACK_OP_TIMED_OUT = 2;
constexpr int SNMP_CALLBACK_OP_CONNECT = 4;
constexpr int SNMP_CALLBACK_OP_DISCONNECT = 5;

// What a session or request callback gives for a received message: TAKEN
// ends the request it answers; anything else leaves the request waiting,
// and the message goes on to the next request it may answer (and counts as
// unhandled when none takes it).
constexpr int SNMP_CALLBACK_TAKEN = 1;
constexpr int SNMP_CALLBACK_NOT_TAKEN = 0;

// Most sockets the readable set of a select set-up holds.
constexpr int SNMP_SELECT_MAX_SOCKETS = 64;

// Send a PDU: the request ID, or 0 on failure (the session's
// `library_error` tells why; the PDU still belongs to the caller). On
// success the library owns the PDU: it is kept in the request, or freed at
// once when no answer is expected. A session that is not listed, or no
// handle, sets the global library error -4.
[[nodiscard]] std::int32_t snmp_send(agent_session* session, pdu_record* pdu);
[[nodiscard]] std::int32_t snmp_send_with_callback(agent_session* session, pdu_record* pdu,
                                                   session_callback_fn callback,
                                                   void* callback_data);
[[nodiscard]] std::int32_t snmp_sess_send_pdu(session_handle* handle, pdu_record* pdu);
[[nodiscard]] std::int32_t snmp_sess_send_with_callback(session_handle* handle, pdu_record* pdu,
                                                        session_callback_fn callback,
                                                        void* callback_data);

// Adds the sockets of every listed session (or of one handle) to
// *readable, raising *socket_count to the highest socket + 1, and lowers
// *timeout to the delay until the earliest request expiry or due alarm
// (clearing *block) when that is shorter or *block was set; with nothing to
// wait for, *block becomes 1. Stream sessions whose peer closed are closed
// here. Gives the number of active sessions (a count, not a status: a wait
// may go on without it).
int snmp_select_setup(int* socket_count, fd_set* readable, timeval* timeout, int* block);
int snmp_sess_select_setup(session_handle* handle, int* socket_count, fd_set* readable,
                           timeval* timeout, int* block);

// Reads from every listed session whose socket is in *readable.
void snmp_read_ready(fd_set* readable);
// The same for one handle: 0, or -1.
[[nodiscard]] int snmp_sess_receive(session_handle* handle, fd_set* readable);

// Retransmits or times out every expired request.
void snmp_check_timeouts();
void snmp_sess_check_timeouts(session_handle* handle);

// Retransmits one request with a fresh message ID; a non-zero `count`
// counts the retry. 0 on success; -1 (or 0 when the session is gone) on
// failure.
[[nodiscard]] int snmp_request_resend(session_handle* handle, request_record* request, int count);
