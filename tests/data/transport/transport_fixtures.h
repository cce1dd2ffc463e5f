// Fixtures of the transport tests: loopback addresses, bounded waits on
// sockets and an owner of opened transports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "snmplib/snmp_transport.h"

namespace transport_fixtures {

// An IPv4 socket address of the loopback network.
inline sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// An IPv6 socket address (the loopback ::1 unless another is named).
inline sockaddr_in6 loopback6(std::uint16_t port, const char* address = "::1") {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &a.sin6_addr);
  return a;
}

// Empty when a datagram and a stream socket can be bound to ::1, else why
// not (the IPv6 tests are skipped with that reason).
inline std::string ipv6_loopback_missing() {
  for (int kind : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_INET6, kind, 0);
    const sockaddr_in6 a = loopback6(0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (!bound) return "no IPv6 loopback address (::1) on this machine";
  }
  return "";
}

// "a.b.c.d:port".
inline std::string text_of(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The port a socket of either family is bound to (0 while it is not bound).
inline std::uint16_t bound_port(int sock) {
  sockaddr_in6 a{};
  socklen_t length = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &length);
  // The port sits at the same place in both families' socket addresses.
  return ntohs(a.sin6_port);
}

// Waits at most two seconds for the socket to become readable.
inline bool readable(int sock) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval wait{2, 0};
  return select(sock + 1, &set, nullptr, nullptr, &wait) == 1;
}

// A listening socket of the test on a free loopback port (of ::1 when
// asked for IPv6).
struct listener {
  int fd = -1;
  explicit listener(bool ipv6 = false) {
    fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(0);
    const sockaddr_in6 a6 = loopback6(0);
    const int rc = ipv6 ? bind(fd, reinterpret_cast<const sockaddr*>(&a6), sizeof a6)
                        : bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (rc != 0 || listen(fd, 5) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~listener() {
    if (fd >= 0) close(fd);
  }
  std::uint16_t port() const { return bound_port(fd); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;
};

// Owns a transport: closes and frees it.
struct opened {
  transport_endpoint* t;
  explicit opened(transport_endpoint* transport) : t(transport) {}
  ~opened() {
    if (t != nullptr) {
      t->close(t);
      tavrik_transport_release(t);
    }
  }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;
};

// The address text of a transport's format operation.
inline std::string formatted(transport_endpoint* t, const void* opaque = nullptr,
                             std::uint32_t length = 0) {
  char* text = t->format(t, opaque, length);
  std::string result = text != nullptr ? text : "(null)";
  std::free(text);
  return result;
}

}  // namespace transport_fixtures
