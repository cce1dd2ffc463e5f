// Request dispatch against peers on 127.0.0.1: matching, retransmission,
// time-outs, stream reassembly, REPORT handling, engine-ID discovery and the
// synchronous wait. Peers are plain sockets driven between library calls,
// or a thread that answers with hand-built messages (it touches no library
// state).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_dispatch_internal.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmpv3_discovery.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_transport.h"
#include "tests/secmod_standin.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// ---- Hand-built BER ------------------------------------------------------------

using test_support::ber::cat;
using test_support::ber::integer;
using test_support::ber::octets;
using test_support::ber::pdu_body;
using test_support::ber::tlv;

// sysDescr.0 = "hello"
const bytes kBinding = tlv(0x30, cat({tlv(0x06, {0x2B, 6, 1, 2, 1, 1, 1, 0}), octets("hello")}));
// usmStatsNotInTimeWindows.0 and usmStatsUnknownEngineIDs.0 as Counter32 1.
const bytes kNotInTimeWindow =
    tlv(0x30, cat({tlv(0x06, {0x2B, 6, 1, 6, 3, 15, 1, 1, 2, 0}), tlv(0x41, {1})}));
// Unlike the binding above, which makes the library send the request again, a REPORT with this one
// ends the request it answers.
const bytes kUnknownEngineId =
    tlv(0x30, cat({tlv(0x06, {0x2B, 6, 1, 6, 3, 15, 1, 1, 4, 0}), tlv(0x41, {1})}));

// The version is the number on the wire, so answers to an SNMPv2c session pass 1. The request ID
// is the caller's to choose, which lets a test send an answer that matches nothing.
bytes community_message(int version, int command, std::int32_t request_id, int error_status = 0,
                        const bytes& bindings = kBinding) {
  return test_support::ber::community_message(
      version, "public",
      pdu_body(static_cast<std::uint8_t>(command), request_id, error_status, 0, bindings));
}

using test_support::standin_params;

// The defaults equal what open() gives a session when probe is false: engine "ENGINE-1", user
// "user" and an empty context name. A default message therefore matches such a session, and a test
// changes one field to get a mismatch for that reason alone.
struct v3_fields {
  std::string engine = "ENGINE-1";
  std::string user = "user";
  std::string context;
};

bytes v3_message(std::int32_t message_id, int command, std::int32_t request_id,
                 const bytes& bindings, const v3_fields& f = {}) {
  // The flags byte 0x00 means no authentication, no encryption and not reportable; the last
  // integer, 3, is the number of the user-based security model.
  const bytes header =
      tlv(0x30, cat({integer(message_id), integer(65507), tlv(0x04, {0x00}), integer(3)}));
  const bytes scoped =
      tlv(0x30, cat({octets(f.engine), octets(f.context),
                     pdu_body(static_cast<std::uint8_t>(command), request_id, 0, 0, bindings)}));
  return tlv(0x30, cat({integer(3), header, standin_params(f.engine, f.user), scoped}));
}

// ---- Reading requests ---------------------------------------------------------

struct element {
  // The content pointer leads into the message that was parsed and nothing is copied, so an
  // element must not outlive that buffer.
  std::uint8_t tag = 0;
  const std::uint8_t* content = nullptr;
  std::size_t length = 0;
};

// Reads the element at p (within end) and steps past it.
bool next_element(const std::uint8_t** p, const std::uint8_t* end, element* e) {
  // Tag and first length byte are needed at least. On any failure *p stays where it was, though
  // the fields of *e may have been partly written by then.
  if (end - *p < 2) return false;
  e->tag = (*p)[0];
  std::size_t length = (*p)[1];
  const std::uint8_t* q = *p + 2;
  // With the high bit set, the low seven bits count the length bytes that follow: 82 01 2C has two
  // of them and gives 1 << 8 | 0x2C = 300. Without it the byte is the length itself.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    // Two length bytes reach 65535, which is enough for any UDP datagram. The remaining size is
    // checked before the bytes are read.
    if (count > 2 || static_cast<std::size_t>(end - q) < count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | *q++;
  }
  // The length is compared with what is left instead of being added to q first, so an oversized
  // length never forms a pointer past the buffer.
  if (static_cast<std::size_t>(end - q) < length) return false;
  e->content = q;
  e->length = length;
  *p = q + length;
  return true;
}

// Reads a big-endian two's complement integer. Starting from -1 when the top bit is set extends
// the sign: FF gives -1, while 00 FF gives 255 and 01 00 gives 256. Empty content gives 0, and of
// more than four bytes the low 32 bits remain.
std::int32_t int_of(const element& e) {
  std::int32_t value = e.length > 0 && (e.content[0] & 0x80) ? -1 : 0;
  for (std::size_t i = 0; i < e.length; ++i) {
    // The shift is done on an unsigned value because shifting a negative signed one was undefined
    // before C++20.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8 | e.content[i]);
  }
  return value;
}

// While ok is false the fields hold whatever was read before parsing stopped and the defaults for
// the rest, so a test should look at ok, or at a field with a value it cannot get by default.
struct request_fields {
  bool ok = false;
  int version = -1;
  std::int32_t message_id = 0;
  int command = 0;
  std::int32_t request_id = 0;
  std::string user;
  int bindings = 0;
};

// Walks down the message by narrowing p and end to the content of the element just read, so that
// every inner read is bounded by its parent. Each early return leaves ok false.
request_fields read_request(const bytes& message) {
  request_fields f;
  const std::uint8_t* p = message.data();
  const std::uint8_t* end = p + message.size();
  element e;
  if (!next_element(&p, end, &e) || e.tag != 0x30) return f;
  p = e.content;
  end = e.content + e.length;
  if (!next_element(&p, end, &e)) return f;
  f.version = int_of(e);
  // SNMPv3 puts a header, security parameters and a scoped PDU before the PDU itself; the
  // community versions have just one string there. Both branches leave p at the PDU.
  if (f.version == 3) {
    element global;
    if (!next_element(&p, end, &global)) return f;
    const std::uint8_t* g = global.content;
    // The message ID is the first integer of the header; the size, flags and security model after
    // it are not read.
    if (!next_element(&g, global.content + global.length, &e)) return f;
    f.message_id = int_of(e);
    // The stand-in's parameters: OCTET STRING { SEQUENCE { engine, user } }.
    element params;
    element sequence;
    element engine;
    element user;
    if (!next_element(&p, end, &params)) return f;
    const std::uint8_t* q = params.content;
    if (!next_element(&q, params.content + params.length, &sequence)) return f;
    q = sequence.content;
    const std::uint8_t* sequence_end = sequence.content + sequence.length;
    if (!next_element(&q, sequence_end, &engine) || !next_element(&q, sequence_end, &user)) {
      return f;
    }
    f.user.assign(reinterpret_cast<const char*>(user.content), user.length);
    // The scoped PDU is a SEQUENCE, so p moves inside it and then steps over the context engine ID
    // and the context name.
    if (!next_element(&p, end, &e)) return f;
    p = e.content;
    end = e.content + e.length;
    if (!next_element(&p, end, &e) || !next_element(&p, end, &e)) return f;
  } else if (!next_element(&p, end, &e)) {
    return f;
  }
  // From here on both versions look alike. The PDU's tag byte is also its command, which is why it
  // can be compared with the SNMP_MSG_ constants directly.
  element body;
  if (!next_element(&p, end, &body)) return f;
  f.command = body.tag;
  p = body.content;
  end = body.content + body.length;
  if (!next_element(&p, end, &e)) return f;
  f.request_id = int_of(e);
  element list;
  // Error status and error index are read into e and passed over; the third element is the binding
  // list.
  if (!next_element(&p, end, &e) || !next_element(&p, end, &e) || !next_element(&p, end, &list)) {
    return f;
  }
  // The loop ends when no further whole element fits in the list. An empty list, as a discovery
  // probe has, counts 0.
  for (const std::uint8_t* b = list.content; next_element(&b, list.content + list.length, &e);) {
    ++f.bindings;
  }
  f.ok = true;
  return f;
}

