/*
 * Carries datagrams over UDP on IPv4 and holds address parsing and buffer sizing that do not
 * depend on UDP. A create function turns a text or six bytes into a sockaddr_in and calls the open
 * function it was given; tavrik_udp_open makes the socket and sets the endpoint's operations.
 * Client endpoints keep an address pair in data: udp_send aims at it by default and udp_recv drops
 * what came from elsewhere. Server endpoints keep none, so the pair from a receive must be passed
 * back to send the answer. The default store supplies a port, a client address and buffer sizes.
 */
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
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

const oid_subid snmpUDPDomain[UDP_DOMAIN_LENGTH] = {1, 3, 6, 1, 6, 1, 1};

namespace {

constexpr std::uint16_t SNMP_PORT = 161;

std::string dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "?";
  return text;
}

bool is_pair(const void* opaque, std::uint32_t length) {
  return opaque != nullptr && length == sizeof(tavrik_addr_pair);
}

// The address pair a send or a format is about: the given one when it has
// the right size, else the transport's own peer; null with neither.
const tavrik_addr_pair* pick_pair(const transport_endpoint* t, const void* opaque,
                                  std::uint32_t length) {
  // The given pair comes first so that a server, whose endpoint keeps no pair, can answer the
  // sender that udp_recv reported.
  if (is_pair(opaque, length)) return static_cast<const tavrik_addr_pair*>(opaque);
  if (t != nullptr && is_pair(t->data, t->data_length)) {
    return static_cast<const tavrik_addr_pair*>(t->data);
  }
  return nullptr;
}

std::string format_pair(const tavrik_addr_pair& pair) {
  return "UDP: [" + dotted(pair.local_addr) + "]->[" + dotted(pair.remote_addr.sin_addr) +
         "]:" + std::to_string(ntohs(pair.remote_addr.sin_port));
}

char* udp_format(transport_endpoint* t, const void* opaque, std::uint32_t length) {
  const tavrik_addr_pair* pair = pick_pair(t, opaque, length);
  if (pair == nullptr) return tavrik_transport_text("UDP: unknown");
  return tavrik_transport_text(format_pair(*pair).c_str());
}

