// Request dispatch: sending PDUs through a session's transport, the select
// set-up, reading and stream reassembly, matching responses to waiting
// requests, the time-out pass and retransmission.
#include "snmplib/snmp_dispatch.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_alarm.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_dispatch_internal.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_ids.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/system.h"

namespace {

constexpr std::size_t kInitialPacketSize = 2048;
constexpr std::size_t kReceiveSize = 65536;
constexpr std::size_t kLargestHeldStream = 0x7FFFFFFF;
// Largest message a stream session takes unless "streamReceiveLimit" says
// otherwise: far above any real SNMP message, far below what a peer could
// make us hold by announcing a length.
constexpr std::size_t kDefaultStreamReceiveLimit = 1024 * 1024;

std::size_t stream_receive_limit() {
  const int setting = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_STREAM_RECEIVE_LIMIT);
  return setting > 0 ? static_cast<std::size_t>(setting) : kDefaultStreamReceiveLimit;
}

// A work buffer taken from a process-wide slot, so that the hot path does
// not allocate per message; a nested use (a callback sending or reading
// while an outer operation holds the slot) gets a buffer of its own. The
// encoder may replace the buffer when it grows; the grown one is kept.
class work_buffer {
 public:
  struct slot {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    bool busy = false;
  };

  work_buffer(slot* shared, std::size_t size) {
    if (!shared->busy) {
      shared_ = shared;
      shared->busy = true;
      if (shared->data == nullptr || shared->size < size) {
        std::free(shared->data);
        shared->data = static_cast<unsigned char*>(std::malloc(size));
        shared->size = shared->data != nullptr ? size : 0;
      }
      data_ = shared->data;
      size_ = shared->size;
    } else {
      data_ = static_cast<unsigned char*>(std::malloc(size));
      size_ = data_ != nullptr ? size : 0;
    }
  }
  ~work_buffer() {
    if (shared_ != nullptr) {
      shared_->data = data_;
      shared_->size = size_;
      shared_->busy = false;
    } else {
      std::free(data_);
    }
  }
  work_buffer(const work_buffer&) = delete;
  work_buffer& operator=(const work_buffer&) = delete;

  unsigned char* data() const { return data_; }
  unsigned char** data_slot() { return &data_; }
  std::size_t* size_slot() { return &size_; }
  std::size_t size() const { return size_; }

 private:
  slot* shared_ = nullptr;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

work_buffer::slot g_send_slot;
work_buffer::slot g_receive_slot;

bool usable(const session_handle* handle) {
  return handle != nullptr && handle->session != nullptr && handle->private_part != nullptr &&
         handle->transport != nullptr;
}

// now + microseconds, the microseconds carried into seconds.
time_value time_after(const time_value& now, std::uint32_t microseconds) {
  time_value later = now;
  const std::int64_t total = static_cast<std::int64_t>(now.microseconds) + microseconds;
  later.seconds = static_cast<std::int32_t>(now.seconds + total / 1000000);
  later.microseconds = static_cast<std::int32_t>(total % 1000000);
  return later;
}

bool earlier(const time_value& a, const time_value& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.microseconds < b.microseconds);
}

// Two more command codes that are never answered; no PDU of this system
// carries them.
constexpr int kUnansweredCommandA = 0x0B;
constexpr int kUnansweredCommandB = 0x12;

bool expects_response(int command) {
  switch (command) {
    case SNMP_MSG_RESPONSE:
    case SNMP_MSG_TRAP:
    case SNMP_MSG_TRAP2:
    case SNMP_MSG_REPORT:
    case kUnansweredCommandA:
    case kUnansweredCommandB:
      return false;
    default:
      return true;
  }
}

// Encodes pdu for the handle's session into the buffer; the message is
// *message / *length. False when the encoder failed (negative result).
bool encode_message(session_handle* handle, pdu_record* pdu, work_buffer* buffer,
                    unsigned char** message, std::size_t* length) {
  agent_session* s = handle->session;
  session_private* part = handle->private_part;
  int result = 0;
  if (part->realloc_build_hook != nullptr) {
    *length = 0;
    result = part->realloc_build_hook(s, pdu, buffer->data_slot(), buffer->size_slot(), length);
    *message = buffer->data();
  } else if (part->build_hook != nullptr) {
    *length = buffer->size();
    result = part->build_hook(s, pdu, buffer->data(), length);
    *message = buffer->data();
  } else {
    std::size_t built = 0;
    std::size_t size = buffer->size();
    result = snmp_build(buffer->data_slot(), &size, &built, s, pdu);
    // Both directions of building leave the message in the last `built`
    // bytes of the first `size`. Forward building reports the message's
    // length there, reverse building the grown room, which is kept.
    if (size > buffer->size()) *buffer->size_slot() = size;
    if (result >= 0 && built > size) result = -1;
    *message = result >= 0 ? buffer->data() + size - built : buffer->data();
    *length = result >= 0 ? built : 0;
  }
  if (result >= 0 && *length > buffer->size()) result = -1;
  return result >= 0;
}

void dump_packet(const char* verb, transport_endpoint* transport, const void* opaque,
                 std::uint32_t opaque_length, const unsigned char* message, std::size_t length) {
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET) != 1) return;
  if (transport->format != nullptr) {
    char* text = transport->format(transport, opaque, opaque_length);
    log_message(LOG_DEBUG, "\n%s %lu bytes %s %s\n", verb, static_cast<unsigned long>(length),
                std::strcmp(verb, "Received") == 0 ? "from" : "to",
                text != nullptr ? text : "<UNKNOWN>");
    std::free(text);
  }
  xdump(message, length, "");
}

bool same_bytes(const void* a, std::uint32_t a_length, const void* b, std::uint32_t b_length) {
  if (a_length != b_length) return false;
  if (a_length == 0) return true;
  return a != nullptr && b != nullptr && std::memcmp(a, b, a_length) == 0;
}

