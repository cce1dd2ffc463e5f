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

#include "snmplib/inet_address.h"
#include "snmplib/snmpUDPDomain.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

const oid_subid transportDomainTcpIpv4[TCP_DOMAIN_LENGTH] = {1, 3, 6, 1, 2, 1, 100, 1, 5};
const oid_subid transportDomainTcpIpv6[TCP_DOMAIN_LENGTH] = {1, 3, 6, 1, 2, 1, 100, 1, 6};

namespace {

// The transport operations return int, so a count of 3000000000 becomes 2147483647 instead of
// turning negative and looking like an error; -1 passes through unchanged.
int clamp_result(ssize_t rc) {
  return rc > INT_MAX ? INT_MAX : static_cast<int>(rc);
}

int family_of(const transport_endpoint* t) {
  return t != nullptr && t->domain == transportDomainTcpIpv6 ? AF_INET6 : AF_INET;
}

char* tcp_format(transport_endpoint* t, const void* opaque, std::uint32_t length) {
  const int family = family_of(t);
  inet_pair pair;
  if (!inet_pair_unpack(opaque, length, family, &pair) &&
      (t == nullptr || !inet_pair_unpack(t->data, t->data_length, family, &pair))) {
    return tavrik_transport_text(inet_unknown_text("TCP", family).c_str());
  }
  return tavrik_transport_text(inet_pair_text("TCP", pair, false).c_str());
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
  const int family = family_of(t);
  const std::uint32_t record_length = inet_pair_length(family);
  void* pair = std::calloc(1, record_length);
  if (pair == nullptr) {
    DEBUG_TRACE("tavrik_tcp", "accept: malloc failed\n");
    return -1;
  }
  inet_pair from;
  std::memset(&from, 0, sizeof from);
  from.local.any.sa_family = static_cast<sa_family_t>(family);
  socklen_t length = sizeof from.remote;
  const int sock = accept4(t->sock, &from.remote.any, &length, SOCK_CLOEXEC);
  if (sock < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_tcp", "accept failed rc %d errno %d \"%s\"\n", sock, error,
                std::strerror(error));
    std::free(pair);
    errno = error;
    return sock;
  }
  (void)inet_pair_store(from, pair, record_length);
  std::free(t->data);
  t->data = pair;
  t->data_length = record_length;
  if (debug_is_enabled()) {
    char* text = tcp_format(t, nullptr, 0);
    DEBUG_TRACE("tavrik_tcp", "accept succeeded (from %s)\n", text != nullptr ? text : "?");
    std::free(text);
  }
  set_blocking(sock, true);
  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(sock, SOCKET_BUFFER_SEND, 1, 0);
  (void)tavrik_socket_buffer_size(sock, SOCKET_BUFFER_RECEIVE, 1, 0);
  return sock;
}

transport_endpoint* tcp_open(const inet_address& address, int local);

transport_endpoint* tcp_open_inet(const inet_address* address, int local) {
  return tcp_open(*address, local);
}

const char* const tcp_prefixes[] = {"tcp", nullptr};
const char* const tcp6_prefixes[] = {"tcp6", "tcpv6", "tcpipv6", nullptr};

transport_domain tcp_domain = {
    transportDomainTcpIpv4,
    TCP_DOMAIN_LENGTH,
    tcp_prefixes,
    nullptr,
    tavrik_tcp_create_ostring,
    nullptr,
    tavrik_tcp_create_tstring,
    "tcp6",
};
transport_domain tcp6_domain = {
    transportDomainTcpIpv6,
    TCP_DOMAIN_LENGTH,
    tcp6_prefixes,
    nullptr,
    tavrik_tcp6_create_ostring,
    nullptr,
    tavrik_tcp6_create_tstring,
    nullptr,
};

}  // namespace

