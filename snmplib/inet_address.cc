/*
 * Turns peer texts such as "host:port" into IPv4 or IPv6 socket addresses, and turns addresses
 * into display text, byte strings and records of a remote and local pair. Parsing goes through
 * parse_address, which clears the address, applies the default port setting or else the default
 * target, then splits the peer text, takes its port and finally looks up its host. Each step
 * overrides only what the text names, so the rest keeps its default. The family stored in the
 * address decides which member is read, so it must be set before a port is written.
 */
#include "snmplib/inet_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

namespace {

// The last fallback, used when neither the default port setting, the default target nor the peer
// text gives a port.
constexpr std::uint16_t SNMP_PORT = 161;

const char* parse_token(int family) {
  return family == AF_INET6 ? "tavrik_sockaddr_in6" : "tavrik_sockaddr_in";
}

const char* shown(const char* text) {
  return text != nullptr ? text : "[NIL]";
}

// A peer text taken apart: the host (empty for none) and the port text.
struct peer_parts {
  std::string host;
  std::string port;
  bool has_host = false;
};

// "host:port", "host:", "port" or "host": split at the first colon; without
// one the whole text is the port text.
peer_parts split_plain(const std::string& text) {
  peer_parts parts;
  parts.port = text;
  // Splitting at the first colon leaves later ones in the port text: "a:1:2" gives host "a" and
  // port "1:2", which take_port then refuses.
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) {
    parts.has_host = true;
    parts.host = text.substr(0, colon);
    parts.port = text.substr(colon + 1);
  }
  return parts;
}

// The IPv6 forms: "[address]" with nothing, ":" or ":port" after it, or a
// bare address of two colons or more; anything else is split as for IPv4.
bool split_ipv6(const std::string& text, peer_parts* parts) {
  const char* token = parse_token(AF_INET6);
  // In "[::1]:162" the closing bracket is at index 4, so the host is the three characters "::1",
  // the rest is ":162" and the port text is "162". With "[::1]" or "[::1]:" the port text is empty
  // and the port set earlier stays.
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
      DEBUG_TRACE(token, "no closing bracket\n");
      return false;
    }
    const std::string rest = text.substr(close + 1);
    if (close == 1 || (!rest.empty() && rest[0] != ':')) {
      DEBUG_TRACE(token, "nothing between the brackets, or no colon after them\n");
      return false;
    }
    parts->has_host = true;
    parts->host = text.substr(1, close - 1);
    parts->port = rest.empty() ? rest : rest.substr(1);
    return true;
  }
  // A bare address cannot carry a port, since its last group would look the same: "::1:162" is
  // taken as an address as a whole. Brackets are needed to give both.
  if (std::count(text.begin(), text.end(), ':') >= 2) {
    parts->has_host = true;
    parts->host = text;
    return true;
  }
  *parts = split_plain(text);
  return true;
}

// A decimal port number from 0 to 65535 with nothing after it.
bool port_number(const std::string& text, std::uint16_t* port) {
  const char* end = nullptr;
  std::uint32_t number = 0;
  // The end pointer must reach the terminator, so "161x" is refused. Zero is accepted here, unlike
  // in the default port setting.
  if (!decimal_text_to_u32(text.c_str(), &end, &number) || *end != '\0' || number > 65535) {
    return false;
  }
  *port = static_cast<std::uint16_t>(number);
  return true;
}

// The port text into the address; a text that is no port number is a host
// when no host was written (so "65536" alone names a host).
bool take_port(int family, inet_address* address, peer_parts* parts) {
  // No port text, as in "host:", keeps the port already in the address.
  if (parts->port.empty()) return true;
  const char* token = parse_token(family);
  DEBUG_TRACE(token, "check user service %s\n", parts->port.c_str());
  std::uint16_t port = 0;
  if (port_number(parts->port, &port)) {
    inet_address_set_port(address, port);
    return true;
  }
  // With a host already split off, a port text that is not a number is an error; service names are
  // not looked up.
  if (parts->has_host) {
    DEBUG_TRACE(token, "servname not numeric");
    return false;
  }
  DEBUG_TRACE(token, "servname not numeric, check if it really is a destination)");
  parts->host = parts->port;
  return true;
}