// Whether a message speaks for the same principal as the request: the same
// security model, user and authoritative engine.
bool same_principal(const pdu_record* request, const pdu_record* message) {
  return message->security_model == request->security_model &&
         same_bytes(message->security_engine_id, message->security_engine_id_length,
                    request->security_engine_id, request->security_engine_id_length) &&
         same_bytes(message->security_name, message->security_name_length, request->security_name,
                    request->security_name_length);
}

// The SNMPv3 check of a response against the request its message ID
// matched: the security fields must be those the request went out with.
bool security_matches(const pdu_record* request, const pdu_record* response) {
  return response->request_id == request->request_id && response->version == request->version &&
         response->security_level == request->security_level && same_principal(request, response) &&
         same_bytes(response->context_engine_id, response->context_engine_id_length,
                    request->context_engine_id, request->context_engine_id_length) &&
         same_bytes(response->context_name, response->context_name_length, request->context_name,
                    request->context_name_length);
}

// Takes a copy of bytes into an owned session field.
void adopt_bytes(unsigned char** field, std::uint32_t* field_length, const unsigned char* bytes,
                 std::uint32_t length) {
  auto* copy = static_cast<unsigned char*>(std::malloc(length + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, bytes, length);
  copy[length] = 0;
  std::free(*field);
  *field = copy;
  *field_length = length;
}

void unlink_request(session_private* part, request_record* previous, request_record* request) {
  if (previous == nullptr) {
    part->requests = request->next;
  } else {
    previous->next = request->next;
  }
  if (part->requests_end == request) part->requests_end = previous;
  request->next = nullptr;
}

// Puts a request back that was taken out while its receiver ran: after
// `previous` while that is still listed, else first.
void relink_request(session_private* part, request_record* previous, request_record* request) {
  bool listed = false;
  for (const request_record* r = part->requests; r != nullptr && !listed; r = r->next) {
    listed = r == previous;
  }
  request_record** link = listed ? &previous->next : &part->requests;
  request->next = *link;
  *link = request;
  if (request->next == nullptr) part->requests_end = request;
}

void free_request(request_record* request) {
  snmp_pdu_release(request->pdu);
  std::free(request);
}

// How far the read in progress on a stream session has handed on the bytes
// it holds. A callback that reads the same stream again (a wait of its own)
// drops those bytes first and goes on from there, so that no message is
// handed on twice and the outer read sees what is left.
struct stream_cursor {
  const session_handle* handle;
  std::size_t consumed;
};
std::vector<stream_cursor> g_cursors;

// The cursor of one read_stream call: the handle's own, or the one of an
// outer read of the same stream. Reads nest, so entries come and go in
// stack order and an index stays valid.
class stream_read {
 public:
  explicit stream_read(const session_handle* handle) {
    for (index_ = 0; index_ < g_cursors.size(); ++index_) {
      if (g_cursors[index_].handle == handle) return;
    }
    g_cursors.push_back(stream_cursor{handle, 0});
    owner_ = true;
  }
  ~stream_read() {
    if (owner_) g_cursors.erase(g_cursors.begin() + static_cast<std::ptrdiff_t>(index_));
  }
  stream_read(const stream_read&) = delete;
  stream_read& operator=(const stream_read&) = delete;
  std::size_t& consumed() { return g_cursors[index_].consumed; }

 private:
  std::size_t index_ = 0;
  bool owner_ = false;
};

void drop_packet(session_private* part, stream_read* cursor) {
  std::free(part->packet);
  part->packet = nullptr;
  part->packet_length = 0;
  part->packet_size = 0;
  cursor->consumed() = 0;
}

// The peer of a stream session went away (or its stream broke): tell the
// session's callback and close the transport; the next select set-up
// removes the session.
void stream_closed(session_handle* handle, stream_read* cursor) {
  agent_session* s = handle->session;
  if (s->callback != nullptr) {
    DEBUG_TRACE("sess_read", "perform callback with op=DISCONNECT\n");
    s->callback(SNMP_CALLBACK_OP_DISCONNECT, s, 0, nullptr, s->callback_data);
    // The callback closed the session: its holder frees it.
    if (snmp_sess_is_closing(handle) != 0) return;
  }
  DEBUG_TRACE("sess_read", "fd %d closed\n", handle->transport->sock);
  handle->transport->close(handle->transport);
  drop_packet(handle->private_part, cursor);
}

void record_receive_error(agent_session* s, int error) {
  s->library_error = SNMPERR_BAD_RECVFROM;
  s->system_error = error;
  snmp_set_error_detail(std::strerror(error));
}

int accept_connection(session_handle* handle) {
  agent_session* s = handle->session;
  transport_endpoint* transport = handle->transport;
  const int sock = transport->accept != nullptr ? transport->accept(transport) : -1;
  if (sock < 0) {
    record_receive_error(s, errno);
    return SESS_READ_FAILED;
  }
  transport_endpoint* connection = tavrik_transport_duplicate(transport);
  if (connection == nullptr) {
    ::close(sock);
    s->library_error = SNMPERR_MALLOC;
    return SESS_READ_FAILED;
  }
  connection->sock = sock;
  connection->flags &= ~TRANSPORT_FLAG_LISTEN;
  session_private* part = handle->private_part;
  session_handle* added = snmp_sess_add(
      s, connection, part->pre_parse_hook, part->parse_hook, part->post_parse_hook,
      part->build_hook, part->realloc_build_hook, part->check_packet_hook, part->create_pdu_hook);
  if (added == nullptr) return SESS_READ_FAILED;
  snmp_session_list_add(added);
  agent_session* new_session = added->session;
  if (new_session->callback != nullptr) {
    DEBUG_TRACE("sess_read", "perform callback with op=CONNECT\n");
    new_session->callback(SNMP_CALLBACK_OP_CONNECT, new_session, 0, nullptr, s->callback_data);
  }
  return SESS_READ_OK;
}

int read_datagram(session_handle* handle) {
  agent_session* s = handle->session;
  transport_endpoint* transport = handle->transport;
  work_buffer buffer(&g_receive_slot, kReceiveSize);
  if (buffer.data() == nullptr) {
    DEBUG_TRACE("sess_read", "can't malloc %d bytes for rxbuf\n", static_cast<int>(kReceiveSize));
    return SESS_READ_OK;
  }
  void* opaque = nullptr;
  std::uint32_t opaque_length = 0;
  const int received =
      transport->receive(transport, buffer.data(), buffer.size(), &opaque, &opaque_length);
  if (received < 0) {
    record_receive_error(s, errno);
    std::free(opaque);
    return SESS_READ_FAILED;
  }
  if (received == 0 && opaque == nullptr) {
    // The transport dropped a datagram that did not come from the peer:
    // it answers nothing, whatever it held.
    snmp_statistic_increment(STAT_SNMPUNKNOWNPDUHANDLERS);
    DEBUG_TRACE("sess_process_packet", "unhandled PDU\n");
    return SESS_READ_OK;
  }
  return sess_process_packet(handle, s, handle->private_part, transport, opaque,
                             static_cast<int>(opaque_length), buffer.data(),
                             static_cast<std::size_t>(received));
}

// What an outer read of this stream has handed on leaves the held bytes.
void drop_handed_on(session_private* part, stream_read* cursor) {
  if (cursor->consumed() > 0 && part->packet != nullptr) {
    // An outer read of this stream is dispatching: what it handed on goes.
    part->packet_length -= cursor->consumed();
    std::memmove(part->packet, part->packet + cursor->consumed(), part->packet_length);
  }
  cursor->consumed() = 0;
}

// Room for one more receive after the held bytes; false when memory is short.
bool make_receive_room(session_private* part) {
  if (part->packet == nullptr) {
    part->packet = static_cast<unsigned char*>(std::malloc(kReceiveSize));
    if (part->packet == nullptr) {
      DEBUG_TRACE("sess_read", "can't malloc %d bytes for rxbuf\n", static_cast<int>(kReceiveSize));
      return false;
    }
    part->packet_size = kReceiveSize;
    part->packet_length = 0;
  } else if (part->packet_size - part->packet_length < kReceiveSize) {
    const std::size_t grown = part->packet_length + kReceiveSize;
    auto* bigger = static_cast<unsigned char*>(std::realloc(part->packet, grown));
    if (bigger == nullptr) {
      DEBUG_TRACE("sess_read", "can't malloc %d more for rxbuf (%d tot)\n",
                  static_cast<int>(kReceiveSize), static_cast<int>(grown));
      return false;
    }
    part->packet = bigger;
    part->packet_size = grown;
  }
  return true;
}

// How handing on the whole messages a stream holds ended.
enum class held_messages {
  dispatched,  // every whole message went on; a partial one may be left
  incomplete,  // not even the first message is whole yet
  broken,      // the stream cannot be read on
  closing,     // a receiver closed the session
};

// Hands on every whole message held from the cursor on, each with a peer
// address record of its own (the last one takes the transport's, `opaque`,
// which is freed whatever happens). *result is the last message's outcome.
held_messages dispatch_held_messages(session_handle* handle, stream_read* cursor, void* opaque,
                                     std::uint32_t opaque_length, int* result) {
  agent_session* s = handle->session;
  session_private* part = handle->private_part;
  transport_endpoint* transport = handle->transport;
  bool taken_any = false;
  while (part->packet != nullptr && part->packet_length > cursor->consumed()) {
    const std::size_t offset = cursor->consumed();
    unsigned char* start = part->packet + offset;
    const std::size_t held = part->packet_length - offset;
    const long length = part->check_packet_hook != nullptr ? part->check_packet_hook(start, held)
                                                           : asn_packet_length(start, held);
    // A message longer than the limit is refused as soon as its length is
    // known: nothing more is read for it.
    if (length < 0 || static_cast<std::size_t>(length) > stream_receive_limit()) {
      log_message(LOG_ERR, "Received broken packet. Closing session.\n");
      std::free(opaque);
      return held_messages::broken;
    }
    if (length == 0 || static_cast<std::size_t>(length) > held) {
      DEBUG_TRACE("sess_read", "pkt not complete (need %d got %d so far)\n",
                  static_cast<int>(length), static_cast<int>(held));
      if (taken_any) break;
      std::free(opaque);
      return held_messages::incomplete;
    }
    // Every message gets its own peer address record; the last one takes
    // the transport's.
    void* address = opaque;
    if (static_cast<std::size_t>(length) < held && opaque != nullptr) {
      address = std::malloc(opaque_length);
      if (address != nullptr) std::memcpy(address, opaque, opaque_length);
    } else {
      opaque = nullptr;
    }
    // Handed on before it is processed: a callback may read this stream.
    cursor->consumed() = offset + static_cast<std::size_t>(length);
    taken_any = true;
    *result = sess_process_packet(handle, s, part, transport, address,
                                  static_cast<int>(address != nullptr ? opaque_length : 0), start,
                                  static_cast<std::size_t>(length));
    if (snmp_sess_is_closing(handle) != 0) {
      std::free(opaque);
      return held_messages::closing;
    }
  }
  std::free(opaque);
  return held_messages::dispatched;
}

// Keeps the bytes after the last whole message for the next read, at the
// start of a buffer of their size; none kept frees the buffer.
int keep_partial_message(session_handle* handle, stream_read* cursor, int result) {
  session_private* part = handle->private_part;
  transport_endpoint* transport = handle->transport;
  const std::size_t offset = cursor->consumed();
  const std::size_t remaining = part->packet_length - offset;
  if (remaining >= kLargestHeldStream) {
    log_message(LOG_ERR, "too large packet_len = %lu, dropping connection %d\n",
                static_cast<unsigned long>(remaining), transport->sock);
    transport->close(transport);
    return SESS_READ_FAILED;
  }
  if (remaining == 0) {
    drop_packet(part, cursor);
    return result;
  }
  DEBUG_TRACE("sess_read", "end: memmove(%p, %p, %d); realloc(%p, %d)\n",
              static_cast<void*>(part->packet), static_cast<void*>(part->packet + offset),
              static_cast<int>(remaining), static_cast<void*>(part->packet),
              static_cast<int>(remaining));
  std::memmove(part->packet, part->packet + offset, remaining);
  part->packet_length = remaining;
  cursor->consumed() = 0;
  auto* shrunk = static_cast<unsigned char*>(std::realloc(part->packet, remaining));
  if (shrunk == nullptr) {
    DEBUG_TRACE("sess_read", "realloc() failed\n");
  } else {
    DEBUG_TRACE("sess_read", "realloc() okay, old buffer %p, new %p\n",
                static_cast<void*>(part->packet), static_cast<void*>(shrunk));
    part->packet = shrunk;
    part->packet_size = remaining;
  }
  return result;
}

int read_stream(session_handle* handle) {
  session_private* part = handle->private_part;
  transport_endpoint* transport = handle->transport;
  stream_read cursor(handle);
  drop_handed_on(part, &cursor);
  if (!make_receive_room(part)) return SESS_READ_OK;

  void* opaque = nullptr;
  std::uint32_t opaque_length = 0;
  const int received =
      transport->receive(transport, part->packet + part->packet_length,
                         part->packet_size - part->packet_length, &opaque, &opaque_length);
  if (received <= 0) {
    std::free(opaque);
    stream_closed(handle, &cursor);
    return SESS_READ_FAILED;
  }
  part->packet_length += static_cast<std::size_t>(received);

  int result = SESS_READ_OK;
  switch (dispatch_held_messages(handle, &cursor, opaque, opaque_length, &result)) {
    case held_messages::broken:
      stream_closed(handle, &cursor);
      return SESS_READ_FAILED;
    case held_messages::incomplete:
      return SESS_READ_OK;
    case held_messages::closing:
      return result;
    case held_messages::dispatched:
      break;
  }
  if (part->packet == nullptr) return result;
  return keep_partial_message(handle, &cursor, result);
}

// The PDU takes the session's version when it has none; false (with the
// session's error set) when neither has one or the two differ.
bool settle_version(agent_session* s, pdu_record* pdu) {
  if (pdu->version == SNMP_DEFAULT_VERSION) {
    if (s->version == SNMP_DEFAULT_VERSION) {
      s->library_error = SNMPERR_BAD_VERSION;
      return false;
    }
    pdu->version = s->version;
  } else if (s->version != SNMP_DEFAULT_VERSION && pdu->version != s->version) {
    s->library_error = SNMPERR_BAD_VERSION;
    return false;
  }
  return true;
}

// The engine probe an SNMPv3 request needs first, and the session's user;
// false when the request cannot go.
bool prepare_security(session_handle* handle, agent_session* s, const pdu_record* pdu,
                      bool expect) {
  if (pdu->version == SNMP_VERSION_3 && expect && s->security_engine_id_length == 0 &&
      (s->flags & SNMP_FLAGS_DONT_PROBE) == 0) {
    DEBUG_TRACE("snmpv3_build", "delayed probe for engineID\n");
    session_hold hold(handle);
    // The probe's wait runs the callbacks of other requests of the session.
    if (!snmp_session_engine_probe(handle, s) || hold.closing()) return false;
  }
  if (session_create_user(s) != 0) {
    s->library_error = SNMPERR_UNKNOWN_USER_NAME;
    DEBUG_TRACE("snmp_api", "snmp_send(): failed(2) to create a new user from session\n");
    return false;
  }
  return true;
}

// Encodes the PDU and hands the message to the transport, within the
// session's and the transport's size limits; false with the error set.
bool encode_and_send(session_handle* handle, pdu_record* pdu) {
  agent_session* s = handle->session;
  transport_endpoint* transport = handle->transport;
  unsigned char* message = nullptr;
  std::size_t length = 0;
  work_buffer buffer(&g_send_slot, kInitialPacketSize);
  if (buffer.data() == nullptr) {
    DEBUG_TRACE("sess_async_send", "couldn't malloc initial packet buffer\n");
    s->library_error = SNMPERR_MALLOC;
    return false;
  }
  if (!encode_message(handle, pdu, &buffer, &message, &length)) {
    DEBUG_TRACE("sess_async_send", "encoding failure\n");
    return false;
  }
  if (s->send_max_size != 0 && length > s->send_max_size) {
    DEBUG_TRACE("sess_async_send", "length of packet (%lu) exceeds session maximum (%lu)\n",
                static_cast<unsigned long>(length), static_cast<unsigned long>(s->send_max_size));
    s->library_error = SNMPERR_TOO_LONG;
    return false;
  }
  if (transport->msg_max_size != 0 && length > transport->msg_max_size) {
    DEBUG_TRACE("sess_async_send", "length of packet (%lu) exceeds transport maximum (%lu)\n",
                static_cast<unsigned long>(length),
                static_cast<unsigned long>(transport->msg_max_size));
    s->library_error = SNMPERR_TOO_LONG;
    return false;
  }
  dump_packet("Sending", transport, pdu->transport_data, pdu->transport_data_length, message,
              length);
  const int sent =
      transport->send(transport, message, length, pdu->transport_data, pdu->transport_data_length);
  if (sent < 0) {
    s->library_error = SNMPERR_BAD_SENDTO;
    s->system_error = errno;
    return false;
  }
  return true;
}

// Microseconds a request waits for its answer: the PDU's own time-out in
// seconds when it has one, else the session's.
std::uint32_t request_timeout(const agent_session* s, const pdu_record* pdu) {
  if ((pdu->flags & PDU_FLAG_OWN_TIMEOUT) != 0) {
    const std::uint64_t own = static_cast<std::uint64_t>(pdu->time) * 1000000u;
    return own > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(own);
  }
  return s->timeout > 0 ? static_cast<std::uint32_t>(s->timeout) : 0;
}

// Appends a waiting request for the sent PDU (which it then owns) to the
// session's list; false with the error set when memory is short.
bool queue_request(session_handle* handle, pdu_record* pdu, session_callback_fn callback,
                   void* callback_data) {
  auto* request = static_cast<request_record*>(std::calloc(1, sizeof(request_record)));
  if (request == nullptr) {
    handle->session->library_error = SNMPERR_GENERR;
    return false;
  }
  request->pdu = pdu;
  request->request_id = pdu->request_id;
  request->message_id = pdu->message_id;
  request->callback = callback;
  request->callback_data = callback_data;
  request->retries = 0;
  request->timeout = request_timeout(handle->session, pdu);
  time_now(&request->time_sent);
  request->expires = time_after(request->time_sent, request->timeout);
  session_private* part = handle->private_part;
  if (part->requests_end != nullptr) {
    part->requests_end->next = request;
  } else {
    part->requests = request;
  }
  part->requests_end = request;
  return true;
}

std::int32_t sess_async_send(session_handle* handle, pdu_record* pdu, session_callback_fn callback,
                             void* callback_data) {
  if (!usable(handle)) {
    DEBUG_TRACE("sess_async_send", "send fail: closing...\n");
    return 0;
  }
  agent_session* s = handle->session;
  if (pdu == nullptr) {
    s->library_error = SNMPERR_NULL_PDU;
    return 0;
  }
  s->library_error = 0;
  s->system_error = 0;
  if (!settle_version(s, pdu)) return 0;

  const bool expect = expects_response(pdu->command);
  if (expect) {
    pdu->flags |= PDU_FLAG_EXPECT_RESPONSE;
  } else {
    pdu->flags &= ~PDU_FLAG_EXPECT_RESPONSE;
  }
  if (!prepare_security(handle, s, pdu, expect)) return 0;
  if (!encode_and_send(handle, pdu)) return 0;

  const std::int32_t request_id = pdu->request_id;
  if (expect) {
    if (!queue_request(handle, pdu, callback, callback_data)) return 0;
  } else if (request_id != 0) {
    snmp_pdu_release(pdu);
  }
  return request_id;
}

// The record a received message is parsed into, holding the peer address
// (which it then owns); null when none could be had, the address freed.
pdu_record* new_received_pdu(session_private* part, transport_endpoint* transport, void* opaque,
                             int opaque_length) {
  pdu_record* pdu = nullptr;
  if (part->create_pdu_hook != nullptr) {
    pdu = part->create_pdu_hook(transport, opaque, opaque_length);
  } else {
    pdu = static_cast<pdu_record*>(std::calloc(1, sizeof(pdu_record)));
    if (pdu == nullptr) {
      DEBUG_TRACE("sess_process_packet", "can't malloc space for PDU\n");
    } else {
      pdu->transport_data = opaque;
      pdu->transport_data_length = static_cast<std::uint32_t>(opaque_length);
      pdu->transport_domain = transport->domain;
      pdu->transport_domain_length = transport->domain_length;
    }
  }
  if (pdu == nullptr) {
    log_message(LOG_ERR, "pdu failed to be created\n");
    std::free(opaque);
  }
  return pdu;
}

// An SNMPv3 message for a waiting request that the security model refused
// because it does not decrypt, or a REPORT whose MAC does not check out
// with the request's key (as an agent that knows another pass phrase signs
// it; an encrypted one that fails its MAC shows no PDU type, and is taken
// for one): it ends nothing, but when the retries are spent it tells why
// instead of a time-out.
void note_refused_answer(session_private* part, const pdu_record* pdu, int result) {
  int reason = 0;
  const bool report = pdu->command == SNMP_MSG_REPORT ||
                      (pdu->command == 0 && pdu->security_level == SNMP_SEC_LEVEL_AUTHPRIV);
  if (result == SNMPERR_USM_DECRYPTIONERROR) {
    reason = SNMPERR_DECRYPTION_ERR;
  } else if (result == SNMPERR_USM_AUTHENTICATIONFAILURE && report) {
    reason = SNMPERR_AUTHENTICATION_FAILURE;
  }
  if (reason == 0 || pdu->version != SNMP_VERSION_3) return;
  for (request_record* rp = part->requests; rp != nullptr; rp = rp->next) {
    if (rp->pdu->version == SNMP_VERSION_3 && rp->message_id == pdu->message_id) {
      rp->untrusted_report = reason;
      return;
    }
  }
}

// Parses the message into the PDU with the session's hooks; false (the PDU
// released) when the parse or the check after it failed.
bool parse_received(session_handle* handle, pdu_record* pdu, unsigned char* data,
                    std::size_t length) {
  agent_session* s = handle->session;
  session_private* part = handle->private_part;
  int result = part->parse_hook != nullptr ? part->parse_hook(s, pdu, data, length)
                                           : snmp_parse(handle, s, pdu, data, length);
  if (result != 0) DEBUG_TRACE("sess_process_packet", "parse fail\n");
  if (part->post_parse_hook != nullptr && part->post_parse_hook(s, pdu, result) == 0) {
    DEBUG_TRACE("sess_process_packet", "post-parse fail\n");
    result = -1;
  }
  if (result != 0) {
    note_refused_answer(part, pdu, result);
    snmp_free_security_state_ref(pdu);
    snmp_pdu_release(pdu);
    return false;
  }
  return true;
}

// Whether a waiting request is the one a response answers.
enum class request_match {
  other,  // not this one; look further
  answers,
  refused,    // this one, but from a different security context: nobody gets it
  untrusted,  // a REPORT for this one without the authentication it asked for
};

// A REPORT may speak for an authenticated request only when it is
// authenticated itself, by the request's user at the request's engine:
// anyone on the path can send an unauthenticated one.
bool report_trusted(const pdu_record* request, const pdu_record* report) {
  if (request->security_level <= SNMP_SEC_LEVEL_NOAUTH) return true;
  return report->security_level >= SNMP_SEC_LEVEL_AUTHNOPRIV && same_principal(request, report);
}

// Only a message of the request's own message processing model answers it:
// a community message never answers an SNMPv3 request, nor one of the other
// community version.
request_match match_request(const request_record* rp, const pdu_record* pdu) {
  if (pdu->version != rp->pdu->version) return request_match::other;
  if (pdu->version == SNMP_VERSION_3) {
    if (rp->message_id != pdu->message_id) return request_match::other;
    if (pdu->command == SNMP_MSG_REPORT) {
      return report_trusted(rp->pdu, pdu) ? request_match::answers : request_match::untrusted;
    }
    if (!security_matches(rp->pdu, pdu)) return request_match::refused;
  } else if (rp->request_id != pdu->request_id) {
    return request_match::other;
  }
  return request_match::answers;
}

// A report that the request came outside the agent's time window, while
// the request has retries left: the request goes back into the list and is
// sent again. True when it was.
bool resend_after_report(session_handle* handle, request_record* previous, request_record* rp,
                         pdu_record* pdu) {
  agent_session* s = handle->session;
  if ((s->library_error == SNMPERR_NOT_IN_TIME_WINDOW ||
       snmpv3_report_type(pdu) == SNMPERR_NOT_IN_TIME_WINDOW) &&
      rp->retries <= s->retries) {
    relink_request(handle->private_part, previous, rp);
    // A failed resend leaves its error in the session; the request stays and times out.
    (void)snmp_request_resend(handle, rp, 1);
    return true;
  }
  return false;
}

// A session that does not know its agent's engine yet takes the one a
// report names, as its context engine too when it has none.
void learn_engine_from_report(agent_session* s, const pdu_record* pdu) {
  if (s->security_engine_id_length == 0 && pdu->security_engine_id_length > 0) {
    adopt_bytes(&s->security_engine_id, &s->security_engine_id_length, pdu->security_engine_id,
                pdu->security_engine_id_length);
    if (s->context_engine_id_length == 0) {
      adopt_bytes(&s->context_engine_id, &s->context_engine_id_length, pdu->security_engine_id,
                  pdu->security_engine_id_length);
    }
  }
}

// Hands a response (or report) to the receiver of the request it answers;
// true when one took it, or when a receiver closed the session.
bool deliver_response(session_handle* handle, const session_hold& hold, pdu_record* pdu) {
  agent_session* s = handle->session;
  session_private* part = handle->private_part;
  request_record* previous = nullptr;
  for (request_record* rp = part->requests; rp != nullptr; previous = rp, rp = rp->next) {
    const request_match match = match_request(rp, pdu);
    if (match == request_match::other) continue;
    if (match == request_match::refused) break;
    if (match == request_match::untrusted) {
      rp->untrusted_report = snmpv3_report_type(pdu);
      DEBUG_TRACE("sess_process_packet", "unauthenticated report for an authenticated request\n");
      break;
    }
    session_callback_fn callback = rp->callback != nullptr ? rp->callback : s->callback;
    void* callback_data = rp->callback != nullptr ? rp->callback_data : s->callback_data;
    // Out of the list while its receiver runs: a wait of the receiver's own
    // may dispatch further messages of this session, and must not find
    // (and free) this request.
    unlink_request(part, previous, rp);
    const int taken = callback != nullptr ? callback(SNMP_CALLBACK_OP_RECEIVED_MESSAGE, s,
                                                     pdu->request_id, pdu, callback_data)
                                          : SNMP_CALLBACK_TAKEN;
    if (hold.closing()) {
      // The receiver closed the session.
      free_request(rp);
      return true;
    }
    if (taken != SNMP_CALLBACK_TAKEN) {
      relink_request(part, previous, rp);
      continue;
    }
    if (pdu->command == SNMP_MSG_REPORT) {
      if (resend_after_report(handle, previous, rp, pdu)) return true;
      learn_engine_from_report(s, pdu);
    }
    free_request(rp);
    return true;
  }
  return false;
}

// The handle a walk of the session list goes on with after a step that ran
// callbacks: `next` while it is still listed, else (a callback closed it)
// the head of the list again.
session_handle* listed_or_head(session_handle* next) {
  session_handle* head = snmp_session_list_head();
  for (session_handle* h = head; h != nullptr; h = h->next) {
    if (h == next) return next;
  }
  return next == nullptr ? nullptr : head;
}

}  // namespace