// A user store that records what sessions ask of it.
struct fake_store {
  int probe_users = 0;
  std::vector<std::string> stored;  // "name@engine"
};
// Global because the functions in the table below take no context argument and so cannot be told
// which store to use. TearDown resets it, and the discovery test also does so for each row.
fake_store g_store;

// Lambdas without captures convert to the plain function pointers the table needs. The 0 each of
// them returns lets the library go on as after a successful store.
const session_usm_operations g_store_ops = {
    [](const unsigned char*, std::size_t, const char*) { return 0; },
    [] {
      ++g_store.probe_users;
      return 0;
    },
    [](const agent_session* s, const unsigned char*, std::size_t, const unsigned char*,
       std::size_t) {
      // Name and engine ID are built from pointer and length, since neither has to end in a NUL.
      g_store.stored.push_back(std::string(s->security_name, s->security_name_length) + "@" +
                               std::string(reinterpret_cast<const char*>(s->security_engine_id),
                                           s->security_engine_id_length));
      return 0;
    },
    nullptr,
};

// ---- Peers ------------------------------------------------------------------------

int bound_socket(int type, std::uint16_t* port) {
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back; parallel
  // test runs cannot collide on a fixed number. *port is written on success alone, and a failure
  // gives -1 and a recorded test failure.
  const int sock = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no socket on 127.0.0.1";
    return -1;
  }
  *port = ntohs(address.sin_port);
  return sock;
}

// With 0 milliseconds this merely looks. A closed stream counts as readable too, because poll
// reports the end of the stream, and an interrupted or failed poll counts as not readable.
bool readable_within(int sock, int milliseconds) {
  pollfd p{sock, POLLIN, 0};
  return poll(&p, 1, milliseconds) == 1;
}

// A UDP socket on the main thread: what it receives and where from.
class udp_peer {
 public:
  // The socket's port is written into port_ while sock_ is being initialised, which is why port_
  // is declared first: the other way round, its own initialiser would set it back to 0.
  udp_peer() : sock_(bound_socket(SOCK_DGRAM, &port_)) {}
  ~udp_peer() { close(sock_); }
  std::string name() const { return "udp:127.0.0.1:" + std::to_string(port_); }

  // The next datagram (waiting at most a second), or empty.
  bytes receive() {
    if (!readable_within(sock_, 1000)) return {};
    // Larger than the biggest UDP payload, so a datagram is never cut short.
    std::uint8_t buffer[65536];
    socklen_t length = sizeof from_;
    // The sender's address is kept in from_ for reply(), so a test has to receive a request before
    // it can answer one.
    const ssize_t n =
        recvfrom(sock_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &length);
    return n < 0 ? bytes{} : bytes(buffer, buffer + n);
  }
  // Sees what has already arrived and does not wait, so it belongs after the library call whose
  // silence is being checked.
  bool idle() { return !readable_within(sock_, 0); }
  // Answers the sender of the last datagram, from this socket or another.
  void reply(const bytes& message, bool from_stranger = false) {
    std::uint16_t port = 0;
    // The stranger sends from the same address but another port, so the library sees the right
    // request ID from the wrong source.
    const int sock = from_stranger ? bound_socket(SOCK_DGRAM, &port) : sock_;
    sendto(sock, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&from_),
           sizeof from_);
    if (from_stranger) close(sock);
  }

 private:
  std::uint16_t port_ = 0;
  int sock_;
  sockaddr_in from_{};
};

// A UDP peer on a thread that answers each request with what `answer`
// gives for it (nothing, one or several messages).
class answering_peer {
 public:
  using answer_fn = std::function<std::vector<bytes>(const request_fields&, std::size_t index)>;
  // The callable is called on the peer's thread, so what it captures has to stay valid until
  // stop() returns and must not be changed meanwhile.
  explicit answering_peer(answer_fn answer)
      : sock_(bound_socket(SOCK_DGRAM, &port_)), answer_(std::move(answer)) {
    // The thread starts in the constructor's body, when the members run() uses have been
    // initialised.
    thread_ = std::thread([this] { run(); });
  }
  // The thread has to be gone before its socket is closed, or it could poll a descriptor number
  // that has been given to something else.
  ~answering_peer() {
    stop();
    close(sock_);
  }
  std::string name() const { return "udp:127.0.0.1:" + std::to_string(port_); }
  // Ends the thread; the requests it received, in order.
  const std::vector<request_fields>& stop() {
    // The check makes a second call harmless: a test calls stop() to get the requests and the
    // destructor calls it again. After the join no other thread touches received_, so it can be
    // read without a lock.
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
    }
    return received_;
  }

 private:
  void run() {
    while (!stopping_) {
      // The short wait bounds how long stop() takes: the flag is looked at again after at most 10
      // ms without traffic.
      if (!readable_within(sock_, 10)) continue;
      std::uint8_t buffer[65536];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(sock_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      received_.push_back(read_request(bytes(buffer, buffer + n)));
      // The request is recorded before it is answered, so the index passed is 0 for the first
      // request, 1 for the second, and a retransmission counts like any other.
      for (const bytes& message : answer_(received_.back(), received_.size() - 1)) {
        sendto(sock_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&from),
               length);
      }
    }
  }

  std::uint16_t port_ = 0;
  int sock_;
  answer_fn answer_;
  // Atomic because the main thread sets it while run() reads it.
  std::atomic<bool> stopping_{false};
  std::vector<request_fields> received_;
  std::thread thread_;
};

// ---- Fixture --------------------------------------------------------------------------

struct callback_log {
  // The two vectors grow together, so entry i of each belongs to the same call. The result is what
  // the callback returns: 1 accepts the message, 0 declines it and leaves the request waiting.
  std::vector<int> operations;
  std::vector<std::int32_t> request_ids;
  int result = 1;
};

int logging_callback(int operation, agent_session*, int request_id, pdu_record*, void* data) {
  auto* log = static_cast<callback_log*>(data);
  log->operations.push_back(operation);
  log->request_ids.push_back(request_id);
  return log->result;
}

// The same variable as in kBinding, in nine sub-identifiers; BER packs the first two, 1 and 3,
// into the single byte 40 * 1 + 3 = 0x2B.
const oid_subid kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};

// The caller owns the PDU until it is sent. snmp_send takes it over when it succeeds and leaves it
// to the caller when it fails, whereas the synchronous request takes it in both cases.
pdu_record* get_pdu(int command = SNMP_MSG_GET) {
  pdu_record* pdu = snmp_pdu_new(command);
  EXPECT_NE(snmp_pdu_append_null(pdu, kSysDescr, 9), nullptr);
  return pdu;
}

// The counter runs on through the whole process, so tests take its value first and compare the
// difference.
std::uint32_t unhandled() {
  return snmp_statistic_get(STAT_SNMPUNKNOWNPDUHANDLERS);
}

class Dispatch : public ::testing::Test {
 protected:
  // The test framework runs this once per suite: for Dispatch and again for StreamDispatch, which
  // inherits it. Each call made here therefore has to stand being repeated.
  static void SetUpTestSuite() {
    snmp_api_init();
    test_support::standin_install();
    snmp_set_session_usm_operations(&g_store_ops);
    snmpv3_discovery_init();
  }
  // Closing the sessions comes first, because it also releases requests that a test left waiting
  // on purpose.
  void TearDown() override {
    snmp_session_close_all();
    g_store = fake_store{};
  }