bool is_loopback(in_addr address) {
  // The address is put in host order so that its first byte is on top: 0x7F000001 shifted right by
  // 24 gives 127, and the whole 127 block counts as loopback, not one address.
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Whether a datagram from `sender` may be the answer of a client whose
// peer is `peer`. A peer of 0.0.0.0 means this host, which answers from a
// loopback address or from the address the socket is bound to.
bool from_peer(const tavrik_addr_pair& peer, const sockaddr_in& sender) {
  if (sender.sin_family != AF_INET || sender.sin_port != peer.remote_addr.sin_port) return false;
  const in_addr_t expected = peer.remote_addr.sin_addr.s_addr;
  if (expected != htonl(INADDR_ANY)) return sender.sin_addr.s_addr == expected;
  return is_loopback(sender.sin_addr) || (peer.local_addr.s_addr != htonl(INADDR_ANY) &&
                                          sender.sin_addr.s_addr == peer.local_addr.s_addr);
}

// Returns the byte count, -1 on error, or 0 with no opaque address for a dropped datagram. One
// call takes at most one datagram: after a drop it returns instead of waiting for the next, so the
// caller decides whether to wait again.
int udp_recv(transport_endpoint* t, void* buffer, std::size_t size, void** opaque,
             std::uint32_t* opaque_length) {
  if (opaque != nullptr) *opaque = nullptr;
  if (opaque_length != nullptr) *opaque_length = 0;
  if (t == nullptr || t->sock < 0) return -1;
  // Allocated before the read, so a shortage of memory leaves the datagram in the socket's queue.
  // The zero fill leaves local_addr at 0, since recvfrom tells only the sender.
  auto* pair = static_cast<tavrik_addr_pair*>(std::calloc(1, sizeof(tavrik_addr_pair)));
  if (pair == nullptr) return -1;
  socklen_t from_length = sizeof pair->remote_addr;
  ssize_t rc;
  do {
    rc = recvfrom(t->sock, buffer, size, 0, reinterpret_cast<sockaddr*>(&pair->remote_addr),
                  &from_length);
  } while (rc < 0 && errno == EINTR);
  const int result = rc > INT_MAX ? INT_MAX : static_cast<int>(rc);
  if (rc < 0) {
    const int error = errno;
    DEBUG_TRACE("tavrik_udp", "recvfrom fd %d err %d (\"%s\")\n", t->sock, error,
                std::strerror(error));
    // The session layer reports the system error of a failed read.
    errno = error;
  } else {
    DEBUG_TRACE("tavrik_udp", "recvfrom fd %d got %d bytes (from %s)\n", t->sock, result,
                format_pair(*pair).c_str());
    // The socket is not connected, so anyone may write to it: a client
    // takes answers from its own peer only.
    const tavrik_addr_pair* peer = pick_pair(t, nullptr, 0);
    // peer is null on a server endpoint, which lets each sender through. On a client this test
    // must come before the pair is handed out, because the pair is what tells the caller that the
    // datagram was accepted.
    if (peer != nullptr && !from_peer(*peer, pair->remote_addr)) {
      DEBUG_TRACE("tavrik_udp", "dropped %d bytes from %s: not the peer %s\n", result,
                  format_pair(*pair).c_str(), format_pair(*peer).c_str());
      std::free(pair);
      return 0;
    }
  }
  // The pair passes to the caller only when both places were given. This also holds after a failed
  // read, so the caller has a pair to free even with a result of -1.
  if (opaque != nullptr && opaque_length != nullptr) {
    *opaque = pair;
    *opaque_length = sizeof(tavrik_addr_pair);
  } else {
    std::free(pair);
  }
  return result;
}

// With neither a given pair nor one of its own the endpoint has no destination and the send fails.
// A datagram goes out whole or not at all, so unlike a stream there is no remainder to send.
int udp_send(transport_endpoint* t, const void* bytes, std::size_t length, const void* opaque,
             std::uint32_t opaque_length) {
  if (t == nullptr || t->sock < 0) return -1;
  const tavrik_addr_pair* pair = pick_pair(t, opaque, opaque_length);
  if (pair == nullptr) return -1;
  if (debug_is_enabled()) {
    const std::string to = format_pair(*pair);
    DEBUG_TRACE("tavrik_udp", "send %d bytes from %p to %s on fd %d\n",
                length > INT_MAX ? INT_MAX : static_cast<int>(length), bytes, to.c_str(), t->sock);
  }
  ssize_t rc;
  do {
    rc = sendto(t->sock, bytes, length, 0, reinterpret_cast<const sockaddr*>(&pair->remote_addr),
                sizeof pair->remote_addr);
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

bool parse_address(sockaddr_in* address, const char* peer, const char* default_target);

bool resolve_host(const char* host, in_addr* result) {
  DEBUG_TRACE("tavrik_sockaddr_in", "check destination %s\n", host);
  // Limited to IPv4, and to one socket type so that an address isn't listed once for each type;
  // the name's first address is used.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    DEBUG_TRACE("tavrik_sockaddr_in", "hostname (couldn't resolve)\n");
    return false;
  }
  const bool ipv4 = found->ai_family == AF_INET && found->ai_addr != nullptr &&
                    found->ai_addrlen >= sizeof(sockaddr_in);
  if (ipv4) {
    sockaddr_in first;
    std::memcpy(&first, found->ai_addr, sizeof first);
    *result = first.sin_addr;
    DEBUG_TRACE("tavrik_sockaddr_in", "hostname (resolved okay)\n");
  } else {
    DEBUG_TRACE("tavrik_sockaddr_in", "hostname (not AF_INET!)\n");
  }
  freeaddrinfo(found);
  return ipv4;
}

// Settles the address in layers, each overriding the one before: any address on port 161, then the
// default store's port or else the default target, then the peer text. The steps must keep this
// order because they write into the same structure. Returns false when a text can't be used, and
// the structure may then be partly filled.
bool parse_address(sockaddr_in* address, const char* peer, const char* default_target) {
  DEBUG_TRACE("tavrik_sockaddr_in", "addr %p, inpeername \"%s\", default_target \"%s\"\n",
              static_cast<void*>(address), peer != nullptr ? peer : "[NIL]",
              default_target != nullptr ? default_target : "[NIL]");
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_ANY);
  address->sin_port = htons(SNMP_PORT);

  // Only a usable port number counts as set; anything else (the store
  // takes -1) leaves the default target in charge.
  const int default_port = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT);
  if (default_port > 0 && default_port <= 65535) {
    address->sin_port = htons(static_cast<std::uint16_t>(default_port));
  } else if (default_target != nullptr) {
    // The recursive call passes no default of its own, so it goes one level deep. A default target
    // of ":161" has no host and so sets only the port.
    if (!parse_address(address, default_target, nullptr)) return false;
  }

  if (peer != nullptr && *peer != '\0') {
    std::string copy(peer);
    std::string host;
    // Without a colon the whole text is tried as a port first and as a host second: "1161" sets
    // the port, "router" is looked up. "router:1161" splits at the first colon, and "router:"
    // gives an empty port that leaves the default one standing.
    std::string port = copy;
    const std::size_t colon = copy.find(':');
    const bool has_host = colon != std::string::npos;
    if (has_host) {
      host = copy.substr(0, colon);
      port = copy.substr(colon + 1);
    }
    if (!port.empty()) {
      DEBUG_TRACE("tavrik_sockaddr_in", "check user service %s\n", port.c_str());
      const char* end = nullptr;
      std::uint32_t number = 0;
      // *end must be the terminator, so that digits followed by other text, as in "10x", do not
      // count as a port.
      if (decimal_text_to_u32(port.c_str(), &end, &number) == 1 && *end == '\0' &&
          number <= 65535) {
        address->sin_port = htons(static_cast<std::uint16_t>(number));
      } else if (has_host) {
        DEBUG_TRACE("tavrik_sockaddr_in", "servname not numeric");
        return false;
      } else {
        DEBUG_TRACE("tavrik_sockaddr_in",
                    "servname not numeric, check if it really is a destination)");
        host = port;
      }
    }
    // An empty host, as in ":1161", keeps the address set by the defaults.
    if (!host.empty() && !resolve_host(host.c_str(), &address->sin_addr)) return false;
  }
  DEBUG_TRACE("tavrik_sockaddr_in", "return { AF_INET, %s:%hu }\n",
              dotted(address->sin_addr).c_str(), ntohs(address->sin_port));
  return true;
}

