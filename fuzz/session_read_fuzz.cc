// Fuzz target for the receive side of a session: reading from a transport,
// stream reassembly, decoding, matching answers to waiting requests, the
// callbacks, synchronous waits and the time-out pass, over a transport of
// the target's own that hands out the input.
//
// Input: one mode byte, the IDs of the first requests, then chunks.
//   mode bit 0     stream transport (else datagrams)
//   mode bit 1     SNMPv2c (else SNMPv1)
//   mode bit 2     the session is listed and driven through the list-wide
//                  entry points (else through its handle)
//   mode bit 3     packet dumps and every trace token on
//   mode bits 4-5  retries of the session (0-3)
//   mode bits 6-7  requests sent before the first read, less one (1-4)
//   Then 4 bytes (big-endian) per first request: its request ID (0 is
//   taken as 1). Requests made later get the first ID plus 1, 2, ...
//   A stream session whose first request ID has its top bit set takes a
//   small receive limit from that ID: bits 16-30 plus one, 1 to 32768
//   bytes; the ID is its low 16 bits. So announced message lengths meet
//   the limit within inputs of a few bytes: a message longer than the
//   limit must be refused as soon as its header is in, nothing more read
//   for it, and the bytes a stream holds between reads never exceed the
//   limit (otherwise the limit is the library's default).
//
// Each chunk is what one receive call hands out: a control byte, a size
// (one byte below 0x80, else two bytes: 15 bits, high first) and that many
// bytes (fewer at the end of the input). The control byte:
//   bits 0-2  what the callbacks do with messages of this chunk: accept;
//             decline; accept and send a request; accept and read the
//             session again; accept and make a synchronous request; accept
//             and close the session; accept and run a forced time-out pass;
//             decline and send a request
//   bit 3     after the read, a forced time-out pass
//   bit 4     after the read, a select set-up
//   bit 5     the read is a synchronous request's wait (it reads as many
//             chunks as it needs)
//   bit 6     no peer address record; with size 0: a dropped datagram, or a
//             receive error on a stream (size 0 alone: peer closed)
//   bit 7     the transport's send fails meanwhile
// A forced time-out pass makes every waiting request due first, so that
// nothing depends on the clock: requests otherwise wait 1000 seconds. Once
// the input is used up, receive makes every request due and reports an
// error (a datagram) or the peer's close (a stream), so that waits end.
//
// The target keeps its own count of the requests it sent with their own
// callback and checks after every step that the session's request list is
// sound and holds exactly those: no answer or time-out for a request that
// is not waiting, none lost. At the end every request must be answered or
// timed out before the session closes; the leak checker sees the rest.
//
// Seeds: run the replay program with SESSION_READ_FUZZ_SEEDS=<directory>
// (and any input, e.g. /dev/null) to write the seed inputs, built with the
// library's own encoder, into that directory.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_dispatch_internal.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_transport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The bytes after what a receive handed out are marked unreadable, so that
// the library reading past a message inside its larger buffer is caught.
void mark_unreadable(void* start, std::size_t length) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(start, length);
#else
  (void)start;
  (void)length;
#endif
}
void mark_readable(void* start, std::size_t length) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(start, length);
#else
  (void)start;
  (void)length;
#endif
}

enum Action : unsigned {
  kAccept = 0,
  kDecline = 1,
  kAcceptAndSend = 2,
  kAcceptAndRead = 3,
  kAcceptAndWait = 4,
  kAcceptAndClose = 5,
  kAcceptAndTimeOut = 6,
  kDeclineAndSend = 7,
};

constexpr unsigned kTimeOutAfter = 0x08;
constexpr unsigned kSelectAfter = 0x10;
constexpr unsigned kSyncRead = 0x20;
constexpr unsigned kNoAddress = 0x40;
constexpr unsigned kSendFails = 0x80;