std::int32_t snmp_sess_send_with_callback(session_handle* handle, pdu_record* pdu,
                                          session_callback_fn callback, void* callback_data) {
  if (handle == nullptr) {
    snmp_set_library_error(SNMPERR_BAD_SESSION);
    return 0;
  }
  return sess_async_send(handle, pdu, callback, callback_data);
}

std::int32_t snmp_sess_send_pdu(session_handle* handle, pdu_record* pdu) {
  return snmp_sess_send_with_callback(handle, pdu, nullptr, nullptr);
}

std::int32_t snmp_send_with_callback(agent_session* session, pdu_record* pdu,
                                     session_callback_fn callback, void* callback_data) {
  session_handle* handle = snmp_session_handle_of(session);
  if (handle == nullptr) return 0;
  return sess_async_send(handle, pdu, callback, callback_data);
}

std::int32_t snmp_send(agent_session* session, pdu_record* pdu) {
  return snmp_send_with_callback(session, pdu, nullptr, nullptr);
}

int snmp_sess_select_setup(session_handle* handle, int* socket_count, fd_set* readable,
                           timeval* timeout, int* block) {
  int active = 0;
  int added = 0;
  bool have_requests = false;
  time_value earliest;
  time_value now;
  time_now(&now);

  for (session_handle *h = handle != nullptr ? handle : snmp_session_list_head(), *next = nullptr;
       h != nullptr; h = next) {
    next = handle != nullptr ? nullptr : h->next;
    if (h->transport == nullptr) continue;
    if (h->transport->sock == -1) {
      // The peer closed this stream session. A handle the caller gave is
      // the caller's to close: freeing it here would leave the caller with
      // a dangling pointer.
      // The session is listed (the walk found it), so it is closed.
      if (handle == nullptr) (void)snmp_session_close(h->session);
      continue;
    }
    ++active;
    const int sock = h->transport->sock;
    if (sock < FD_SETSIZE) {
      if (!FD_ISSET(sock, readable) && added < SNMP_SELECT_MAX_SOCKETS) {
        FD_SET(sock, readable);
        ++added;
      }
      // A socket the caller's set holds already is waited on too.
      if (FD_ISSET(sock, readable) && sock + 1 > *socket_count) *socket_count = sock + 1;
    }
    for (const request_record* rp = h->private_part != nullptr ? h->private_part->requests
                                                               : nullptr;
         rp != nullptr; rp = rp->next) {
      if (!have_requests || earlier(rp->expires, earliest)) earliest = rp->expires;
      have_requests = true;
    }
  }
  DEBUG_TRACE("sess_select", "for %s session%s: ", handle != nullptr ? "single" : "all",
              handle != nullptr ? "" : "s");

  bool have_alarm = false;
  time_value alarm_at;
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_ALARM_DONT_USE_SIG) == 1) {
    time_value delay;
    if (snmp_alarm_next(&delay) != 0) {
      have_alarm = true;
      alarm_at = time_after(now, static_cast<std::uint32_t>(delay.microseconds));
      alarm_at.seconds += delay.seconds;
    }
  }

  if (!have_requests && !have_alarm) {
    DEBUG_TRACE_CONT("sess_select", "blocking:no session requests or alarms.\n");
    *block = 1;
    return active;
  }
  if (!have_requests || (have_alarm && earlier(alarm_at, earliest))) earliest = alarm_at;

  timeval delay{};
  if (earliest.seconds < now.seconds) {
    DEBUG_TRACE_CONT("sess_select", "timer overdue\n");
  } else if (earliest.seconds == now.seconds) {
    int microseconds = earliest.microseconds - now.microseconds;
    if (microseconds <= 0) microseconds = 100;
    delay.tv_usec = microseconds;
    DEBUG_TRACE_CONT("sess_select", "timer due *real* soon. %d usec\n", microseconds);
  } else {
    delay.tv_sec = earliest.seconds - now.seconds;
    delay.tv_usec = earliest.microseconds - now.microseconds;
    if (delay.tv_usec < 0) {
      delay.tv_sec -= 1;
      delay.tv_usec += 1000000;
    }
    DEBUG_TRACE_CONT("sess_select", "timer due in %d.%d sec\n", static_cast<int>(delay.tv_sec),
                     static_cast<int>(delay.tv_usec));
  }

  if (*block != 0 || delay.tv_sec < timeout->tv_sec ||
      (delay.tv_sec == timeout->tv_sec && delay.tv_usec < timeout->tv_usec)) {
    DEBUG_TRACE("verbose:sess_select", "setting timer to %d.%d sec, clear block (was %d)\n",
                static_cast<int>(delay.tv_sec), static_cast<int>(delay.tv_usec), *block);
    *timeout = delay;
    *block = 0;
  }
  return active;
}

