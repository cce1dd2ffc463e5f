// IPv4 and IPv6 addresses of the UDP and TCP transports: the peer address
// records, the byte forms of transport addresses, the parser of peer
// address texts, the printed forms, and which family a peer name without
// domain is written in.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The peer address records of UDP and TCP transports: what a receive hands
// back as its opaque address, what a send accepts, and a client
// transport's data. The local address is 0 (::) when unknown.
struct tavrik_addr_pair {
  sockaddr_in remote_addr;
  in_addr local_addr;
};
static_assert(sizeof(tavrik_addr_pair) == 20, "the address pair is a fixed 20-byte record");
struct tavrik_addr_pair6 {
  sockaddr_in6 remote_addr;
  in6_addr local_addr;
};
static_assert(sizeof(tavrik_addr_pair6) == 44, "the IPv6 address pair is a fixed 44-byte record");

// A socket address of either family; the family field tells which.
union inet_address {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};
// The length of the socket address of its family; 0 for any other family.
[[nodiscard]] socklen_t inet_address_length(const inet_address& address);
[[nodiscard]] std::uint16_t inet_address_port(const inet_address& address);
void inet_address_set_port(inet_address* address, std::uint16_t port);
// Whether the address is 0.0.0.0 or ::, a loopback address (127/8, ::1),
// or the same address as another (family, address and IPv6 scope; the
// port is not compared).
[[nodiscard]] bool inet_address_is_any(const inet_address& address);
[[nodiscard]] bool inet_address_is_loopback(const inet_address& address);
[[nodiscard]] bool inet_address_same_host(const inet_address& a, const inet_address& b);
// The address alone as text: dotted decimal, or IPv6 with its "%scope".
[[nodiscard]] std::string inet_address_host_text(const inet_address& address);

// Either record unpacked; both addresses have the record's family.
struct inet_pair {
  inet_address remote;
  inet_address local;  // the address part only
};
// The record length of a family: 20 (AF_INET), 44 (AF_INET6), else 0.
[[nodiscard]] std::uint32_t inet_pair_length(int family);
// Unpacks a record of the family's length; false for null or another length.
[[nodiscard]] bool inet_pair_unpack(const void* record, std::uint32_t length, int family,
                                    inet_pair* pair);
// Writes the record of the pair's family into `record` of `length` bytes;
// false (nothing written) unless the length is the family's.
[[nodiscard]] bool inet_pair_store(const inet_pair& pair, void* record, std::uint32_t length);
// A std::malloc'd record of the pair's family, its length in *length; null
// when memory is short.
[[nodiscard]] void* inet_pair_pack(const inet_pair& pair, std::uint32_t* length);
// "LABEL: [local]->[remote]:port" with the local address, else
// "LABEL: [remote]:port"; LABEL is `name` for IPv4 and `name` + "/IPv6".
[[nodiscard]] std::string inet_pair_text(const char* name, const inet_pair& pair, bool with_local);
// "LABEL: unknown".
[[nodiscard]] std::string inet_unknown_text(const char* name, int family);

// The six-byte form (IPv4 address, then port, network byte order) and the
// eighteen-byte form (IPv6 address, then port) of transport addresses.
constexpr std::size_t IPV4_ADDRESS_BYTES = 6;
constexpr std::size_t IPV6_ADDRESS_BYTES = 18;
void tavrik_sockaddr_to_bytes(const sockaddr_in* address, unsigned char bytes[IPV4_ADDRESS_BYTES]);
void tavrik_bytes_to_sockaddr(const unsigned char bytes[IPV4_ADDRESS_BYTES], sockaddr_in* address);
// Either form of an address: the byte count written (6 or 18; room for 18).
[[nodiscard]] std::size_t inet_address_to_bytes(const inet_address& address,
                                                unsigned char bytes[IPV6_ADDRESS_BYTES]);

// Fills *address from a peer text "host", "host:port", "port" or "host:",
// with the default target (for example ":161") supplying what the text
// leaves out; the integer "defaultPort" overrides the default's port.
// Gives 1 on success, 0 on failure (unresolvable host, bad port text).
[[nodiscard]] int tavrik_sockaddr_in(sockaddr_in* address, const char* peer,
                                     const char* default_target);
// The same for IPv6, where the host may also be written "[ADDRESS]"
// (followed by nothing, ":" or ":port") or be a bare IPv6 address of two
// colons or more (which takes no port). Host names are looked up for IPv6
// addresses only; a scope ("fe80::1%eth0") is kept.
[[nodiscard]] int tavrik_sockaddr_in6(sockaddr_in6* address, const char* peer,
                                      const char* default_target);

// Whether a peer address text is written as an IPv6 address: "[" first, or
// two colons or more.
[[nodiscard]] bool inet_text_is_ipv6(const char* text);
// Whether the host of a peer text, read as for IPv4, is a name that has
// IPv6 addresses and no IPv4 address. Leaves errno as it was.
[[nodiscard]] bool inet_name_is_ipv6_only(const char* text);

// The parser of a family (tavrik_sockaddr_in or tavrik_sockaddr_in6) into
// a socket address of either family; false for any other family.
[[nodiscard]] bool inet_address_parse(int family, inet_address* address, const char* peer,
                                      const char* default_target);
// The family's byte form (6 or 18 bytes) back into a socket address;
// false for any other length.
[[nodiscard]] bool inet_address_from_bytes(int family, const unsigned char* bytes,
                                           std::size_t length, inet_address* address);
// The parser of a family, on the "clientaddr" text: the address to bind a
// client socket to (port 0). An unusable text gives the any address.
[[nodiscard]] inet_address inet_client_address(int family, const char* text);