constexpr int kMaxDepth = 3;  // nesting of reads and waits inside callbacks
// The library's stream receive limit when no setting names one.
constexpr std::size_t kDefaultReceiveLimit = 1024 * 1024;
constexpr int kMaxLaterRequests = 64;
constexpr std::int32_t kTimeout = 1000000000;  // microseconds: never due by itself

const oid_subid kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};

struct Run {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  bool stream = false;
  bool listed = false;
  int version = SNMP_VERSION_1;
  session_handle* handle = nullptr;
  agent_session* session = nullptr;  // the library's copy
  bool closed = false;               // the session was closed (or is closing)
  unsigned action = kAccept;
  bool send_fails = false;
  int depth = 0;
  std::int32_t first_id = 1;
  std::size_t receive_limit = 0;  // the stream receive limit in force
  // Stream bytes handed out and not yet taken as whole messages, by the
  // target's own reckoning.
  std::vector<unsigned char> unread;
  int later_requests = 0;
  // Requests sent with the target's callback: request ID and how many such
  // requests wait. Also the IDs an accepted not-in-time-window REPORT may
  // have left waiting for a retransmission.
  std::vector<std::pair<std::int32_t, int>> waiting;
  std::vector<std::int32_t> maybe_resent;
  // IDs of synchronous requests: one whose wait ended early may still be
  // answered or time out through the session's callback.
  std::vector<std::int32_t> sync_ids;
};
Run g_run;
int g_request_tag;  // callback data of the target's requests
int g_pipe[2] = {-1, -1};

bool input_left() {
  return g_run.position < g_run.size;
}

int& waiting_count(std::int32_t id) {
  for (auto& entry : g_run.waiting) {
    if (entry.first == id) return entry.second;
  }
  g_run.waiting.emplace_back(id, 0);
  return g_run.waiting.back().second;
}

void expire_all() {
  if (g_run.closed || g_run.handle == nullptr || g_run.handle->private_part == nullptr) return;
  for (request_record* rp = g_run.handle->private_part->requests; rp != nullptr; rp = rp->next) {
    rp->expires = time_value{0, 0};
  }
}

// ---- The transport ------------------------------------------------------------

int fuzz_receive(transport_endpoint* transport, void* buffer, std::size_t size, void** opaque,
                 std::uint32_t* opaque_length) {
  // A closed transport (a stream refused as broken, a peer gone) is never
  // read again.
  FUZZ_CHECK(transport->sock >= 0);
  *opaque = nullptr;
  *opaque_length = 0;
  mark_readable(buffer, size);
  if (!input_left()) {
    expire_all();
    if (g_run.stream) return 0;
    errno = EAGAIN;
    return -1;
  }
  const unsigned control = g_run.data[g_run.position++];
  std::size_t length = 0;
  if (input_left()) {
    length = g_run.data[g_run.position++];
    if ((length & 0x80) != 0) {
      length = (length & 0x7F) << 8;
      if (input_left()) length |= g_run.data[g_run.position++];
    }
  }
  length = std::min({length, g_run.size - g_run.position, size});
  g_run.action = control & 7;
  g_run.send_fails = (control & kSendFails) != 0;
  if (length > 0) std::memcpy(buffer, g_run.data + g_run.position, length);
  if (g_run.stream) {
    g_run.unread.insert(g_run.unread.end(), g_run.data + g_run.position,
                        g_run.data + g_run.position + length);
  }
  g_run.position += length;
  if ((control & kNoAddress) == 0) {
    *opaque = std::malloc(6);
    FUZZ_CHECK(*opaque != nullptr);
    static const unsigned char kAddress[6] = {127, 0, 0, 1, 0, 161};
    std::memcpy(*opaque, kAddress, sizeof kAddress);
    *opaque_length = sizeof kAddress;
  } else if (g_run.stream && length == 0) {
    errno = ECONNRESET;
    return -1;
  }
  mark_unreadable(static_cast<unsigned char*>(buffer) + length, size - length);
  return static_cast<int>(length);
}

