// UDP over IPv4: the domain, its transports, the IPv4 address parser for
// peer names and the sizing of socket buffers from the default store.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_transport.h"
#include "snmplib/types.h"

// snmpUDPDomain, 1.3.6.1.6.1.1.
constexpr std::size_t UDP_DOMAIN_LENGTH = 7;
extern const oid_subid snmpUDPDomain[UDP_DOMAIN_LENGTH];

// Largest UDP payload over IPv4.
constexpr std::uint32_t UDP_MAX_MESSAGE_SIZE = 65507;

// The peer address record of UDP (and TCP) transports: what a receive hands
// back as its opaque address, what a send accepts, and a client
// transport's data. The local address is 0 when unknown.
struct tavrik_addr_pair {
  sockaddr_in remote_addr;
  in_addr local_addr;
};
static_assert(sizeof(tavrik_addr_pair) == 20, "the address pair is a fixed 20-byte record");

// Length of the six-byte address form (IPv4 address, then port, network
// byte order).
constexpr std::size_t IPV4_ADDRESS_BYTES = 6;
// Writes the six-byte form of an IPv4 socket address.
void tavrik_sockaddr_to_bytes(const sockaddr_in* address, unsigned char bytes[IPV4_ADDRESS_BYTES]);
// Reads it back into a cleared IPv4 socket address.
void tavrik_bytes_to_sockaddr(const unsigned char bytes[IPV4_ADDRESS_BYTES], sockaddr_in* address);

// Fills *address from a peer text "host", "host:port", "port" or "host:",
// with the default target (for example ":161") supplying what the text
// leaves out; the integer "defaultPort" overrides the default's port.
// Gives 1 on success, 0 on failure (unresolvable host, bad port text).
[[nodiscard]] int tavrik_sockaddr_in(sockaddr_in* address, const char* peer,
                                     const char* default_target);

// Builds a transport of an IPv4 domain from a socket address.
using ipv4_open_fn = transport_endpoint* (*)(const sockaddr_in* address, int local);
// The create operations of the IPv4 domains: tavrik_sockaddr_in on the text
// with the default target, or the six-byte form (null unless length is 6),
// then the domain's open; null when the address is unusable.
[[nodiscard]] transport_endpoint* tavrik_ipv4_create_from_text(const char* text, int local,
                                                               const char* default_target,
                                                               ipv4_open_fn open);
[[nodiscard]] transport_endpoint* tavrik_ipv4_create_from_bytes(const unsigned char* bytes,
                                                                std::size_t length, int local,
                                                                ipv4_open_fn open);

// A UDP transport: bound to the address when local is set (server side),
// else sending to it (client side, bound to "clientaddr" when that is set).
// Null on any failure.
//
// Receive on a client transport accepts datagrams from its peer only. A
// datagram whose source address or port differs from the peer's is dropped
// (traced under "tavrik_udp") and the receive gives 0 with *opaque null and
// *opaque_length 0; a datagram that is delivered always comes with its
// 20-byte address pair. So a result of 0 with no opaque address means
// "dropped, nothing usable arrived": the session layer does not parse it
// and counts it as an unhandled message. A peer of 0.0.0.0 (this host)
// accepts replies from a loopback address or from the bound "clientaddr".
// Server (local) transports accept datagrams from any sender.
[[nodiscard]] transport_endpoint* tavrik_udp_open(const sockaddr_in* address, int local);
// tavrik_sockaddr_in on the text with the default target, then
// tavrik_udp_open; null when parsing fails.
[[nodiscard]] transport_endpoint* tavrik_udp_create_tstring(const char* text, int local,
                                                            const char* default_target);
// From the six-byte form; null unless length is 6.
[[nodiscard]] transport_endpoint* tavrik_udp_create_ostring(const unsigned char* bytes,
                                                            std::size_t length, int local);
// Registers the UDP domain (prefix "udp").
void tavrik_udp_ctor();

// Buffer kinds of tavrik_socket_buffer_size.
constexpr int SOCKET_BUFFER_SEND = 1;
constexpr int SOCKET_BUFFER_RECEIVE = 2;
// Sizes one buffer of a socket. A size of 0 takes it from the default store
// ("serverSendBuf", "serverRecvBuf" when local, "clientSendBuf",
// "clientRecvBuf" otherwise); 0 or less leaves the system default. When the
// system refuses the size, the largest accepted size below it is searched
// for. Gives the size in effect afterwards, or -1 when it cannot be read.
[[nodiscard]] int tavrik_socket_buffer_size(int sock, int kind, int local, int size);