int snmp_select_setup(int* socket_count, fd_set* readable, timeval* timeout, int* block) {
  return snmp_sess_select_setup(nullptr, socket_count, readable, timeout, block);
}

int sess_read(session_handle* handle, fd_set* readable) {
  if (!usable(handle)) {
    DEBUG_TRACE("sess_read", "read fail: closing...\n");
    return SESS_READ_OK;
  }
  transport_endpoint* transport = handle->transport;
  const int sock = transport->sock;
  if (sock < 0) {
    log_message(LOG_INFO, "transport->sock got negative fd value %d\n", sock);
    return SESS_READ_OK;
  }
  const int in_set = readable != nullptr && sock < FD_SETSIZE && FD_ISSET(sock, readable) ? 1 : 0;
  if (in_set == 0) {
    DEBUG_TRACE("sess_read", "not reading %d (fdset %p set %d)\n", sock,
                static_cast<void*>(readable), in_set);
    return SESS_READ_OK;
  }
  agent_session* s = handle->session;
  s->library_error = 0;
  s->system_error = 0;

  // A callback may close the session; the hold keeps it until this read ends.
  session_hold hold(handle);
  if ((transport->flags & TRANSPORT_FLAG_LISTEN) != 0) return accept_connection(handle);
  if ((transport->flags & TRANSPORT_FLAG_STREAM) != 0) return read_stream(handle);
  return read_datagram(handle);
}