// The first address of the family that the platform's lookup gives for a
// host (a name or an address text); the port stays.
bool resolve_host(int family, const std::string& host, inet_address* address) {
  const char* token = parse_token(family);
  DEBUG_TRACE(token, "check destination %s\n", host.c_str());
  addrinfo hints{};
  hints.ai_family = family;
  // One socket type keeps the lookup from listing the same address once per type. Only the first
  // entry is used.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    DEBUG_TRACE(token, "hostname (couldn't resolve)\n");
    return false;
  }
  const socklen_t length = inet_address_length(*address);
  // The length check keeps the copy below from reading past the address the lookup returned.
  const bool usable =
      found->ai_family == family && found->ai_addr != nullptr && found->ai_addrlen >= length;
  if (usable) {
    // The lookup is given no service, so its port is 0, and the copy overwrites the whole address;
    // the port chosen earlier has to be saved and put back.
    const std::uint16_t port = inet_address_port(*address);
    std::memcpy(&address->any, found->ai_addr, length);
    inet_address_set_port(address, port);
    DEBUG_TRACE(token, "hostname (resolved okay)\n");
  } else {
    DEBUG_TRACE(token,
                family == AF_INET6 ? "hostname (not AF_INET6!)\n" : "hostname (not AF_INET!)\n");
  }
  freeaddrinfo(found);
  return usable;
}

void clear_address(int family, inet_address* address) {
  std::memset(address, 0, sizeof *address);
  // The family goes in before the port, because inet_address_set_port picks the member to write by
  // it.
  address->any.sa_family = static_cast<sa_family_t>(family);
  inet_address_set_port(address, SNMP_PORT);
}

bool parse_address(int family, inet_address* address, const char* peer, const char* default_target);

// The lookup of a scoped address whose interface does not exist leaves
// errno set, which the session would show as the reason of a failed open:
// an IPv6 text that cannot be used leaves errno as it was.
bool parse_keeping_errno(int family, inet_address* address, const char* peer,
                         const char* default_target) {
  // Saved before the parse and put back only when an IPv6 parse fails; a failed IPv4 parse leaves
  // errno as the lookup set it.
  const int error = errno;
  const bool ok = parse_address(family, address, peer, default_target);
  if (!ok && family == AF_INET6) errno = error;
  return ok;
}

bool parse_address(int family, inet_address* address, const char* peer,
                   const char* default_target) {
  const char* token = parse_token(family);
  DEBUG_TRACE(token, "addr %p, inpeername \"%s\", default_target \"%s\"\n",
              static_cast<void*>(address), shown(peer), shown(default_target));
  clear_address(family, address);

  // Only a usable port number counts as set; anything else (the store
  // takes -1) leaves the default target in charge.
  const int default_port = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT);
  if (default_port > 0 && default_port <= 65535) {
    inet_address_set_port(address, static_cast<std::uint16_t>(default_port));
  } else if (default_target != nullptr) {
    // Recurses one level only, because the inner call has no default target. It clears the address
    // again, so it must come before the peer text is applied.
    if (!parse_address(family, address, default_target, nullptr)) return false;
  }

  if (peer != nullptr && *peer != '\0') {
    peer_parts parts;
    if (family == AF_INET6) {
      if (!split_ipv6(peer, &parts)) return false;
    } else {
      parts = split_plain(peer);
    }
    if (!take_port(family, address, &parts)) return false;
    // The port is taken first because take_port may move a lone text into the host. A peer of just
    // "162" leaves the host empty, so the address stays the any address or the one from the
    // default target.
    if (!parts.host.empty() && !resolve_host(family, parts.host, address)) return false;
  }
  if (family == AF_INET6) {
    DEBUG_TRACE(token, "return { AF_INET6, [%s]:%hu }\n", inet_address_host_text(*address).c_str(),
                inet_address_port(*address));
  } else {
    DEBUG_TRACE(token, "return { AF_INET, %s:%hu }\n", inet_address_host_text(*address).c_str(),
                inet_address_port(*address));
  }
  return true;
}

bool is_ip_family(int family) {
  return family == AF_INET || family == AF_INET6;
}

std::string label(const char* name, int family) {
  return std::string(name) + (family == AF_INET6 ? "/IPv6" : "");
}

}  // namespace

// Gives 0 for a family other than the two IP ones, so a caller can tell that there is no address
// to pass on.
socklen_t inet_address_length(const inet_address& address) {
  if (address.any.sa_family == AF_INET) return sizeof address.v4;
  if (address.any.sa_family == AF_INET6) return sizeof address.v6;
  return 0;
}

std::uint16_t inet_address_port(const inet_address& address) {
  if (address.any.sa_family == AF_INET6) return ntohs(address.v6.sin6_port);
  return ntohs(address.v4.sin_port);
}

void inet_address_set_port(inet_address* address, std::uint16_t port) {
  if (address->any.sa_family == AF_INET6) {
    address->v6.sin6_port = htons(port);
  } else {
    address->v4.sin_port = htons(port);
  }
}

// Any family but AF_INET6 is read as IPv4 here, as in the port, loopback and host text functions.
bool inet_address_is_any(const inet_address& address) {
  if (address.any.sa_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&address.v6.sin6_addr);
  return address.v4.sin_addr.s_addr == htonl(INADDR_ANY);
}

