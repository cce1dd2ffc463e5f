// Transport registry, domain choice for peer names, transport copies and the
// default domain / target tables with their directives.
#include "snmplib/snmp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/inet_address.h"
#include "snmplib/read_config.h"
#include "snmplib/snmpTCPDomain.h"
#include "snmplib/snmpUDPDomain.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_service.h"
#include "snmplib/system.h"
#include "tests/data/transport/transport_fixtures.h"
#include "tests/test_support.h"

using namespace transport_fixtures;
using test_support::log_capture;

namespace {

// The domain registry, the default tables and the default port are process-wide. The start-up
// therefore runs once for the suite, and after each test the directive values are dropped and the
// port is set back to 0, so no test sees what another configured.
class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine start-up registers the domains and the library's defaults.
    snmp_api_init();
    tavrik_register_service_handlers();
  }
  void TearDown() override {
    tavrik_clear_user_defaults();
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 0);
  }
};

// Gives "none" for a null endpoint or a remote address of another length, so a failed open shows
// up as a text mismatch and the conversion gets exactly IPV4_ADDRESS_BYTES.
std::string remote_text(const transport_endpoint* t) {
  if (t == nullptr || t->remote_length != IPV4_ADDRESS_BYTES) return "none";
  sockaddr_in address;
  tavrik_bytes_to_sockaddr(t->remote, &address);
  return text_of(address);
}

// Compares the identifier by address, not by content: an endpoint has to point at the library's
// own array.
bool is_domain(const transport_endpoint* t, const oid_subid* name, std::size_t length) {
  return t != nullptr && t->domain == name && t->domain_length == length;
}

}  // namespace

TEST_F(TransportTest, RegistryHoldsUdpTcpUdp6Tcp6AndRefusesDuplicates) {
  transport_domain* udp = tavrik_tdomain_find("udp");
  transport_domain* tcp = tavrik_tdomain_find("tcp");
  transport_domain* udp6 = tavrik_tdomain_find("udp6");
  transport_domain* tcp6 = tavrik_tdomain_find("tcp6");
  ASSERT_NE(udp, nullptr);
  ASSERT_NE(tcp, nullptr);
  ASSERT_NE(udp6, nullptr);
  ASSERT_NE(tcp6, nullptr);
  EXPECT_EQ(udp->next, tcp);
  EXPECT_EQ(tcp->next, udp6);
  EXPECT_EQ(udp6->next, tcp6);
  EXPECT_EQ(tavrik_tdomain_find("UdP"), udp);
  for (const char* alias : {"udpv6", "UDPIPV6"}) EXPECT_EQ(tavrik_tdomain_find(alias), udp6);
  for (const char* alias : {"tcpv6", "tcpipv6"}) EXPECT_EQ(tavrik_tdomain_find(alias), tcp6);
  EXPECT_STREQ(udp->ipv6_domain, "udp6");
  EXPECT_STREQ(tcp->ipv6_domain, "tcp6");
  EXPECT_EQ(udp6->ipv6_domain, nullptr);
  EXPECT_EQ(tavrik_tdomain_find("udp4"), nullptr);
  EXPECT_EQ(tavrik_tdomain_find(nullptr), nullptr);

  static const char* const prefixes[] = {"other", nullptr};
  transport_domain same_id = {snmpUDPDomain, UDP_DOMAIN_LENGTH, prefixes, nullptr,
                              nullptr,       nullptr,           nullptr,  nullptr};
  EXPECT_EQ(tavrik_tdomain_add(&same_id), 0);
  EXPECT_EQ(tavrik_tdomain_add(nullptr), 0);
  EXPECT_EQ(tavrik_tdomain_add(udp), 0);
  EXPECT_EQ(tavrik_tdomain_find("other"), nullptr);
  EXPECT_EQ(tcp6->next, nullptr);

  // The identifiers appear in whatever form the installed OID printer gives.
  log_capture log("tdomain");
  tavrik_tdomain_init();
  const std::string text = log.all();
  const std::size_t list_at = text.find("domain_list -> { ");
  const std::size_t udp_at = text.find(", \"udp\" } -> { ", list_at);
  const std::size_t tcp_at = text.find(", \"tcp\" } -> { ", udp_at);
  const std::size_t udp6_at = text.find(", \"udp6/udpv6/udpipv6\" } -> { ", tcp_at);
  const std::size_t tcp6_at = text.find(", \"tcp6/tcpv6/tcpipv6\" } -> [NIL]\n", udp6_at);
  EXPECT_TRUE(list_at != std::string::npos && udp_at != std::string::npos &&
              tcp_at != std::string::npos && udp6_at != std::string::npos &&
              tcp6_at != std::string::npos)
      << text;
}