int fuzz_send(transport_endpoint* transport, const void* bytes, std::size_t length, const void*,
              std::uint32_t) {
  FUZZ_CHECK(bytes != nullptr && length > 0);
  // Touch the message, so the address sanitizer checks it.
  volatile unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = sum + static_cast<const unsigned char*>(bytes)[i];
  if (g_run.send_fails || transport->sock < 0) {
    errno = EPIPE;
    return -1;
  }
  return static_cast<int>(length);
}

int fuzz_close(transport_endpoint* transport) {
  if (transport->sock < 0) return -1;
  // The pipe is shared by every run and stays open.
  transport->sock = -1;
  return 0;
}

char* fuzz_format(transport_endpoint*, const void* opaque, std::uint32_t opaque_length) {
  return tavrik_transport_text(opaque != nullptr && opaque_length == 6 ? "fuzz: [127.0.0.1]:161"
                                                                       : "fuzz");
}

transport_endpoint* make_transport() {
  transport_endpoint* t = tavrik_transport_new();
  FUZZ_CHECK(t != nullptr);
  t->sock = g_pipe[0];
  t->flags = g_run.stream ? TRANSPORT_FLAG_STREAM : 0;
  t->msg_max_size = 65535;
  t->receive = fuzz_receive;
  t->send = fuzz_send;
  t->close = fuzz_close;
  t->format = fuzz_format;
  return t;
}

// ---- Requests and the driver --------------------------------------------------

bool session_usable() {
  return !g_run.closed && g_run.handle != nullptr && g_run.handle->transport != nullptr &&
         snmp_sess_is_closing(g_run.handle) == 0;
}

std::int32_t next_request_id() {
  ++g_run.later_requests;
  std::int32_t id = static_cast<std::int32_t>(static_cast<std::uint32_t>(g_run.first_id) +
                                              static_cast<std::uint32_t>(g_run.later_requests));
  return id == 0 ? 1 : id;
}

pdu_record* make_request(std::int32_t id) {
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_GET);
  FUZZ_CHECK(pdu != nullptr);
  pdu->version = g_run.version;
  pdu->request_id = id;
  FUZZ_CHECK(snmp_pdu_append_null(pdu, kSysDescr, sizeof kSysDescr / sizeof kSysDescr[0]) !=
             nullptr);
  return pdu;
}

int fuzz_callback(int operation, agent_session* session, int request_id, pdu_record* pdu,
                  void* callback_data);

void send_request(std::int32_t id) {
  pdu_record* pdu = make_request(id);
  const std::int32_t sent =
      g_run.listed ? snmp_send_with_callback(g_run.session, pdu, fuzz_callback, &g_request_tag)
                   : snmp_sess_send_with_callback(g_run.handle, pdu, fuzz_callback, &g_request_tag);
  if (sent == 0) {
    // Not sent: the PDU is still ours.
    FUZZ_CHECK(g_run.session->library_error != 0);
    snmp_pdu_release(pdu);
    return;
  }
  FUZZ_CHECK(sent == id);
  ++waiting_count(id);
}

void note_closed() {
  // A list-wide step may have closed and freed the session.
  if (g_run.listed && snmp_session_list_head() == nullptr) g_run.closed = true;
}

void read_once() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(g_pipe[0], &readable);
  if (g_run.listed) {
    snmp_read_ready(&readable);
    note_closed();
  } else {
    // A failed read is one of the outcomes the target drives; the checks follow.
    (void)sess_read(g_run.handle, &readable);
  }
}

