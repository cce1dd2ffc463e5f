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

// "a.b.c.d:port".
inline std::string text_of(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The port a socket is bound to (0 while it is not bound).
inline std::uint16_t bound_port(int sock) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// Waits at most two seconds for the socket to become readable.
inline bool readable(int sock) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval wait{2, 0};
  return select(sock + 1, &set, nullptr, nullptr, &wait) == 1;
}

// A listening socket of the test on a free loopback port.
struct listener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  listener() {
    const sockaddr_in a = loopback(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 5) != 0) {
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
