// IP addresses: the IPv6 peer text parser (forms, default targets,
// "defaultPort", scopes, failures), the family a peer text is written in,
// the peer address records and their printed forms.
#include "snmplib/inet_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snmplib/default_store.h"
#include "tests/test_support.h"

using test_support::log_capture;

namespace {

// "[address]:port" of an IPv6 socket address, the scope by number.
std::string text_of(const sockaddr_in6& a) {
  // INET6_ADDRSTRLEN is large enough for the longest IPv6 text and its terminating null.
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  // Scope 0 means no scope and prints nothing; scope 1 on fe80::1 with port 1161 gives
  // "[fe80::1%1]:1161".
  std::string scope = a.sin6_scope_id != 0 ? "%" + std::to_string(a.sin6_scope_id) : "";
  return "[" + std::string(text) + scope + "]:" + std::to_string(ntohs(a.sin6_port));
}

// Takes a bare numeric address, without brackets or "%scope", because inet_pton accepts neither;
// the scope goes in by its number and the port in host order.
inet_address ipv6(const char* text, std::uint16_t port, std::uint32_t scope = 0) {
  inet_address a;
  // Clears what is not set below, such as sin6_flowinfo, so that no indeterminate bytes reach a
  // packed record or a comparison.
  std::memset(&a, 0, sizeof a);
  a.v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.v6.sin6_addr);
  a.v6.sin6_port = htons(port);
  a.v6.sin6_scope_id = scope;
  return a;
}

inet_address ipv4(const char* text, std::uint16_t port) {
  inet_address a;
  std::memset(&a, 0, sizeof a);
  a.v4.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.v4.sin_addr);
  a.v4.sin_port = htons(port);
  return a;
}

class InetAddressTest : public ::testing::Test {
 protected:
  // The default port lives in a store that outlasts a test. A failed ASSERT can leave the row loop
  // while it is still 2161, so it is put back to 0 here.
  void TearDown() override { tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, 0); }
};

}  // namespace

TEST_F(InetAddressTest, Ipv6PeerTexts) {
  // The index of the loopback interface depends on the machine, so the expected scope texts are
  // built at run time.
  const std::string lo = std::to_string(if_nametoindex("lo"));
  struct row {
    const char* peer;
    const char* default_target;
    int default_port;
    std::string expected;  // empty: parsing fails
  };
  // The rows fix the order in which a port is chosen: the peer's own, then the default port
  // setting, then the default target's, then 161. With ":161" and a setting of 2161, "[::1]" gives
  // 2161 but "[::1]:1162" keeps 1162. A lone number is a port on the any address, and a bad
  // default target fails even a good peer.
  const row rows[] = {
      {"[::1]:1161", ":161", 0, "[::1]:1161"},
      {"[::1]", ":161", 0, "[::1]:161"},
      {"[::1]:", ":1161", 0, "[::1]:1161"},
      {"[::1]", ":161", 2161, "[::1]:2161"},
      {"[::1]:1162", ":161", 2161, "[::1]:1162"},
      {"::1", ":1161", 0, "[::1]:1161"},
      {"2001:db8::7", nullptr, 0, "[2001:db8::7]:161"},
      // A bare address takes no port: the last group is part of it.
      {"2001:db8::1:161", nullptr, 0, "[2001:db8::1:161]:161"},
      {"[fe80::1%lo]:1161", nullptr, 0, "[fe80::1%" + lo + "]:1161"},
      {"fe80::1%lo", nullptr, 0, "[fe80::1%" + lo + "]:161"},
      {"1162", ":161", 0, "[::]:1162"},
      {":1162", nullptr, 0, "[::]:1162"},
      {"", ":1161", 0, "[::]:1161"},
      {nullptr, "[::1]:99", 0, "[::1]:99"},
      {"[::1]:65535", nullptr, 0, "[::1]:65535"},
      {"[::1", nullptr, 0, ""},
      {"[::1:161", nullptr, 0, ""},
      {"[]:161", nullptr, 0, ""},
      {"[]", nullptr, 0, ""},
      {"[::1]161", nullptr, 0, ""},
      {"[::1]:65536", nullptr, 0, ""},
      {"[::1]:-1", nullptr, 0, ""},
      {"[::1]:snmp", nullptr, 0, ""},
      {"[::1::2]", nullptr, 0, ""},
      {"[fe80::1%tavrik0]", nullptr, 0, ""},
      {"127.0.0.1", nullptr, 0, ""},
      {"[::1]", "[::1]:bad", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.peer != nullptr ? r.peer : "(null)") + " / " +
                 (r.default_target != nullptr ? r.default_target : "(null)"));
    // Set for each row, 0 included, so that the 2161 of one row does not carry over to the next.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT, r.default_port);
    sockaddr_in6 address;
    // A marker value: if the parser sets errno to anything else on a failure, the check below sees
    // it.
    errno = EBADF;
    const int ok = tavrik_sockaddr_in6(&address, r.peer, r.default_target);
    // Copied at once, since the checks and their messages may change errno themselves.
    const int error = errno;
    if (r.expected.empty()) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(error, EBADF) << "a text that cannot be used leaves errno alone";
    } else {
      // ASSERT rather than EXPECT: after a failed parse the address may be uninitialised and must
      // not be read.
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(address.sin6_family, AF_INET6);
      EXPECT_EQ(text_of(address), r.expected);
    }
  }
  EXPECT_EQ(tavrik_sockaddr_in6(nullptr, "::1", nullptr), 0);
}