  // Opens a listed session; version, timeout (microseconds) and retries.
  agent_session* open(const std::string& peer, int version, int timeout = 1000000, int retries = 0,
                      bool probe = true) {
    // The record and the name string are locals, so they are gone when this returns. Tests may use
    // nothing but the session handed back.
    agent_session in;
    snmp_session_init(&in);
    in.version = version;
    in.timeout = timeout;
    in.retries = retries;
    std::string name = peer;
    in.peer_name = name.data();
    if (version == SNMP_VERSION_3) {
      in.security_model = SNMP_SEC_MODEL_USM;
      in.security_name = const_cast<char*>("user");
      in.security_name_length = 4;
      // With the engine ID given up front the session needs no discovery, and the first datagram
      // the peer sees is the test's own request. The lengths 4 and 8 are those of "user" and
      // "ENGINE-1".
      if (!probe) {
        in.security_engine_id = reinterpret_cast<unsigned char*>(const_cast<char*>("ENGINE-1"));
        in.security_engine_id_length = 8;
      }
    }
    agent_session* s = snmp_session_open(&in);
    // A failure is merely recorded here, since ASSERT cannot be used in a function that returns a
    // value; callers check the pointer themselves.
    EXPECT_NE(s, nullptr) << snmp_error_text(in.library_error);
    return s;
  }

  // Gives the head of the session's request list, or null when nothing waits. The record may be
  // freed by the next read or time-out pass, so tests fetch it anew after each one.
  static request_record* waiting(agent_session* s) {
    return snmp_session_handle_of(s)->private_part->requests;
  }

  // The list-wide select set-up of a blocking caller over *readable; gives
  // the socket count.
  static int select_setup(fd_set* readable) {
    // Sockets are added to the set, not assigned, so the caller has to clear it first. The block
    // flag of 1 stands for a caller that has no time-out of its own.
    int count = 0;
    int block = 1;
    timeval timeout{};
    snmp_select_setup(&count, readable, &timeout, &block);
    return count;
  }

  // Reads what the session's socket holds (waiting at most a second).
  static void read_once() {
    // This serves every listed session, not a chosen one. If nothing arrives within the second it
    // returns quietly, and the expectations after it are what fails.
    fd_set readable;
    FD_ZERO(&readable);
    const int count = select_setup(&readable);
    timeval limit{1, 0};
    if (select(count, &readable, nullptr, nullptr, &limit) > 0) snmp_read_ready(&readable);
  }

  // Makes every waiting request of the session due and runs the time-out pass.
  static void expire(agent_session* s) {
    // A zero expiry lies far in the past, so no test has to sleep. One call moves each request by
    // one step: it is sent again, or it times out when its retries are used up.
    for (request_record* rp = waiting(s); rp != nullptr; rp = rp->next) rp->expires = {};
    snmp_check_timeouts();
  }
};

// ---- Sending ---------------------------------------------------------------------------

TEST_F(Dispatch, SendFailuresLeaveTheErrorAndThePdu) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);

  EXPECT_EQ(snmp_send(s, nullptr), 0);
  EXPECT_EQ(s->library_error, SNMPERR_NULL_PDU);

  // The same PDU goes through every failing send below. That works only because a refused send
  // leaves it with the caller, who releases it once at the end.
  pdu_record* pdu = get_pdu();
  // The session speaks SNMPv2c, so a PDU that insists on SNMPv1 is refused before anything is
  // encoded for the network.
  pdu->version = SNMP_VERSION_1;
  EXPECT_EQ(snmp_send(s, pdu), 0);
  EXPECT_EQ(s->library_error, SNMPERR_BAD_VERSION);

  // The agent announced msgMaxSize 2000: a 3000-byte message is refused.
  pdu->version = SNMP_DEFAULT_VERSION;
  const std::string big(3000, 'x');
  EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr, 9, 0x04, big.data(), big.size()), nullptr);
  s->send_max_size = 2000;
  {
    test_support::log_capture log("sess_async_send");
    EXPECT_EQ(snmp_send(s, pdu), 0);
    EXPECT_NE(log.all().find("exceeds session maximum (2000)"), std::string::npos);
  }
  EXPECT_EQ(s->library_error, SNMPERR_TOO_LONG);
  // 0 lifts the session's own limit, so the next refusal has to come from the transport: the
  // 66000-byte value alone is past 65507.
  s->send_max_size = 0;
  // Past the transport's limit of 65507 bytes.
  const std::string huge(66000, 'y');
  EXPECT_NE(snmp_pdu_append_value(pdu, kSysDescr, 9, 0x04, huge.data(), huge.size()), nullptr);
  EXPECT_EQ(snmp_send(s, pdu), 0);
  EXPECT_EQ(s->library_error, SNMPERR_TOO_LONG);
  // None of the refused messages may have reached the network.
  EXPECT_TRUE(peer.idle());

  // A session that is not listed.
  agent_session stranger;
  snmp_session_init(&stranger);
  // Clearing the library-wide error first makes sure that the value read afterwards was set by
  // this send.
  snmp_set_library_error(0);
  EXPECT_EQ(snmp_send(&stranger, pdu), 0);
  EXPECT_EQ(snmp_get_library_error(), SNMPERR_BAD_SESSION);
  EXPECT_EQ(snmp_sess_send_pdu(nullptr, pdu), 0);
  snmp_pdu_release(pdu);
}

TEST_F(Dispatch, UnconfirmedPdusAreSentWithoutWaiting) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);
  for (int command : {SNMP_MSG_TRAP2, SNMP_MSG_RESPONSE}) {
    pdu_record* pdu = get_pdu(command);
    // The ID has to be read before the send, which frees the PDU when it succeeds.
    const std::int32_t id = pdu->request_id;
    EXPECT_EQ(snmp_send(s, pdu), id);  // the PDU is freed (the leak check sees it)
    EXPECT_EQ(waiting(s), nullptr);
    const request_fields sent = read_request(peer.receive());
    EXPECT_EQ(sent.command, command);
    EXPECT_EQ(sent.request_id, id);
  }
}

// The message goes out as the encoder made it: forward or reverse building,
// or a session's own build hook.
TEST_F(Dispatch, EveryWayOfEncodingReachesThePeer) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);
  for (int reverse : {0, 1}) {
    // The choice of encoder is a library-wide setting, not one of the session, so both rounds can
    // use the session opened above.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, reverse);
    for (int round = 0; round < 2; ++round) {  // the kept buffer serves again
      pdu_record* pdu = get_pdu();
      const std::int32_t id = pdu->request_id;
      ASSERT_EQ(snmp_send(s, pdu), id);
      const request_fields sent = read_request(peer.receive());
      EXPECT_TRUE(sent.ok);
      EXPECT_EQ(sent.request_id, id);
      EXPECT_EQ(sent.bindings, 1);
    }
  }

  // Static, so that the hook can use it without a capture; a capturing lambda would not convert to
  // the function pointer the library takes.
  static const bytes canned = community_message(1, SNMP_MSG_GET, 4242);
  agent_session in;
  snmp_session_init(&in);
  in.version = SNMP_VERSION_2c;
  session_build_hook_fn hook = [](agent_session*, pdu_record*, unsigned char* buffer,
                                  std::size_t* length) {
    // The length comes in as the room in the buffer and goes out as the size of the message. Too
    // little room is answered with -1 before any byte is written.
    if (*length < canned.size()) return -1;
    std::memcpy(buffer, canned.data(), canned.size());
    *length = canned.size();
    return 0;
  };
  session_handle* handle =
      snmp_sess_add(&in, tdomain_transport_full("snmp", peer.name().c_str(), 0, "udp", nullptr),
                    nullptr, nullptr, nullptr, hook, nullptr, nullptr, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(snmp_sess_send_pdu(handle, get_pdu()), 0);
  // The canned message has request ID 4242 whatever ID the PDU has, so receiving it byte for byte
  // shows that the hook's output is what was sent.
  EXPECT_EQ(peer.receive(), canned);
  snmp_sess_close(handle);
}