// After a read the library has taken every whole message within the limit
// from the stream; a message announcing more than the limit (or a broken
// header) closed the stream at once; otherwise it holds exactly the start
// of the next message, never more than the limit.
void check_stream() {
  if (!g_run.stream || !session_usable()) return;
  std::vector<unsigned char>& unread = g_run.unread;
  const bool open = g_run.handle->transport->sock >= 0;
  for (;;) {
    const long total = asn_packet_length(unread.data(), unread.size());
    if (total > 0 && static_cast<std::size_t>(total) <= g_run.receive_limit &&
        static_cast<std::size_t>(total) <= unread.size()) {
      unread.erase(unread.begin(), unread.begin() + total);
      continue;
    }
    if (total < 0 || static_cast<std::size_t>(total) > g_run.receive_limit) FUZZ_CHECK(!open);
    break;
  }
  if (!open) return;
  const session_private* part = g_run.handle->private_part;
  const std::size_t held = part->packet != nullptr ? part->packet_length : 0;
  FUZZ_CHECK(held == unread.size());
  FUZZ_CHECK(held <= std::max<std::size_t>(g_run.receive_limit, 6));
}

void forced_timeouts() {
  expire_all();
  if (g_run.listed) {
    snmp_check_timeouts();
    note_closed();
  } else {
    snmp_sess_check_timeouts(g_run.handle);
  }
}

void select_setup() {
  fd_set readable;
  FD_ZERO(&readable);
  int count = 0;
  int block = 0;
  timeval timeout{5, 0};
  if (g_run.listed) {
    snmp_select_setup(&count, &readable, &timeout, &block);
    note_closed();
  } else {
    snmp_sess_select_setup(g_run.handle, &count, &readable, &timeout, &block);
  }
  if (!g_run.closed && g_run.handle->transport->sock >= 0) {
    FUZZ_CHECK(FD_ISSET(g_pipe[0], &readable) && count == g_pipe[0] + 1);
  }
}

void synchronous_request() {
  pdu_record* response = nullptr;
  const std::int32_t id = next_request_id();
  g_run.sync_ids.push_back(id);
  pdu_record* pdu = make_request(id);
  const int status = g_run.listed ? snmp_request_sync(g_run.session, pdu, &response)
                                  : snmp_sess_request_sync(g_run.handle, pdu, &response);
  note_closed();
  FUZZ_CHECK(status == STAT_SUCCESS || status == STAT_ERROR || status == STAT_TIMEOUT);
  if (status != STAT_SUCCESS) FUZZ_CHECK(response == nullptr);
  if (response != nullptr) {
    FUZZ_CHECK(response->command == SNMP_MSG_RESPONSE);
    snmp_pdu_release(response);
  }
}

void close_session() {
  g_run.closed = true;
  if (g_run.listed) {
    FUZZ_CHECK(snmp_session_close(g_run.session) == 1);
  } else {
    FUZZ_CHECK(snmp_sess_close(g_run.handle) == 1);
  }
}

void touch_bindings(const pdu_record* pdu) {
  volatile unsigned sum = 0;
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
    FUZZ_CHECK(v->name_length <= MAX_OID_LEN);
    for (std::uint32_t i = 0; i < v->name_length; ++i) sum = sum + v->name[i];
    for (std::uint32_t i = 0; i < v->value_length; ++i) sum = sum + v->value[i];
  }
  for (std::uint32_t i = 0; i < pdu->community_length; ++i) sum = sum + pdu->community[i];
}

