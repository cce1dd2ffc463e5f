// UDP transports over 127.0.0.1: address parsing, the transport record,
// datagrams both ways, the peer check of clients, "clientaddr" and the
// socket buffer sizing.
#include "snmplib/snmpUDPDomain.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/inet_address.h"
#include "snmplib/snmp_transport.h"
#include "tests/data/transport/transport_fixtures.h"
#include "tests/test_support.h"

using namespace transport_fixtures;
using test_support::log_capture;

namespace {

// A plain datagram socket bound to an address on the loopback network.
struct plain_socket {
  // A value of -1 means there is no usable socket. The destructor then closes nothing, and tests
  // assert fd >= 0 before they rely on the socket.
  int fd = -1;
  explicit plain_socket(const sockaddr_in& address) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    // Set before bind, because the option only influences a bind that comes after it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A constructor has no result to return, so a failed bind is shown by closing the descriptor
    // and leaving fd at -1 for the test to check.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~plain_socket() {
    if (fd >= 0) ::close(fd);
  }
  // Tests mostly bind to port 0 and let the kernel choose a free port, so the real number has to
  // be read back from the socket.
  std::uint16_t port() const { return bound_port(fd); }
  // True only when the whole datagram was taken. An empty string also succeeds, since sendto then
  // returns 0 and the size is 0.
  bool send_to(const sockaddr_in& to, const std::string& bytes) const {
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  plain_socket(const plain_socket&) = delete;
  plain_socket& operator=(const plain_socket&) = delete;
};

// One receive through a transport: the bytes and the opaque address.
struct received {
  int result = -1;
  std::string bytes;
  // Owned by this struct and released with std::free in the destructor. It stays null when the
  // transport hands out no address, which std::free accepts.
  tavrik_addr_pair* from = nullptr;
  std::uint32_t from_length = 0;
  ~received() { std::free(from); }
};

// Checks that the socket is readable before receiving, so a missing datagram fails the test
// instead of blocking it. ASSERT_TRUE leaves only this helper, not the calling test; out then
// keeps result -1 and a null address, and the caller's own checks fail too. The helper returns
// void because the ASSERT macros need that.
void receive(transport_endpoint* t, received* out) {
  ASSERT_TRUE(readable(t->sock));
  char buffer[256];
  void* opaque = nullptr;
  out->result = t->receive(t, buffer, sizeof buffer, &opaque, &out->from_length);
  out->from = static_cast<tavrik_addr_pair*>(opaque);
  // Only a positive result is a byte count. Casting -1 to size_t would give a huge length, and 0
  // leaves the string empty.
  if (out->result > 0) out->bytes.assign(buffer, static_cast<std::size_t>(out->result));
}

// Shared fixture for tests that change the default store. The store outlives a single test, so
// TearDown puts the default port, the client address and the four buffer sizes back to "not set";
// it runs even when an assertion ended the test early.
class UdpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 0);
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, nullptr);
    for (int slot :
         {DS_LIB_SERVERSENDBUF, DS_LIB_SERVERRECVBUF, DS_LIB_CLIENTSENDBUF, DS_LIB_CLIENTRECVBUF}) {
      tavrik_ds_set_int(DS_LIBRARY_ID, slot, 0);
    }
  }
};

}  // namespace