TEST_F(InetAddressTest, Ipv6ParsingTraces) {
  log_capture log("tavrik_sockaddr_in6");
  sockaddr_in6 address;
  EXPECT_EQ(tavrik_sockaddr_in6(&address, "[::1]:1161", nullptr), 1);
  EXPECT_TRUE(log.has("check user service 1161\n")) << log.all();
  EXPECT_TRUE(log.has("check destination ::1\n"));
  EXPECT_TRUE(log.has("hostname (resolved okay)\n"));
  EXPECT_TRUE(log.has("return { AF_INET6, [::1]:1161 }\n"));
  // The first parse logged "check destination ::1"; without clearing, that line would break the
  // last check of this test.
  log.lines.clear();
  EXPECT_EQ(tavrik_sockaddr_in6(&address, "[::1", nullptr), 0);
  EXPECT_TRUE(log.has("no closing bracket\n"));
  log.lines.clear();
  EXPECT_EQ(tavrik_sockaddr_in6(&address, "[::1]:x", nullptr), 0);
  EXPECT_TRUE(log.has("servname not numeric"));
  // The port is examined before the address, so a bad port ends the parse before the destination
  // is looked at.
  EXPECT_FALSE(log.has("check destination ::1\n"));
}

TEST_F(InetAddressTest, FamilyOfPeerTexts) {
  // Only the form counts here: "[::1" is taken as IPv6 although the parser refuses it.
  for (const char* text : {"::1", "[::1]:161", "[::1", "fe80::1%lo", "2001:db8::1", "[x]"}) {
    EXPECT_TRUE(inet_text_is_ipv6(text)) << text;
  }
  // A single colon separates a host from a port and does not make the text IPv6.
  for (const char* text : {"127.0.0.1", "localhost:161", "host", ":161", "", "1161"}) {
    EXPECT_FALSE(inet_text_is_ipv6(text)) << text;
  }
  EXPECT_FALSE(inet_text_is_ipv6(nullptr));
  // Names with an IPv4 address, addresses, bad ports and no host are never
  // "IPv6 only"; the lookup leaves errno alone.
  for (const char* text :
       {"localhost", "localhost:1161", "127.0.0.1", "host:", ":161", "1161", "x:bad", ""}) {
    errno = EBADF;
    const bool ipv6_only = inet_name_is_ipv6_only(text);
    const int error = errno;
    EXPECT_FALSE(ipv6_only) << text;
    EXPECT_EQ(error, EBADF) << text;
  }
  EXPECT_FALSE(inet_name_is_ipv6_only(nullptr));
}

