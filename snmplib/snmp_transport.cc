/*
 * Keeps the process-wide list of transport domains and turns a peer name into an endpoint by
 * collecting candidate domains and asking them in turn until one builds it. Constructors are
 * queued first and run by tavrik_tdomain_init; until they have registered their domains, lookups
 * find nothing and no transport can be made. The remaining functions create, copy and free
 * endpoint records whose byte strings live on the std::malloc heap. The list and the queue are
 * plain globals with no locking here.
 */
#include "snmplib/snmp_transport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/inet_address.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_service.h"
#include "snmplib/tools.h"

namespace {

// The registry, in registration order; it never shrinks.
transport_domain* g_domains = nullptr;
// Constructors of the domains to register at start-up; the first `g_constructed` have run.
std::vector<transport_domain_constructor_fn> g_constructors;
std::size_t g_constructed = 0;

// Stands in for a null text in the traces, since passing null for %s is undefined.
const char* shown(const char* text) {
  return text != nullptr ? text : "[NIL]";
}

// name_length counts sub-identifiers, so it is multiplied up to bytes for memcmp. Two empty
// identifiers are equal, and the length test keeps memcmp away from their possibly null names.
bool same_identifier(const transport_domain* a, const transport_domain* b) {
  return a->name_length == b->name_length &&
         (a->name_length == 0 ||
          std::memcmp(a->name, b->name, a->name_length * sizeof(oid_subid)) == 0);
}

void trace_domain_list() {
  if (!debug_is_enabled() || debug_token_enabled("tdomain") != 0) return;
  DEBUG_TRACE("tdomain", "domain_list -> ");
  for (const transport_domain* d = g_domains; d != nullptr; d = d->next) {
    DEBUG_TRACE_CONT("tdomain", "{ ");
    debug_message_oid("tdomain", d->name, d->name_length);
    DEBUG_TRACE_CONT("tdomain", ", \"");
    for (const char* const* p = d->prefix; p != nullptr && *p != nullptr; ++p) {
      DEBUG_TRACE_CONT("tdomain", "%s%s", p == d->prefix ? "" : "/", *p);
    }
    DEBUG_TRACE_CONT("tdomain", "\" } -> ");
  }
  DEBUG_TRACE_CONT("tdomain", "[NIL]\n");
}

const char* first_prefix(const transport_domain* d) {
  return d->prefix != nullptr ? d->prefix[0] : nullptr;
}

// Lets one domain build the transport, with the default address T when
// given, else the application's default target for the domain.
transport_endpoint* try_domain(const transport_domain* d, const char* application,
                               const char* address, int local, const char* default_target) {
  const char* fallback = default_target != nullptr
                             ? default_target
                             : tavrik_lookup_default_target(application, first_prefix(d));
  DEBUG_TRACE("tdomain", "trying domain \"%s\" address \"%s\" default address \"%s\"\n",
              shown(first_prefix(d)), shown(address), shown(fallback));
  // A domain that sets create_from_text is built without the fallback, even if it also sets
  // create_from_text_default.
  if (d->create_from_text != nullptr) return d->create_from_text(address, local);
  if (d->create_from_text_default != nullptr) {
    return d->create_from_text_default(address, local, fallback);
  }
  return nullptr;
}

}  // namespace

std::string tavrik_tdomain_prefixes() {
  std::string list;
  for (const transport_domain* d = g_domains; d != nullptr; d = d->next) {
    const char* prefix = first_prefix(d);
    if (prefix == nullptr) continue;
    if (!list.empty()) list += '|';
    list += std::string(prefix) + ':';
  }
  return list;
}

int tavrik_tdomain_add(transport_domain* domain) {
  if (domain == nullptr) return 0;
  // tail is the address of a link rather than of a record, so an empty list and the end of a
  // filled one are handled alike. The record itself is linked, not copied, and must live as long
  // as the list.
  transport_domain** tail = &g_domains;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if (*tail == domain || same_identifier(*tail, domain)) return 0;
  }
  domain->next = nullptr;
  *tail = domain;
  return 1;
}

transport_domain* tavrik_tdomain_find(const char* specifier) {
  if (specifier != nullptr) {
    for (transport_domain* d = g_domains; d != nullptr; d = d->next) {
      for (const char* const* p = d->prefix; p != nullptr && *p != nullptr; ++p) {
        if (text_case_compare(*p, specifier) == 0) {
          DEBUG_TRACE("tdomain", "Found domain \"%s\" from specifier \"%s\"\n", first_prefix(d),
                      specifier);
          return d;
        }
      }
    }
  }
  DEBUG_TRACE("tdomain", "Found no domain from specifier \"%s\"\n", shown(specifier));
  return nullptr;
}

void tavrik_tdomain_add_constructor(transport_domain_constructor_fn constructor) {
  if (constructor == nullptr) return;
  for (transport_domain_constructor_fn known : g_constructors) {
    if (known == constructor) return;
  }
  g_constructors.push_back(constructor);
}

// Reading the size again every round lets a constructor add another one that then runs in the same
// call. The count moves on before the constructor is entered, so a nested or later call does not
// run it twice.
void tavrik_tdomain_init() {
  DEBUG_TRACE("tdomain", "tavrik_tdomain_init() called\n");
  while (g_constructed < g_constructors.size()) g_constructors[g_constructed++]();
  trace_domain_list();
}