// Runs the parser over a table of peer, default target and "defaultPort". The rows fix the
// precedence of the port: one written in the peer wins, then a "defaultPort" other than 0, then
// the default target, then 161. So "localhost:1162" with 1161 set gives 1162, "localhost" with
// 1161 set gives 1161 although the target says ":161", and "localhost" with neither gives 161.
TEST_F(UdpTest, AddressParsing) {
  struct row {
    const char* peer;
    const char* default_target;
    int default_port;
    const char* expected;  // null: parsing fails
  };
  // After a colon the text must be a number from 0 to 65535: 65535 passes, while 65536, -1, "16x"
  // and the service name "snmp" make the parse fail. An empty port, as in "localhost:", keeps the
  // default. A bare "1162" is read as a port on any address. A bad default target fails the parse
  // even when the peer itself is good.
  const row rows[] = {
      {"localhost", ":161", 0, "127.0.0.1:161"},
      {"localhost", ":161", 1161, "127.0.0.1:1161"},
      {"localhost", nullptr, 0, "127.0.0.1:161"},
      {"localhost:1162", ":161", 1161, "127.0.0.1:1162"},
      {"localhost:snmp", ":161", 0, nullptr},
      {"1162", ":161", 0, "0.0.0.0:1162"},
      {"localhost:", ":1161", 0, "127.0.0.1:1161"},
      {"localhost:65535", nullptr, 0, "127.0.0.1:65535"},
      {"localhost:0", nullptr, 0, "127.0.0.1:0"},
      {"localhost:65536", nullptr, 0, nullptr},
      {"localhost:-1", nullptr, 0, nullptr},
      {"localhost:16x", nullptr, 0, nullptr},
      // Not a port and no colon: a host name (here the number 65536 is the
      // address 0.1.0.0).
      {"65536", ":161", 0, "0.1.0.0:161"},
      {"127.0.0.5", nullptr, 0, "127.0.0.5:161"},
      {"", ":1161", 0, "0.0.0.0:1161"},
      {nullptr, "127.0.0.2:99", 0, "127.0.0.2:99"},
      {"localhost", "localhost:bad", 0, nullptr},
      // A "defaultPort" that is no port number leaves the default target in
      // charge.
      {"localhost", ":1161", -1, "127.0.0.1:1161"},
      {"localhost", ":1161", 70000, "127.0.0.1:1161"},
  };
  for (const row& r : rows) {
    // The null pointers in the table are replaced by text here, because building a std::string
    // from a null pointer is undefined behaviour.
    SCOPED_TRACE(std::string(r.peer != nullptr ? r.peer : "(null)") + " / " +
                 (r.default_target != nullptr ? r.default_target : "(null)") + " / " +
                 std::to_string(r.default_port));
    // Set for each row, also when it is 0, so that the port of an earlier row does not carry over.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, r.default_port);
    // Left uninitialized on purpose of the check below: its fields are read only after the parser
    // has returned 1.
    sockaddr_in address;
    const int ok = tavrik_sockaddr_in(&address, r.peer, r.default_target);
    if (r.expected == nullptr) {
      EXPECT_EQ(ok, 0);
    } else {
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(address.sin_family, AF_INET);
      EXPECT_EQ(text_of(address), r.expected);
    }
  }
  EXPECT_EQ(tavrik_sockaddr_in(nullptr, "localhost", nullptr), 0);
}

// Follows the parser's decisions through its debug output. "65536" is first tried as a port, fails
// because it is out of range, and is then resolved as a destination, which succeeds.
TEST_F(UdpTest, AddressParsingTraces) {
  log_capture log("tavrik_sockaddr_in");
  sockaddr_in address;
  EXPECT_EQ(tavrik_sockaddr_in(&address, "65536", nullptr), 1);
  EXPECT_TRUE(log.has("check user service 65536\n"));
  EXPECT_TRUE(log.has("servname not numeric, check if it really is a destination)"));
  EXPECT_TRUE(log.has("check destination 65536\n"));
  EXPECT_TRUE(log.has("hostname (resolved okay)\n"));
  EXPECT_TRUE(log.has("return { AF_INET, 0.1.0.0:161 }\n"));
  // Empties the capture so that the next checks see only the second call. The EXPECT_FALSE below
  // would otherwise be mixed up with lines of the first.
  log.lines.clear();
  EXPECT_EQ(tavrik_sockaddr_in(&address, "localhost:x", nullptr), 0);
  EXPECT_TRUE(log.has("servname not numeric"));
  // A bad port after a colon ends the parse at once; the host part before it is not looked up.
  EXPECT_FALSE(log.has("check destination localhost\n"));
}