TEST_F(TransportTest, PeerNameChoosesDomainAndAddress) {
  // A TCP listener, so that TCP transports can connect.
  listener agent;
  ASSERT_GE(agent.fd, 0);
  const std::string port = std::to_string(agent.port());

  struct row {
    std::string peer;
    const char* application;
    const char* default_domain;
    bool tcp;
    std::string remote;
  };
  const std::vector<row> rows = {
      {"udp:127.0.0.1:1161", "snmp", "udp", false, "127.0.0.1:1161"},
      {"UDP:localhost:1161", "snmp", "tcp", false, "127.0.0.1:1161"},
      {"127.0.0.1:1161", "snmp", "udp", false, "127.0.0.1:1161"},
      {"localhost", "snmp", "udp", false, "127.0.0.1:161"},
      {"tcp:127.0.0.1:" + port, "snmp", "udp", true, "127.0.0.1:" + port},
      {"127.0.0.1:" + port, "snmp", "tcp", true, "127.0.0.1:" + port},
      // Without a default domain: the application's list, else "udp".
      {"127.0.0.1:1161", "snmp", nullptr, false, "127.0.0.1:1161"},
      {"127.0.0.1:1161", "no-such-application", nullptr, false, "127.0.0.1:1161"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.peer);
    opened t(tdomain_transport_full(r.application, r.peer.c_str(), 0, r.default_domain, nullptr));
    ASSERT_NE(t.t, nullptr);
    if (r.tcp) {
      EXPECT_TRUE(is_domain(t.t, transportDomainTcpIpv4, TCP_DOMAIN_LENGTH));
    } else {
      EXPECT_TRUE(is_domain(t.t, snmpUDPDomain, UDP_DOMAIN_LENGTH));
    }
    EXPECT_EQ(remote_text(t.t), r.remote);
  }
  // A given default target wins over the table's.
  opened t(tdomain_transport_full("snmp", "127.0.0.1", 0, "udp", ":2161"));
  EXPECT_EQ(remote_text(t.t), "127.0.0.1:2161");
}

TEST_F(TransportTest, PeerNameWithoutUsableDomainFails) {
  log_capture log("tdomain");
  // The leading slash picks "unix" ahead of the default domain, and as no such domain is
  // registered the open fails; "udp" is not used instead.
  EXPECT_EQ(tdomain_transport_full("snmp", "/var/agent", 0, "udp", nullptr), nullptr);
  EXPECT_TRUE(log.has("Address starts with '/', so assume \"unix\" domain\n"));
  EXPECT_TRUE(log.has("No support for any checked transport domain\n"));

  // A default domain that names no registered domain.
  log.lines.clear();
  EXPECT_EQ(tdomain_transport_full("snmp", "localhost", 0, "ipx", nullptr), nullptr);
  EXPECT_TRUE(log.has("No support for any checked transport domain\n"));

  // A domain that is found but cannot build the transport fails quietly.
  log.lines.clear();
  // Here "udp" is found, but "snmp" is not accepted as its port. The absent message tells this
  // failure apart from an unknown domain.
  EXPECT_EQ(tdomain_transport_full("snmp", "udp:localhost:snmp", 0, "udp", nullptr), nullptr);
  EXPECT_FALSE(log.has("No support for any checked transport domain\n"));
}

