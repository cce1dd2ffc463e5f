#include "snmplib/snmpv3_discovery.h"

#include <gtest/gtest.h>

#include <string>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_pdu.h"
#include "tests/secmod_standin.h"
#include "tests/test_support.h"

namespace {

// What the probe asked of the user store.
struct store_calls {
  int probe_users = 0;
  int stored = 0;
  std::string engine_time;  // "engine boots time authenticated"
};
store_calls g_calls;

const session_usm_operations kStore = {
    [](const unsigned char*, std::size_t, const char*) { return 1; },
    [] {
      ++g_calls.probe_users;
      return 0;
    },
    [](const agent_session*, const unsigned char*, std::size_t, const unsigned char*, std::size_t) {
      ++g_calls.stored;
      return 0;
    },
    [](const unsigned char* id, std::size_t length, std::uint32_t boots, std::uint32_t time,
       int authenticated) {
      g_calls.engine_time = test_support::engine_time_text(id, length, boots, time, authenticated);
      return 0;
    },
};

class Discovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    snmp_api_init();
    test_support::standin_install();
  }
  void SetUp() override {
    g_calls = store_calls{};
    snmp_set_session_usm_operations(&kStore);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(snmp_sess_close(handle_), 1);
    }
    snmp_set_session_usm_operations(nullptr);
    snmp_set_engine_probe(nullptr);
  }

  // An unlisted SNMPv3 handle for user "user" that has not probed yet; the
  // caller's record is `in_`.
  session_handle* opened(int version, const char* engine = nullptr) {
    test_support::v3_user_record(&in_, agent_.name());
    in_.version = version;
    if (engine != nullptr) {
      in_.security_engine_id = reinterpret_cast<unsigned char*>(const_cast<char*>(engine));
      in_.security_engine_id_length = static_cast<std::uint32_t>(std::string(engine).size());
    }
    // Opened without the probe, which each test then runs itself.
    handle_ = snmp_sess_open(&in_);
    EXPECT_NE(handle_, nullptr);
    if (handle_ != nullptr) handle_->session->flags &= ~SNMP_FLAGS_DONT_PROBE;
    return handle_;
  }

  test_support::quiet_agent agent_;
  agent_session in_{};
  session_handle* handle_ = nullptr;
};

TEST_F(Discovery, SessionsWithNothingToLearnSendNothing) {
  EXPECT_EQ(snmpv3_engine_probe(nullptr, &in_), 0);

  session_handle* v2c = opened(SNMP_VERSION_2c);
  ASSERT_NE(v2c, nullptr);
  EXPECT_EQ(snmpv3_engine_probe(v2c, &in_), 1);
  EXPECT_EQ(g_calls.stored, 0);
  EXPECT_EQ(snmp_sess_close(handle_), 1);

  session_handle* flagged = opened(SNMP_VERSION_3);
  ASSERT_NE(flagged, nullptr);
  flagged->session->flags |= SNMP_FLAGS_DONT_PROBE;
  EXPECT_EQ(snmpv3_engine_probe(flagged, &in_), 1);
  EXPECT_EQ(g_calls.probe_users, 0);
  EXPECT_EQ(agent_.heard(), 0);
}

// A known engine ID: no probe, the boots and time go to the engine time
// cache as authenticated, and the user is made.
TEST_F(Discovery, AKnownEngineTakesItsClockAndItsUser) {
  session_handle* handle = opened(SNMP_VERSION_3, "ENG");
  ASSERT_NE(handle, nullptr);
  handle->session->engine_boots = 3;
  handle->session->engine_time = 100;
  EXPECT_EQ(snmpv3_engine_probe(handle, &in_), 1);
  EXPECT_EQ(g_calls.engine_time, "ENG 3 100 1");
  EXPECT_EQ(g_calls.stored, 1);
  EXPECT_EQ(g_calls.probe_users, 0);
  EXPECT_EQ(agent_.heard(), 0);
}

// An agent that never answers the probe: one GET went out from the empty
// user, the open is refused with the time-out, and what the trace says.
TEST_F(Discovery, ASilentAgentTimesTheProbeOut) {
  session_handle* handle = opened(SNMP_VERSION_3);
  ASSERT_NE(handle, nullptr);
  test_support::log_capture traces("snmp_api,snmp_sess_open");
  EXPECT_EQ(snmpv3_engine_probe(handle, &in_), 0);
  EXPECT_EQ(in_.library_error, SNMPERR_TIMEOUT);
  EXPECT_EQ(agent_.heard(), 1);
  EXPECT_EQ(g_calls.probe_users, 1);
  EXPECT_EQ(g_calls.stored, 0);
  const std::string text = traces.all();
  for (const char* line : {"snmp_api: probing for engineID...\n",
                           "snmp_sess_open: unable to connect with remote engine: Timeout (-24)\n",
                           "snmp_api: unable to determine remote engine ID\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// Session open runs the discovery that the start-up installed.
TEST_F(Discovery, SessionOpenRunsTheInstalledDiscovery) {
  snmpv3_discovery_init();
  agent_session in;
  test_support::v3_user_record(&in, agent_.name());
  in.flags &= ~SNMP_FLAGS_DONT_PROBE;
  EXPECT_EQ(snmp_session_open(&in), nullptr);
  EXPECT_EQ(in.library_error, SNMPERR_TIMEOUT);
  EXPECT_EQ(agent_.heard(), 1);
}

}  // namespace
