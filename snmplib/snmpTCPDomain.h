// TCP over IPv4: the domain and its stream transports. The transport moves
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

constexpr std::uint32_t TCP_MAX_MESSAGE_SIZE = 2147483647;

// A TCP transport: a listening socket on the address when local is set
// (flags stream and listen; accept yields connected sockets), else a
// socket connected to it (flags stream). Null on any failure, leaving no
// socket open. The data is the 20-byte address pair (tavrik_addr_pair) of
// the peer; after an accept it holds the newest peer.
//
// Receive gives the recv result (0 when the peer closed) and, when the
// caller gave places for it, a std::malloc'd copy of the data as opaque
// address. Send ignores the opaque address.
[[nodiscard]] transport_endpoint* tavrik_tcp_open(const sockaddr_in* address, int local);
// tavrik_sockaddr_in on the text with the default target, then
// tavrik_tcp_open.
[[nodiscard]] transport_endpoint* tavrik_tcp_create_tstring(const char* text, int local,
                                                            const char* default_target);
// From the six-byte form; null unless length is 6.
[[nodiscard]] transport_endpoint* tavrik_tcp_create_ostring(const unsigned char* bytes,
                                                            std::size_t length, int local);
// Registers the TCP domain (prefix "tcp").
void tavrik_tcp_ctor();