const char* const udp_prefixes[] = {"udp", nullptr};

transport_domain udp_domain = {
    snmpUDPDomain, UDP_DOMAIN_LENGTH,         udp_prefixes, nullptr, tavrik_udp_create_ostring,
    nullptr,       tavrik_udp_create_tstring,
};

}  // namespace

void tavrik_sockaddr_to_bytes(const sockaddr_in* address, unsigned char bytes[IPV4_ADDRESS_BYTES]) {
  // Address and port are in network order already, so plain copies give the same bytes whatever
  // the machine's byte order; port 161 ends the form as 0 and 161.
  std::memcpy(bytes, &address->sin_addr.s_addr, 4);
  std::memcpy(bytes + 4, &address->sin_port, 2);
}

void tavrik_bytes_to_sockaddr(const unsigned char bytes[IPV4_ADDRESS_BYTES], sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  std::memcpy(&address->sin_addr.s_addr, bytes, 4);
  std::memcpy(&address->sin_port, bytes + 4, 2);
}

int tavrik_sockaddr_in(sockaddr_in* address, const char* peer, const char* default_target) {
  if (address == nullptr) return 0;
  return parse_address(address, peer, default_target) ? 1 : 0;
}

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

transport_endpoint* tavrik_udp_open(const sockaddr_in* address, int local) {
  if (address == nullptr || address->sin_family != AF_INET) return nullptr;
  tavrik_addr_pair pair{};
  pair.remote_addr = *address;
  if (debug_is_enabled()) {
    DEBUG_TRACE("tavrik_udp", "open %s %s\n", local ? "local" : "remote",
                format_pair(pair).c_str());
  }

  transport_endpoint* t = tavrik_transport_new();
  if (t == nullptr) return nullptr;
  t->domain = snmpUDPDomain;
  t->domain_length = UDP_DOMAIN_LENGTH;
  t->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

  // A size the system refuses leaves its default, which serves as well.
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_SEND, local, 0);
  (void)tavrik_socket_buffer_size(t->sock, SOCKET_BUFFER_RECEIVE, local, 0);

  // The session layer reports the system error of a failed open.
  auto fail = [t]() -> transport_endpoint* {
    const int error = errno;
    udp_close(t);
    tavrik_transport_release(t);
    errno = error;
    return nullptr;
  };
  unsigned char six[IPV4_ADDRESS_BYTES];
  tavrik_sockaddr_to_bytes(address, six);
  // A server leaves data unset, which udp_recv takes as having no peer to check against.
  if (local) {
    if (bytes_duplicate(&t->local, six, sizeof six) != 0) return fail();
    t->local_length = sizeof six;
    if (bind(t->sock, reinterpret_cast<const sockaddr*>(address), sizeof *address) != 0) {
      return fail();
    }
    return t;
  }

  const char* client_address = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR);
  if (client_address != nullptr) {
    sockaddr_in bound;
    // An unusable text leaves 0.0.0.0: the socket is bound to any address.
    (void)tavrik_sockaddr_in(&bound, client_address, nullptr);
    pair.local_addr = bound.sin_addr;
    // Only the address is wanted from the client text; port 0 lets the system choose a free one,
    // so several clients can use the same address.
    bound.sin_port = 0;
    if (bind(t->sock, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
      const int error = errno;
      DEBUG_TRACE("tavrik_udp", "failed to bind for clientaddr: %d %s\n", error,
                  std::strerror(error));
      return fail();
    }
  }
  if (debug_is_enabled()) {
    DEBUG_TRACE("tavrik_udp", "client open %s\n", format_pair(pair).c_str());
  }
  unsigned char* data = nullptr;
  if (bytes_duplicate(&t->remote, six, sizeof six) != 0 ||
      bytes_duplicate(&data, &pair, sizeof pair) != 0) {
    return fail();
  }
  t->remote_length = sizeof six;
  t->data = data;
  t->data_length = sizeof pair;
  return t;
}

