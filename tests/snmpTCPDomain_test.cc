// TCP transports over 127.0.0.1: connected clients against a listening
// socket of the test, listening transports with accept, refused
// connections and the transport record.
#include "snmplib/snmpTCPDomain.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "snmplib/default_store.h"
#include "snmplib/inet_address.h"
#include "snmplib/snmpUDPDomain.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_transport.h"
#include "tests/data/transport/transport_fixtures.h"
#include "tests/test_support.h"

using namespace transport_fixtures;
using test_support::log_capture;

namespace {

// The count includes the "." and ".." entries and the descriptor that opendir itself holds, so it
// sits above the real number by a fixed amount. Only the difference between two calls means
// something. If the directory can't be opened the result is 0.
int open_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    // Releases the descriptor this count used; otherwise each call would raise the result of the
    // next one by one.
    closedir(dir);
  }
  return count;
}

// Shared base of the IPv4 and IPv6 suites: the library is started once per suite, and a default
// port set by one test is undone before the next.
class TcpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine start-up registers the domains and the default targets.
    snmp_api_init();
  }
  // The default port is library-wide state, not part of a transport. Resetting it here rather than
  // in the test body also covers a test that an ASSERT ends early.
  void TearDown() override { tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 0); }
};

}  // namespace

TEST_F(TcpTest, ClientMovesBytesBothWays) {
  listener agent;
  ASSERT_GE(agent.fd, 0);
  const std::string port = std::to_string(agent.port());
  // The text carries its own port, which has to win over the ":161" fallback; the formatted
  // address below proves it.
  opened client(tavrik_tcp_create_tstring(("127.0.0.1:" + port).c_str(), 0, ":161"));
  ASSERT_NE(client.t, nullptr);
  EXPECT_EQ(client.t->domain, transportDomainTcpIpv4);
  EXPECT_EQ(client.t->domain_length, 9u);
  EXPECT_EQ(client.t->flags, TRANSPORT_FLAG_STREAM);
  // 2147483647 is 2^31 - 1, the largest signed 32-bit value.
  EXPECT_EQ(client.t->msg_max_size, 2147483647u);
  EXPECT_EQ(client.t->data_length, 20u);
  // Four address bytes and two port bytes, the same layout that the ostring creator is given in
  // the refused-connection test.
  ASSERT_EQ(client.t->remote_length, 6u);
  EXPECT_EQ(client.t->local, nullptr);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "TCP: [127.0.0.1]:" + port);

  // Creating the client has already completed the connection, so it waits in the listener's queue
  // and one thread can play both ends.
  const int peer = accept(agent.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // The length is passed explicitly because the payload ends in a zero byte: strlen would give 4,
  // not 5.
  EXPECT_EQ(client.t->send(client.t, "\x30\x03\x02\x01\x00", 5, nullptr, 0), 5);
  char buffer[16];
  ASSERT_TRUE(readable(peer));
  EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 5);
  ASSERT_EQ(send(peer, "reply", 5, 0), 5);

  ASSERT_TRUE(readable(client.t->sock));
  void* opaque = nullptr;
  std::uint32_t opaque_length = 0;
  ASSERT_EQ(client.t->receive(client.t, buffer, sizeof buffer, &opaque, &opaque_length), 5);
  EXPECT_EQ(std::string(buffer, 5), "reply");
  // The opaque address is a copy of the peer record.
  ASSERT_EQ(opaque_length, 20u);
  // Receive must hand out separate memory. The caller frees it, while the transport goes on using
  // its own record.
  ASSERT_NE(opaque, client.t->data);
  EXPECT_EQ(std::memcmp(opaque, client.t->data, 20), 0);
  EXPECT_EQ(formatted(client.t, opaque, opaque_length), "TCP: [127.0.0.1]:" + port);
  std::free(opaque);
  // Without places for it, no opaque address is made.
  ASSERT_EQ(send(peer, "x", 1, 0), 1);
  ASSERT_TRUE(readable(client.t->sock));
  EXPECT_EQ(client.t->receive(client.t, buffer, sizeof buffer, nullptr, nullptr), 1);

  // The peer closes: the receive gives 0; a send after that fails without
  // ending the process.
  ::close(peer);
  ASSERT_TRUE(readable(client.t->sock));
  // The free below needs receive to overwrite opaque even when it returns 0, because opaque still
  // holds the pointer that was freed earlier.
  EXPECT_EQ(client.t->receive(client.t, buffer, sizeof buffer, &opaque, &opaque_length), 0);
  std::free(opaque);

  log_capture log("tavrik_tcp");
  // Saved before the close, since the log line is checked against the number the descriptor had
  // while open.
  const int sock = client.t->sock;
  EXPECT_EQ(client.t->close(client.t), 0);
  EXPECT_TRUE(log.has("close fd " + std::to_string(sock) + "\n"));
  // A closed transport stays a valid object to call: close, send and receive each answer -1, and
  // receive also sets opaque to null.
  EXPECT_EQ(client.t->close(client.t), -1);
  EXPECT_EQ(client.t->send(client.t, "x", 1, nullptr, 0), -1);
  EXPECT_EQ(client.t->receive(client.t, buffer, sizeof buffer, &opaque, &opaque_length), -1);
  EXPECT_EQ(opaque, nullptr);
}