int fuzz_callback(int operation, agent_session* session, int request_id, pdu_record* pdu,
                  void* callback_data) {
  FUZZ_CHECK(!g_run.closed && session == g_run.session);
  const bool own_request = callback_data == &g_request_tag;
  const auto sync_request = [request_id] {
    return std::find(g_run.sync_ids.begin(), g_run.sync_ids.end(), request_id) !=
           g_run.sync_ids.end();
  };
  if (operation == SNMP_CALLBACK_OP_TIMED_OUT) {
    FUZZ_CHECK(pdu != nullptr && pdu->request_id == request_id);
    if (!own_request) {
      FUZZ_CHECK(sync_request());
      return 1;
    }
    int& count = waiting_count(request_id);
    FUZZ_CHECK(count > 0);
    --count;
    return 1;
  }
  if (operation == SNMP_CALLBACK_OP_DISCONNECT) {
    FUZZ_CHECK(!own_request && pdu == nullptr && g_run.stream);
    return 1;
  }
  FUZZ_CHECK(operation == SNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr);
  FUZZ_CHECK(pdu->request_id == request_id);
  touch_bindings(pdu);
  const unsigned action = g_run.action;
  const int taken = action == kDecline || action == kDeclineAndSend ? 0 : 1;
  if (own_request) {
    // Only an answer matched by request ID reaches a request's receiver.
    FUZZ_CHECK((pdu->flags & PDU_FLAG_RESPONSE_PDU) != 0);
    int& count = waiting_count(request_id);
    FUZZ_CHECK(count > 0);
    if (taken == 1) {
      if (pdu->command == SNMP_MSG_REPORT &&
          (session->library_error == SNMPERR_NOT_IN_TIME_WINDOW ||
           snmpv3_report_type(pdu) == SNMPERR_NOT_IN_TIME_WINDOW)) {
        // Sent again while retries are left, else dropped: the next check
        // of the list tells which.
        g_run.maybe_resent.push_back(request_id);
      } else {
        --count;
      }
    }
  } else if ((pdu->flags & PDU_FLAG_RESPONSE_PDU) != 0) {
    FUZZ_CHECK(sync_request());
  }

  if (g_run.depth >= kMaxDepth) return taken;
  ++g_run.depth;
  switch (action) {
    case kAcceptAndSend:
    case kDeclineAndSend:
      if (g_run.later_requests < kMaxLaterRequests) send_request(next_request_id());
      break;
    case kAcceptAndRead:
      if (input_left()) read_once();
      break;
    case kAcceptAndWait:
      if (g_run.later_requests < kMaxLaterRequests) synchronous_request();
      break;
    case kAcceptAndClose:
      close_session();
      break;
    case kAcceptAndTimeOut:
      forced_timeouts();
      break;
    default:
      break;
  }
  --g_run.depth;
  return taken;
}

// The request list is well formed and holds exactly the requests the
// target counts as waiting (besides those of synchronous waits, which have
// no callback of their own).
void check_requests() {
  if (g_run.closed) return;
  const session_private* part = g_run.handle->private_part;
  FUZZ_CHECK(part != nullptr);
  std::vector<std::pair<std::int32_t, int>> listed;
  const request_record* last = nullptr;
  std::size_t steps = 0;
  for (const request_record* rp = part->requests; rp != nullptr; last = rp, rp = rp->next) {
    FUZZ_CHECK(++steps <= 1000);
    FUZZ_CHECK(rp->pdu != nullptr && rp->pdu->request_id == rp->request_id);
    if (rp->callback_data != &g_request_tag) continue;
    auto found = std::find_if(listed.begin(), listed.end(),
                              [rp](const auto& e) { return e.first == rp->request_id; });
    if (found == listed.end()) {
      listed.emplace_back(rp->request_id, 1);
    } else {
      ++found->second;
    }
  }
  FUZZ_CHECK(part->requests_end == last);
  for (const std::int32_t id : g_run.maybe_resent) {
    auto found =
        std::find_if(listed.begin(), listed.end(), [id](const auto& e) { return e.first == id; });
    const int in_list = found == listed.end() ? 0 : found->second;
    int& count = waiting_count(id);
    if (in_list < count) --count;
  }
  g_run.maybe_resent.clear();
  for (const auto& entry : g_run.waiting) {
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&entry](const auto& e) { return e.first == entry.first; });
    FUZZ_CHECK((found == listed.end() ? 0 : found->second) == entry.second);
  }
  for (const auto& entry : listed) FUZZ_CHECK(waiting_count(entry.first) == entry.second);
}

std::int32_t read_id() {
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) {
    id = id << 8 | (input_left() ? g_run.data[g_run.position++] : 0u);
  }
  return id == 0 ? 1 : static_cast<std::int32_t>(id);
}

void write_seeds(const char* directory);