bool inet_address_is_loopback(const inet_address& address) {
  if (address.any.sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&address.v6.sin6_addr);
  return (ntohl(address.v4.sin_addr.s_addr) >> 24) == 127;
}

// Ports are not compared. For IPv6 the scope must match too, since the same link-local address on
// two interfaces can belong to different hosts.
bool inet_address_same_host(const inet_address& a, const inet_address& b) {
  if (a.any.sa_family != b.any.sa_family) return false;
  if (a.any.sa_family == AF_INET6) {
    return std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0 &&
           a.v6.sin6_scope_id == b.v6.sin6_scope_id;
  }
  return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
}

std::string inet_address_host_text(const inet_address& address) {
  // Sized for the longest IPv6 text with an interface name and a separator, although the scope is
  // appended in a std::string and not in this buffer.
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = "";
  if (address.any.sa_family == AF_INET6) {
    if (inet_ntop(AF_INET6, &address.v6.sin6_addr, text, INET6_ADDRSTRLEN) == nullptr) return "?";
    char name[IF_NAMESIZE] = "";
    // A non-zero scope is appended after "%", as in "fe80::1%eth0", or as its number when the
    // interface name cannot be found.
    const std::uint32_t scope = address.v6.sin6_scope_id;
    if (scope == 0) return text;
    // An interface that has gone keeps its number.
    return std::string(text) + "%" +
           (if_indextoname(scope, name) != nullptr ? std::string(name) : std::to_string(scope));
  }
  if (inet_ntop(AF_INET, &address.v4.sin_addr, text, sizeof text) == nullptr) return "?";
  return text;
}

std::uint32_t inet_pair_length(int family) {
  if (family == AF_INET) return sizeof(tavrik_addr_pair);
  if (family == AF_INET6) return sizeof(tavrik_addr_pair6);
  return 0;
}

// The length must equal the record size of the family exactly. A refused record leaves `pair`
// untouched.
bool inet_pair_unpack(const void* record, std::uint32_t length, int family, inet_pair* pair) {
  if (record == nullptr || !is_ip_family(family) || length != inet_pair_length(family)) {
    return false;
  }
  std::memset(pair, 0, sizeof *pair);
  if (family == AF_INET6) {
    tavrik_addr_pair6 v6;
    // Copied into a local structure because the record is raw memory that may not be aligned for
    // it. The record holds no local port, so the memset above leaves that port 0.
    std::memcpy(&v6, record, sizeof v6);
    pair->remote.v6 = v6.remote_addr;
    pair->local.v6.sin6_family = AF_INET6;
    pair->local.v6.sin6_addr = v6.local_addr;
  } else {
    tavrik_addr_pair v4;
    std::memcpy(&v4, record, sizeof v4);
    pair->remote.v4 = v4.remote_addr;
    pair->local.v4.sin_family = AF_INET;
    pair->local.v4.sin_addr = v4.local_addr;
  }
  return true;
}

bool inet_pair_store(const inet_pair& pair, void* record, std::uint32_t length) {
  // The family of the remote address alone picks the record layout; the local address is taken to
  // be of the same family.
  const int family = pair.remote.any.sa_family;
  if (record == nullptr || !is_ip_family(family) || length != inet_pair_length(family)) {
    return false;
  }
  if (family == AF_INET6) {
    const tavrik_addr_pair6 v6{pair.remote.v6, pair.local.v6.sin6_addr};
    std::memcpy(record, &v6, sizeof v6);
  } else {
    const tavrik_addr_pair v4{pair.remote.v4, pair.local.v4.sin_addr};
    std::memcpy(record, &v4, sizeof v4);
  }
  return true;
}

// The record comes from malloc and belongs to the caller, who releases it with free. On an unknown
// family or failed allocation the result is null and the length 0.
void* inet_pair_pack(const inet_pair& pair, std::uint32_t* length) {
  *length = 0;
  const std::uint32_t wanted = inet_pair_length(pair.remote.any.sa_family);
  if (wanted == 0) return nullptr;
  void* record = std::malloc(wanted);
  if (record == nullptr) return nullptr;
  (void)inet_pair_store(pair, record, wanted);
  *length = wanted;
  return record;
}

std::string inet_pair_text(const char* name, const inet_pair& pair, bool with_local) {
  std::string text = label(name, pair.remote.any.sa_family) + ": [";
  if (with_local) text += inet_address_host_text(pair.local) + "]->[";
  return text + inet_address_host_text(pair.remote) +
         "]:" + std::to_string(inet_address_port(pair.remote));
}

std::string inet_unknown_text(const char* name, int family) {
  return label(name, family) + ": unknown";
}

void tavrik_sockaddr_to_bytes(const sockaddr_in* address, unsigned char bytes[IPV4_ADDRESS_BYTES]) {
  std::memcpy(bytes, &address->sin_addr.s_addr, 4);
  std::memcpy(bytes + 4, &address->sin_port, 2);
}