TEST_F(TcpTest, PortComesFromDefaultsAndDefaultPort) {
  listener agent;
  ASSERT_GE(agent.fd, 0);
  {
    // No port: the default target's 161 (whether or not anything listens
    // there, the address is what counts).
    log_capture log("tavrik_sockaddr_in");
    // The "tcp:" prefix has to beat the "udp" default domain. The result isn't checked for null,
    // so the address is read from the log instead.
    opened t(tdomain_transport_full("snmp", "tcp:127.0.0.1", 0, "udp", nullptr));
    EXPECT_TRUE(log.has("return { AF_INET, 127.0.0.1:161 }\n")) << log.all();
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, agent.port());
  // The same text as above now resolves to the listener's port, so the library setting takes
  // precedence over the default target's 161.
  opened t(tdomain_transport_full("snmp", "tcp:127.0.0.1", 0, "udp", nullptr));
  ASSERT_NE(t.t, nullptr);
  EXPECT_EQ(formatted(t.t, nullptr, 0), "TCP: [127.0.0.1]:" + std::to_string(agent.port()));
}

TEST_F(TcpTest, RefusedConnectionLeavesNoSocket) {
  std::uint16_t closed_port = 0;
  {
    // The listener lives only in this block, which yields a port number that was just in use and
    // should have nobody behind it afterwards.
    listener gone;
    ASSERT_GE(gone.fd, 0);
    closed_port = gone.port();
  }
  // Taken after the listener is gone, so a higher count later can only come from the failed open
  // keeping its socket.
  const int before = open_descriptors();
  const sockaddr_in nobody = loopback(closed_port);
  EXPECT_EQ(tavrik_tcp_open(&nobody, 0), nullptr);
  EXPECT_EQ(open_descriptors(), before);

  sockaddr_in not_ipv4 = nobody;
  not_ipv4.sin_family = AF_UNIX;
  EXPECT_EQ(tavrik_tcp_open(&not_ipv4, 0), nullptr);
  const unsigned char six[] = {127, 0, 0, 1, 0, 161};
  EXPECT_EQ(tavrik_tcp_create_ostring(six, 7, 0), nullptr);
  // A port that is present but malformed is an error; the ":161" fallback does not replace it.
  EXPECT_EQ(tavrik_tcp_create_tstring("127.0.0.1:nope", 0, ":161"), nullptr);
}