int setup() {
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  debug_add_tokens("ALL");
  debug_set_enabled(0);
  snmp_api_init();
  // A pipe that always has a byte to read stands in for the socket: the
  // select of a synchronous wait finds it ready at once.
  FUZZ_CHECK(pipe(g_pipe) == 0);
  FUZZ_CHECK(write(g_pipe[1], "x", 1) == 1);
  if (const char* directory = std::getenv("SESSION_READ_FUZZ_SEEDS")) write_seeds(directory);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 1) return 0;
  g_run = Run{};
  g_run.data = data;
  g_run.size = size;
  const unsigned mode = data[g_run.position++];
  g_run.stream = (mode & 0x01) != 0;
  g_run.version = (mode & 0x02) != 0 ? SNMP_VERSION_2c : SNMP_VERSION_1;
  g_run.listed = (mode & 0x04) != 0;
  const bool traced = (mode & 0x08) != 0;
  debug_set_enabled(traced ? 1 : 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET, traced ? 1 : 0);
  const int retries = static_cast<int>((mode >> 4) & 3);
  const int first_requests = static_cast<int>((mode >> 6) & 3) + 1;

  agent_session in;
  snmp_session_init(&in);
  in.version = g_run.version;
  in.retries = retries;
  in.timeout = kTimeout;
  in.flags |= g_run.stream ? SNMP_FLAGS_STREAM_SOCKET : 0;
  static unsigned char community[] = "public";
  in.community = community;
  in.community_length = 6;
  in.callback = fuzz_callback;
  in.callback_data = nullptr;
  g_run.handle = snmp_sess_add(&in, make_transport(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  FUZZ_CHECK(g_run.handle != nullptr);
  g_run.session = g_run.handle->session;
  if (g_run.listed) snmp_session_list_add(g_run.handle);

  for (int i = 0; i < first_requests; ++i) {
    std::int32_t id = read_id();
    if (i == 0) {
      const auto bits = static_cast<std::uint32_t>(id);
      g_run.receive_limit = kDefaultReceiveLimit;
      if (g_run.stream && (bits & 0x80000000U) != 0) {
        g_run.receive_limit = ((bits >> 16) & 0x7FFF) + 1;
        id = static_cast<std::int32_t>(bits & 0xFFFF);
        if (id == 0) id = 1;
      }
      tavrik_ds_set_int(
          DS_LIBRARY_ID, DS_LIB_STREAM_RECEIVE_LIMIT,
          g_run.receive_limit == kDefaultReceiveLimit ? 0 : static_cast<int>(g_run.receive_limit));
      g_run.first_id = id;
    }
    send_request(id);
  }
  check_requests();

  while (input_left() && session_usable() && g_run.handle->transport->sock >= 0) {
    const unsigned control = data[g_run.position];
    const std::size_t before = g_run.position;
    if ((control & kSyncRead) != 0) synchronous_request();
    // A wait that ended before reading (its send failed) leaves the chunk
    // to a plain read, so that every step uses up input.
    if (g_run.position == before && session_usable() && g_run.handle->transport->sock >= 0) {
      read_once();
    }
    if (g_run.position == before) break;
    check_requests();
    check_stream();
    if (!session_usable()) break;
    if ((control & kTimeOutAfter) != 0) forced_timeouts();
    if (!session_usable()) break;
    if ((control & kSelectAfter) != 0) select_setup();
    check_requests();
  }

  // Whatever still waits times out now. Each pass sends again or times out
  // at least one request (a failed send ends a pass early). The input's own
  // time-out passes have traced these steps already.
  g_run.send_fails = false;
  debug_set_enabled(0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET, 0);
  for (int pass = 0;
       pass < 1000 && session_usable() && g_run.handle->private_part->requests != nullptr; ++pass) {
    forced_timeouts();
    check_requests();
  }
  if (session_usable()) {
    FUZZ_CHECK(g_run.handle->private_part->requests == nullptr);
    for (const auto& entry : g_run.waiting) FUZZ_CHECK(entry.second == 0);
    close_session();
  }
  if (g_run.listed) {
    // A callback may have closed the session while it was held.
    FUZZ_CHECK(snmp_session_list_head() == nullptr);
  }
  debug_set_enabled(0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET, 0);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STREAM_RECEIVE_LIMIT, 0);
  g_run = Run{};
  return 0;
}