// The second argument of tavrik_udp_open selects the role: with 1 the address is the one to bind,
// with 0 it is the peer. Accordingly the server record has a local address and no remote one, and
// the client record the reverse.
TEST_F(UdpTest, ClientAndServerRecords) {
  const sockaddr_in any_port = loopback(0);
  opened server(tavrik_udp_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  EXPECT_EQ(server.t->domain, snmpUDPDomain);
  EXPECT_EQ(server.t->domain_length, 7u);
  EXPECT_EQ(server.t->local_length, 6u);
  // Four address bytes followed by two port bytes in network order. The port is the requested 0,
  // not the one the kernel assigned, which is why the tests ask the socket itself through
  // bound_port.
  EXPECT_EQ(test_support::to_hex(server.t->local, 6), "7F 00 00 01 00 00");
  EXPECT_EQ(server.t->remote, nullptr);
  EXPECT_EQ(server.t->data, nullptr);
  EXPECT_EQ(server.t->flags, 0u);
  // The largest UDP payload over IPv4: 65535 minus 20 bytes of IP header and 8 bytes of UDP
  // header.
  EXPECT_EQ(server.t->msg_max_size, 65507u);
  EXPECT_EQ(server.t->accept, nullptr);
  EXPECT_EQ(formatted(server.t, nullptr, 0), "UDP: unknown");

  const sockaddr_in peer = loopback(40000);
  opened client(tavrik_udp_open(&peer, 0));
  ASSERT_NE(client.t, nullptr);
  EXPECT_EQ(client.t->local, nullptr);
  ASSERT_EQ(client.t->remote_length, 6u);
  // Port 40000 is 0x9C40, so the last two bytes are 9C 40.
  EXPECT_EQ(test_support::to_hex(client.t->remote, 6), "7F 00 00 01 9C 40");
  // The size of a tavrik_addr_pair: 16 bytes of sockaddr_in for the remote side and 4 bytes for
  // the local address. Records returned by receive have the same length.
  EXPECT_EQ(client.t->data_length, 20u);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP: [0.0.0.0]->[127.0.0.1]:40000");
  // A record of the wrong size falls back to the transport's peer.
  tavrik_addr_pair pair{};
  pair.remote_addr = loopback(161, "127.0.0.9");
  inet_pton(AF_INET, "127.0.0.1", &pair.local_addr);
  EXPECT_EQ(formatted(client.t, &pair, sizeof pair), "UDP: [127.0.0.1]->[127.0.0.9]:161");
  EXPECT_EQ(formatted(client.t, &pair, 16), "UDP: [0.0.0.0]->[127.0.0.1]:40000");

  // From the six-byte form.
  const unsigned char six[] = {127, 0, 0, 1, 0x9c, 0x41};
  // The byte form must be exactly four address bytes and two port bytes, so a length of 5 gives no
  // transport.
  EXPECT_EQ(tavrik_udp_create_ostring(six, 5, 0), nullptr);
  opened from_bytes(tavrik_udp_create_ostring(six, 6, 0));
  ASSERT_NE(from_bytes.t, nullptr);
  EXPECT_EQ(formatted(from_bytes.t, nullptr, 0), "UDP: [0.0.0.0]->[127.0.0.1]:40001");
  EXPECT_EQ(tavrik_udp_create_tstring("localhost:nope", 0, ":161"), nullptr);

  // Differs from the working peer only in its family, so the null result below can come from
  // nothing but the family.
  sockaddr_in not_ipv4 = peer;
  not_ipv4.sin_family = AF_UNIX;
  EXPECT_EQ(tavrik_udp_open(&not_ipv4, 0), nullptr);
  EXPECT_EQ(tavrik_udp_open(nullptr, 0), nullptr);

  // A second server on the same address and port cannot bind.
  const sockaddr_in taken = loopback(bound_port(server.t->sock));
  EXPECT_EQ(tavrik_udp_open(&taken, 1), nullptr);
}

// Sends a request from client to server and answers it with the address record that came with the
// request, then checks the cases where sending or receiving must be refused.
TEST_F(UdpTest, DatagramsBothWaysAndReplyToSender) {
  const sockaddr_in any_port = loopback(0);
  opened server(tavrik_udp_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  const sockaddr_in server_address = loopback(bound_port(server.t->sock));
  opened client(tavrik_udp_open(&server_address, 0));
  ASSERT_NE(client.t, nullptr);

  // With a null address record the client sends to the peer it was opened with.
  ASSERT_EQ(client.t->send(client.t, "ping", 4, nullptr, 0), 4);
  received request;
  receive(server.t, &request);
  EXPECT_EQ(request.result, 4);
  EXPECT_EQ(request.bytes, "ping");
  ASSERT_EQ(request.from_length, 20u);
  ASSERT_NE(request.from, nullptr);
  // The client was never given a port; the kernel assigned one at its first send. The server must
  // see that same port as the sender.
  EXPECT_EQ(ntohs(request.from->remote_addr.sin_port), bound_port(client.t->sock));
  EXPECT_EQ(request.from->local_addr.s_addr, 0u);

  // The opaque address of the request directs the answer to its sender.
  ASSERT_EQ(server.t->send(server.t, "pong!", 5, request.from, request.from_length), 5);
  received answer;
  receive(client.t, &answer);
  EXPECT_EQ(answer.result, 5);
  EXPECT_EQ(answer.bytes, "pong!");
  ASSERT_NE(answer.from, nullptr);
  EXPECT_EQ(text_of(answer.from->remote_addr), text_of(server_address));

  // A server without a destination cannot send.
  EXPECT_EQ(server.t->send(server.t, "x", 1, nullptr, 0), -1);
  // One byte short of the 20-byte record. A record of the wrong size is not used, and unlike a
  // client the server has no peer to fall back on.
  EXPECT_EQ(server.t->send(server.t, "x", 1, request.from, 19), -1);

  // Closed: every operation refuses, and closing again gives -1.
  EXPECT_EQ(client.t->close(client.t), 0);
  // A socket of -1 marks the transport as closed, and the calls below are refused.
  EXPECT_EQ(client.t->sock, -1);
  EXPECT_EQ(client.t->close(client.t), -1);
  EXPECT_EQ(client.t->send(client.t, "x", 1, nullptr, 0), -1);
  char buffer[4];
  void* opaque = nullptr;
  std::uint32_t opaque_length = 0;
  EXPECT_EQ(client.t->receive(client.t, buffer, sizeof buffer, &opaque, &opaque_length), -1);
  // A refused receive hands out no record, so there is nothing for the caller to free.
  EXPECT_EQ(opaque, nullptr);
}

// A client accepts datagrams only from its peer's address and port. The two strangers each differ
// from the peer in one of them, so a check that compared only half of the address would let one
// through.
TEST_F(UdpTest, ClientDropsDatagramsFromOtherThanItsPeer) {
  plain_socket agent(loopback(0));
  ASSERT_GE(agent.fd, 0);
  const std::uint16_t agent_port = agent.port();
  const sockaddr_in agent_address = loopback(agent_port);
  opened client(tavrik_udp_open(&agent_address, 0));
  ASSERT_NE(client.t, nullptr);
  // The request binds the client's port.
  ASSERT_EQ(client.t->send(client.t, "get", 3, nullptr, 0), 3);
  const sockaddr_in client_address = loopback(bound_port(client.t->sock));

  plain_socket other_port(loopback(0));
  plain_socket other_host(loopback(agent_port, "127.0.0.2"));
  ASSERT_GE(other_port.fd, 0);
  ASSERT_GE(other_host.fd, 0);
  for (const plain_socket* stranger : {&other_port, &other_host}) {
    // A new capture for each stranger, so that the log line of the first cannot satisfy the check
    // for the second.
    log_capture log("tavrik_udp");
    ASSERT_TRUE(stranger->send_to(client_address, "forged"));
    received dropped;
    receive(client.t, &dropped);
    // A dropped datagram is not an error: the result is 0 rather than -1, with no address record.
    // The six bytes named in the log are the length of "forged".
    EXPECT_EQ(dropped.result, 0);
    EXPECT_EQ(dropped.from, nullptr);
    EXPECT_EQ(dropped.from_length, 0u);
    EXPECT_NE(log.all().find("dropped 6 bytes from UDP: [0.0.0.0]->["), std::string::npos)
        << log.all();
  }
  // The peer's own datagram, even an empty one, still arrives.
  ASSERT_TRUE(agent.send_to(client_address, ""));
  received empty;
  receive(client.t, &empty);
  EXPECT_EQ(empty.result, 0);
  // An empty datagram from the peer also gives result 0. Only the address record tells it from a
  // dropped one, where the record is null.
  EXPECT_NE(empty.from, nullptr);
  ASSERT_TRUE(agent.send_to(client_address, "answer"));
  received answer;
  receive(client.t, &answer);
  EXPECT_EQ(answer.bytes, "answer");
  EXPECT_EQ(answer.from_length, 20u);
}

TEST_F(UdpTest, PeerOfThisHostTakesLoopbackAnswers) {
  plain_socket agent(loopback(0));
  ASSERT_GE(agent.fd, 0);
  const sockaddr_in this_host = loopback(agent.port(), "0.0.0.0");
  opened client(tavrik_udp_open(&this_host, 0));
  ASSERT_NE(client.t, nullptr);
  ASSERT_EQ(client.t->send(client.t, "get", 3, nullptr, 0), 3);
  const sockaddr_in client_address = loopback(bound_port(client.t->sock));
  ASSERT_TRUE(readable(agent.fd));
  char buffer[8];
  // Three bytes is the length of "get". The check that the socket is readable comes first because
  // this recv would otherwise wait without limit.
  EXPECT_EQ(recv(agent.fd, buffer, sizeof buffer, 0), 3);
  ASSERT_TRUE(agent.send_to(client_address, "resp"));
  received answer;
  receive(client.t, &answer);
  EXPECT_EQ(answer.bytes, "resp");

  plain_socket other_port(loopback(0));
  ASSERT_TRUE(other_port.send_to(client_address, "forged"));
  received dropped;
  receive(client.t, &dropped);
  EXPECT_EQ(dropped.result, 0);
  EXPECT_EQ(dropped.from, nullptr);
}

TEST_F(UdpTest, ClientAddressBindsTheClientSocket) {
  // Nothing has to listen on port 40000, since the test only opens clients and sends nothing.
  const sockaddr_in peer = loopback(40000);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "127.0.0.3");
  {
    opened client(tavrik_udp_open(&peer, 0));
    ASSERT_NE(client.t, nullptr);
    sockaddr_in bound{};
    // getsockname reads this as the size of the buffer and writes back the size of the address, so
    // it must be set before the call.
    socklen_t length = sizeof bound;
    getsockname(client.t->sock, reinterpret_cast<sockaddr*>(&bound), &length);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.3");
    EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP: [127.0.0.3]->[127.0.0.1]:40000");
  }
  // An address of no local interface cannot be bound: no transport.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "192.0.2.1");
  log_capture log("tavrik_udp");
  EXPECT_EQ(tavrik_udp_open(&peer, 0), nullptr);
  EXPECT_NE(log.all().find("failed to bind for clientaddr: "), std::string::npos);

  // An unusable text binds to any address.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "localhost:bad");
  // The text fails at its port, as "localhost:bad" does in the parsing table. It is then treated
  // as if no client address were set, unlike a well-formed address that cannot be bound.
  opened client(tavrik_udp_open(&peer, 0));
  ASSERT_NE(client.t, nullptr);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP: [0.0.0.0]->[127.0.0.1]:40000");
}

// Arguments are the socket, the direction, 1 for a server or 0 for a client, and a requested size.
// A size of 0 takes the value from the default store, whose slot depends on both direction and
// role. The result is the size in force afterwards, or -1.
TEST_F(UdpTest, SocketBufferSizing) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  {
    // Store value 0: the system default stays, nothing is set.
    log_capture log("socket:buffer");
    // The system's own size is read first, since it differs between hosts and the call must return
    // it unchanged.
    int before = 0;
    socklen_t length = sizeof before;
    getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &before, &length);
    EXPECT_EQ(tavrik_socket_buffer_size(sock, SOCKET_BUFFER_SEND, 0, 0), before);
    EXPECT_TRUE(log.has("Requested client send buffer is 0\n"));
    EXPECT_TRUE(log.has("client send buffer not valid or not specified; using OS default(" +
                        std::to_string(before) + ")\n"));
    EXPECT_EQ(log.all().find("Set client send buffer"), std::string::npos);
  }
  {
    log_capture log("socket:buffer");
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SERVERRECVBUF, 32768);
    // At least, not exactly: Linux reports twice the size that was set, so 32768 may read back as
    // 65536.
    EXPECT_GE(tavrik_socket_buffer_size(sock, SOCKET_BUFFER_RECEIVE, 1, 0), 32768);
    EXPECT_TRUE(log.has("Requested server receive buffer is 32768\n"));
    EXPECT_TRUE(log.has("Set server receive buffer to 32768\n"));
  }
  {
    // More than the system grants: the largest granted size is searched for.
    log_capture log("socket:buffer");
    // 1073741824 bytes still fits an int, and the test counts on it being above the system's
    // limit. A smaller result shows that the call settled for what was granted.
    const int huge = 1 << 30;
    const int granted = tavrik_socket_buffer_size(sock, SOCKET_BUFFER_SEND, 0, huge);
    EXPECT_GT(granted, 0);
    EXPECT_LT(granted, huge);
    EXPECT_NE(log.all().find("Maximized client send buffer: " + std::to_string(granted) + "\n"),
              std::string::npos)
        << log.all();
  }
  // 99 is neither the send nor the receive direction, so the call gives -1 although 4096 is a
  // usable size.
  EXPECT_EQ(tavrik_socket_buffer_size(sock, 99, 0, 4096), -1);
  ::close(sock);
}

