// Object identifier text in both directions over the standard modules of
// the MIB corpus kept beside the checkout (skipped when it is not there).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "snmplib/mib.h"
#include "snmplib/mib_output.h"
#include "snmplib/snmp_errors.h"
#include "tests/mib_oid_support.h"
#include "tests/test_support.h"

namespace {

// Links to the corpus, so the MIB scan writes its index next to them.
std::string& linked_corpus() {
  // Built at first use and empty until the suite set-up fills it. An empty value is what the
  // fixture reads as "no corpus".
  static std::string root;
  return root;
}

// Both directions are tested against one tree, because the MIB start-up runs once per process.
// What can leak from one test into the next is the settings and the error detail, so SetUp clears
// both.
class MibCorpusOid : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string corpus = test_support::corpus_mib_root();
    if (corpus.empty()) return;
    // The links keep the last part of each path, which is why the search list below names /ietf
    // and /iana under the new root.
    linked_corpus() =
        test_support::link_mib_dirs("mib_oid_corpus", {corpus + "/ietf", corpus + "/iana"});
    if (linked_corpus().empty()) return;
    oid_support::start_mibs(linked_corpus() + "/ietf;" + linked_corpus() + "/iana",
                            "SNMPv2-MIB;IF-MIB;IP-MIB;SNMP-VIEW-BASED-ACM-MIB;SNMP-TARGET-MIB");
  }
  static void TearDownTestSuite() {
    if (!linked_corpus().empty()) test_support::remove_temp_dir(linked_corpus());
  }
  void SetUp() override {
    // The root is empty when the corpus is absent and also when linking failed, so both cases skip
    // instead of failing on unknown names.
    if (linked_corpus().empty()) GTEST_SKIP() << "no standard MIB modules beside the checkout";
    oid_support::reset_oid_settings();
    // Discards a detail left by earlier work, so that an "error: " text in a test comes from its
    // own parse.
    test_support::take_detail();
  }
  void TearDown() override { oid_support::reset_oid_settings(); }
};

TEST_F(MibCorpusOid, Input) {
  static const std::pair<const char*, const char*> kCases[] = {
      {".1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.0"},
      {"iso.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.1.0"},
      {"sysDescr.0", "1.3.6.1.2.1.1.1.0"},
      {"SNMPv2-MIB::sysDescr.0", "1.3.6.1.2.1.1.1.0"},
      {"SNMPv2-MIB:sysDescr.0", "1.3.6.1.2.1.1.1.0"},
      {"system.sysDescr.0", "1.3.6.1.2.1.1.1.0"},
      {"ifDescr.3", "1.3.6.1.2.1.2.2.1.2.3"},
      {"ifDescr.abc", "error: Index out of range: abc (ifIndex)"},
      {"vacmGroupName.3.\"user\"", "1.3.6.1.6.3.16.1.2.1.3.3.4.117.115.101.114"},
      {"vacmGroupName.3.4.117.115.101.114", "1.3.6.1.6.3.16.1.2.1.3.3.4.117.115.101.114"},
      {"vacmGroupName.3.'user'", "error: '-quote is for fixed length strings"},
      {"snmpTargetAddrTDomain.'trap'", "1.3.6.1.6.3.12.1.2.1.2.116.114.97.112"},
      {"ipAddressIfIndex.ipv4.\"abcd\"", "1.3.6.1.2.1.4.34.1.3.1.4.97.98.99.100"},
  };
  for (const auto& [text, expected] : kCases) {
    oid_subid name[MAX_OID_LEN];
    // Holds the capacity on the way in and the number of sub-identifiers on the way out, so it is
    // set again for each case.
    std::size_t length = MAX_OID_LEN;
    const std::string got = snmp_parse_oid(text, name, &length) != nullptr
                                ? oid_support::dotted(name, length)
                                : "error: " + test_support::take_detail();
    EXPECT_EQ(got, expected) << text;
  }
}

TEST_F(MibCorpusOid, Output) {
  // In the ipAddressIfIndex row the index 1.4.10.0.0.1 is the address type 1, printed as ipv4,
  // then the length 4, then the address itself.
  static const std::tuple<const char*, const char*, const char*> kCases[] = {
      {"", "1.3.6.1.2.1.1.1.0", "SNMPv2-MIB::sysDescr.0"},
      {"u", "1.3.6.1.2.1.1.1.0", "system.sysDescr.0"},
      {"", "1.3.6.1.2.1.2.2.1.2.3", "IF-MIB::ifDescr.3"},
      {"s", "1.3.6.1.2.1.2.2.1.2.3", "ifDescr.3"},
      {"n", "1.3.6.1.2.1.2.2.1.2.3", ".1.3.6.1.2.1.2.2.1.2.3"},
      {"X", "1.3.6.1.2.1.2.2.1.2.3", "IF-MIB::ifDescr[3]"},
      {"", "1.3.6.1.4.1.99999.1.2", "SNMPv2-SMI::enterprises.99999.1.2"},
      {"", "1", "iso"},
      {"", "1.3.6.1.6.3.16.1.2.1.3.3.4.117.115.101.114",
       "SNMP-VIEW-BASED-ACM-MIB::vacmGroupName.3.\"user\""},
      {"", "1.3.6.1.6.3.12.1.2.1.2.116.114.97.112",
       "SNMP-TARGET-MIB::snmpTargetAddrTDomain.'trap'"},
      {"", "1.3.6.1.2.1.4.34.1.3.1.4.10.0.0.1", "IP-MIB::ipAddressIfIndex.ipv4.\"10.0.0.1\""},
      {"u", "1.3.6.1.4.1.99999", "enterprises.99999"},
  };
  for (const auto& [letters, oid, expected] : kCases) {
    // Letters such as X toggle a setting, so each row must start from the defaults.
    oid_support::reset_oid_settings();
    ASSERT_EQ(apply_output_options(letters), nullptr);
    const std::vector<oid_subid> name = oid_support::parse_dotted(oid);
    EXPECT_EQ(oid_support::written_text([&](FILE* f) { fprint_oid(f, name.data(), name.size()); }),
              std::string(expected) + "\n")
        << "-O" << letters << " " << oid;
  }
}

TEST_F(MibCorpusOid, BestMatch) {
  char* argv[] = {nullptr};
  ASSERT_EQ(apply_input_options("b", 0, argv), nullptr);
  oid_subid name[MAX_OID_LEN];
  std::size_t length = MAX_OID_LEN;
  ASSERT_NE(snmp_parse_oid("sysDesc", name, &length), nullptr);
  // A best match yields the node alone, so no instance number follows.
  EXPECT_EQ(oid_support::dotted(name, length), "1.3.6.1.2.1.1.1");
}

}  // namespace
