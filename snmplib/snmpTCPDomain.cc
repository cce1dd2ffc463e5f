/*
 * Makes TCP over IPv4 available as a transport domain: tavrik_tcp_ctor registers a record whose
 * create functions turn a text or six bytes into an address for tavrik_tcp_open. That function
 * builds an endpoint, points its operations at the helpers here and either listens or connects.
 * The endpoint's sock and data fields are the shared state: data holds an address pair that
 * tcp_accept replaces and tcp_recv and tcp_format read. Once tcp_close has set sock to -1,
 * receive, send, accept and close return -1.
 */
#include "snmplib/snmpTCPDomain.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snmplib/snmpUDPDomain.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

const oid_subid transportDomainTcpIpv4[TCP_DOMAIN_LENGTH] = {1, 3, 6, 1, 2, 1, 100, 1, 5};

namespace {

// The transport operations return int, so a count of 3000000000 becomes 2147483647 instead of
// turning negative and looking like an error; -1 passes through unchanged.
int clamp_result(ssize_t rc) {
  return rc > INT_MAX ? INT_MAX : static_cast<int>(rc);
}

char* tcp_format(transport_endpoint* t, const void* opaque, std::uint32_t length) {
  const void* chosen = nullptr;
  // A caller's address counts only at exactly the size of a pair; otherwise the endpoint's own
  // data is tried under the same test, so a wrong length is never read as a pair.
  if (opaque != nullptr && length == sizeof(tavrik_addr_pair)) {
    chosen = opaque;
  } else if (t != nullptr && t->data != nullptr && t->data_length == sizeof(tavrik_addr_pair)) {
    chosen = t->data;
  }
  if (chosen == nullptr) return tavrik_transport_text("TCP: unknown");
  tavrik_addr_pair pair;
  std::memcpy(&pair, chosen, sizeof pair);
  char address[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &pair.remote_addr.sin_addr, address, sizeof address);
  const std::string text =
      std::string("TCP: [") + address + "]:" + std::to_string(ntohs(pair.remote_addr.sin_port));
  return tavrik_transport_text(text.c_str());
}

int tcp_recv(transport_endpoint* t, void* buffer, std::size_t size, void** opaque,
             std::uint32_t* opaque_length) {
  // Cleared before the first return, so a caller that frees the opaque address after a failure
  // finds null there.
  if (opaque != nullptr) *opaque = nullptr;
  if (opaque_length != nullptr) *opaque_length = 0;
  if (t == nullptr || t->sock < 0) return -1;
  ssize_t rc;
  do {
    rc = recv(t->sock, buffer, size, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_tcp", "recv fd %d err %d (\"%s\")\n", t->sock, error, std::strerror(error));
    errno = error;
  } else {
    DEBUG_TRACE("tavrik_tcp", "recv fd %d got %d bytes\n", t->sock, clamp_result(rc));
  }
  // The copy belongs to the caller and is made whatever recv gave, even 0 or an error. If it can't
  // be made, the outputs stay null and 0 and the received count is still returned.
  if (opaque != nullptr && opaque_length != nullptr && t->data != nullptr && t->data_length > 0) {
    unsigned char* copy = nullptr;
    if (bytes_duplicate(&copy, t->data, t->data_length) == 0) {
      *opaque = copy;
      *opaque_length = t->data_length;
    }
  }
  return clamp_result(rc);
}

// The count returned may be below length, since a stream socket can take part of the data; only an
// interrupted call is repeated here.
int tcp_send(transport_endpoint* t, const void* bytes, std::size_t length, const void*,
             std::uint32_t) {
  if (t == nullptr || t->sock < 0) return -1;
  ssize_t rc;
  do {
    // A peer that has gone must give an error here, not end the process.
    rc = ::send(t->sock, bytes, length, MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  return clamp_result(rc);
}

int tcp_close(transport_endpoint* t) {
  if (t == nullptr || t->sock < 0) return -1;
  DEBUG_TRACE("tavrik_tcp", "close fd %d\n", t->sock);
  const int rc = ::close(t->sock);
  // Marks the endpoint closed even when close fails, so a second call can't close a descriptor
  // number that the system has since given to another file.
  t->sock = -1;
  return rc;
}

bool set_blocking(int sock, bool blocking) {
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(sock, F_SETFL, wanted) == 0;
}

// An interrupted connect goes on in the background: wait for it to end and
// take its result.
bool connect_blocking(int sock, const sockaddr* target, socklen_t length) {
  if (connect(sock, target, length) == 0) return true;
  // Calling connect again after EINTR would report that the attempt is already under way, so only
  // that case goes on to the wait below.
  if (errno != EINTR) return false;
  pollfd wait{sock, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&wait, 1, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return false;
  // Writability only says that the attempt has ended; SO_ERROR says how, with 0 for a connection.
  int error = 0;
  socklen_t error_length = sizeof error;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
  errno = error;
  return error == 0;
}

int tcp_accept(transport_endpoint* t) {
  if (t == nullptr || t->sock < 0) return -1;
  // Allocated before the accept, so that when memory is short the connection stays in the queue
  // instead of being taken and lost. The zero fill leaves local_addr at 0, meaning unknown.
  auto* pair = static_cast<tavrik_addr_pair*>(std::calloc(1, sizeof(tavrik_addr_pair)));
  if (pair == nullptr) {
    DEBUG_TRACE("tavrik_tcp", "accept: malloc failed\n");
    return -1;
  }
  socklen_t length = sizeof pair->remote_addr;
  const int sock =
      accept4(t->sock, reinterpret_cast<sockaddr*>(&pair->remote_addr), &length, SOCK_CLOEXEC);
  if (sock < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_tcp", "accept failed rc %d errno %d \"%s\"\n", sock, error,
                std::strerror(error));
    std::free(pair);
    errno = error;
    return sock;
  }
  std::free(t->data);
  t->data = pair;
  t->data_length = sizeof *pair;
  if (debug_is_enabled()) {
    char* text = tcp_format(t, nullptr, 0);
    DEBUG_TRACE("tavrik_tcp", "accept succeeded (from %s)\n", text != nullptr ? text : "?");
    std::free(text);
  }
  // The listener is non-blocking, and some systems hand that mode on to accepted sockets.
  set_blocking(sock, true);
  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(sock, SOCKET_BUFFER_SEND, 1, 0);
  (void)tavrik_socket_buffer_size(sock, SOCKET_BUFFER_RECEIVE, 1, 0);
  return sock;
}

const char* const tcp_prefixes[] = {"tcp", nullptr};

transport_domain tcp_domain = {
    transportDomainTcpIpv4,
    TCP_DOMAIN_LENGTH,
    tcp_prefixes,
    nullptr,
    tavrik_tcp_create_ostring,
    nullptr,
    tavrik_tcp_create_tstring,
};

}  // namespace

transport_endpoint* tavrik_tcp_open(const sockaddr_in* address, int local) {
  if (address == nullptr || address->sin_family != AF_INET) return nullptr;
  transport_endpoint* t = tavrik_transport_new();
  if (t == nullptr) return nullptr;
  tavrik_addr_pair pair{};
  pair.remote_addr = *address;
  unsigned char* data = nullptr;
  if (bytes_duplicate(&data, &pair, sizeof pair) != 0) {
    tavrik_transport_release(t);
    return nullptr;
  }
  t->data = data;
  t->data_length = sizeof pair;
  t->domain = transportDomainTcpIpv4;
  t->domain_length = TCP_DOMAIN_LENGTH;
  t->receive = tcp_recv;
  t->send = tcp_send;
  t->close = tcp_close;
  t->accept = tcp_accept;
  t->format = tcp_format;
  t->msg_max_size = TCP_MAX_MESSAGE_SIZE;

  t->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t->sock < 0) {
    DEBUG_TRACE("tavrik_tcp", "socket failed: %s\n", std::strerror(errno));
    tavrik_transport_release(t);
    return nullptr;
  }
  t->flags = TRANSPORT_FLAG_STREAM;

  // Failures after the socket exists end here. The socket is closed while t is still valid, and
  // errno is saved first because tracing and cleaning up may change it.
  auto fail = [t](const char* step) -> transport_endpoint* {
    const int error = errno;
    DEBUG_TRACE("tavrik_tcp", "%s failed: %s\n", step, std::strerror(error));
    tcp_close(t);
    tavrik_transport_release(t);
    errno = error;
    return nullptr;
  };
  unsigned char six[IPV4_ADDRESS_BYTES];
  tavrik_sockaddr_to_bytes(address, six);
  const auto* target = reinterpret_cast<const sockaddr*>(address);
  if (local) {
    t->flags |= TRANSPORT_FLAG_LISTEN;
    if (bytes_duplicate(&t->local, six, sizeof six) != 0) return fail("malloc");
    t->local_length = sizeof six;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    if (setsockopt(t->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return fail("setsockopt");
    }
    if (bind(t->sock, target, sizeof *address) != 0) return fail("bind");
    // A peer can vanish between the readiness report and the accept; on a blocking socket that
    // accept would then hang until another peer came.
    if (!set_blocking(t->sock, false)) return fail("fcntl");
    if (listen(t->sock, 5) != 0) return fail("listen");
    return t;
  }
  if (bytes_duplicate(&t->remote, six, sizeof six) != 0) return fail("malloc");
  t->remote_length = sizeof six;
  if (!connect_blocking(t->sock, target, sizeof *address)) return fail("connect");
  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_SEND, 0, 0);
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_RECEIVE, 0, 0);
  return t;
}

transport_endpoint* tavrik_tcp_create_tstring(const char* text, int local,
                                              const char* default_target) {
  return tavrik_ipv4_create_from_text(text, local, default_target, tavrik_tcp_open);
}

transport_endpoint* tavrik_tcp_create_ostring(const unsigned char* bytes, std::size_t length,
                                              int local) {
  return tavrik_ipv4_create_from_bytes(bytes, length, local, tavrik_tcp_open);
}

void tavrik_tcp_ctor() {
  // Refused only when it is registered already (a second start-up).
  (void)tavrik_tdomain_add(&tcp_domain);
}