TEST_F(TcpTest, ListeningTransportAccepts) {
  // Port 0 lets the kernel pick a free port, which bound_port reads back later.
  const sockaddr_in any_port = loopback(0);
  opened server(tavrik_tcp_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  EXPECT_EQ(server.t->flags, TRANSPORT_FLAG_STREAM | TRANSPORT_FLAG_LISTEN);
  ASSERT_EQ(server.t->local_length, 6u);
  EXPECT_EQ(server.t->remote, nullptr);
  EXPECT_NE(fcntl(server.t->sock, F_GETFL) & O_NONBLOCK, 0);

  // Nothing waiting: the non-blocking accept fails at once.
  log_capture log("tavrik_tcp");
  EXPECT_LT(server.t->accept(server.t), 0);
  // Only the start of the message is compared, leaving the errno number out of the expectation.
  EXPECT_NE(log.all().find("accept failed rc -1 errno "), std::string::npos);

  const std::uint16_t port = bound_port(server.t->sock);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in server_address = loopback(port);
  // The kernel completes the handshake from the listen queue, so connect returns before accept is
  // called.
  ASSERT_EQ(
      connect(client, reinterpret_cast<const sockaddr*>(&server_address), sizeof server_address),
      0);
  ASSERT_TRUE(readable(server.t->sock));
  const int accepted = server.t->accept(server.t);
  ASSERT_GE(accepted, 0);
  // The listening socket is non-blocking, but the accepted one must not take that over.
  EXPECT_EQ(fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
  const std::string peer = "TCP: [127.0.0.1]:" + std::to_string(bound_port(client));
  // Accept stores the peer's address in the listening transport itself, so its text now names the
  // client. The duplicate made below starts from this state.
  EXPECT_EQ(formatted(server.t, nullptr, 0), peer);
  EXPECT_TRUE(log.has("accept succeeded (from " + peer + ")\n"));

  // The session layer wraps the new socket in a copy without the listening
  // flag; it then moves bytes like any client.
  transport_endpoint* connection = tavrik_transport_duplicate(server.t);
  ASSERT_NE(connection, nullptr);
  // The copy gets the accepted descriptor before it is wrapped, so that closing it leaves the
  // server's listening socket alone.
  connection->sock = accepted;
  connection->flags &= ~TRANSPORT_FLAG_LISTEN;
  opened wrapped(connection);
  ASSERT_EQ(send(client, "hello", 5, 0), 5);
  ASSERT_TRUE(readable(accepted));
  char buffer[8];
  EXPECT_EQ(wrapped.t->receive(wrapped.t, buffer, sizeof buffer, nullptr, nullptr), 5);
  EXPECT_EQ(wrapped.t->send(wrapped.t, "hi", 2, nullptr, 0), 2);
  ASSERT_TRUE(readable(client));
  EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), 2);
  ::close(client);

  // A second listener on the same port: address reuse does not allow two
  // listeners, so the bind fails.
  EXPECT_EQ(tavrik_tcp_open(&server_address, 1), nullptr);
}

