// Request dispatch: the callback and hook types of a session, sending PDUs
// through a session's transport, the select set-up, reading, matching
// responses to waiting requests, the time-out pass and retransmission.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_session.h"
#include "snmplib/system.h"

struct agent_session;
struct pdu_record;
struct session_handle;
struct transport_endpoint;

// Operations passed to session and request callbacks.
constexpr int SNMP_CALLBACK_OP_RECEIVED_MESSAGE = 1;
constexpr int SNMP_CALLBACK_OP_TIMED_OUT = 2;
constexpr int SNMP_CALLBACK_OP_CONNECT = 4;
constexpr int SNMP_CALLBACK_OP_DISCONNECT = 5;

// Optional replacements or extensions of the default receive and build steps
// of one session (snmp_sess_add).
//
// Sees a received message before it is decoded; 0 refuses it.
using session_pre_parse_hook_fn = int (*)(agent_session* session, transport_endpoint* transport,
                                          void* opaque, int opaque_length);
// Decodes a received message into pdu in place of snmp_parse; 0 on success.
using session_parse_hook_fn = int (*)(agent_session* session, pdu_record* pdu, unsigned char* data,
                                      std::size_t length);
// Sees the decoded PDU and the decoding result; 0 refuses the message.
using session_post_parse_hook_fn = int (*)(agent_session* session, pdu_record* pdu, int result);
// Encodes pdu into buffer. *length in: the room; out: the bytes written from
// the buffer's start. 0, or negative on failure.
using session_build_hook_fn = int (*)(agent_session* session, pdu_record* pdu,
                                      unsigned char* buffer, std::size_t* length);
// Encodes pdu into the std::malloc'd growable buffer *buffer of *size bytes
// (it may replace it), from its start; *length out: the message's length.
// 0, or negative on failure.
using session_realloc_build_hook_fn = int (*)(agent_session* session, pdu_record* pdu,
                                              unsigned char** buffer, std::size_t* size,
                                              std::size_t* length);
// Length of the first message held in a stream buffer: 0 when more bytes are
// needed, negative when the stream cannot be read (asn_packet_length's
// contract).
using session_check_packet_hook_fn = long (*)(const unsigned char* data, std::size_t length);
// Makes the PDU a received message is decoded into; it takes the opaque
// peer address (std::malloc'd) as its transport data. Null on failure.
using session_create_pdu_hook_fn = pdu_record* (*)(transport_endpoint* transport, void* opaque,
                                                   int opaque_length);

// Most sockets the readable set of a select set-up holds.
constexpr int SNMP_SELECT_MAX_SOCKETS = 64;

// A confirmed request waiting for its answer.
struct request_record {
  request_record* next;  // next waiting request of the session, in send order
  std::int32_t request_id;
  std::int32_t message_id;       // as last sent
  session_callback_fn callback;  // null: the session's callback
  void* callback_data;
  std::int32_t retries;   // retransmissions made so far
  std::uint32_t timeout;  // microseconds to wait after each send
  time_value time_sent;
  time_value expires;  // time_sent + timeout
  void* session;       // not set
  pdu_record* pdu;     // owned; kept for retransmission
  // The library error of the last REPORT that named this request without the
  // authentication the request asked for (0: none). Such a report ends
  // nothing; when the retries are spent it tells why instead of a time-out.
  int untrusted_report;
};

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
