// Transports: the endpoint record through which a session reaches its
// agent, the registry of transport domains and the choice of a domain for
// a peer name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "snmplib/types.h"

struct transport_endpoint;

// Receives into buffer (at most size bytes). Gives the byte count or -1.
// *opaque becomes a std::malloc'd peer address record of *opaque_length
// bytes (the caller frees it with std::free), or null with length 0.
using transport_receive_fn = int (*)(transport_endpoint* transport, void* buffer, std::size_t size,
                                     void** opaque, std::uint32_t* opaque_length);
// Sends length bytes. A peer address record of the transport's own size
// directs the message; otherwise the transport's peer is used. Gives the
// byte count or -1.
using transport_send_fn = int (*)(transport_endpoint* transport, const void* bytes,
                                  std::size_t length, const void* opaque,
                                  std::uint32_t opaque_length);
// Closes the socket and sets it to -1; -1 when it was closed already.
using transport_close_fn = int (*)(transport_endpoint* transport);
// A listening transport's next connection: the new socket, or a negative
// result.
using transport_accept_fn = int (*)(transport_endpoint* transport);
// A std::malloc'd text describing a peer address record (or, for null or a
// record of the wrong size, the transport's own peer). The caller frees it.
using transport_format_fn = char* (*)(transport_endpoint* transport, const void* opaque,
                                      std::uint32_t opaque_length);

// Bits of `transport_endpoint::flags`.
constexpr std::uint32_t TRANSPORT_FLAG_STREAM = 0x01;
constexpr std::uint32_t TRANSPORT_FLAG_LISTEN = 0x02;

// One open transport. The byte strings are std::malloc'd and owned; the
// domain identifier points at the domain's constant.
struct transport_endpoint {
  const oid_subid* domain;
  std::uint32_t domain_length;
  // Six bytes for UDP and TCP: the IPv4 address, then the port, both in
  // network byte order.
  unsigned char* local;
  std::uint32_t local_length;
  unsigned char* remote;
  std::uint32_t remote_length;
  int sock;
  std::uint32_t flags;
  // Transport-private bytes (UDP and TCP: the 20-byte peer address pair).
  void* data;
  std::uint32_t data_length;
  std::uint32_t msg_max_size;
  transport_receive_fn receive;
  transport_send_fn send;
  transport_close_fn close;
  // Null for transports that do not accept connections.
  transport_accept_fn accept;
  transport_format_fn format;
};

using transport_create_text_fn = transport_endpoint* (*)(const char* text, int local);
using transport_create_bytes_fn = transport_endpoint* (*)(const unsigned char* bytes,
                                                          std::size_t length, int local);
using transport_create_text_default_fn = transport_endpoint* (*)(const char* text, int local,
                                                                 const char* default_target);

// One registered transport domain.
struct transport_domain {
  const oid_subid* name;
  std::uint32_t name_length;
  // Names that select the domain in a peer name, ending with null.
  const char* const* prefix;
  transport_create_text_fn create_from_text;
  transport_create_bytes_fn create_from_bytes;
  transport_domain* next;
  transport_create_text_default_fn create_from_text_default;
  // For a domain of IPv4 addresses: the prefix of the domain that carries
  // the same transport over IPv6. A peer name without domain prefix that
  // falls to this domain by default goes there when it is written as an
  // IPv6 address, or when this domain fails on a host name that has IPv6
  // addresses only. Null for none.
  const char* ipv6_domain;
};

// Appends the domain unless one with an equal identifier is registered.
// Gives 1 when added, 0 when refused or for a null record.
[[nodiscard]] int tavrik_tdomain_add(transport_domain* domain);
// The first registered domain with a prefix equal to the specifier (without
// regard to case), or null.
[[nodiscard]] transport_domain* tavrik_tdomain_find(const char* specifier);
// The first prefix of every registered domain, in registration order, each
// followed by ":" and separated by "|" ("udp:|tcp:"); empty before any.
[[nodiscard]] std::string tavrik_tdomain_prefixes();
// A domain's start-up: registers it with tavrik_tdomain_add.
using transport_domain_constructor_fn = void (*)();
// Adds a domain constructor for tavrik_tdomain_init to run (once; a
// constructor already added is ignored). The registry knows no domain of
// its own: the sessions' start-up adds the UDP domain, then the TCP domain.
void tavrik_tdomain_add_constructor(transport_domain_constructor_fn constructor);
// Runs every constructor added and not yet run, in the order added, then
// traces the domain list.
void tavrik_tdomain_init();

// A transport for a peer name "[domain:]address": the domain from the
// name's prefix, else the default domain (or its IPv6 domain, above),
// else the application's default domains, else "udp". Null when no domain
// could build one.
[[nodiscard]] transport_endpoint* tdomain_transport_full(const char* application,
                                                         const char* peer_name, int local,
                                                         const char* default_domain,
                                                         const char* default_target);

// An independent copy (the owned byte strings duplicated), or null when
// memory is short.
[[nodiscard]] transport_endpoint* tavrik_transport_duplicate(const transport_endpoint* transport);
// Frees the owned byte strings and the record; does not close the socket.
void tavrik_transport_release(transport_endpoint* transport);

// For the domains: a zeroed record with socket -1, and a std::malloc'd copy
// of a text as the format operations give it; null when memory is short.
[[nodiscard]] transport_endpoint* tavrik_transport_new();
[[nodiscard]] char* tavrik_transport_text(const char* text);
