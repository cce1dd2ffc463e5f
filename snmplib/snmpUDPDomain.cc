#include "snmplib/snmpUDPDomain.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snmplib/default_store.h"
#include "snmplib/inet_address.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

const oid_subid snmpUDPDomain[UDP_DOMAIN_LENGTH] = {1, 3, 6, 1, 6, 1, 1};
const oid_subid transportDomainUdpIpv6[UDP6_DOMAIN_LENGTH] = {1, 3, 6, 1, 2, 1, 100, 1, 2};

namespace {

int family_of(const transport_endpoint* t) {
  return t != nullptr && t->domain == transportDomainUdpIpv6 ? AF_INET6 : AF_INET;
}

// The address pair a send or a format is about: the given record when it
// has the size of the transport's family, else the transport's own peer;
// false with neither.
bool pick_pair(const transport_endpoint* t, const void* opaque, std::uint32_t length,
               inet_pair* pair) {
  const int family = family_of(t);
  if (inet_pair_unpack(opaque, length, family, pair)) return true;
  return t != nullptr && inet_pair_unpack(t->data, t->data_length, family, pair);
}

std::string format_pair(const inet_pair& pair) {
  return inet_pair_text("UDP", pair, true);
}

char* udp_format(transport_endpoint* t, const void* opaque, std::uint32_t length) {
  inet_pair pair;
  if (!pick_pair(t, opaque, length, &pair)) {
    return tavrik_transport_text(inet_unknown_text("UDP", family_of(t)).c_str());
  }
  return tavrik_transport_text(format_pair(pair).c_str());
}

// Whether a datagram from `sender` may be the answer of a client whose
// peer is `peer`. A peer of 0.0.0.0 (::) means this host, which answers
// from a loopback address or from the address the socket is bound to.
bool from_peer(const inet_pair& peer, const inet_address& sender) {
  if (sender.any.sa_family != peer.remote.any.sa_family ||
      inet_address_port(sender) != inet_address_port(peer.remote)) {
    return false;
  }
  if (!inet_address_is_any(peer.remote)) return inet_address_same_host(sender, peer.remote);
  return inet_address_is_loopback(sender) ||
         (!inet_address_is_any(peer.local) && inet_address_same_host(sender, peer.local));
}

int udp_recv(transport_endpoint* t, void* buffer, std::size_t size, void** opaque,
             std::uint32_t* opaque_length) {
  if (opaque != nullptr) *opaque = nullptr;
  if (opaque_length != nullptr) *opaque_length = 0;
  if (t == nullptr || t->sock < 0) return -1;
  inet_pair from;
  std::memset(&from, 0, sizeof from);
  from.local.any.sa_family = static_cast<sa_family_t>(family_of(t));
  socklen_t from_length = sizeof from.remote;
  ssize_t rc;
  do {
    rc = recvfrom(t->sock, buffer, size, 0, &from.remote.any, &from_length);
  } while (rc < 0 && errno == EINTR);
  // Whatever a failed call left, the sender is of the socket's family.
  if (rc < 0) from.remote.any.sa_family = from.local.any.sa_family;
  const int result = rc > INT_MAX ? INT_MAX : static_cast<int>(rc);
  if (rc < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_udp", "recvfrom fd %d err %d (\"%s\")\n", t->sock, error,
                std::strerror(error));
    // The session layer reports the system error of a failed read.
    errno = error;
  } else {
    DEBUG_TRACE("tavrik_udp", "recvfrom fd %d got %d bytes (from %s)\n", t->sock, result,
                format_pair(from).c_str());
    // The socket is not connected, so anyone may write to it: a client
    // takes answers from its own peer only.
    inet_pair peer;
    if (pick_pair(t, nullptr, 0, &peer) && !from_peer(peer, from.remote)) {
      DEBUG_TRACE("tavrik_udp", "dropped %d bytes from %s: not the peer %s\n", result,
                  format_pair(from).c_str(), format_pair(peer).c_str());
      return 0;
    }
  }
  if (opaque != nullptr && opaque_length != nullptr) {
    *opaque = inet_pair_pack(from, opaque_length);
    if (*opaque == nullptr) return -1;
  }
  return result;
}

int udp_send(transport_endpoint* t, const void* bytes, std::size_t length, const void* opaque,
             std::uint32_t opaque_length) {
  if (t == nullptr || t->sock < 0) return -1;
  inet_pair pair;
  if (!pick_pair(t, opaque, opaque_length, &pair)) return -1;
  if (debug_is_enabled()) {
    const std::string to = format_pair(pair);
    DEBUG_TRACE("tavrik_udp", "send %d bytes from %p to %s on fd %d\n",
                length > INT_MAX ? INT_MAX : static_cast<int>(length), bytes, to.c_str(), t->sock);
  }
  ssize_t rc;
  do {
    rc = sendto(t->sock, bytes, length, 0, &pair.remote.any, inet_address_length(pair.remote));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_udp", "sendto error, rc %d (errno %d)\n", static_cast<int>(rc), error);
    errno = error;
  }
  return rc > INT_MAX ? INT_MAX : static_cast<int>(rc);
}

int udp_close(transport_endpoint* t) {
  if (t == nullptr || t->sock < 0) return -1;
  const int rc = ::close(t->sock);
  t->sock = -1;
  return rc;
}

const char* buffer_name(int kind, int local) {
  if (kind == SOCKET_BUFFER_SEND) return local ? "server send buffer" : "client send buffer";
  if (kind == SOCKET_BUFFER_RECEIVE) {
    return local ? "server receive buffer" : "client receive buffer";
  }
  return "unknown buffer";
}

int buffer_slot(int kind, int local) {
  if (kind == SOCKET_BUFFER_SEND) return local ? DS_LIB_SERVERSENDBUF : DS_LIB_CLIENTSENDBUF;
  return local ? DS_LIB_SERVERRECVBUF : DS_LIB_CLIENTRECVBUF;
}

bool get_buffer(int sock, int option, int* size) {
  socklen_t length = sizeof *size;
  return getsockopt(sock, SOL_SOCKET, option, size, &length) == 0;
}

bool set_buffer(int sock, int option, int size) {
  return setsockopt(sock, SOL_SOCKET, option, &size, sizeof size) == 0;
}

// The largest size between the current one and `wanted` that the system
// takes, found by halving the gap.
int maximize_buffer(int sock, int option, const char* name, int wanted) {
  int current = 0;
  if (!get_buffer(sock, option, &current)) {
    DEBUG_TRACE("socket:buffer:max", "Get %s failed ... giving up!\n", name);
    return -1;
  }
  DEBUG_TRACE("verbose:socket:buffer:max", "Current %s is %d\n", name, current);
  if (wanted <= current) {
    DEBUG_TRACE("socket:buffer:max", "Requested %s <= current buffer\n", name);
    return current;
  }
  // low is the largest size taken so far and high the upper end still in question. From 1000
  // towards 9192 the first try is 5096; if it is taken the next is 7144, otherwise 3048. Three
  // tries cut the gap from 8192 to 1024, which ends the search.
  int low = current;
  int high = wanted;
  while (high - low > 1024) {
    // Both are non-negative ints, so the sum halves without overflow.
    const int mid = static_cast<int>((static_cast<long long>(low) + high) / 2);
    if (set_buffer(sock, option, mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  int now = -1;
  get_buffer(sock, option, &now);
  DEBUG_TRACE("socket:buffer:max", "Maximized %s: %d\n", name, now);
  return now;
}

// A UDP transport of either family (the socket address's). The open
// operations check the family of what they are given.
transport_endpoint* udp_open(const inet_address& address, int local);

transport_endpoint* udp_open_inet(const inet_address* address, int local) {
  return udp_open(*address, local);
}

const char* const udp_prefixes[] = {"udp", nullptr};
const char* const udp6_prefixes[] = {"udp6", "udpv6", "udpipv6", nullptr};

transport_domain udp_domain = {
    snmpUDPDomain, UDP_DOMAIN_LENGTH,         udp_prefixes, nullptr, tavrik_udp_create_ostring,
    nullptr,       tavrik_udp_create_tstring, "udp6",
};
transport_domain udp6_domain = {
    transportDomainUdpIpv6,
    UDP6_DOMAIN_LENGTH,
    udp6_prefixes,
    nullptr,
    tavrik_udp6_create_ostring,
    nullptr,
    tavrik_udp6_create_tstring,
    nullptr,
};

}  // namespace

int tavrik_socket_buffer_size(int sock, int kind, int local, int size) {
  const char* name = buffer_name(kind, local);
  if (kind != SOCKET_BUFFER_SEND && kind != SOCKET_BUFFER_RECEIVE) return -1;
  const int option = kind == SOCKET_BUFFER_SEND ? SO_SNDBUF : SO_RCVBUF;
  if (size == 0) {
    size = tavrik_ds_get_int(DS_LIBRARY_ID, buffer_slot(kind, local));
    DEBUG_TRACE("socket:buffer", "Requested %s is %d\n", name, size);
  } else {
    DEBUG_TRACE("verbose:socket:buffer", "Requested %s is %d\n", name, size);
  }
  int current = -1;
  if (get_buffer(sock, option, &current)) {
    DEBUG_TRACE("verbose:socket:buffer", "Original %s is %d\n", name, current);
    if (current >= size) {
      DEBUG_TRACE("verbose:socket:buffer", "New %s size is smaller than original!\n", name);
    }
  }
  // A negative size, whether passed in or read from the store, and a stored 0 both end here, with
  // the buffer untouched and its present size returned, or -1 if it couldn't be read.
  if (size <= 0) {
    DEBUG_TRACE("socket:buffer", "%s not valid or not specified; using OS default(%d)\n", name,
                current);
    return current;
  }
  if (!set_buffer(sock, option, size)) {
    DEBUG_TRACE("socket:buffer", "couldn't set %s to %d\n", name, size);
    return maximize_buffer(sock, option, name, size);
  }
  DEBUG_TRACE("socket:buffer", "Set %s to %d\n", name, size);
  // Success doesn't prove that the full size was granted: Linux silently caps a request at its
  // system limit. The size is therefore read back, and a smaller one starts the search.
  int now = -1;
  get_buffer(sock, option, &now);
  DEBUG_TRACE("socket:buffer", "Now %s is %d\n", name, now);
  if (now < size) return maximize_buffer(sock, option, name, size);
  return now;
}

namespace {

// Binds a client socket to "clientaddr" when that is set, noting the
// address in the pair. False when the bind fails.
bool bind_client_address(int sock, inet_pair* pair) {
  const char* client_address = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR);
  if (client_address == nullptr) return true;
  const inet_address bound = inet_client_address(pair->remote.any.sa_family, client_address);
  pair->local = bound;
  if (bind(sock, &bound.any, inet_address_length(bound)) != 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_udp", "failed to bind for clientaddr: %d %s\n", error,
                std::strerror(error));
    errno = error;
    return false;
  }
  return true;
}

transport_endpoint* udp_open(const inet_address& address, int local) {
  const int family = address.any.sa_family;
  inet_pair pair;
  std::memset(&pair, 0, sizeof pair);
  pair.remote = address;
  pair.local.any.sa_family = static_cast<sa_family_t>(family);
  if (debug_is_enabled()) {
    DEBUG_TRACE("tavrik_udp", "open %s %s\n", local ? "local" : "remote",
                format_pair(pair).c_str());
  }

  transport_endpoint* t = tavrik_transport_new();
  if (t == nullptr) return nullptr;
  t->domain = family == AF_INET6 ? transportDomainUdpIpv6 : snmpUDPDomain;
  t->domain_length = family == AF_INET6 ? UDP6_DOMAIN_LENGTH : UDP_DOMAIN_LENGTH;
  t->sock = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (t->sock < 0) {
    tavrik_transport_release(t);
    return nullptr;
  }
  t->receive = udp_recv;
  t->send = udp_send;
  t->close = udp_close;
  t->accept = nullptr;
  t->format = udp_format;
  t->msg_max_size = UDP_MAX_MESSAGE_SIZE;

  // The session layer reports the system error of a failed open.
  auto fail = [t]() -> transport_endpoint* {
    const int error = errno;
    udp_close(t);
    tavrik_transport_release(t);
    errno = error;
    return nullptr;
  };
  // An IPv6 socket takes IPv6 only, so "udp" and "udp6" can share a port.
  const int on = 1;
  if (family == AF_INET6 && setsockopt(t->sock, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    return fail();
  }
  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_SEND, local, 0);
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_RECEIVE, local, 0);

  unsigned char bytes[IPV6_ADDRESS_BYTES];
  const std::size_t byte_count = inet_address_to_bytes(address, bytes);
  if (local) {
    if (bytes_duplicate(&t->local, bytes, byte_count) != 0) return fail();
    t->local_length = static_cast<std::uint32_t>(byte_count);
    if (bind(t->sock, &address.any, inet_address_length(address)) != 0) return fail();
    return t;
  }

  if (!bind_client_address(t->sock, &pair)) return fail();
  if (debug_is_enabled()) {
    DEBUG_TRACE("tavrik_udp", "client open %s\n", format_pair(pair).c_str());
  }
  std::uint32_t data_length = 0;
  void* data = inet_pair_pack(pair, &data_length);
  if (data == nullptr) return fail();
  t->data = data;
  t->data_length = data_length;
  if (bytes_duplicate(&t->remote, bytes, byte_count) != 0) return fail();
  t->remote_length = static_cast<std::uint32_t>(byte_count);
  return t;
}

}  // namespace