TEST_F(TcpTest, AddressText) {
  const sockaddr_in any_port = loopback(0);
  opened server(tavrik_tcp_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  tavrik_addr_pair pair{};
  pair.remote_addr = loopback(50000);
  // A record passed in takes precedence over what the transport holds: port 50000 appears although
  // nothing is connected there.
  EXPECT_EQ(formatted(server.t, &pair, sizeof pair), "TCP: [127.0.0.1]:50000");
  // A transport with no address data, borrowing only the format function, to reach the fallback
  // text.
  transport_endpoint bare{};
  bare.sock = -1;
  bare.format = server.t->format;
  EXPECT_EQ(formatted(&bare, nullptr, 0), "TCP: unknown");
  // 16 bytes is less than the whole pair, so the record is ignored rather than read in part.
  EXPECT_EQ(formatted(&bare, &pair, 16), "TCP: unknown");
}

// ---- TCP over IPv6 ------------------------------------------------------------------

namespace {

// Adds only the check for a usable IPv6 loopback. A skip in SetUp keeps the test body from
// running, and the start-up and port reset are inherited.
class Tcp6Test : public TcpTest {
 protected:
  void SetUp() override {
    const std::string missing = ipv6_loopback_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

}  // namespace

TEST_F(Tcp6Test, ClientMovesBytesAndListenerAccepts) {
  listener agent(true);
  ASSERT_GE(agent.fd, 0);
  const std::string port = std::to_string(agent.port());
  // The brackets separate the colons of the address from the one before the port.
  opened client(tavrik_tcp6_create_tstring(("[::1]:" + port).c_str(), 0, ":161"));
  ASSERT_NE(client.t, nullptr);
  EXPECT_EQ(client.t->domain, transportDomainTcpIpv6);
  EXPECT_EQ(client.t->domain_length, 9u);
  EXPECT_EQ(client.t->flags, TRANSPORT_FLAG_STREAM);
  EXPECT_EQ(client.t->msg_max_size, 2147483647u);
  EXPECT_EQ(client.t->data_length, 44u);
  // Sixteen address bytes and two port bytes, against 4 + 2 = 6 for IPv4.
  EXPECT_EQ(client.t->remote_length, 18u);
  EXPECT_EQ(formatted(client.t, nullptr, 0), "TCP/IPv6: [::1]:" + port);
  const int peer = accept(agent.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(client.t->send(client.t, "hello", 5, nullptr, 0), 5);
  char buffer[8];
  ASSERT_TRUE(readable(peer));
  EXPECT_EQ(recv(peer, buffer, sizeof buffer, 0), 5);
  ASSERT_EQ(send(peer, "hi", 2, 0), 2);
  ASSERT_TRUE(readable(client.t->sock));
  void* opaque = nullptr;
  std::uint32_t opaque_length = 0;
  EXPECT_EQ(client.t->receive(client.t, buffer, sizeof buffer, &opaque, &opaque_length), 2);
  EXPECT_EQ(opaque_length, 44u);
  std::free(opaque);
  ::close(peer);

  const sockaddr_in6 any_port = loopback6(0);
  opened server(tavrik_tcp6_open(&any_port, 1));
  ASSERT_NE(server.t, nullptr);
  EXPECT_EQ(server.t->flags, TRANSPORT_FLAG_STREAM | TRANSPORT_FLAG_LISTEN);
  EXPECT_EQ(server.t->local_length, 18u);
  const int other = socket(AF_INET6, SOCK_STREAM, 0);
  const sockaddr_in6 server_address = loopback6(bound_port(server.t->sock));
  ASSERT_EQ(
      connect(other, reinterpret_cast<const sockaddr*>(&server_address), sizeof server_address), 0);
  ASSERT_TRUE(readable(server.t->sock));
  log_capture log("tavrik_tcp");
  const int accepted = server.t->accept(server.t);
  ASSERT_GE(accepted, 0);
  const std::string from = "TCP/IPv6: [::1]:" + std::to_string(bound_port(other));
  EXPECT_EQ(formatted(server.t, nullptr, 0), from);
  // The record that accept wrote has the same size as the one a connected client holds.
  EXPECT_EQ(server.t->data_length, 44u);
  EXPECT_TRUE(log.has("accept succeeded (from " + from + ")\n"));
  ::close(accepted);
  ::close(other);
}

TEST_F(Tcp6Test, RefusedConnectionAndUnusableAddresses) {
  std::uint16_t closed_port = 0;
  {
    listener gone(true);
    ASSERT_GE(gone.fd, 0);
    closed_port = gone.port();
  }
  const sockaddr_in6 nobody = loopback6(closed_port);
  errno = 0;
  transport_endpoint* refused = tavrik_tcp6_open(&nobody, 0);
  // Copied at once, because the checks that follow may change errno. The open must also keep the
  // connect error intact while it cleans up.
  const int error = errno;
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(error, ECONNREFUSED);
  const unsigned char six[] = {127, 0, 0, 1, 0, 161};
  // Six bytes is the IPv4 form; the IPv6 address takes 18.
  EXPECT_EQ(tavrik_tcp6_create_ostring(six, 6, 0), nullptr);
  EXPECT_EQ(tavrik_tcp6_create_tstring("[::1]:nope", 0, ":161"), nullptr);
  EXPECT_EQ(tavrik_tcp_create_tstring("[::1]:161", 0, ":161"), nullptr);
  transport_endpoint bare{};
  bare.sock = -1;
  bare.domain = transportDomainTcpIpv6;
  // Opened as a listener on the port that just refused, only to obtain the IPv6 format function
  // for the empty transport.
  opened any(tavrik_tcp6_open(&nobody, 1));
  ASSERT_NE(any.t, nullptr);
  bare.format = any.t->format;
  EXPECT_EQ(formatted(&bare, nullptr, 0), "TCP/IPv6: unknown");
}