namespace {

transport_endpoint* tcp_open(const inet_address& address, int local) {
  const int family = address.any.sa_family;
  transport_endpoint* t = tavrik_transport_new();
  if (t == nullptr) return nullptr;
  inet_pair pair;
  std::memset(&pair, 0, sizeof pair);
  pair.remote = address;
  pair.local.any.sa_family = static_cast<sa_family_t>(family);
  t->data = inet_pair_pack(pair, &t->data_length);
  if (t->data == nullptr) {
    tavrik_transport_release(t);
    return nullptr;
  }
  t->domain = family == AF_INET6 ? transportDomainTcpIpv6 : transportDomainTcpIpv4;
  t->domain_length = TCP_DOMAIN_LENGTH;
  t->receive = tcp_recv;
  t->send = tcp_send;
  t->close = tcp_close;
  t->accept = tcp_accept;
  t->format = tcp_format;
  t->msg_max_size = TCP_MAX_MESSAGE_SIZE;

  t->sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t->sock < 0) {
    DEBUG_TRACE("tavrik_tcp", "socket failed: %s\n", std::strerror(errno));
    tavrik_transport_release(t);
    return nullptr;
  }
  t->flags = TRANSPORT_FLAG_STREAM;

  auto fail = [t](const char* step) -> transport_endpoint* {
    const int error = errno;
    DEBUG_TRACE("tavrik_tcp", "%s failed: %s\n", step, std::strerror(error));
    tcp_close(t);
    tavrik_transport_release(t);
    errno = error;
    return nullptr;
  };
  unsigned char bytes[IPV6_ADDRESS_BYTES];
  const std::size_t byte_count = inet_address_to_bytes(address, bytes);
  const socklen_t address_length = inet_address_length(address);
  if (local) {
    t->flags |= TRANSPORT_FLAG_LISTEN;
    if (bytes_duplicate(&t->local, bytes, byte_count) != 0) return fail("malloc");
    t->local_length = static_cast<std::uint32_t>(byte_count);
    const int on = 1;
    if (setsockopt(t->sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return fail("setsockopt");
    }
    // An IPv6 listener takes IPv6 only, so "tcp" and "tcp6" can share a port.
    if (family == AF_INET6 && setsockopt(t->sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      return fail("setsockopt");
    }
    if (bind(t->sock, &address.any, address_length) != 0) return fail("bind");
    if (!set_blocking(t->sock, false)) return fail("fcntl");
    if (listen(t->sock, 5) != 0) return fail("listen");
    return t;
  }
  if (bytes_duplicate(&t->remote, bytes, byte_count) != 0) return fail("malloc");
  t->remote_length = static_cast<std::uint32_t>(byte_count);
  if (!connect_blocking(t->sock, &address.any, address_length)) return fail("connect");
  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_SEND, 0, 0);
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_RECEIVE, 0, 0);
  return t;
}

}  // namespace

transport_endpoint* tavrik_tcp_open(const sockaddr_in* address, int local) {
  if (address == nullptr || address->sin_family != AF_INET) return nullptr;
  inet_address any;
  std::memset(&any, 0, sizeof any);
  any.v4 = *address;
  return tcp_open(any, local);
}

transport_endpoint* tavrik_tcp6_open(const sockaddr_in6* address, int local) {
  if (address == nullptr || address->sin6_family != AF_INET6) return nullptr;
  inet_address any;
  std::memset(&any, 0, sizeof any);
  any.v6 = *address;
  return tcp_open(any, local);
}

transport_endpoint* tavrik_tcp_create_tstring(const char* text, int local,
                                              const char* default_target) {
  return inet_create_from_text(text, local, default_target, AF_INET, tcp_open_inet);
}

transport_endpoint* tavrik_tcp6_create_tstring(const char* text, int local,
                                               const char* default_target) {
  return inet_create_from_text(text, local, default_target, AF_INET6, tcp_open_inet);
}

transport_endpoint* tavrik_tcp_create_ostring(const unsigned char* bytes, std::size_t length,
                                              int local) {
  return inet_create_from_bytes(bytes, length, local, AF_INET, tcp_open_inet);
}

transport_endpoint* tavrik_tcp6_create_ostring(const unsigned char* bytes, std::size_t length,
                                               int local) {
  return inet_create_from_bytes(bytes, length, local, AF_INET6, tcp_open_inet);
}

void tavrik_tcp_ctor() {
  // Refused only when it is registered already (a second start-up).
  (void)tavrik_tdomain_add(&tcp_domain);
}

void tavrik_tcp6_ctor() {
  (void)tavrik_tdomain_add(&tcp6_domain);
}