// The copy has its own remote address and data but shares the socket number and the domain
// identifier, which is compared as a pointer.
TEST_F(TransportTest, DuplicateIsIndependentOfTheOriginal) {
  opened original(tdomain_transport_full("snmp", "127.0.0.1:1161", 0, "udp", nullptr));
  ASSERT_NE(original.t, nullptr);
  transport_endpoint* copy = tavrik_transport_duplicate(original.t);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->remote, original.t->remote);
  EXPECT_NE(copy->data, original.t->data);
  EXPECT_EQ(copy->sock, original.t->sock);
  EXPECT_EQ(copy->domain, original.t->domain);
  EXPECT_EQ(copy->data_length, 20u);
  ASSERT_EQ(copy->remote_length, original.t->remote_length);
  EXPECT_EQ(std::memcmp(copy->remote, original.t->remote, copy->remote_length), 0);
  EXPECT_EQ(std::memcmp(copy->data, original.t->data, 20), 0);
  // The copy is released first, so the reads that follow would hit freed memory if it shared a
  // buffer with the original.
  tavrik_transport_release(copy);
  // The original's bytes are still its own (the sanitizer checks the reads).
  EXPECT_EQ(remote_text(original.t), "127.0.0.1:1161");
  EXPECT_EQ(formatted(original.t), "UDP: [0.0.0.0]->[127.0.0.1]:1161");

  // sock is set to -1 because 0 is a valid descriptor. Absent parts stay null in the copy rather
  // than becoming empty buffers.
  transport_endpoint empty{};
  empty.sock = -1;
  transport_endpoint* bare = tavrik_transport_duplicate(&empty);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data, nullptr);
  EXPECT_EQ(bare->local, nullptr);
  tavrik_transport_release(bare);
  EXPECT_EQ(tavrik_transport_duplicate(nullptr), nullptr);
}

// Domain lists end with a null pointer. Names are matched in full, so "snmpd" doesn't get the
// entry of "snmp", and a target belongs to a pair of application and domain.
TEST_F(TransportTest, LibraryDefaultsAndTheirLookup) {
  const char* const* list = tavrik_lookup_default_domain("snmp");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "udp");
  EXPECT_STREQ(list[1], "udp6");
  EXPECT_EQ(list[2], nullptr);
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "tcp"), ":161");
  EXPECT_STREQ(tavrik_lookup_default_target("snmptrap", "udp"), ":162");
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "ipx"), "/36879");
  EXPECT_EQ(tavrik_lookup_default_target("snmp", "unix"), nullptr);
  EXPECT_EQ(tavrik_lookup_default_target(nullptr, "udp"), nullptr);
  EXPECT_EQ(tavrik_lookup_default_domain("snmpd"), nullptr);

  // Replacing reports the replacement; quoted words are one word.
  EXPECT_EQ(tavrik_set_default_domain("app", "tcp"), 0);
  EXPECT_EQ(tavrik_set_default_domain("app", "\"udp\" 'tcp x'"), 1);
  list = tavrik_lookup_default_domain("app");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "udp");
  EXPECT_STREQ(list[1], "tcp x");
  EXPECT_EQ(list[2], nullptr);
  EXPECT_EQ(tavrik_set_default_domain("app", ""), 1);
  EXPECT_EQ(tavrik_lookup_default_domain("app"), nullptr);
  EXPECT_EQ(tavrik_set_default_target("app", "udp", ":1"), 0);
  EXPECT_EQ(tavrik_set_default_target("app", "udp", ":2"), 1);
  EXPECT_STREQ(tavrik_lookup_default_target("app", "udp"), ":2");
  EXPECT_EQ(tavrik_set_default_target("app", "udp", nullptr), 1);
  EXPECT_EQ(tavrik_lookup_default_target("app", "udp"), nullptr);

  // With the trace on, a lookup logs its arguments and its result; null is printed as [NIL] in
  // both places.
  log_capture log("defaults");
  EXPECT_NE(tavrik_lookup_default_domain("snmp"), nullptr);
  EXPECT_EQ(tavrik_lookup_default_domain(nullptr), nullptr);
  EXPECT_EQ(tavrik_lookup_default_target("snmp", nullptr), nullptr);
  EXPECT_NE(log.all().find("tavrik_lookup_default_domain(\"snmp\") -> \"udp\" \"udp6\"\n"),
            std::string::npos);
  EXPECT_NE(log.all().find("tavrik_lookup_default_domain(\"[NIL]\") -> \"[NIL]\"\n"),
            std::string::npos);
  EXPECT_TRUE(log.has("tavrik_lookup_default_target(\"snmp\", \"[NIL]\") -> \"[NIL]\"\n"));
}

