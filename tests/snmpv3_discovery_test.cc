#include "snmplib/snmpv3_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_pdu.h"
#include "tests/secmod_standin.h"
#include "tests/test_support.h"

namespace {

// A UDP socket on the loopback that never answers; it tells whether
// anything arrived.
class silent_agent {
 public:
  silent_agent() : sock_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    name_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~silent_agent() { close(sock_); }
  silent_agent(const silent_agent&) = delete;
  silent_agent& operator=(const silent_agent&) = delete;
  char* name() { return name_.data(); }
  // How many datagrams arrived so far.
  int heard() {
    int count = 0;
    unsigned char buffer[2048];
    pollfd p{sock_, POLLIN, 0};
    while (poll(&p, 1, 50) == 1 && recv(sock_, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
  }

 private:
  int sock_;
  std::string name_;
};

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
      g_calls.engine_time = std::string(reinterpret_cast<const char*>(id), length) + " " +
                            std::to_string(boots) + " " + std::to_string(time) + " " +
                            std::to_string(authenticated);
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
    snmp_session_init(&in_);
    in_.version = version;
    in_.security_model = SNMP_SEC_MODEL_USM;
    in_.security_name = const_cast<char*>("user");
    in_.security_name_length = 4;
    if (engine != nullptr) {
      in_.security_engine_id = reinterpret_cast<unsigned char*>(const_cast<char*>(engine));
      in_.security_engine_id_length = static_cast<std::uint32_t>(std::string(engine).size());
    }
    in_.timeout = 100000;
    in_.retries = 0;
    in_.peer_name = agent_.name();
    // Opened without the probe, which each test then runs itself.
    handle_ = snmp_sess_open(&in_);
    EXPECT_NE(handle_, nullptr);
    if (handle_ != nullptr) handle_->session->flags &= ~SNMP_FLAGS_DONT_PROBE;
    return handle_;
  }

  silent_agent agent_;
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
  snmp_session_init(&in);
  in.version = SNMP_VERSION_3;
  in.security_model = SNMP_SEC_MODEL_USM;
  in.security_name = const_cast<char*>("user");
  in.security_name_length = 4;
  in.timeout = 100000;
  in.retries = 0;
  in.peer_name = agent_.name();
  in.flags &= ~SNMP_FLAGS_DONT_PROBE;
  EXPECT_EQ(snmp_session_open(&in), nullptr);
  EXPECT_EQ(in.library_error, SNMPERR_TIMEOUT);
  EXPECT_EQ(agent_.heard(), 1);
}

}  // namespace