TEST_F(InetAddressTest, RecordsAndTheirText) {
  inet_pair pair;
  std::memset(&pair, 0, sizeof pair);
  pair.remote = ipv6("::1", 161);
  pair.local = ipv6("::1", 0);
  std::uint32_t length = 0;
  void* record = inet_pair_pack(pair, &length);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(length, 44u);
  EXPECT_EQ(length, inet_pair_length(AF_INET6));
  inet_pair back;
  // The length must fit the family asked for: 44 bytes as AF_INET is refused, and so is 20 bytes,
  // the IPv4 record size, as AF_INET6.
  EXPECT_FALSE(inet_pair_unpack(record, length, AF_INET, &back));
  EXPECT_FALSE(inet_pair_unpack(record, 20, AF_INET6, &back));
  EXPECT_FALSE(inet_pair_unpack(nullptr, 44, AF_INET6, &back));
  ASSERT_TRUE(inet_pair_unpack(record, length, AF_INET6, &back));
  // The caller owns the packed record and frees it. It goes before the texts are made, so the
  // unpacked pair must not point into it.
  std::free(record);
  // With true the local address comes first, without its port; with false only the remote end is
  // printed.
  EXPECT_EQ(inet_pair_text("UDP", back, true), "UDP/IPv6: [::1]->[::1]:161");
  EXPECT_EQ(inet_pair_text("TCP", back, false), "TCP/IPv6: [::1]:161");
  EXPECT_EQ(inet_unknown_text("UDP", AF_INET6), "UDP/IPv6: unknown");
  EXPECT_EQ(inet_unknown_text("UDP", AF_INET), "UDP: unknown");

  // A scope prints as the interface's name, or its number once it is gone.
  pair.remote = ipv6("fe80::1", 1161, if_nametoindex("lo"));
  EXPECT_EQ(inet_pair_text("UDP", pair, false), "UDP/IPv6: [fe80::1%lo]:1161");
  pair.remote = ipv6("fe80::1", 1161, 4000000);
  EXPECT_EQ(inet_address_host_text(pair.remote), "fe80::1%4000000");

  inet_pair four;
  std::memset(&four, 0, sizeof four);
  four.remote = ipv4("127.0.0.1", 40000);
  four.local = ipv4("127.0.0.3", 0);
  record = inet_pair_pack(four, &length);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(length, 20u);
  tavrik_addr_pair v4;
  // Reads the bytes as a tavrik_addr_pair, so the IPv4 record has to keep that layout, its port in
  // network order.
  std::memcpy(&v4, record, sizeof v4);
  EXPECT_EQ(ntohs(v4.remote_addr.sin_port), 40000);
  std::free(record);
  EXPECT_EQ(inet_pair_text("UDP", four, true), "UDP: [127.0.0.3]->[127.0.0.1]:40000");
  // One byte less than the 20 an IPv4 pair needs: the store must refuse it, not write past the
  // end.
  char small[19];
  EXPECT_FALSE(inet_pair_store(four, small, sizeof small));
}

TEST_F(InetAddressTest, AddressComparisonsAndByteForms) {
  EXPECT_TRUE(inet_address_is_any(ipv6("::", 1)));
  EXPECT_TRUE(inet_address_is_any(ipv4("0.0.0.0", 1)));
  EXPECT_TRUE(inet_address_is_loopback(ipv6("::1", 1)));
  EXPECT_FALSE(inet_address_is_loopback(ipv6("::2", 1)));
  EXPECT_TRUE(inet_address_is_loopback(ipv4("127.9.9.9", 1)));
  // Ports are not compared but scopes are, and an IPv4-mapped IPv6 address is not the same host as
  // its plain IPv4 form.
  EXPECT_TRUE(inet_address_same_host(ipv6("::1", 1), ipv6("::1", 2)));
  EXPECT_FALSE(inet_address_same_host(ipv6("fe80::1", 1, 1), ipv6("fe80::1", 1, 2)));
  EXPECT_FALSE(inet_address_same_host(ipv6("::ffff:127.0.0.1", 1), ipv4("127.0.0.1", 1)));

  unsigned char bytes[IPV6_ADDRESS_BYTES];
  // The address bytes are followed by the port in network order: 16 + 2 = 18 for IPv6 and 4 + 2 =
  // 6 for IPv4, where port 161 becomes 00 A1.
  ASSERT_EQ(inet_address_to_bytes(ipv6("2001:db8::1", 0x1234), bytes), 18u);
  EXPECT_EQ(test_support::to_hex(bytes, 18),
            "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 12 34");
  ASSERT_EQ(inet_address_to_bytes(ipv4("127.0.0.1", 161), bytes), 6u);
  EXPECT_EQ(test_support::to_hex(bytes, 6), "7F 00 00 01 00 A1");

  // "clientaddr": an unusable text binds to any address, port 0 always.
  const inet_address bound = inet_client_address(AF_INET6, "[::1]:5000");
  // The address of "[::1]:5000" is kept and its port dropped.
  EXPECT_EQ(inet_address_host_text(bound), "::1");
  EXPECT_EQ(inet_address_port(bound), 0);
  // A text of the other family counts as unusable, in both directions.
  EXPECT_TRUE(inet_address_is_any(inet_client_address(AF_INET6, "127.0.0.1")));
  EXPECT_TRUE(inet_address_is_any(inet_client_address(AF_INET, "::1")));
}