// ---- Matching, strangers, retransmission and time-outs ------------------------

TEST_F(Dispatch, CommunityResponsesMatchByRequestIdOnly) {
  udp_peer peer;
  // Retries must be at least 1 here, because the test goes on to expire the request once and
  // expects it to be sent again.
  agent_session* s = open(peer.name(), SNMP_VERSION_2c, 1000000, 2);
  ASSERT_NE(s, nullptr);
  callback_log log;
  const std::int32_t id = snmp_send_with_callback(s, get_pdu(), logging_callback, &log);
  ASSERT_NE(id, 0);
  ASSERT_EQ(read_request(peer.receive()).request_id, id);

  // An unknown request ID, then the same answer from a stranger's port:
  // each is counted as unhandled and the request keeps waiting.
  std::uint32_t before = unhandled();
  peer.reply(community_message(1, SNMP_MSG_RESPONSE, id + 1));
  read_once();
  EXPECT_EQ(unhandled(), before + 1);
  // The ID is the right one this time, so nothing but the sender's port can make the library turn
  // the message down.
  peer.reply(community_message(1, SNMP_MSG_RESPONSE, id), true);
  read_once();
  EXPECT_EQ(unhandled(), before + 2);
  EXPECT_TRUE(log.operations.empty());
  ASSERT_NE(waiting(s), nullptr);

  // The first retransmission keeps the request ID and takes a new message ID;
  // the answer to it completes the request.
  const std::int32_t first_message_id = waiting(s)->message_id;
  expire(s);
  ASSERT_NE(waiting(s), nullptr);
  EXPECT_EQ(waiting(s)->retries, 1);
  EXPECT_NE(waiting(s)->message_id, first_message_id);
  EXPECT_EQ(read_request(peer.receive()).request_id, id);
  peer.reply(community_message(1, SNMP_MSG_RESPONSE, id));
  read_once();
  // Exactly one call is expected over the whole exchange: neither the two rejected messages nor
  // the retransmission may reach the receiver.
  EXPECT_EQ(log.operations, std::vector<int>{SNMP_CALLBACK_OP_RECEIVED_MESSAGE});
  EXPECT_EQ(waiting(s), nullptr);
  EXPECT_EQ(unhandled(), before + 2);
}

TEST_F(Dispatch, ARequestIsSentOnePlusRetriesTimesThenTimedOut) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_1, 1000000, 2);
  ASSERT_NE(s, nullptr);
  callback_log log;
  const std::int32_t id = snmp_send_with_callback(s, get_pdu(), logging_callback, &log);
  ASSERT_NE(id, 0);
  // Not expired yet: nothing happens.
  snmp_check_timeouts();
  EXPECT_EQ(waiting(s)->retries, 0);
  // With 2 retries the first expiry leads to send 2 and the second to send 3; the third finds no
  // retry left and times the request out. Each pass reads one datagram, so a missing send shows up
  // at its own number.
  for (int send = 1; send <= 3; ++send) {
    EXPECT_EQ(read_request(peer.receive()).request_id, id) << "send " << send;
    expire(s);
  }
  EXPECT_TRUE(peer.idle());
  EXPECT_EQ(log.operations, std::vector<int>{SNMP_CALLBACK_OP_TIMED_OUT});
  EXPECT_EQ(log.request_ids, std::vector<std::int32_t>{id});
  EXPECT_EQ(waiting(s), nullptr);
}

TEST_F(Dispatch, AReceiverThatDeclinesKeepsTheRequestWaiting) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);
  callback_log log;
  // With 0 the receiver says that the message was not for it. The request then stays listed and
  // the message is counted as unhandled, just like one that matched no request.
  log.result = 0;
  const std::int32_t id = snmp_send_with_callback(s, get_pdu(), logging_callback, &log);
  peer.receive();
  const std::uint32_t before = unhandled();
  peer.reply(community_message(1, SNMP_MSG_RESPONSE, id));
  read_once();
  EXPECT_EQ(log.operations.size(), 1u);
  EXPECT_NE(waiting(s), nullptr);
  EXPECT_EQ(unhandled(), before + 1);
}

// A receiver may close its own session, or another listed one, from inside
// the read or the time-out pass; the walk goes on without touching freed
// memory (ASan) and the closed sessions are gone from the list.
TEST_F(Dispatch, AReceiverMayCloseSessions) {
  struct row {
    const char* what;
    bool answer;       // else the request times out
    bool close_other;  // else the callback closes its own session
  };
  const row rows[] = {
      {"own session on a response", true, false},
      {"own session on a time-out", false, false},
      {"the next listed session on a response", true, true},
      {"the next listed session on a time-out", false, true},
  };
  struct closing {
    agent_session* victim;
    int calls = 0;
  };
  // A null victim stands for the session the callback runs on. Either way the session is freed
  // while the library is still walking its list or its requests, which is the case under test.
  const session_callback_fn close_victim = [](int, agent_session* own, int, pdu_record*,
                                              void* data) {
    auto* c = static_cast<closing*>(data);
    ++c->calls;
    EXPECT_EQ(snmp_session_close(c->victim != nullptr ? c->victim : own), 1);
    return 1;
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    udp_peer peer;
    udp_peer other_peer;
    // Opened first, so listed after s: the session a walk comes to next.
    agent_session* other = open(other_peer.name(), SNMP_VERSION_2c);
    agent_session* s = open(peer.name(), SNMP_VERSION_2c);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(other, nullptr);
    // Pins the order the rows depend on: a newly opened session goes to the head of the list, so
    // the walk reaches s first and then the one opened before it.
    ASSERT_EQ(snmp_session_list_head()->session, s);
    // The other session gets a waiting request as well, so that closing it from the callback also
    // has a request to release.
    ASSERT_NE(snmp_send(other, get_pdu()), 0);
    closing c{r.close_other ? other : nullptr};
    const std::int32_t id = snmp_send_with_callback(s, get_pdu(), close_victim, &c);
    ASSERT_NE(id, 0);
    peer.receive();
    if (r.answer) {
      peer.reply(community_message(1, SNMP_MSG_RESPONSE, id));
      read_once();
    } else {
      expire(s);
    }
    EXPECT_EQ(c.calls, 1);
    agent_session* gone = r.close_other ? other : s;
    agent_session* kept = r.close_other ? s : other;
    // By now this pointer may lead to freed memory, so it serves as a key for the lookup and is
    // not dereferenced here.
    EXPECT_EQ(snmp_session_handle_of(gone), nullptr);
    ASSERT_NE(snmp_session_handle_of(kept), nullptr);
    // The request list can be looked at only when s is the session that survived.
    if (r.close_other) {
      EXPECT_EQ(waiting(s), nullptr);
    }
    // Every row starts from an empty list, so that sessions of an earlier row take no part in its
    // walk.
    snmp_session_close_all();
  }
}

TEST_F(Dispatch, OwnTimeoutOfAPduReplacesTheSessions) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c, 1000000);
  ASSERT_NE(s, nullptr);
  pdu_record* pdu = get_pdu();
  pdu->flags |= PDU_FLAG_OWN_TIMEOUT;
  // A PDU's own time is in seconds, while sessions and waiting requests count microseconds: 3
  // becomes 3000000, in place of the session's 1000000. The flag above is what makes the field
  // count.
  pdu->time = 3;
  ASSERT_NE(snmp_send(s, pdu), 0);
  EXPECT_EQ(waiting(s)->timeout, 3000000u);
}

// ---- Select set-up ----------------------------------------------------------------------

