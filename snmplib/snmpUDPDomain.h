// UDP over IPv4 and IPv6: the domains "udp" and "udp6", their transports
// and the sizing of socket buffers from the default store.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_transport.h"
#include "snmplib/types.h"

// snmpUDPDomain, 1.3.6.1.6.1.1.
constexpr std::size_t UDP_DOMAIN_LENGTH = 7;
extern const oid_subid snmpUDPDomain[UDP_DOMAIN_LENGTH];
// transportDomainUdpIpv6, 1.3.6.1.2.1.100.1.2.
constexpr std::size_t UDP6_DOMAIN_LENGTH = 9;
extern const oid_subid transportDomainUdpIpv6[UDP6_DOMAIN_LENGTH];

// Largest UDP payload over IPv4, taken for IPv6 as well.
constexpr std::uint32_t UDP_MAX_MESSAGE_SIZE = 65507;

// A UDP transport: bound to the address when local is set (server side),
// else sending to it (client side, bound to "clientaddr" when that is set).
// Null on any failure. The opaque addresses and a client's data are the
// address pairs of inet_address.h: 20 bytes over IPv4, 44 over IPv6.
//
// Receive on a client transport accepts datagrams from its peer only. A
// datagram whose source address or port differs from the peer's is dropped
// (traced under "tavrik_udp") and the receive gives 0 with *opaque null and
// *opaque_length 0; a datagram that is delivered always comes with its
// address pair. So a result of 0 with no opaque address means
// "dropped, nothing usable arrived": the session layer does not parse it
// and counts it as an unhandled message. A peer of 0.0.0.0 (this host)
// accepts replies from a loopback address or from the bound "clientaddr"
// (and a peer of :: from ::1 or that address). Server (local) transports
// accept datagrams from any sender. IPv6 sockets take IPv6 only.
[[nodiscard]] transport_endpoint* tavrik_udp_open(const sockaddr_in* address, int local);
[[nodiscard]] transport_endpoint* tavrik_udp6_open(const sockaddr_in6* address, int local);
// tavrik_sockaddr_in (tavrik_sockaddr_in6) on the text with the default
// target, then the open; null when parsing fails.
[[nodiscard]] transport_endpoint* tavrik_udp_create_tstring(const char* text, int local,
                                                            const char* default_target);
[[nodiscard]] transport_endpoint* tavrik_udp6_create_tstring(const char* text, int local,
                                                             const char* default_target);
// From the six-byte (eighteen-byte) form; null for any other length.
[[nodiscard]] transport_endpoint* tavrik_udp_create_ostring(const unsigned char* bytes,
                                                            std::size_t length, int local);
[[nodiscard]] transport_endpoint* tavrik_udp6_create_ostring(const unsigned char* bytes,
                                                             std::size_t length, int local);
// The create operations of the IP domains (UDP and TCP): the family's
// parser on the text with the default target, or the family's byte form
// (null unless the length is the form's), then the domain's open; null
// when the address is unusable.
union inet_address;
using inet_open_fn = transport_endpoint* (*)(const inet_address* address, int local);
[[nodiscard]] transport_endpoint* inet_create_from_text(const char* text, int local,
                                                        const char* default_target, int family,
                                                        inet_open_fn open);
[[nodiscard]] transport_endpoint* inet_create_from_bytes(const unsigned char* bytes,
                                                         std::size_t length, int local, int family,
                                                         inet_open_fn open);
// Register the UDP domain (prefix "udp", whose peer names written as IPv6
// go to "udp6") and the UDP over IPv6 domain (prefixes "udp6", "udpv6",
// "udpipv6").
void tavrik_udp_ctor();
void tavrik_udp6_ctor();

// Buffer kinds of tavrik_socket_buffer_size.
constexpr int SOCKET_BUFFER_SEND = 1;
constexpr int SOCKET_BUFFER_RECEIVE = 2;
// Sizes one buffer of a socket. A size of 0 takes it from the default store
// ("serverSendBuf", "serverRecvBuf" when local, "clientSendBuf",
// "clientRecvBuf" otherwise); 0 or less leaves the system default. When the
// system refuses the size, the largest accepted size below it is searched
// for. Gives the size in effect afterwards, or -1 when it cannot be read.
[[nodiscard]] int tavrik_socket_buffer_size(int sock, int kind, int local, int size);