// Directive values lie over the library's defaults rather than erasing them: ":1161" hides ":161"
// until the handler's release brings it back. For the port, DS_LIB_DEFAULT_PORT comes first and
// the default target second, so 3161 beats 1161 while it is set.
TEST_F(TransportTest, DirectivesOverrideLibraryDefaultsUntilTheNextRead) {
  log_capture log;
  EXPECT_EQ(snmp_config("defTarget snmp udp :1161", CONFIG_PASS_NORMAL), 0);
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "udp"), ":1161");
  {
    opened t(tdomain_transport_full("snmp", "127.0.0.1", 0, "udp", nullptr));
    EXPECT_EQ(remote_text(t.t), "127.0.0.1:1161");
  }
  // "defaultPort" goes before any default target.
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 3161);
  {
    opened t(tdomain_transport_full("snmp", "127.0.0.1", 0, "udp", nullptr));
    EXPECT_EQ(remote_text(t.t), "127.0.0.1:3161");
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 0);

  // A second target for the same pair is refused, the first one kept.
  // The handlers report what they refuse in the log; the result of
  // snmp_config tells only of its own errors.
  (void)snmp_config("defTarget snmp udp :9", CONFIG_PASS_NORMAL);
  EXPECT_NE(log.all().find("Default target already registered for this application-domain "
                           "combination"),
            std::string::npos);
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "udp"), ":1161");

  log.lines.clear();
  (void)snmp_config("defTarget snmp tcp :1162 extra", CONFIG_PASS_NORMAL);
  EXPECT_NE(log.all().find("Warning: Trailing junk found"), std::string::npos) << log.all();
  // Extra words bring a warning, not a refusal: ":1162" is still stored.
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "tcp"), ":1162");

  EXPECT_EQ(snmp_config("defDomain snmp tcp", CONFIG_PASS_NORMAL), 0);
  log.lines.clear();
  (void)snmp_config("defDomain snmp udp", CONFIG_PASS_NORMAL);
  EXPECT_NE(log.all().find("Default transport already registered for this application"),
            std::string::npos);
  // The directive takes the place of the whole library list, not just of its first entry, so a
  // null follows "tcp" directly.
  const char* const* list = tavrik_lookup_default_domain("snmp");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "tcp");
  EXPECT_EQ(list[1], nullptr);

  // Lines short of their words are refused and change nothing.
  for (const char* line : {"defDomain lonely", "defTarget snmp", "defTarget snmp udp6"}) {
    SCOPED_TRACE(line);
    log.lines.clear();
    (void)snmp_config(line, CONFIG_PASS_NORMAL);
    EXPECT_NE(log.all().find("Error:"), std::string::npos);
  }
  // The refused lines left no trace: "lonely" has no entry, and the udp6 target is still the
  // library's, as that line had no target word.
  EXPECT_EQ(tavrik_lookup_default_domain("lonely"), nullptr);
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "udp6"), ":161");

  // A new application gets its own entry; dropping the directive values
  // brings back the library's and removes entries that held nothing else.
  EXPECT_EQ(snmp_config("defTarget mytool udp :7161", CONFIG_PASS_NORMAL), 0);
  EXPECT_STREQ(tavrik_lookup_default_target("mytool", "udp"), ":7161");
  config_handler* handler = test_support::find_config_handler("snmp", "defTarget");
  ASSERT_NE(handler, nullptr);
  ASSERT_NE(handler->release, nullptr);
  EXPECT_STREQ(handler->help, "application domain target");
  // The two directives have a handler each, so targets and domains are dropped by separate calls.
  // "snmp" falls back to its library value; "mytool" had none and loses its entry.
  handler->release();
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "udp"), ":161");
  EXPECT_EQ(tavrik_lookup_default_target("mytool", "udp"), nullptr);
  handler = test_support::find_config_handler("snmp", "defDomain");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(handler->help, "application domain");
  handler->release();
  list = tavrik_lookup_default_domain("snmp");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "udp");
}

TEST_F(TransportTest, ConfigurationFileValuesLastUntilTheNextFullRead) {
  const std::string dir = test_support::make_temp_dir("transport");
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/snmp.conf";
  ASSERT_EQ(env_set("SNMPCONFPATH", dir.c_str(), 1), 0);
  // The temporary stream is destroyed at the end of its statement, so the text is in the file
  // before the first pass reads it. Opening truncates the file, and thus the second text replaces
  // the first. The premib pass runs before the normal one.
  auto read_with = [&](const char* text) {
    std::ofstream(file) << text;
    read_config_premib_pass();
    read_config_normal_pass();
  };
  log_capture log;
  read_with("defTarget snmp udp :1161\ndefDomain snmp tcp\n");
  {
    opened t(tdomain_transport_full("snmp", "127.0.0.1", 0, "udp", nullptr));
    EXPECT_EQ(remote_text(t.t), "127.0.0.1:1161");
  }
  ASSERT_NE(tavrik_lookup_default_domain("snmp"), nullptr);
  EXPECT_STREQ(tavrik_lookup_default_domain("snmp")[0], "tcp");

  // The next full read starts from the library's values again, so the new
  // lines are no second registration.
  read_with("defTarget snmp udp :2161\n");
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "udp"), ":2161");
  // The second text has no defDomain line, so the "tcp" of the first read is gone as well, not
  // just the replaced target.
  EXPECT_STREQ(tavrik_lookup_default_domain("snmp")[0], "udp");
  EXPECT_EQ(log.all().find("already registered"), std::string::npos) << log.all();

  // The path is taken back before the directory goes, so a later read isn't sent to a directory
  // that no longer exists.
  unsetenv("SNMPCONFPATH");
  test_support::remove_temp_dir(dir);
}