// The address is usable only when parsing succeeds, so that test comes before open. The caller
// passes its own open function, which is how UDP and TCP share the parser.
transport_endpoint* tavrik_ipv4_create_from_text(const char* text, int local,
                                                 const char* default_target, ipv4_open_fn open) {
  sockaddr_in address;
  if (open == nullptr || tavrik_sockaddr_in(&address, text, default_target) == 0) return nullptr;
  return open(&address, local);
}

transport_endpoint* tavrik_ipv4_create_from_bytes(const unsigned char* bytes, std::size_t length,
                                                  int local, ipv4_open_fn open) {
  // Exactly six bytes are read below, so a buffer of another length is refused before it is
  // touched.
  if (open == nullptr || bytes == nullptr || length != IPV4_ADDRESS_BYTES) return nullptr;
  sockaddr_in address;
  tavrik_bytes_to_sockaddr(bytes, &address);
  return open(&address, local);
}

transport_endpoint* tavrik_udp_create_tstring(const char* text, int local,
                                              const char* default_target) {
  return tavrik_ipv4_create_from_text(text, local, default_target, tavrik_udp_open);
}

transport_endpoint* tavrik_udp_create_ostring(const unsigned char* bytes, std::size_t length,
                                              int local) {
  return tavrik_ipv4_create_from_bytes(bytes, length, local, tavrik_udp_open);
}

void tavrik_udp_ctor() {
  // Refused only when it is registered already (a second start-up).
  (void)tavrik_tdomain_add(&udp_domain);
}