TEST_F(Dispatch, SelectSetUpWaitsForTheEarliestExpiry) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);
  const int sock = snmp_session_handle_of(s)->transport->sock;

  struct row {
    const char* what;
    bool request;
    long expiry_offset_ms;  // from now; ignored without a request
    int block_in;
    long timeout_in_ms;
    int block_out;
    long min_ms, max_ms;  // the time-out handed back
  };
  // The lower bounds leave 500 ms for the time that passes between setting the expiry and reading
  // the result: an expiry 2500 ms ahead may come back as anything from 2000 to 2500. The first row
  // shows that without a waiting request the caller's time-out is untouched and block is set to 1.
  const row rows[] = {
      {"nothing to wait for", false, 0, 0, 5000, 1, 5000, 5000},
      {"blocking caller gets the delay", true, 2500, 1, 0, 0, 2000, 2500},
      {"shorter caller time-out stays", true, 2500, 0, 1000, 0, 1000, 1000},
      {"longer caller time-out shrinks", true, 2500, 0, 9000, 0, 2000, 2500},
      {"overdue gives no delay", true, -3000, 1, 0, 0, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.request) {
      ASSERT_NE(snmp_send(s, get_pdu()), 0);
      time_value now;
      time_now(&now);
      // The sum is kept in microseconds in a 64-bit type, because seconds times a million does not
      // fit in 32 bits. For example, 100 s and 900000 us plus 2500 ms is 103400000, which is split
      // again into 103 s and 400000 us.
      const long long at = now.seconds * 1000000LL + now.microseconds + r.expiry_offset_ms * 1000;
      waiting(s)->expires = {static_cast<std::int32_t>(at / 1000000),
                             static_cast<std::int32_t>(at % 1000000)};
    }
    int count = 0;
    fd_set readable;
    FD_ZERO(&readable);
    int block = r.block_in;
    timeval timeout{r.timeout_in_ms / 1000, r.timeout_in_ms % 1000 * 1000};
    EXPECT_EQ(snmp_select_setup(&count, &readable, &timeout, &block), 1);
    // select takes the highest descriptor plus one, not the number of sockets.
    EXPECT_EQ(count, sock + 1);
    EXPECT_TRUE(FD_ISSET(sock, &readable));
    EXPECT_EQ(block, r.block_out);
    const long ms = timeout.tv_sec * 1000 + timeout.tv_usec / 1000;
    EXPECT_GE(ms, r.min_ms);
    EXPECT_LE(ms, r.max_ms);
    // Back to no waiting request.
    session_private* part = snmp_session_handle_of(s)->private_part;
    // The request is taken out by hand and not through a time-out, so no callback runs and nothing
    // is sent again. PDU and record are separate allocations and both have to go.
    while (part->requests != nullptr) {
      request_record* rp = part->requests;
      part->requests = rp->next;
      snmp_pdu_release(rp->pdu);
      std::free(rp);
    }
    // The tail pointer has to be cleared along with the head, or the next send would append to a
    // freed record.
    part->requests_end = nullptr;
  }

  // A socket the caller's set holds already still raises the count.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  EXPECT_EQ(select_setup(&readable), sock + 1);
}

// ---- Streams -----------------------------------------------------------------------------