namespace {

// "[address]:port" of a transport's eighteen-byte remote address.
std::string remote_text6(const transport_endpoint* t) {
  if (t == nullptr || t->remote_length != IPV6_ADDRESS_BYTES) return "none";
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, t->remote, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(t->remote[16] * 256 + t->remote[17]);
}

}  // namespace

TEST_F(TransportTest, Ipv6PeerNamesChooseTheIpv6Domains) {
  const std::string missing = ipv6_loopback_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  listener agent(true);
  ASSERT_GE(agent.fd, 0);
  const std::string port = std::to_string(agent.port());
  struct row {
    std::string peer;
    const char* default_domain;
    bool tcp;
    std::string remote;
  };
  const std::vector<row> rows = {
      {"udp6:[::1]:1161", "udp", false, "[::1]:1161"},
      {"udpv6:[::1]", "udp", false, "[::1]:161"},
      {"UDPIPV6:::1", "tcp", false, "[::1]:161"},
      // Without a domain prefix, an address written as IPv6 leaves udp (tcp)
      // for its IPv6 domain.
      {"[::1]:1161", "udp", false, "[::1]:1161"},
      {"::1", "udp", false, "[::1]:161"},
      {"[::1]:" + port, "tcp", true, "[::1]:" + port},
      {"tcp6:[::1]:" + port, "udp", true, "[::1]:" + port},
      {"tcpv6:[::1]:" + port, "udp", true, "[::1]:" + port},
      {"tcpipv6:[::1]:" + port, "udp", true, "[::1]:" + port},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.peer);
    opened t(tdomain_transport_full("snmp", r.peer.c_str(), 0, r.default_domain, nullptr));
    ASSERT_NE(t.t, nullptr);
    if (r.tcp) {
      EXPECT_TRUE(is_domain(t.t, transportDomainTcpIpv6, TCP_DOMAIN_LENGTH));
    } else {
      EXPECT_TRUE(is_domain(t.t, transportDomainUdpIpv6, UDP6_DOMAIN_LENGTH));
    }
    EXPECT_EQ(remote_text6(t.t), r.remote);
  }
  {
    log_capture log("tdomain");
    opened t(tdomain_transport_full("snmp", "[::1]:1161", 0, "udp", nullptr));
    EXPECT_TRUE(log.has("Address \"[::1]:1161\" is IPv6, use domain \"udp6\"\n")) << log.all();
    EXPECT_TRUE(
        log.has("trying domain \"udp6\" address \"[::1]:1161\" default address \":161\"\n"));
    EXPECT_FALSE(
        log.has("trying domain \"udp\" address \"[::1]:1161\" default address \":161\"\n"));
  }
  // A domain named in the peer name is the only one tried; the IPv4
  // domains take no IPv6 address and the IPv6 ones no IPv4 address.
  for (const char* peer : {"udp:[::1]:1161", "tcp:[::1]:1161", "udp:::1", "udp6:127.0.0.1"}) {
    EXPECT_EQ(tdomain_transport_full("snmp", peer, 0, "udp", nullptr), nullptr) << peer;
  }
  // An IPv4 peer that fails keeps to udp: no IPv6 domain is tried.
  log_capture log("tdomain");
  EXPECT_EQ(tdomain_transport_full("snmp", "localhost:bad", 0, "udp", nullptr), nullptr);
  EXPECT_FALSE(
      log.has("trying domain \"udp6\" address \"localhost:bad\" default address \":161\"\n"))
      << log.all();
  // The application's list holds udp6 too, tried after udp.
  opened listed(tdomain_transport_full("snmp", "[::1]:1161", 0, nullptr, nullptr));
  EXPECT_TRUE(is_domain(listed.t, transportDomainUdpIpv6, UDP6_DOMAIN_LENGTH));
}