transport_endpoint* tdomain_transport_full(const char* application, const char* peer_name,
                                           int local, const char* default_domain,
                                           const char* default_target) {
  DEBUG_TRACE("tdomain", "tdomain_transport_full(\"%s\", \"%s\", %d, \"%s\", \"%s\")\n",
              shown(application), shown(peer_name), local, shown(default_domain),
              shown(default_target));

  std::vector<transport_domain*> candidates;
  // The default domain, when the peer name fell to it and it has an IPv6
  // domain to turn to.
  transport_domain* by_default = nullptr;
  // Points into peer_name or into after_prefix, which is why after_prefix is declared out here and
  // outlives every use of the address.
  const char* address = peer_name;
  std::string after_prefix;

  const char* colon = peer_name != nullptr ? std::strchr(peer_name, ':') : nullptr;
  transport_domain* named = nullptr;
  if (colon != nullptr) {
    named = tavrik_tdomain_find(std::string(peer_name, colon).c_str());
  }
  if (named != nullptr) {
    candidates.push_back(named);
    after_prefix = colon + 1;
    address = after_prefix.c_str();
  } else if (peer_name != nullptr && peer_name[0] == '/') {
    DEBUG_TRACE("tdomain", "Address starts with '/', so assume \"unix\" domain\n");
    if (transport_domain* d = tavrik_tdomain_find("unix")) candidates.push_back(d);
  } else if (default_domain != nullptr) {
    DEBUG_TRACE("tdomain", "Use user specified default domain \"%s\"\n", default_domain);
    transport_domain* d = tavrik_tdomain_find(default_domain);
    if (d != nullptr && d->ipv6_domain != nullptr && inet_text_is_ipv6(address)) {
      DEBUG_TRACE("tdomain", "Address \"%s\" is IPv6, use domain \"%s\"\n", address,
                  d->ipv6_domain);
      d = tavrik_tdomain_find(d->ipv6_domain);
    } else {
      // Remembered for the second attempt at the end. It stays null when the address was already
      // sent to the IPv6 domain, so that domain is not tried twice.
      by_default = d;
    }
    if (d != nullptr) candidates.push_back(d);
  } else if (const char* const* list = tavrik_lookup_default_domain(application)) {
    DEBUG_TRACE("tdomain", "Use application default domains");
    for (const char* const* p = list; *p != nullptr; ++p)
      DEBUG_TRACE_CONT("tdomain", " \"%s\"", *p);
    DEBUG_TRACE_CONT("tdomain", "\n");
    // Defaults that are not registered drop out silently; the others are tried in the order of the
    // application's list.
    for (const char* const* p = list; *p != nullptr; ++p) {
      if (transport_domain* d = tavrik_tdomain_find(*p)) candidates.push_back(d);
    }
  } else {
    DEBUG_TRACE("tdomain", "No default domain found, assume \"udp\"\n");
    if (transport_domain* d = tavrik_tdomain_find("udp")) candidates.push_back(d);
  }

  if (candidates.empty()) {
    log_message(LOG_ERR, "No support for any checked transport domain\n");
    return nullptr;
  }
  // The first endpoint built wins, so the order of the candidates is their preference.
  for (transport_domain* d : candidates) {
    if (transport_endpoint* t = try_domain(d, application, address, local, default_target)) {
      return t;
    }
  }
  // A host name with IPv6 addresses only: the IPv4 domain could not use it.
  if (by_default != nullptr && by_default->ipv6_domain != nullptr &&
      inet_name_is_ipv6_only(address)) {
    DEBUG_TRACE("tdomain", "Address \"%s\" has IPv6 addresses only, use domain \"%s\"\n", address,
                by_default->ipv6_domain);
    if (transport_domain* d = tavrik_tdomain_find(by_default->ipv6_domain)) {
      return try_domain(d, application, address, local, default_target);
    }
  }
  return nullptr;
}

transport_endpoint* tavrik_transport_new() {
  auto* t = static_cast<transport_endpoint*>(std::calloc(1, sizeof(transport_endpoint)));
  // Zero is a valid descriptor, so the zeroed field would look like an open socket.
  if (t != nullptr) t->sock = -1;
  return t;
}

char* tavrik_transport_text(const char* text) {
  unsigned char* copy = nullptr;
  if (text == nullptr || bytes_duplicate(&copy, text, std::strlen(text) + 1) != 0) return nullptr;
  return reinterpret_cast<char*>(copy);
}

transport_endpoint* tavrik_transport_duplicate(const transport_endpoint* transport) {
  if (transport == nullptr) return nullptr;
  transport_endpoint* copy = tavrik_transport_new();
  if (copy == nullptr) return nullptr;
  *copy = *transport;
  // The struct assignment copied the source's pointers. They are cleared before anything can fail,
  // because releasing the copy would otherwise free the source's buffers. The socket number stays
  // shared: closing it through one record closes it for both.
  copy->local = nullptr;
  copy->remote = nullptr;
  copy->data = nullptr;
  unsigned char* data = nullptr;
  const bool ok =
      bytes_duplicate(&copy->local, transport->local, transport->local_length) == 0 &&
      bytes_duplicate(&copy->remote, transport->remote, transport->remote_length) == 0 &&
      (transport->data_length == 0 ||
       bytes_duplicate(&data, transport->data, transport->data_length) == 0);
  // Stored before the result is tested, so that the release on failure frees whatever was
  // duplicated.
  copy->data = data;
  if (!ok) {
    tavrik_transport_release(copy);
    return nullptr;
  }
  return copy;
}

void tavrik_transport_release(transport_endpoint* transport) {
  if (transport == nullptr) return;
  std::free(transport->local);
  std::free(transport->remote);
  std::free(transport->data);
  std::free(transport);
}