class StreamDispatch : public Dispatch {
 protected:
  // One thread can play both ends because the kernel completes a connection to a listening socket
  // on its own; accept merely picks it up after the session has been opened.
  void SetUp() override {
    listener_ = bound_socket(SOCK_STREAM, &port_);
    ASSERT_EQ(listen(listener_, 1), 0);
    session_ = open("tcp:127.0.0.1:" + std::to_string(port_), SNMP_VERSION_2c);
    ASSERT_NE(session_, nullptr);
    connection_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(connection_, 0);
    // The session's own callback hears about the connection, such as its end, while answers go to
    // the callback given with each request. Two separate logs let tests tell which of them was
    // called.
    session_->callback = logging_callback;
    session_->callback_data = &session_log_;
  }
  void TearDown() override {
    // A test that has closed the connection itself sets it to -1, so that the descriptor is not
    // closed twice.
    if (connection_ >= 0) close(connection_);
    close(listener_);
    Dispatch::TearDown();
  }
  void write_bytes(const bytes& b) {
    ASSERT_EQ(send(connection_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  }
  // The request is read off the peer's end at once and thrown away; tests need just its ID to
  // build an answer.
  std::int32_t send_get(callback_log* log) {
    const std::int32_t id = snmp_send_with_callback(session_, get_pdu(), logging_callback, log);
    EXPECT_NE(id, 0);
    std::uint8_t buffer[2048];
    EXPECT_GT(recv(connection_, buffer, sizeof buffer, 0), 0);
    return id;
  }
  // Compares addresses and does not look into session_, which may already have been freed when
  // this is called.
  bool listed() const {
    for (session_handle* h = snmp_session_list_head(); h != nullptr; h = h->next) {
      if (h->session == session_) return true;
    }
    return false;
  }
  // The select set-up drops a session whose stream went away.
  void expect_removed() {
    // A read that finds the stream gone leaves the session in the list with its socket closed; the
    // next select set-up is what takes it out.
    fd_set readable;
    FD_ZERO(&readable);
    select_setup(&readable);
    EXPECT_FALSE(listed());
  }

  std::uint16_t port_ = 0;
  int listener_ = -1;
  int connection_ = -1;
  agent_session* session_ = nullptr;
  callback_log session_log_;
};

TEST_F(StreamDispatch, TwoMessagesInOneReadAreBothProcessed) {
  callback_log first, second;
  const std::int32_t a = send_get(&first);
  const std::int32_t b = send_get(&second);
  // Both answers are written in one call so that they are waiting together for the single read
  // that follows.
  write_bytes(cat(
      {community_message(1, SNMP_MSG_RESPONSE, a), community_message(1, SNMP_MSG_RESPONSE, b)}));
  read_once();
  EXPECT_EQ(first.request_ids, std::vector<std::int32_t>{a});
  EXPECT_EQ(second.request_ids, std::vector<std::int32_t>{b});
  EXPECT_EQ(waiting(session_), nullptr);
  // No packet buffer may be kept once the stream has been used up to the end of a message.
  EXPECT_EQ(snmp_session_handle_of(session_)->private_part->packet, nullptr);
}

TEST_F(StreamDispatch, HalfAMessageIsKeptForTheNextRead) {
  callback_log log;
  const std::int32_t a = send_get(&log);
  const std::int32_t b = send_get(&log);
  const bytes first = community_message(1, SNMP_MSG_RESPONSE, a);
  const bytes second = community_message(1, SNMP_MSG_RESPONSE, b);
  const std::size_t half = second.size() / 2;
  // A whole message and half of the next, then the rest.
  bytes part = first;
  part.insert(part.end(), second.begin(), second.begin() + static_cast<long>(half));
  write_bytes(part);
  read_once();
  EXPECT_EQ(log.request_ids, std::vector<std::int32_t>{a});
  // Exactly the unfinished half is kept: the first message has been removed from the front of the
  // buffer, so the next read can append to what is left.
  EXPECT_EQ(snmp_session_handle_of(session_)->private_part->packet_length, half);
  write_bytes(bytes(second.begin() + static_cast<long>(half), second.end()));
  read_once();
  EXPECT_EQ(log.request_ids, (std::vector<std::int32_t>{a, b}));
  EXPECT_TRUE(session_log_.operations.empty());
}

TEST_F(StreamDispatch, ABrokenStreamLengthClosesTheSession) {
  callback_log log;
  send_get(&log);
  test_support::log_capture capture;
  // A message on the stream has to begin with the SEQUENCE tag 0x30. An OCTET STRING tag means
  // that the boundaries between messages are lost, and no later byte could be trusted to start
  // one.
  write_bytes({0x04, 0x02, 'h', 'i'});
  read_once();
  EXPECT_TRUE(capture.has("Received broken packet. Closing session.\n"));
  EXPECT_EQ(session_log_.operations, std::vector<int>{SNMP_CALLBACK_OP_DISCONNECT});
  EXPECT_TRUE(log.operations.empty());  // waiting requests get no callback
  // A socket of -1 marks the session as closed while it is still listed, which is why its fields
  // can still be read here.
  EXPECT_EQ(snmp_session_handle_of(session_)->transport->sock, -1);
  expect_removed();
}

// The answer and a broken length in one read: the stream's end replaces
// the outcome of the wait, and the answer's copy must not be left behind
// (the leak checker sees it).
TEST_F(StreamDispatch, ASyncAnswerFollowedByABrokenStreamEndsTheWait) {
  pdu_record* pdu = get_pdu();
  // The ID is fixed when the PDU is made, so the answer can be put on the stream before the
  // request is even sent. The wait then finds the answer and the broken bytes together.
  const std::int32_t id = pdu->request_id;
  test_support::log_capture capture;
  write_bytes(cat({community_message(1, SNMP_MSG_RESPONSE, id), bytes{0x04, 0x02, 'h', 'i'}}));
  pdu_record* response = nullptr;
  // The answer is handled first and would mean success, but the disconnect that follows in the
  // same read has the last word.
  EXPECT_EQ(snmp_request_sync(session_, pdu, &response), STAT_ERROR);
  EXPECT_EQ(session_->library_error, SNMPERR_ABORT);
  EXPECT_EQ(response, nullptr);
  EXPECT_TRUE(capture.has("Received broken packet. Closing session.\n"));
  expect_removed();
}

TEST_F(StreamDispatch, APeerThatClosesEndsTheSession) {
  close(connection_);
  connection_ = -1;
  // An orderly close makes the socket readable with nothing to read, so the library notices it in
  // its normal read path.
  read_once();
  EXPECT_EQ(session_log_.operations, std::vector<int>{SNMP_CALLBACK_OP_DISCONNECT});
  expect_removed();
}

TEST_F(StreamDispatch, ADisconnectReceiverMayCloseTheSession) {
  // The callback frees the session in the middle of the read that reported the disconnect, so the
  // library may not touch the session after the callback returns.
  session_->callback = [](int, agent_session* s, int, pdu_record*, void*) {
    return snmp_session_close(s);
  };
  close(connection_);
  connection_ = -1;
  read_once();
  // The receiver removed the session itself, so no select set-up is needed before looking.
  EXPECT_FALSE(listed());
}

// A receiver that reads the same stream again (a wait of its own) goes on
// from the messages the outer read has not handed on yet: each one is
// dispatched once, in stream order, and a repeated answer to the request
// being received finds nothing to match.
TEST_F(StreamDispatch, AReceiverThatReadsTheStreamAgain) {
  struct nested {
    int connection;  // the peer's end
    std::vector<std::int32_t> ids;
    bytes more;  // what the peer sends before the nested read
  };
  const session_callback_fn record_and_read = [](int, agent_session* s, int request_id, pdu_record*,
                                                 void* data) {
    auto* n = static_cast<nested*>(data);
    // The ID is noted before the nested read, so the list shows the order in which the calls
    // began, with the outer one first.
    n->ids.push_back(request_id);
    if (!n->more.empty()) {
      send(n->connection, n->more.data(), n->more.size(), 0);
      // Cleared before reading again, because the callbacks of the nested read come through here
      // too and must not start another one.
      n->more.clear();
      session_handle* handle = snmp_session_handle_of(s);
      fd_set readable;
      FD_ZERO(&readable);
      // Only this session's socket goes into the set, so the nested read takes from the same
      // stream as the outer one.
      FD_SET(handle->transport->sock, &readable);
      if (readable_within(handle->transport->sock, 1000)) {
        EXPECT_EQ(sess_read(handle, &readable), 0);
      }
    }
    return 1;
  };
  nested n{connection_, {}, {}};
  std::int32_t ids[3];
  for (std::int32_t& id : ids) {
    id = snmp_send_with_callback(session_, get_pdu(), record_and_read, &n);
    ASSERT_NE(id, 0);
    std::uint8_t buffer[2048];
    ASSERT_GT(recv(connection_, buffer, sizeof buffer, 0), 0);
  }
  const std::uint32_t before = unhandled();
  n.more = cat({community_message(1, SNMP_MSG_RESPONSE, ids[0]),
                community_message(1, SNMP_MSG_RESPONSE, ids[2])});
  // The outer read gets answers 0 and 1. While answer 0 is being received the peer adds answer 0
  // again and answer 2. The nested read goes on with 1, drops the repeated 0 as unmatched and
  // takes 2, which gives the order 0, 1, 2 and one unhandled message.
  write_bytes(cat({community_message(1, SNMP_MSG_RESPONSE, ids[0]),
                   community_message(1, SNMP_MSG_RESPONSE, ids[1])}));
  read_once();
  EXPECT_EQ(n.ids, (std::vector<std::int32_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(unhandled(), before + 1);
  EXPECT_EQ(waiting(session_), nullptr);
  // When both reads have returned, the buffer they shared must be gone.
  EXPECT_EQ(snmp_session_handle_of(session_)->private_part->packet, nullptr);
}

// ---- SNMPv3: matching, REPORTs, discovery --------------------------------------

TEST_F(Dispatch, Snmpv3ResponsesMatchByMessageIdAndSecurityFields) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_3, 1000000, 2, false);
  ASSERT_NE(s, nullptr);
  // The engine ID was known at opening, so the user was handed to the store right then and under
  // that engine.
  EXPECT_EQ(g_store.stored, std::vector<std::string>{"user@ENGINE-1"});
  callback_log log;
  const std::int32_t id = snmp_send_with_callback(s, get_pdu(), logging_callback, &log);
  ASSERT_NE(id, 0);
  const request_fields first = read_request(peer.receive());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.user, "user");

  // A retransmission: the answer carries the first request ID and the
  // second message ID.
  expire(s);
  const request_fields second = read_request(peer.receive());
  EXPECT_EQ(second.request_id, id);
  // Each send gets a message ID of its own while the request ID stays, and that is what lets the
  // library tell an answer to an earlier send from one to the latest.
  ASSERT_NE(second.message_id, first.message_id);

  const std::uint32_t before = unhandled();
  // The first message ID no longer matches; a different context name or
  // user is dropped.
  peer.reply(v3_message(first.message_id, SNMP_MSG_RESPONSE, id, kBinding));
  read_once();
  v3_fields other_context;
  other_context.context = "other";
  // Message ID and request ID are right in this answer and in the next one, so the context name
  // here and the user there are the only reason to drop them.
  peer.reply(v3_message(second.message_id, SNMP_MSG_RESPONSE, id, kBinding, other_context));
  read_once();
  v3_fields other_user;
  other_user.user = "eve";
  peer.reply(v3_message(second.message_id, SNMP_MSG_RESPONSE, id, kBinding, other_user));
  read_once();
  // One count for each of the three wrong answers; the request survived them all and still takes
  // the right one below.
  EXPECT_EQ(unhandled(), before + 3);
  EXPECT_TRUE(log.operations.empty());

  peer.reply(v3_message(second.message_id, SNMP_MSG_RESPONSE, id, kBinding));
  read_once();
  EXPECT_EQ(log.request_ids, std::vector<std::int32_t>{id});
  EXPECT_EQ(waiting(s), nullptr);
}

TEST_F(Dispatch, NotInTimeWindowReportIsAnsweredByARetransmission) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_3, 1000000, 1, false);
  ASSERT_NE(s, nullptr);
  callback_log log;
  const std::int32_t id = snmp_send_with_callback(s, get_pdu(), logging_callback, &log);
  const request_fields first = read_request(peer.receive());
  // The REPORT has request ID 0, so it can only be matched to its request by the message ID.
  peer.reply(v3_message(first.message_id, SNMP_MSG_REPORT, 0, kNotInTimeWindow));
  read_once();
  // Sent again at once, counted against the retries.
  const request_fields again = read_request(peer.receive());
  EXPECT_EQ(again.request_id, id);
  EXPECT_NE(again.message_id, first.message_id);
  ASSERT_NE(waiting(s), nullptr);
  EXPECT_EQ(waiting(s)->retries, 1);
  // The receiver is told about the REPORT once, and the request goes on waiting although that
  // receiver returned 1.
  EXPECT_EQ(log.operations.size(), 1u);
}