int snmp_sess_receive(session_handle* handle, fd_set* readable) {
  return sess_read(handle, readable);
}

void snmp_read_ready(fd_set* readable) {
  for (session_handle *h = snmp_session_list_head(), *next = nullptr; h != nullptr; h = next) {
    next = h->next;
    const int sock = h->transport != nullptr ? h->transport->sock : -1;
    // A failed read leaves its error in the session; the other sessions are read all the same.
    (void)sess_read(h, readable);
    // Read once per call: a restart below must not block on an empty socket.
    if (sock >= 0 && sock < FD_SETSIZE) FD_CLR(sock, readable);
    next = listed_or_head(next);
  }
}

int snmp_request_resend(session_handle* handle, request_record* request, int count) {
  if (!usable(handle) || request == nullptr) {
    DEBUG_TRACE("sess_read", "resend fail: closing...\n");
    return 0;
  }
  agent_session* s = handle->session;
  transport_endpoint* transport = handle->transport;
  work_buffer buffer(&g_send_slot, kInitialPacketSize);
  if (buffer.data() == nullptr) {
    DEBUG_TRACE("sess_resend", "couldn't malloc initial packet buffer\n");
    return 0;
  }
  if (count != 0) ++request->retries;
  request->message_id = snmp_next_message_id();
  request->pdu->message_id = request->message_id;

  unsigned char* message = nullptr;
  std::size_t length = 0;
  if (!encode_message(handle, request->pdu, &buffer, &message, &length)) {
    DEBUG_TRACE("sess_resend", "encoding failure\n");
    return -1;
  }
  dump_packet("Resending", transport, request->pdu->transport_data,
              request->pdu->transport_data_length, message, length);
  const int sent = transport->send(transport, message, length, request->pdu->transport_data,
                                   request->pdu->transport_data_length);
  if (sent < 0) {
    const int error = errno;
    s->library_error = SNMPERR_BAD_SENDTO;
    s->system_error = error;
    snmp_set_error_detail(std::strerror(error));
    return -1;
  }
  time_now(&request->time_sent);
  request->expires = time_after(request->time_sent, request->timeout);
  return 0;
}

