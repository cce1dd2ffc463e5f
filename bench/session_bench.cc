// Round trip of one synchronous SNMPv2c GET through a session, against the
// plain loopback round trip of the same datagrams, so that the library's
// own time per request (building the PDU, encoding, sending, select,
// receiving, decoding, matching, copying the response) is the difference
// of the two.
//
// The agent is an echo thread in this process on 127.0.0.1: it turns each
// GET into a RESPONSE by changing the PDU tag, so its answer has the size
// of the request and costs next to nothing. Both benchmarks talk to the
// same echo thread with the same bytes; "bytes" is the request's size.
//
//   BM_SessionGet/N     snmp_request_sync of a GET with N bindings (new PDU
//                       each time, response released inside the loop)
//   BM_LoopbackRound/N  sendto and recv of the very request bytes the
//                       session sent for N bindings, on a plain UDP socket
//
//   session_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_pdu.h"

namespace {

// Appends for the benchmarks' fixed messages; only memory shortage fails them,
// and a benchmark of a message short of bindings would measure nothing.
inline void must_append(varbind* appended) {
  if (appended == nullptr) std::abort();
}

// The content of the BER element at data[*pos]: *pos moves to its content,
// *length is the content length. False when the element does not fit.
bool enter_element(const unsigned char* data, std::size_t size, std::size_t* pos,
                   std::size_t* length) {
  if (*pos + 2 > size) return false;
  std::size_t at = *pos + 1;
  std::size_t n = data[at++];
  if (n & 0x80) {
    const std::size_t count = n & 0x7f;
    if (count == 0 || count > 4 || at + count > size) return false;
    n = 0;
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | data[at++];
  }
  if (at + n > size) return false;
  *pos = at;
  *length = n;
  return true;
}

// Makes a community GET a RESPONSE in place: the PDU tag follows the outer
// SEQUENCE, the version and the community.
bool make_response(unsigned char* data, std::size_t size) {
  std::size_t pos = 0;
  std::size_t length = 0;
  if (size == 0 || data[0] != 0x30 || !enter_element(data, size, &pos, &length)) return false;
  for (int skip = 0; skip < 2; ++skip) {
    if (!enter_element(data, size, &pos, &length)) return false;
    pos += length;
  }
  if (pos >= size || data[pos] != SNMP_MSG_GET) return false;
  data[pos] = SNMP_MSG_RESPONSE;
  return true;
}

// The echo agent: a UDP socket on 127.0.0.1 served by its own thread, which
// uses plain sockets only (the library is single-threaded). It keeps a copy
// of the last request it answered.
class echo_agent {
 public:
  echo_agent() {
    sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock_ < 0 || bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("echo agent");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~echo_agent() {
    stop_ = true;
    thread_.join();
    close(sock_);
  }

  int port() const { return port_; }
  std::vector<unsigned char> last_request() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }

 private:
  void serve() {
    unsigned char buffer[65536];
    while (!stop_) {
      pollfd p{sock_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t got = recvfrom(sock_, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got <= 0) continue;
      const std::size_t size = static_cast<std::size_t>(got);
      {
        std::lock_guard<std::mutex> hold(lock_);
        last_.assign(buffer, buffer + size);
      }
      if (!make_response(buffer, size)) continue;
      sendto(sock_, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  int sock_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<unsigned char> last_;
  std::thread thread_;
};

echo_agent& agent() {
  static echo_agent instance;
  return instance;
}

// One listed SNMPv2c session to the echo agent, kept for the whole run.
agent_session* echo_session() {
  static agent_session* session = [] {
    static std::string peer = "udp:127.0.0.1:" + std::to_string(agent().port());
    static std::string community = "public";
    agent_session caller;
    snmp_session_init(&caller);
    caller.version = SNMP_VERSION_2c;
    caller.peer_name = peer.data();
    caller.community = reinterpret_cast<unsigned char*>(community.data());
    caller.community_length = static_cast<std::uint32_t>(community.size());
    caller.timeout = 1000000;
    caller.retries = 0;
    agent_session* opened = snmp_session_open(&caller);
    if (opened == nullptr) {
      std::fprintf(stderr, "session open failed: %d\n", caller.library_error);
      std::exit(1);
    }
    return opened;
  }();
  return session;
}

// ifInOctets.k for the k-th binding.
pdu_record* get_request(int bindings) {
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_GET);
  oid_subid name[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 0};
  for (int k = 1; k <= bindings; ++k) {
    name[10] = static_cast<oid_subid>(k);
    must_append(snmp_pdu_append_null(pdu, name, sizeof name / sizeof name[0]));
  }
  return pdu;
}

// One synchronous GET; false when it did not come back as a response.
bool session_get(int bindings) {
  pdu_record* response = nullptr;
  const int status = snmp_request_sync(echo_session(), get_request(bindings), &response);
  const bool ok = status == STAT_SUCCESS && response != nullptr;
  if (response != nullptr) snmp_pdu_release(response);
  return ok;
}

void BM_SessionGet(benchmark::State& state) {
  const int bindings = static_cast<int>(state.range(0));
  if (!session_get(bindings)) {
    state.SkipWithError("the echo agent did not answer");
    return;
  }
  for (auto _ : state) {
    if (!session_get(bindings)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(agent().last_request().size());
}
BENCHMARK(BM_SessionGet)->Arg(1)->Arg(10)->Arg(50);

void BM_LoopbackRound(benchmark::State& state) {
  // The very bytes the session sends for this many bindings.
  if (!session_get(static_cast<int>(state.range(0)))) {
    state.SkipWithError("the echo agent did not answer");
    return;
  }
  const std::vector<unsigned char> request = agent().last_request();
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(agent().port()));
  std::vector<unsigned char> reply(65536);
  for (auto _ : state) {
    sendto(sock, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Waiting in select as the library does, so that only the library's
    // own work differs.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    select(sock + 1, &readable, nullptr, nullptr, nullptr);
    const ssize_t got = recv(sock, reply.data(), reply.size(), 0);
    if (got != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("short reply");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  close(sock);
  state.counters["bytes"] = static_cast<double>(request.size());
}
BENCHMARK(BM_LoopbackRound)->Arg(1)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