TEST_F(Dispatch, AReportTeachesASessionItsEngineId) {
  udp_peer peer;
  agent_session* s = open(peer.name(), SNMP_VERSION_3, 1000000, 0, false);
  ASSERT_NE(s, nullptr);
  // The session is opened with an engine ID to keep discovery away and is then stripped of it,
  // pointer and length together, to look like one that does not know its agent.
  std::free(s->security_engine_id);
  s->security_engine_id = nullptr;
  s->security_engine_id_length = 0;
  std::free(s->context_engine_id);
  s->context_engine_id = nullptr;
  s->context_engine_id_length = 0;
  s->flags |= SNMP_FLAGS_DONT_PROBE;  // no discovery, so that the GET itself goes out

  callback_log log;
  ASSERT_NE(snmp_send_with_callback(s, get_pdu(), logging_callback, &log), 0);
  const request_fields sent = read_request(peer.receive());
  v3_fields agent;
  agent.engine = "AGENT";
  peer.reply(v3_message(sent.message_id, SNMP_MSG_REPORT, 0, kUnknownEngineId, agent));
  read_once();
  // The five bytes of "AGENT" can have come from the REPORT alone, since the session was opened
  // for "ENGINE-1". The context engine ID, which was empty as well, is filled in along with it.
  ASSERT_EQ(s->security_engine_id_length, 5u);
  EXPECT_EQ(std::memcmp(s->security_engine_id, "AGENT", 5), 0);
  ASSERT_EQ(s->context_engine_id_length, 5u);
  EXPECT_EQ(waiting(s), nullptr);
}

// ---- Synchronous requests against a peer thread ---------------------------------

TEST_F(Dispatch, SyncRequestOutcomes) {
  struct row {
    const char* what;
    int version;
    int retries;
    std::function<std::vector<bytes>(const request_fields&, std::size_t)> answer;
    int status;
    int library_error;
    std::size_t requests;  // the peer received
  };
  // Makes an answer function for one error status. The status is captured by value because the
  // inner lambda lives on in the table after this one has returned.
  const auto response = [](int error_status) {
    return [error_status](const request_fields& r, std::size_t) {
      return std::vector<bytes>{
          community_message(1, SNMP_MSG_RESPONSE, r.request_id, error_status)};
    };
  };
  const row rows[] = {
      {"response", SNMP_VERSION_2c, 0, response(0), STAT_SUCCESS, 0, 1},
      {"error status is still a response", SNMP_VERSION_2c, 0, response(2), STAT_SUCCESS, 0, 1},
      {"unknown request ID first", SNMP_VERSION_2c, 0,
       [](const request_fields& r, std::size_t) {
         // Both messages go out for one request, so the wait has to pass over the first and still
         // be there for the second.
         return std::vector<bytes>{community_message(1, SNMP_MSG_RESPONSE, r.request_id + 7),
                                   community_message(1, SNMP_MSG_RESPONSE, r.request_id)};
       },
       STAT_SUCCESS, 0, 1},
      {"silent agent", SNMP_VERSION_2c, 2,
       [](const request_fields&, std::size_t) { return std::vector<bytes>{}; }, STAT_TIMEOUT,
       SNMPERR_TIMEOUT, 3},
      {"answer to the last retransmission", SNMP_VERSION_2c, 2,
       [](const request_fields& r, std::size_t index) {
         // The index starts at 0, so the first two sends stay unanswered and the third, the last
         // one that 2 retries allow, gets the response.
         return index < 2
                    ? std::vector<bytes>{}
                    : std::vector<bytes>{community_message(1, SNMP_MSG_RESPONSE, r.request_id)};
       },
       STAT_SUCCESS, 0, 3},
      {"TRAP2 with the request ID", SNMP_VERSION_2c, 0,
       [](const request_fields& r, std::size_t) {
         return std::vector<bytes>{community_message(1, SNMP_MSG_TRAP2, r.request_id)};
       },
       STAT_ERROR, SNMPERR_PROTOCOL, 1},
      {"REPORT", SNMP_VERSION_3, 0,
       [](const request_fields& r, std::size_t) {
         return std::vector<bytes>{v3_message(r.message_id, SNMP_MSG_REPORT, 0, kUnknownEngineId)};
       },
       STAT_ERROR, SNMPERR_UNKNOWN_ENG_ID, 1},
      // Each not-in-time-window REPORT is answered at once until the request
      // has no retry left; then the wait ends instead of waiting for ever.
      {"notInTimeWindow until out of retries", SNMP_VERSION_3, 1,
       [](const request_fields& r, std::size_t) {
         // The row expects three requests with one retry, where mere silence would give 1 + 1 = 2.
         // The REPORT that arrives when no retry is left still gets an answer before the wait
         // ends.
         return std::vector<bytes>{v3_message(r.message_id, SNMP_MSG_REPORT, 0, kNotInTimeWindow)};
       },
       STAT_ERROR, SNMPERR_NOT_IN_TIME_WINDOW, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    answering_peer peer(r.answer);
    // 100 ms per send keeps the silent row short. The engine ID is given, so the SNMPv3 rows count
    // no discovery message among the requests.
    agent_session* s = open(peer.name(), r.version, 100000, r.retries, false);
    ASSERT_NE(s, nullptr);
    pdu_record* response_pdu = nullptr;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(snmp_request_sync(s, get_pdu(), &response_pdu), r.status);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(s->library_error, r.library_error);
    // A response is handed out on success and in no other case, so callers may take STAT_SUCCESS
    // to mean a non-null pointer.
    EXPECT_EQ(response_pdu != nullptr, r.status == STAT_SUCCESS);
    if (response_pdu != nullptr) {
      ASSERT_NE(response_pdu->variables, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(response_pdu->variables->value),
                            response_pdu->variables->value_length),
                "hello");
    }
    if (r.library_error == SNMPERR_PROTOCOL) {
      EXPECT_EQ(test_support::take_detail(), "Expected RESPONSE-PDU but got TRAP2-PDU");
    }
    // For the silent agent with 2 retries that is 3 * 100 ms = 300 ms. There is no upper bound,
    // because a busy machine may take longer.
    if (r.status == STAT_TIMEOUT) {
      // Every send waits out its full time-out.
      EXPECT_GE(elapsed, std::chrono::microseconds(100000 * (r.retries + 1)));
    }
    snmp_pdu_release(response_pdu);
    // The collecting callback is gone again.
    EXPECT_EQ(s->callback, nullptr);
    EXPECT_EQ(s->callback_data, nullptr);
    EXPECT_EQ(snmp_session_close(s), 1);
    // The thread has ended when this returns, so the count below is final.
    const std::vector<request_fields>& received = peer.stop();
    EXPECT_EQ(received.size(), r.requests);
    // Retransmissions, whether prompted by a time-out or a REPORT, must keep the request ID of the
    // first send.
    for (const request_fields& f : received) EXPECT_EQ(f.request_id, received[0].request_id);
  }
}

// What the interval timer's handler sets, and whether it sets it.
volatile std::sig_atomic_t g_stop = 0;
// Both flags have the type that a signal handler may portably share with the code it interrupts.
volatile std::sig_atomic_t g_alarm_sets_stop = 0;