void snmp_sess_check_timeouts(session_handle* handle) {
  if (!usable(handle)) return;
  session_hold hold(handle);
  agent_session* s = handle->session;
  session_private* part = handle->private_part;
  time_value now;
  time_now(&now);
  request_record* previous = nullptr;
  for (request_record *rp = part->requests, *next = nullptr; rp != nullptr; rp = next) {
    next = rp->next;
    if (!earlier(rp->expires, now)) {
      previous = rp;
      continue;
    }
    security_module* module = find_security_module(rp->pdu->security_model);
    if (module != nullptr && module->pdu_timeout != nullptr) module->pdu_timeout(rp->pdu);
    if (rp->retries < s->retries) {
      if (snmp_request_resend(handle, rp, 1) != 0) return;
      previous = rp;
      continue;
    }
    // Out of the list before its receiver hears of it, so that the receiver
    // may send (append) freely.
    unlink_request(part, previous, rp);
    session_callback_fn callback = rp->callback != nullptr ? rp->callback : s->callback;
    void* data = rp->callback != nullptr ? rp->callback_data : s->callback_data;
    // What the receiver is told the request ended with.
    s->library_error = rp->untrusted_report != 0 ? rp->untrusted_report : SNMPERR_TIMEOUT;
    if (callback != nullptr) {
      callback(SNMP_CALLBACK_OP_TIMED_OUT, s, rp->pdu->request_id, rp->pdu, data);
    }
    free_request(rp);
    if (hold.closing()) return;
    if (callback != nullptr) {
      // The receiver may have waited on this session meanwhile, removing
      // requests: start over (those already seen are no longer due).
      previous = nullptr;
      next = part->requests;
    }
  }
}

