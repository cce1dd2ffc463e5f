// TCP over IPv4 and IPv6: the domains "tcp" and "tcp6" and their stream
// transports. The transport moves
// bytes only; the session layer splits the stream into messages.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_transport.h"
#include "snmplib/types.h"

// transportDomainTcpIpv4, 1.3.6.1.2.1.100.1.5.
constexpr std::size_t TCP_DOMAIN_LENGTH = 9;
extern const oid_subid transportDomainTcpIpv4[TCP_DOMAIN_LENGTH];

// transportDomainTcpIpv6, 1.3.6.1.2.1.100.1.6.
extern const oid_subid transportDomainTcpIpv6[TCP_DOMAIN_LENGTH];

constexpr std::uint32_t TCP_MAX_MESSAGE_SIZE = 2147483647;

// A TCP transport: a listening socket on the address when local is set
// (flags stream and listen; accept yields connected sockets), else a
// socket connected to it (flags stream). Null on any failure, leaving no
// socket open. The data is the address pair of the peer (inet_address.h:
// 20 bytes over IPv4, 44 over IPv6); after an accept it holds the newest
// peer.
//
// Receive gives the recv result (0 when the peer closed) and, when the
// caller gave places for it, a std::malloc'd copy of the data as opaque
// address. Send ignores the opaque address.
[[nodiscard]] transport_endpoint* tavrik_tcp_open(const sockaddr_in* address, int local);
[[nodiscard]] transport_endpoint* tavrik_tcp6_open(const sockaddr_in6* address, int local);
// tavrik_sockaddr_in (tavrik_sockaddr_in6) on the text with the default
// target, then the open.
[[nodiscard]] transport_endpoint* tavrik_tcp_create_tstring(const char* text, int local,
                                                            const char* default_target);
[[nodiscard]] transport_endpoint* tavrik_tcp6_create_tstring(const char* text, int local,
                                                             const char* default_target);
// From the six-byte (eighteen-byte) form; null for any other length.
[[nodiscard]] transport_endpoint* tavrik_tcp_create_ostring(const unsigned char* bytes,
                                                            std::size_t length, int local);
[[nodiscard]] transport_endpoint* tavrik_tcp6_create_ostring(const unsigned char* bytes,
                                                             std::size_t length, int local);
// Register the TCP domain (prefix "tcp", whose peer names written as IPv6
// go to "tcp6") and the TCP over IPv6 domain (prefixes "tcp6", "tcpv6",
// "tcpipv6").
void tavrik_tcp_ctor();
void tavrik_tcp6_ctor();