// ---- Seeds --------------------------------------------------------------------

namespace {

using fuzz_support::Bytes;

// One message of the given version, command and request ID as the library
// encodes it, with a single binding. The library builds no community
// REPORT, so that one is a RESPONSE carrying the not-in-time-window counter
// (which makes the request go out again) under the REPORT tag.
Bytes encode(int version, int command, std::int32_t id) {
  pdu_record* pdu = snmp_pdu_new(command == SNMP_MSG_REPORT ? SNMP_MSG_RESPONSE : command);
  FUZZ_CHECK(pdu != nullptr);
  pdu->version = version;
  pdu->request_id = id;
  pdu->community = static_cast<unsigned char*>(std::malloc(6));
  FUZZ_CHECK(pdu->community != nullptr);
  std::memcpy(pdu->community, "public", 6);
  pdu->community_length = 6;
  if (command == SNMP_MSG_REPORT) {
    static const oid_subid kNotInTime[] = {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};
    const std::uint32_t counter = 1;
    FUZZ_CHECK(snmp_pdu_append_value(pdu, kNotInTime, 11, ASN_COUNTER, &counter, sizeof counter) !=
               nullptr);
  } else {
    static const char kText[] = "fuzz agent";
    FUZZ_CHECK(snmp_pdu_append_value(pdu, kSysDescr, 9, ASN_OCTET_STR, kText, sizeof kText - 1) !=
               nullptr);
  }
  agent_session session{};
  session.version = version;
  session.security_model = SNMP_DEFAULT_SECMODEL;
  std::size_t room = 64;
  auto* buffer = static_cast<unsigned char*>(std::malloc(room));
  FUZZ_CHECK(buffer != nullptr);
  std::size_t built = 0;
  FUZZ_CHECK(snmp_build(&buffer, &room, &built, &session, pdu) == 0);
  Bytes message(buffer + room - built, buffer + room);
  std::free(buffer);
  snmp_pdu_release(pdu);
  if (command == SNMP_MSG_REPORT) {
    // Past the message header, the version (3 bytes) and the community (8).
    const std::size_t header = (message[1] & 0x80) != 0 ? 2 + (message[1] & 0x7F) : 2;
    const std::size_t tag = header + 3 + 8;
    FUZZ_CHECK(tag < message.size() && message[tag] == SNMP_MSG_RESPONSE);
    message[tag] = static_cast<unsigned char>(SNMP_MSG_REPORT);
  }
  return message;
}

struct Seed {
  Bytes bytes;
  explicit Seed(unsigned mode) { bytes.push_back(static_cast<unsigned char>(mode)); }
  Seed& id(std::int32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> shift));
    }
    return *this;
  }
  Seed& chunk(unsigned control, const Bytes& payload) {
    bytes.push_back(static_cast<unsigned char>(control));
    if (payload.size() < 0x80) {
      bytes.push_back(static_cast<unsigned char>(payload.size()));
    } else {
      bytes.push_back(static_cast<unsigned char>(0x80 | (payload.size() >> 8)));
      bytes.push_back(static_cast<unsigned char>(payload.size() & 0xFF));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
};

Bytes join(const Bytes& a, const Bytes& b) {
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

void write_seeds(const char* directory) {
  constexpr unsigned kStream = 0x01, kV2c = 0x02, kListed = 0x04, kTraced = 0x08;
  constexpr std::int32_t kId = 0x1234;
  const Bytes v1_response = encode(SNMP_VERSION_1, SNMP_MSG_RESPONSE, kId);
  const Bytes v2_response = encode(SNMP_VERSION_2c, SNMP_MSG_RESPONSE, kId);
  const Bytes v2_second = encode(SNMP_VERSION_2c, SNMP_MSG_RESPONSE, kId + 1);
  const Bytes v2_report = encode(SNMP_VERSION_2c, SNMP_MSG_REPORT, kId);
  const Bytes v2_trap = encode(SNMP_VERSION_2c, SNMP_MSG_TRAP2, kId);
  const Bytes v1_second = encode(SNMP_VERSION_1, SNMP_MSG_RESPONSE, kId + 1);
  const Bytes cut_a(v2_response.begin(), v2_response.begin() + 5);
  const Bytes cut_b(v2_response.begin() + 5, v2_response.begin() + 20);
  const Bytes cut_c(v2_response.begin() + 20, v2_response.end());
  // The first request ID of a stream with a receive limit of `limit` bytes.
  auto limit_id = [](std::size_t limit) {
    return static_cast<std::int32_t>(0x80000000U | ((limit - 1) << 16) | kId);
  };
  const Bytes announce_2g = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00};

  const std::vector<std::pair<const char*, Seed>> seeds = {
      {"v1-datagram-response", Seed(0x00).id(kId).chunk(kAccept, v1_response)},
      {"v2c-datagram-two-requests", Seed(kV2c | 0x40)
                                        .id(kId)
                                        .id(kId + 1)
                                        .chunk(kDecline, v2_second)
                                        .chunk(kAccept, v2_second)
                                        .chunk(kAccept | kTimeOutAfter, v2_response)},
      {"v2c-datagram-wrong-version", Seed(kV2c).id(kId).chunk(kAccept, v1_response)},
      {"v2c-stream-report-then-response",
       Seed(kStream | kV2c | 0x10).id(kId).chunk(kAccept, v2_report).chunk(kAccept, v2_response)},
      {"v2c-stream-trap2-with-request-id", Seed(kStream | kV2c)
                                               .id(kId)
                                               .chunk(kAccept, v2_trap)
                                               .chunk(kAccept | kSelectAfter, v2_response)},
      {"v1-stream-two-in-one-read",
       Seed(kStream | 0x40).id(kId).id(kId + 1).chunk(kAccept, join(v1_response, v1_second))},
      {"v2c-stream-split-response", Seed(kStream | kV2c | kTraced)
                                        .id(kId)
                                        .chunk(kAccept, cut_a)
                                        .chunk(kAccept, cut_b)
                                        .chunk(kAccept, cut_c)},
      {"v2c-datagram-synchronous-wait",
       Seed(kV2c | kListed).id(kId).chunk(kSyncRead, v2_second).chunk(kAccept, v2_response)},
      {"v2c-stream-listed-nested-read", Seed(kStream | kV2c | kListed | 0x40)
                                            .id(kId)
                                            .id(kId + 1)
                                            .chunk(kAcceptAndRead, v2_response)
                                            .chunk(kAccept, v2_second)},
      // Receive limits: the message exactly at the limit is taken, one a
      // byte longer refused, as is a header announcing 2^31 - 1 bytes.
      {"v2c-stream-at-the-limit",
       Seed(kStream | kV2c).id(limit_id(v2_response.size())).chunk(kAccept, v2_response)},
      {"v2c-stream-over-the-limit", Seed(kStream | kV2c)
                                        .id(limit_id(v2_response.size() - 1))
                                        .chunk(kAccept, cut_a)
                                        .chunk(kAccept, cut_b)
                                        .chunk(kAccept, cut_c)},
      {"v1-stream-announcing-2g", Seed(kStream).id(kId).chunk(kAccept, announce_2g)},
      {"v1-datagram-send-and-close", Seed(0x40)
                                         .id(kId)
                                         .id(kId + 1)
                                         .chunk(kAcceptAndSend, v1_response)
                                         .chunk(kAcceptAndClose, v1_second)},
  };
  for (const auto& [name, seed] : seeds) {
    const std::string path = std::string(directory) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) == seed.bytes.size());
    std::fclose(f);
  }
}

}  // namespace