// Does nothing beyond reading one flag and setting the other, as little else is allowed in a
// signal handler.
void on_alarm(int) {
  if (g_alarm_sets_stop != 0) g_stop = 1;
}

TEST_F(Dispatch, AnInterruptEndsASyncWaitOnlyWhenItSetTheStopFlag) {
  struct row {
    const char* what;
    bool registered;
    bool sets;
    int status;
  };
  const row rows[] = {
      {"flag set by the handler", true, true, STAT_ERROR},
      {"handler leaves the flag alone", true, false, STAT_TIMEOUT},
      {"no flag registered", false, true, STAT_TIMEOUT},
  };
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: select returns for it
  // The previous handler is saved so that the end of the test can put it back for the tests that
  // run after it.
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    udp_peer peer;
    agent_session* s = open(peer.name(), SNMP_VERSION_2c, 400000, 0);
    ASSERT_NE(s, nullptr);
    // The flags are set before the timer is armed, so the handler can never run with the values of
    // the row before.
    g_stop = 0;
    g_alarm_sets_stop = r.sets ? 1 : 0;
    snmp_request_sync_stop_flag(r.registered ? &g_stop : nullptr);
    itimerval once{};
    // The single alarm comes after 50 ms, well inside the 400 ms the request waits. The interval
    // stays 0, so it does not repeat.
    once.it_value.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
    pdu_record* response = nullptr;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(snmp_request_sync(s, get_pdu(), &response), r.status);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(response, nullptr);
    if (r.status == STAT_ERROR) {
      // Less than the 400 ms time-out, so the wait cannot have ended by running out; and it leaves
      // 250 ms after the alarm for a slow machine.
      EXPECT_LT(elapsed, std::chrono::milliseconds(300));
      EXPECT_EQ(snmp_get_library_error(), SNMPERR_GENERR);
      EXPECT_EQ(test_support::take_detail(), std::strerror(EINTR));
      // The request still waits; closing the session releases it.
      EXPECT_NE(waiting(s), nullptr);
    } else {
      // The interrupted wait has to go on for the rest of its time. In the last row the handler
      // does set g_stop, but without registration the library must not end the wait for it.
      EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    }
    EXPECT_EQ(s->callback, nullptr);
    EXPECT_EQ(snmp_session_close(s), 1);
  }
  // The registration is library-wide and would otherwise still apply to synchronous requests made
  // by later tests.
  snmp_request_sync_stop_flag(nullptr);
  EXPECT_EQ(sigaction(SIGALRM, &saved, nullptr), 0);
}

TEST_F(Dispatch, SyncRequestOnAClosedStreamEndsWithAbort) {
  std::uint16_t port = 0;
  const int listener = bound_socket(SOCK_STREAM, &port);
  ASSERT_EQ(listen(listener, 1), 0);
  agent_session* s = open("tcp:127.0.0.1:" + std::to_string(port), SNMP_VERSION_2c);
  ASSERT_NE(s, nullptr);
  // The library blocks in its wait on this thread, so the other end of the connection has to be
  // played by a second one.
  std::thread closer([listener] {
    const int connection = accept(listener, nullptr, nullptr);
    std::uint8_t buffer[2048];
    // The request is read before closing, because closing a TCP socket with unread data sends a
    // reset instead of an orderly end.
    if (readable_within(connection, 2000)) recv(connection, buffer, sizeof buffer, 0);
    close(connection);
  });
  pdu_record* response = nullptr;
  EXPECT_EQ(snmp_request_sync(s, get_pdu(), &response), STAT_ERROR);
  closer.join();
  EXPECT_EQ(s->library_error, SNMPERR_ABORT);
  EXPECT_EQ(response, nullptr);
  close(listener);
}

TEST_F(Dispatch, EngineDiscoveryBeforeTheFirstRequest) {
  struct row {
    const char* what;
    bool at_open;      // the caller cleared the no-probe flag
    int probe_answer;  // REPORT, RESPONSE or 0 (silence)
    bool succeeds;
    int library_error;
  };
  const row rows[] = {
      {"REPORT carries the engine ID", false, SNMP_MSG_REPORT, true, 0},
      {"REPORT at open", true, SNMP_MSG_REPORT, true, 0},
      {"RESPONSE to the probe", true, SNMP_MSG_RESPONSE, false, SNMPERR_INVALID_MSG},
      {"silent agent", true, 0, false, SNMPERR_TIMEOUT},
      {"RESPONSE to a delayed probe", false, SNMP_MSG_RESPONSE, false, SNMPERR_INVALID_MSG},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row counts its own probes and stored users, so what the row before recorded has to go.
    g_store = fake_store{};
    const int probe_answer = r.probe_answer;
    // The peer tells the probe from the real request by position: the first datagram is taken as
    // the probe, and any later one gets a normal response from "ENGINE-1".
    answering_peer peer([probe_answer](const request_fields& q, std::size_t index) {
      v3_fields agent;
      // The probe goes out with an empty user name, and its answer has to repeat that name to
      // match.
      agent.user = q.user;
      if (index > 0) {
        return std::vector<bytes>{
            v3_message(q.message_id, SNMP_MSG_RESPONSE, q.request_id, kBinding)};
      }
      if (probe_answer == SNMP_MSG_REPORT) {
        return std::vector<bytes>{
            v3_message(q.message_id, SNMP_MSG_REPORT, 0, kUnknownEngineId, agent)};
      }
      if (probe_answer == SNMP_MSG_RESPONSE) {
        // Without engine IDs, as the probe went out: it matches the probe.
        agent.engine.clear();
        return std::vector<bytes>{
            v3_message(q.message_id, SNMP_MSG_RESPONSE, q.request_id, {}, agent)};
      }
      return std::vector<bytes>{};
    });
    agent_session in;
    std::string name = peer.name();
    test_support::v3_user_record(&in, name.data());
    // With the flag cleared, discovery runs inside the open call below; with it set, discovery is
    // put off until the first request.
    if (r.at_open) in.flags &= ~SNMP_FLAGS_DONT_PROBE;
    agent_session* s = snmp_session_open(&in);
    // A failed open gives no session to ask, so the error is taken from the record that was passed
    // in. If the session did open, a failed request replaces this value below.
    int error = in.library_error;
    if (s != nullptr) {
      pdu_record* response = nullptr;
      const int status = snmp_request_sync(s, get_pdu(), &response);
      EXPECT_EQ(status == STAT_SUCCESS, r.succeeds);
      if (!r.succeeds) error = s->library_error;
      snmp_pdu_release(response);
    } else {
      // Without probing at open there is nothing the peer could do to make the open itself fail,
      // so a null session is accepted only in the rows that probe there.
      EXPECT_TRUE(r.at_open);
    }
    EXPECT_TRUE(s != nullptr || !r.succeeds);
    EXPECT_EQ(error, r.library_error);
    const std::vector<request_fields>& received = peer.stop();
    // At least one and not exactly one, because a silent agent may be sent its probe more than
    // once. The indexing below needs the first.
    ASSERT_GE(received.size(), 1u);
    // The probe: a GET with an empty user and no bindings.
    EXPECT_EQ(received[0].command, SNMP_MSG_GET);
    EXPECT_EQ(received[0].user, "");
    EXPECT_EQ(received[0].bindings, 0);
    EXPECT_EQ(g_store.probe_users, 1);
    if (r.succeeds) {
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(received[1].user, "user");
      EXPECT_EQ(received[1].bindings, 1);
      // The user was opened without an engine ID and could be stored only after the REPORT had
      // named "ENGINE-1", so this entry shows that the learned ID was put to use.
      EXPECT_EQ(g_store.stored, std::vector<std::string>{"user@ENGINE-1"});
    }
    // Sessions are closed per row and not left to TearDown, so that the next row starts with an
    // empty list.
    snmp_session_close_all();
  }
}

}  // namespace
