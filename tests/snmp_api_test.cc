#include "snmplib/snmp_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snmplib/container.h"
#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmpv3.h"
#include "tests/test_support.h"

namespace {

TEST(SessionInit, FillsTheDefaults) {
  agent_session session;
  std::memset(&session, 0x5A, sizeof session);
  snmp_session_init(&session);
  EXPECT_EQ(session.version, -1);
  EXPECT_EQ(session.retries, -1);
  EXPECT_EQ(session.timeout, -1);
  EXPECT_EQ(session.security_model, -1);
  EXPECT_EQ(session.remote_port, 0);
  EXPECT_EQ(session.receive_max_size, 1472u);
  EXPECT_EQ(session.flags, SNMP_FLAGS_DONT_PROBE);
  // Everything else is zeroed.
  EXPECT_EQ(session.peer_name, nullptr);
  EXPECT_EQ(session.community, nullptr);
  EXPECT_EQ(session.auth_protocol, nullptr);
  EXPECT_EQ(session.auth_key_length, 0u);
  EXPECT_EQ(session.security_level, 0);
  EXPECT_EQ(session.is_authoritative, 0);
  EXPECT_EQ(session.callback, nullptr);
  // The one-time engine start-up ran with it.
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH), 16);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE), 1);
}

TEST(IdCounters, AdvanceByOneAndNeverGiveZero) {
  snmp_api_init();
  // Session and transaction counters start at 0.
  EXPECT_EQ(snmp_next_session_id(), 1);
  EXPECT_EQ(snmp_next_session_id(), 2);
  EXPECT_EQ(snmp_next_transaction_id(), 1);

  const std::int32_t first = snmp_next_request_id();
  EXPECT_GT(first, 0);
  EXPECT_EQ(snmp_next_request_id(), first == 0x7fffffff ? 2 : first + 1);
  EXPECT_GT(snmp_next_message_id(), 0);

  // With 16-bit IDs every ID stays within 15 bits; the masked 0 that follows
  // 0x7fff is handed out as 2.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_16BIT_IDS, 1);
  bool wrapped = false;
  std::int32_t previous = snmp_next_request_id();
  for (int i = 0; i < 0x8001; ++i) {
    const std::int32_t id = snmp_next_request_id();
    ASSERT_GT(id, 0);
    ASSERT_LE(id, 0x7fff);
    if (previous == 0x7fff) {
      wrapped = true;
      EXPECT_EQ(id, 2);
    }
    previous = id;
  }
  EXPECT_TRUE(wrapped);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_16BIT_IDS, 0);
}

TEST(OidDuplicate, CopiesOrGivesNull) {
  const oid_subid name[] = {1, 3, 6, 1};
  EXPECT_EQ(snmp_oid_duplicate(nullptr, 4), nullptr);
  EXPECT_EQ(snmp_oid_duplicate(name, 0), nullptr);
  oid_subid* copy = snmp_oid_duplicate(name, 4);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, name);
  EXPECT_EQ(std::memcmp(copy, name, sizeof name), 0);
  std::free(copy);
}

TEST(OidReplace, SwapsInACopyOrLeavesTheTargetAlone) {
  const oid_subid first[] = {1, 3, 6, 1};
  const oid_subid second[] = {1, 3, 6, 1, 6, 3};
  oid_subid* target = nullptr;
  std::uint32_t length = 7;
  ASSERT_EQ(snmp_oid_replace(&target, &length, first, 4), 0);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(length, 4u);
  ASSERT_EQ(snmp_oid_replace(&target, &length, second, 6), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::memcmp(target, second, sizeof second), 0);

  oid_subid* const kept = target;
  EXPECT_EQ(snmp_oid_replace(&target, &length, nullptr, 6), -1);
  EXPECT_EQ(snmp_oid_replace(&target, &length, first, 0), -1);
  EXPECT_EQ(target, kept);
  EXPECT_EQ(length, 6u);
  std::free(target);
}

int position_of(const char* type, const char* token) {
  int position = 0;
  for (config_handler* h = read_config_type_handlers(type); h != nullptr; h = h->next) {
    if (std::strcmp(h->token, token) == 0) return position;
    ++position;
  }
  return -1;
}

// The library start-up registers every module's directives before the files
// are read, and reads them in both passes.
TEST(LibraryInit, RunsTheStartUpStepsInOrder) {
  const std::string directory = test_support::make_temp_dir("snmp_api_test");
  ASSERT_FALSE(directory.empty());
  std::ofstream(directory + "/snmp.conf") << "defVersion 1\nhexOutputLength 8\n";
  std::ofstream(directory + "/snmpapp.conf") << "engineID abc\n";
  setenv("SNMPCONFPATH", directory.c_str(), 1);
  setenv("HOME", directory.c_str(), 1);

  EXPECT_EQ(snmp_library_is_initialized(), 0);
  snmp_library_init("snmpapp");
  EXPECT_EQ(snmp_library_is_initialized(), 1);

  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE), "snmpapp");
  EXPECT_NE(container_registry_lookup("binary_array"), nullptr);
  EXPECT_EQ(enum_find_named_value("vacmviews", "execute"), 4);
  // Both passes ran, with the SNMPv3 directives already registered.
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_PREMIB_CONFIG), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG), 1);
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION), 128);
  // The file's pre-MIB line overrides the engine start-up's value.
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH), 8);
  unsigned char engine_id[32];
  EXPECT_EQ(snmpv3_get_engineID(engine_id, sizeof engine_id), 8);

  // Registration order: debugging, logging, library directives, SNMPv3.
  const char* const order[] = {"doDebugging",      "logTimestamp",     "dumpPacket",
                               "noPersistentSave", "defSecurityModel", "defSecurityName",
                               "defVersion",       "defSecurityLevel"};
  int previous = -1;
  for (const char* token : order) {
    const int position = position_of("snmp", token);
    EXPECT_GT(position, previous) << token;
    previous = position;
  }
  EXPECT_GE(position_of("snmpapp", "engineID"), 0);
  EXPECT_GE(position_of("snmpapp", "enum"), 0);

  // A second start-up changes nothing.
  snmp_library_init("other");
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE), "snmpapp");

  std::remove((directory + "/snmp.conf").c_str());
  std::remove((directory + "/snmpapp.conf").c_str());
  rmdir(directory.c_str());
}

}  // namespace
