// The records of one open session as the library keeps it: the handle of
// the session list, its private part with the waiting requests, and the
// hooks that replace or extend the default receive and build steps. Sessions
// (snmp_api.h) make and free them; dispatch (snmp_dispatch.h) fills the
// requests and runs the hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_session.h"
#include "snmplib/system.h"

struct agent_session;
struct pdu_record;
struct transport_endpoint;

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

// The library's private part of an open session.
struct session_private {
  request_record* requests;      // first waiting request
  request_record* requests_end;  // last one
  session_pre_parse_hook_fn pre_parse_hook;
  session_parse_hook_fn parse_hook;
  session_post_parse_hook_fn post_parse_hook;
  session_build_hook_fn build_hook;
  session_realloc_build_hook_fn realloc_build_hook;
  session_check_packet_hook_fn check_packet_hook;
  session_create_pdu_hook_fn create_pdu_hook;
  unsigned char* packet;      // stream transports: bytes of a message not yet complete
  std::size_t packet_length;  // bytes held
  std::size_t packet_size;    // room of `packet`
};

// One open session; `session`, `transport` and `private_part` are owned.
// (`private` is a C++ keyword, hence the field's name.)
struct session_handle {
  session_handle* next;  // next handle of the process-wide session list
  agent_session* session;
  transport_endpoint* transport;
  session_private* private_part;
};