transport_endpoint* tavrik_udp_open(const sockaddr_in* address, int local) {
  if (address == nullptr || address->sin_family != AF_INET) return nullptr;
  inet_address any;
  std::memset(&any, 0, sizeof any);
  any.v4 = *address;
  return udp_open(any, local);
}

transport_endpoint* tavrik_udp6_open(const sockaddr_in6* address, int local) {
  if (address == nullptr || address->sin6_family != AF_INET6) return nullptr;
  inet_address any;
  std::memset(&any, 0, sizeof any);
  any.v6 = *address;
  return udp_open(any, local);
}

transport_endpoint* inet_create_from_text(const char* text, int local, const char* default_target,
                                          int family, inet_open_fn open) {
  inet_address address;
  if (open == nullptr || !inet_address_parse(family, &address, text, default_target)) {
    return nullptr;
  }
  return open(&address, local);
}

transport_endpoint* inet_create_from_bytes(const unsigned char* bytes, std::size_t length,
                                           int local, int family, inet_open_fn open) {
  inet_address address;
  if (open == nullptr || !inet_address_from_bytes(family, bytes, length, &address)) return nullptr;
  return open(&address, local);
}

transport_endpoint* tavrik_udp_create_tstring(const char* text, int local,
                                              const char* default_target) {
  return inet_create_from_text(text, local, default_target, AF_INET, udp_open_inet);
}

transport_endpoint* tavrik_udp6_create_tstring(const char* text, int local,
                                               const char* default_target) {
  return inet_create_from_text(text, local, default_target, AF_INET6, udp_open_inet);
}

transport_endpoint* tavrik_udp_create_ostring(const unsigned char* bytes, std::size_t length,
                                              int local) {
  return inet_create_from_bytes(bytes, length, local, AF_INET, udp_open_inet);
}

transport_endpoint* tavrik_udp6_create_ostring(const unsigned char* bytes, std::size_t length,
                                               int local) {
  return inet_create_from_bytes(bytes, length, local, AF_INET6, udp_open_inet);
}

void tavrik_udp_ctor() {
  // Refused only when it is registered already (a second start-up).
  (void)tavrik_tdomain_add(&udp_domain);
}

void tavrik_udp6_ctor() {
  (void)tavrik_tdomain_add(&udp6_domain);
}