void tavrik_bytes_to_sockaddr(const unsigned char bytes[IPV4_ADDRESS_BYTES], sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  std::memcpy(&address->sin_addr.s_addr, bytes, 4);
  std::memcpy(&address->sin_port, bytes + 4, 2);
}

// The return value says how much of the buffer was filled. The IPv6 form is 16 address bytes and 2
// port bytes; the scope is left out, so a scoped address does not survive the round trip.
std::size_t inet_address_to_bytes(const inet_address& address,
                                  unsigned char bytes[IPV6_ADDRESS_BYTES]) {
  if (address.any.sa_family != AF_INET6) {
    tavrik_sockaddr_to_bytes(&address.v4, bytes);
    return IPV4_ADDRESS_BYTES;
  }
  std::memcpy(bytes, &address.v6.sin6_addr, 16);
  std::memcpy(bytes + 16, &address.v6.sin6_port, 2);
  return IPV6_ADDRESS_BYTES;
}

// The address is written even when parsing fails, so its contents count only when the result is 1.
int tavrik_sockaddr_in(sockaddr_in* address, const char* peer, const char* default_target) {
  if (address == nullptr) return 0;
  inet_address parsed;
  const bool ok = parse_address(AF_INET, &parsed, peer, default_target);
  *address = parsed.v4;
  return ok ? 1 : 0;
}

int tavrik_sockaddr_in6(sockaddr_in6* address, const char* peer, const char* default_target) {
  if (address == nullptr) return 0;
  inet_address parsed;
  const bool ok = parse_keeping_errno(AF_INET6, &parsed, peer, default_target);
  *address = parsed.v6;
  return ok ? 1 : 0;
}

bool inet_text_is_ipv6(const char* text) {
  if (text == nullptr) return false;
  return text[0] == '[' || std::count(text, text + std::strlen(text), ':') >= 2;
}

bool inet_name_is_ipv6_only(const char* text) {
  if (text == nullptr) return false;
  // The caller reports errno of the open that failed before this look.
  struct errno_keeper {
    // Saved when `keeper` is built and restored by its destructor, which covers every return
    // below, whatever the lookup does to errno.
    int saved = errno;
    ~errno_keeper() { errno = saved; }
  } keeper;
  peer_parts parts = split_plain(text);
  std::uint16_t port = 0;
  // With a host split off, an empty or numeric port is acceptable and anything else ends the
  // search. Without one, a plain number is a port and not a name, so "161" gives false and
  // "myhost" goes on to the lookup.
  if (parts.has_host ? !parts.port.empty() && !port_number(parts.port, &port)
                     : port_number(parts.port, &port)) {
    return false;
  }
  if (!parts.has_host) parts.host = parts.port;
  if (parts.host.empty()) return false;
  bool ipv6 = false;
  bool ipv4 = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(parts.host.c_str(), nullptr, &hints, &found) == 0) {
    // The whole list is searched, since one IPv4 entry is enough to make the answer false. A name
    // that does not resolve leaves both flags false and also gives false.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      ipv4 = ipv4 || entry->ai_family == AF_INET;
      ipv6 = ipv6 || entry->ai_family == AF_INET6;
    }
    freeaddrinfo(found);
  }
  return ipv6 && !ipv4;
}

// A null address or another family is refused before anything is written; a failed parse may leave
// the address partly filled.
bool inet_address_parse(int family, inet_address* address, const char* peer,
                        const char* default_target) {
  return address != nullptr && is_ip_family(family) &&
         parse_keeping_errno(family, address, peer, default_target);
}

bool inet_address_from_bytes(int family, const unsigned char* bytes, std::size_t length,
                             inet_address* address) {
  if (bytes == nullptr || address == nullptr) return false;
  // Cleared before the length is checked, so a refused input still wipes the address. It also
  // leaves the IPv6 scope and flow fields 0, which the bytes do not carry.
  std::memset(address, 0, sizeof *address);
  if (family == AF_INET && length == IPV4_ADDRESS_BYTES) {
    tavrik_bytes_to_sockaddr(bytes, &address->v4);
    return true;
  }
  if (family != AF_INET6 || length != IPV6_ADDRESS_BYTES) return false;
  address->v6.sin6_family = AF_INET6;
  std::memcpy(&address->v6.sin6_addr, bytes, 16);
  std::memcpy(&address->v6.sin6_port, bytes + 16, 2);
  return true;
}

inet_address inet_client_address(int family, const char* text) {
  inet_address address;
  // An unusable text leaves the any address: the socket is bound to any
  // local address.
  if (!parse_address(family, &address, text, nullptr)) clear_address(family, &address);
  // Port 0 lets the system pick a free local port at bind; it replaces any port from the text or
  // from the default port setting.
  inet_address_set_port(&address, 0);
  return address;
}