void snmp_check_timeouts() {
  for (session_handle *h = snmp_session_list_head(), *next = nullptr; h != nullptr; h = next) {
    next = h->next;
    snmp_sess_check_timeouts(h);
    next = listed_or_head(next);
  }
}

int sess_process_packet(session_handle* handle, agent_session* s, session_private* part,
                        transport_endpoint* transport, void* opaque, int opaque_length,
                        unsigned char* data, std::size_t length) {
  // A receiver may close the session; the hold keeps it until this ends.
  session_hold hold(handle);
  DEBUG_TRACE("sess_process_packet", "session %p fd %d pkt %p length %d\n", static_cast<void*>(s),
              transport->sock, static_cast<void*>(data), static_cast<int>(length));
  dump_packet("Received", transport, opaque, static_cast<std::uint32_t>(opaque_length), data,
              length);

  if (part->pre_parse_hook != nullptr &&
      part->pre_parse_hook(s, transport, opaque, opaque_length) == 0) {
    DEBUG_TRACE("sess_process_packet", "pre-parse fail\n");
    std::free(opaque);
    return SESS_READ_FAILED;
  }
  pdu_record* pdu = new_received_pdu(part, transport, opaque, opaque_length);
  if (pdu == nullptr) return SESS_READ_FAILED;
  if (!parse_received(handle, pdu, data, length)) return SESS_READ_FAILED;

  bool handled = false;
  if ((pdu->flags & PDU_FLAG_RESPONSE_PDU) != 0) {
    snmp_free_security_state_ref(pdu);
    handled = deliver_response(handle, hold, pdu);
  } else if (s->callback != nullptr) {
    handled = s->callback(SNMP_CALLBACK_OP_RECEIVED_MESSAGE, s, pdu->request_id, pdu,
                          s->callback_data) == SNMP_CALLBACK_TAKEN;
  }
  if (pdu->command == SNMP_MSG_TRAP2) snmp_free_security_state_ref(pdu);

  if (!handled) {
    snmp_statistic_increment(STAT_SNMPUNKNOWNPDUHANDLERS);
    DEBUG_TRACE("sess_process_packet", "unhandled PDU\n");
  }
  snmp_pdu_release(pdu);
  return SESS_READ_OK;
}