// ---- UDP over IPv6 ------------------------------------------------------------------

namespace {

// A plain datagram socket of the test bound to an address of ::1.
struct plain_socket6 {
  // Opened by the member initializer, so the constructor body only has to bind. As in
  // plain_socket, -1 stands for a failed bind.
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  explicit plain_socket6(std::uint16_t port = 0) {
    const sockaddr_in6 a = loopback6(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~plain_socket6() {
    if (fd >= 0) ::close(fd);
  }
  bool send_to(const sockaddr_in6& to, const std::string& bytes) const {
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  plain_socket6(const plain_socket6&) = delete;
  plain_socket6& operator=(const plain_socket6&) = delete;
};

// One receive through an IPv6 transport: the result and the opaque record.
struct received6 {
  int result = -1;
  std::string bytes;
  // Kept as void* so that its address can go straight to the transport's receive. It is owned here
  // and freed in the destructor.
  void* from = nullptr;
  std::uint32_t from_length = 0;
  ~received6() { std::free(from); }
  // Only meaningful once from is set; the tests check the 44-byte length before they read through
  // it.
  const tavrik_addr_pair6* pair() const { return static_cast<const tavrik_addr_pair6*>(from); }
};

// Works like receive above: if nothing arrives, only this helper returns and result stays -1.
void receive6(transport_endpoint* t, received6* out) {
  ASSERT_TRUE(readable(t->sock));
  char buffer[256];
  out->result = t->receive(t, buffer, sizeof buffer, &out->from, &out->from_length);
  if (out->result > 0) out->bytes.assign(buffer, static_cast<std::size_t>(out->result));
}

// Takes the store clean-up from UdpTest and skips its tests on hosts without a usable ::1. A skip
// in SetUp keeps the test body from running.
class Udp6Test : public UdpTest {
 protected:
  void SetUp() override {
    const std::string missing = ipv6_loopback_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

}  // namespace

TEST_F(Udp6Test, ClientAndServerRecords) {
  const sockaddr_in6 any_port = loopback6(0);
  opened server(tavrik_udp6_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  EXPECT_EQ(server.t->domain, transportDomainUdpIpv6);
  EXPECT_EQ(server.t->domain_length, 9u);
  ASSERT_EQ(server.t->local_length, 18u);
  // Sixteen address bytes, the last of them 1 for ::1, then two port bytes holding the requested
  // 0.
  EXPECT_EQ(test_support::to_hex(server.t->local, 18),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00");
  EXPECT_EQ(server.t->data, nullptr);
  EXPECT_EQ(server.t->msg_max_size, 65507u);
  EXPECT_EQ(formatted(server.t, nullptr, 0), "UDP/IPv6: unknown");
  // Starts at 0 so that the expected 1 can only have been written by getsockopt.
  int only = 0;
  socklen_t length = sizeof only;
  getsockopt(server.t->sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, &length);
  EXPECT_EQ(only, 1) << "an IPv6 socket takes IPv6 only";

  const sockaddr_in6 peer = loopback6(40000);
  opened client(tavrik_udp6_open(&peer, 0));
  ASSERT_NE(client.t, nullptr);
  ASSERT_EQ(client.t->remote_length, 18u);
  // The port follows the sixteen address bytes, hence offset 16.
  EXPECT_EQ(test_support::to_hex(client.t->remote + 16, 2), "9C 40");
  // 28 bytes of sockaddr_in6 and 16 bytes for an IPv6 address.
  EXPECT_EQ(client.t->data_length, 44u);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP/IPv6: [::]->[::1]:40000");
  // A record of the IPv4 size is not this transport's: its own peer is shown.
  tavrik_addr_pair four{};
  EXPECT_EQ(formatted(client.t, &four, sizeof four), "UDP/IPv6: [::]->[::1]:40000");

  // Built by hand as ::1 and port 0x9C41, which is 40001. Passing only 6 of its bytes, the IPv4
  // length, is refused.
  unsigned char eighteen[18] = {};
  eighteen[15] = 1;
  eighteen[16] = 0x9c;
  eighteen[17] = 0x41;
  EXPECT_EQ(tavrik_udp6_create_ostring(eighteen, 6, 0), nullptr);
  opened from_bytes(tavrik_udp6_create_ostring(eighteen, 18, 0));
  ASSERT_NE(from_bytes.t, nullptr);
  EXPECT_EQ(formatted(from_bytes.t, nullptr, 0), "UDP/IPv6: [::]->[::1]:40001");
  // The brackets keep the colons of the address apart from the colon before a port. No port
  // follows here, so 1163 comes from the default target. A missing closing bracket or an IPv4
  // address gives no transport.
  opened from_text(tavrik_udp6_create_tstring("[::1]", 0, ":1163"));
  ASSERT_NE(from_text.t, nullptr);
  EXPECT_EQ(formatted(from_text.t, nullptr, 0), "UDP/IPv6: [::]->[::1]:1163");
  EXPECT_EQ(tavrik_udp6_create_tstring("[::1", 0, ":161"), nullptr);
  EXPECT_EQ(tavrik_udp6_create_tstring("127.0.0.1", 0, ":161"), nullptr);

  sockaddr_in6 not_ipv6 = peer;
  not_ipv6.sin6_family = AF_INET;
  EXPECT_EQ(tavrik_udp6_open(&not_ipv6, 0), nullptr);
  EXPECT_EQ(tavrik_udp6_open(nullptr, 0), nullptr);

  // The IPv4 and the IPv6 server can share a port number.
  const sockaddr_in same_port = loopback(bound_port(server.t->sock));
  opened beside(tavrik_udp_open(&same_port, 1));
  EXPECT_NE(beside.t, nullptr);
}

TEST_F(Udp6Test, DatagramsBothWaysAndStrangersDropped) {
  const sockaddr_in6 any_port = loopback6(0);
  opened server(tavrik_udp6_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  const sockaddr_in6 server_address = loopback6(bound_port(server.t->sock));
  opened client(tavrik_udp6_open(&server_address, 0));
  ASSERT_NE(client.t, nullptr);

  ASSERT_EQ(client.t->send(client.t, "ping", 4, nullptr, 0), 4);
  received6 request;
  receive6(server.t, &request);
  EXPECT_EQ(request.bytes, "ping");
  ASSERT_EQ(request.from_length, 44u);
  EXPECT_EQ(ntohs(request.pair()->remote_addr.sin6_port), bound_port(client.t->sock));
  // Given a record of the right size, the text shows the sender in that record; without one this
  // server could only say "unknown".
  EXPECT_EQ(formatted(server.t, request.from, request.from_length),
            "UDP/IPv6: [::]->[::1]:" + std::to_string(bound_port(client.t->sock)));

  ASSERT_EQ(server.t->send(server.t, "pong!", 5, request.from, request.from_length), 5);
  received6 answer;
  receive6(client.t, &answer);
  EXPECT_EQ(answer.bytes, "pong!");
  EXPECT_EQ(answer.from_length, 44u);
  // 20 is the size of the IPv4 record; this transport wants its own 44 bytes and the server has no
  // peer to use instead.
  EXPECT_EQ(server.t->send(server.t, "x", 1, request.from, 20), -1);

  // Another port of ::1 is not the peer.
  const sockaddr_in6 client_address = loopback6(bound_port(client.t->sock));
  // Binds to port 0 and gets a port of its own, since the server still holds the peer's. The
  // address is the same, so only the port can give it away.
  plain_socket6 stranger;
  ASSERT_GE(stranger.fd, 0);
  log_capture log("tavrik_udp");
  ASSERT_TRUE(stranger.send_to(client_address, "forged"));
  received6 dropped;
  receive6(client.t, &dropped);
  EXPECT_EQ(dropped.result, 0);
  EXPECT_EQ(dropped.from, nullptr);
  EXPECT_NE(log.all().find("dropped 6 bytes from UDP/IPv6: [::]->[::1]:"), std::string::npos)
      << log.all();
}

TEST_F(Udp6Test, PeerOfThisHostTakesAnswersFromLoopback) {
  plain_socket6 agent;
  ASSERT_GE(agent.fd, 0);
  const sockaddr_in6 this_host = loopback6(bound_port(agent.fd), "::");
  opened client(tavrik_udp6_open(&this_host, 0));
  ASSERT_NE(client.t, nullptr);
  ASSERT_EQ(client.t->send(client.t, "get", 3, nullptr, 0), 3);
  ASSERT_TRUE(readable(agent.fd));
  char buffer[8];
  EXPECT_EQ(recv(agent.fd, buffer, sizeof buffer, 0), 3);
  const sockaddr_in6 client_address = loopback6(bound_port(client.t->sock));
  ASSERT_TRUE(agent.send_to(client_address, "resp"));
  received6 answer;
  receive6(client.t, &answer);
  EXPECT_EQ(answer.bytes, "resp");
}

TEST_F(Udp6Test, ClientAddressBindsTheClientSocket) {
  const sockaddr_in6 peer = loopback6(40000);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "::1");
  {
    opened client(tavrik_udp6_open(&peer, 0));
    ASSERT_NE(client.t, nullptr);
    EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP/IPv6: [::1]->[::1]:40000");
  }
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "2001:db8::1");
  log_capture log("tavrik_udp");
  // 2001:db8::/32 is reserved for documentation, so the address parses but no local interface
  // should have it, and the bind fails.
  EXPECT_EQ(tavrik_udp6_open(&peer, 0), nullptr);
  EXPECT_NE(log.all().find("failed to bind for clientaddr: "), std::string::npos);
  // An IPv4 "clientaddr" is no address of this family: any address.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "127.0.0.1");
  opened client(tavrik_udp6_open(&peer, 0));
  ASSERT_NE(client.t, nullptr);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "UDP/IPv6: [::]->[::1]:40000");
}
