// End-to-end tests of sessions: SNMPv1 and SNMPv2c requests over UDP and
// TCP against the agent simulator (snmpsim) and our fault-injecting
// responder (tests/tools/responder.py), both run as child processes on
// 127.0.0.1, the responder also on ::1 (udp6, tcp6). Every wait is bounded;
// a watchdog ends a test that hangs. Without an IPv6 loopback address the
// IPv6 rows are left out and their tests end as skipped.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session_errors.h"
#include "snmplib/snmp_transport.h"
#include "tests/data/transport/transport_fixtures.h"
#include "tests/test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools/";
const std::string kAgentData = std::string(TEST_DATA_DIR) + "/agent";

// ---- Peers ----------------------------------------------------------------------

// One message a peer reported receiving.
struct seen_request {
  double time = 0;  // CLOCK_MONOTONIC seconds, the clock of steady_clock
  int version = -1;
  int command = 0;
  long id = 0;
};

// A peer program under Debian's Python, talking to the test through pipes:
// it announces "READY port=P" and then one "REQUEST ..." line
// per message received. Closing its standard input stops it; it is killed
// by its process ID when it does not stop.
class peer_process {
 public:
  explicit peer_process(const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    std::vector<std::string> texts = {"/usr/bin/python3"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (pid_ < 0) return;

    std::string line;
    while (read_line(&line, clock_type::now() + 40s)) {
      if (line.rfind("READY ", 0) == 0) {
        port = field(line, "port");
        return;
      }
      failure += line + "\n";
    }
    if (failure.empty()) failure = "no READY line";
  }

  ~peer_process() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0 && !reaped(3s)) {
      kill(pid_, SIGTERM);
      if (!reaped(3s)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_child_ >= 0) close(from_child_);
  }
  peer_process(const peer_process&) = delete;
  peer_process& operator=(const peer_process&) = delete;

  bool ready() const { return port > 0; }

  // The messages reported so far, waiting at most `limit` for at least
  // `count` of them.
  const std::vector<seen_request>& requests(std::size_t count = 0,
                                            std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = clock_type::now() + limit;
    std::string line;
    // Whatever is already there is read without waiting.
    while (read_line(&line, seen_.size() < count ? deadline : clock_type::now())) {
      if (line.rfind("REQUEST ", 0) != 0) continue;
      seen_request r;
      std::istringstream words(line.substr(8));
      for (std::string word; words >> word;) {
        const std::size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (key == "time") r.time = std::stod(value);
        if (key == "version") r.version = std::stoi(value);
        if (key == "command") r.command = std::stoi(value, nullptr, 16);
        if (key == "id") r.id = std::stol(value);
      }
      seen_.push_back(r);
    }
    return seen_;
  }

  int port = 0;
  std::string failure;

 private:
  static int field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + "=");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + key.size() + 1);
  }

  bool reaped(std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    do {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(10ms);
    } while (clock_type::now() < deadline);
    return false;
  }

  // The next whole line, waiting until the deadline; false at the deadline or
  // when the peer closed its output.
  bool read_line(std::string* line, clock_type::time_point deadline) {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      if (from_child_ < 0) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
      char chunk[4096];
      const ssize_t got = read(from_child_, chunk, sizeof chunk);
      if (got <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
  std::vector<seen_request> seen_;
};

bool is_ipv6(const std::string& transport) {
  return transport == "udp6" || transport == "tcp6";
}

// The responder on 127.0.0.1 ("udp", "tcp") or on ::1 ("udp6", "tcp6").
std::unique_ptr<peer_process> start_responder(const std::string& mode,
                                              const std::string& transport) {
  std::vector<std::string> arguments = {
      kTools + "responder.py", "--mode",     mode,      "--transport",
      transport.substr(0, 3),  "--data-dir", kAgentData};
  if (is_ipv6(transport)) arguments.push_back("--ipv6");
  return std::make_unique<peer_process>(arguments);
}

// The IPv6 rows of a table need ::1: without it they are left out, and the
// test ends as skipped once its other rows have passed.
struct ipv6_rows {
  std::string missing = transport_fixtures::ipv6_loopback_missing();
  bool left_out = false;
  bool leave_out(const std::string& transport) {
    if (!is_ipv6(transport) || missing.empty()) return false;
    left_out = true;
    return true;
  }
};
#define SKIP_IF_IPV6_LEFT_OUT(rows) \
  if ((rows).left_out) GTEST_SKIP() << (rows).missing

// ---- Library side ---------------------------------------------------------------

// Ends the test process when a test hangs, instead of letting a request that
// is never answered block the suite.
class watchdog {
 public:
  explicit watchdog(unsigned seconds) {
    signal(SIGALRM, [](int) {
      static const char text[] = "watchdog: a request did not end in time\n";
      (void)!write(2, text, sizeof text - 1);
      _exit(3);
    });
    alarm(seconds);
  }
  ~watchdog() { alarm(0); }
};

// The library start-up the tools run, with an environment of our own so
// that no configuration or MIB of the machine steers it.
class library_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = test_support::make_temp_dir("session_e2e");
    ASSERT_FALSE(scratch_.empty());
    for (const char* name : {"HOME", "SNMPCONFPATH", "SNMP_PERSISTENT_DIR", "MIBDIRS"})
      setenv(name, scratch_.c_str(), 1);
    setenv("MIBS", "", 1);
    snmp_library_init("session_e2e");
  }
  void TearDown() override { test_support::remove_temp_dir(scratch_); }

 private:
  std::string scratch_;
};
::testing::Environment* const library_env =
    ::testing::AddGlobalTestEnvironment(new library_environment);

// Numeric object identifier text ("1.3.6.1") to sub-identifiers.
std::vector<oid_subid> numeric_oid(const std::string& text) {
  std::vector<oid_subid> out;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, '.');)
    out.push_back(static_cast<oid_subid>(std::stoul(part)));
  return out;
}

std::string dotted(const oid_subid* name, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "." : "") + std::to_string(name[i]);
  return out;
}

// A binding as "<tag in hex>:<value>"; octets that are not all printable
// show as 0x and their hexadecimal digits.
std::string describe(const varbind* v) {
  char tag[8];
  std::snprintf(tag, sizeof tag, "%02x:", v->type);
  std::string out = tag;
  switch (v->type) {
    case 0x02:
      return out + std::to_string(varbind_int_value(v));
    case 0x41:
    case 0x42:
    case 0x43:
      return out + std::to_string(varbind_uint_value(v));
    case 0x46: {
      std::uint32_t high = 0, low = 0;
      EXPECT_EQ(varbind_u64_value(v, &high, &low), 1);
      return out + std::to_string((static_cast<std::uint64_t>(high) << 32) | low);
    }
    case 0x06: {
      std::size_t count = 0;
      const oid_subid* name = varbind_objid_value(v, &count);
      return out + dotted(name, count);
    }
    case 0x40:
      for (std::uint32_t i = 0; i < v->value_length; ++i)
        out += (i ? "." : "") + std::to_string(v->value[i]);
      return out;
    case 0x04: {
      bool printable = true;
      for (std::uint32_t i = 0; i < v->value_length; ++i)
        printable = printable && v->value[i] >= 0x20 && v->value[i] < 0x7f;
      if (printable) return out + std::string(reinterpret_cast<char*>(v->value), v->value_length);
      return out + "0x" + test_support::hex_digits(v->value, v->value_length);
    }
    default:
      return out;
  }
}

struct pdu_release {
  void operator()(pdu_record* pdu) const { snmp_pdu_release(pdu); }
};
using pdu_ptr = std::unique_ptr<pdu_record, pdu_release>;

pdu_ptr get_pdu(const std::vector<std::string>& names) {
  pdu_ptr pdu(snmp_pdu_new(SNMP_MSG_GET));
  for (const std::string& name : names) {
    const std::vector<oid_subid> id = numeric_oid(name);
    EXPECT_NE(snmp_pdu_append_null(pdu.get(), id.data(), id.size()), nullptr);
  }
  return pdu;
}

// The session error text, as the tools' error report shows it.
std::string session_error_text(const agent_session* session) {
  char* text = nullptr;
  snmp_session_error_info(session, nullptr, nullptr, &text);
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

// An open listed session; closed when it goes.
class open_session {
 public:
  open_session(const std::string& peer, int version, int timeout_ms, int retries,
               std::uint32_t flags = 0)
      : peer_(peer), community_("public") {
    snmp_session_init(&caller);
    caller.version = version;
    caller.peer_name = peer_.data();
    caller.community = reinterpret_cast<unsigned char*>(community_.data());
    caller.community_length = static_cast<std::uint32_t>(community_.size());
    caller.timeout = timeout_ms * 1000;
    caller.retries = retries;
    caller.flags |= flags;
    copy = snmp_session_open(&caller);
  }
  ~open_session() {
    // A destructor has no one to tell; the tests check the session's effects.
    if (copy != nullptr) (void)snmp_session_close(copy);
  }
  open_session(const open_session&) = delete;
  open_session& operator=(const open_session&) = delete;

  // The socket of the open transport, or -1.
  int socket() const {
    session_handle* handle = snmp_session_handle_of(copy);
    return handle != nullptr && handle->transport != nullptr ? handle->transport->sock : -1;
  }

  agent_session caller;
  agent_session* copy = nullptr;

 private:
  std::string peer_;
  std::string community_;
};

// What one synchronous request gave.
struct outcome {
  int status = -1;
  int library_error = 0;
  std::string error_text;
  pdu_ptr response;
  double seconds = 0;  // from the call to its return
  clock_type::time_point started;

  std::vector<std::string> values() const {
    std::vector<std::string> out;
    for (const varbind* v = response ? response->variables : nullptr; v != nullptr; v = v->next)
      out.push_back(describe(v));
    return out;
  }
};

outcome request(agent_session* session, pdu_ptr pdu) {
  outcome out;
  pdu_record* response = nullptr;
  // A detail left pending by an earlier failure would show in this
  // request's error text.
  test_support::take_detail();
  out.started = clock_type::now();
  out.status = snmp_request_sync(session, pdu.release(), &response);
  out.seconds = std::chrono::duration<double>(clock_type::now() - out.started).count();
  out.response.reset(response);
  out.library_error = session->library_error;
  out.error_text = session_error_text(session);
  return out;
}

outcome get(agent_session* session, const std::vector<std::string>& names) {
  return request(session, get_pdu(names));
}

// Seconds of CLOCK_MONOTONIC at a steady_clock time point, the peers' clock.
double monotonic_seconds(clock_type::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

std::string udp_peer(int port) {
  return "udp:127.0.0.1:" + std::to_string(port);
}
std::string tcp_peer(int port) {
  return "tcp:127.0.0.1:" + std::to_string(port);
}
std::string peer_for(const std::string& transport, int port) {
  if (is_ipv6(transport)) return transport + ":[::1]:" + std::to_string(port);
  return transport == "tcp" ? tcp_peer(port) : udp_peer(port);
}

std::uint32_t unhandled_count() {
  return snmp_statistic_get(STAT_SNMPUNKNOWNPDUHANDLERS);
}

// The objects of tests/data/agent/public.snmprec both peers serve, and how
// each reads back. Counter64 exists in SNMPv2c only.
struct served_value {
  const char* name;
  const char* expected;
};
const served_value kServedValues[] = {
    {"1.3.6.1.2.1.1.1.0", "04:Tavrik test agent"},
    {"1.3.6.1.2.1.1.2.0", "06:1.3.6.1.4.1.99999.2.1"},
    {"1.3.6.1.2.1.1.3.0", "43:123456"},
    {"1.3.6.1.2.1.1.4.0", "04:0x6f7073004074657374"},
    {"1.3.6.1.2.1.2.1.0", "02:-3"},
    {"1.3.6.1.2.1.4.20.1.1.127.0.0.1", "40:127.0.0.1"},
    {"1.3.6.1.2.1.5.1.0", "41:4294967295"},
    {"1.3.6.1.2.1.6.9.0", "42:7"},
};
const served_value kV2cOnlyValues[] = {
    {"1.3.6.1.2.1.31.1.1.1.6.1", "46:12345678901234567890"},
    {"1.3.6.1.2.1.1.9.0", "81:"},  // noSuchInstance
};
const char* const kDescription = "1.3.6.1.2.1.1.1.0";
const char* const kMissing = "1.3.6.1.2.1.1.9.0";

// ---- Values from both peers -------------------------------------------------------

class SessionE2E : public ::testing::Test {
 protected:
  watchdog guard_{30};
};

// The simulator is started once per test process: starting it takes about a
// second.
class SimulatorE2E : public SessionE2E {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new peer_process({kTools + "agents.py", "snmpsim", "--data-dir", kAgentData});
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(simulator_->ready()) << "the agent simulator did not start:\n"
                                     << simulator_->failure;
  }
  static peer_process* simulator_;
};
peer_process* SimulatorE2E::simulator_ = nullptr;

void expect_served_values(agent_session* session, int version) {
  std::vector<std::string> names;
  std::vector<std::string> expected;
  for (const served_value& v : kServedValues) {
    names.push_back(v.name);
    expected.push_back(v.expected);
  }
  if (version == SNMP_VERSION_2c) {
    for (const served_value& v : kV2cOnlyValues) {
      names.push_back(v.name);
      expected.push_back(v.expected);
    }
  }
  const outcome got = get(session, names);
  ASSERT_EQ(got.status, STAT_SUCCESS) << got.error_text;
  EXPECT_EQ(got.library_error, 0);
  EXPECT_EQ(got.response->command, SNMP_MSG_RESPONSE);
  EXPECT_EQ(got.response->version, version);
  EXPECT_EQ(got.response->error_status, 0);
  EXPECT_EQ(got.values(), expected);
}

TEST_F(SimulatorE2E, GetsEveryServedValueInBothVersions) {
  for (const int version : {SNMP_VERSION_1, SNMP_VERSION_2c}) {
    SCOPED_TRACE(version);
    open_session s(udp_peer(simulator_->port), version, 1000, 2);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
    expect_served_values(s.copy, version);
  }
}

// An agent's error status is an answer, not a failure of the request.
TEST_F(SimulatorE2E, MissingObjectInV1IsNoSuchNameWithItsIndex) {
  open_session s("127.0.0.1:" + std::to_string(simulator_->port), SNMP_VERSION_1, 1000, 2);
  ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
  const outcome got = get(s.copy, {kDescription, kMissing});
  ASSERT_EQ(got.status, STAT_SUCCESS) << got.error_text;
  EXPECT_EQ(got.response->error_status, SNMP_ERR_NOSUCHNAME);
  EXPECT_EQ(got.response->error_index, 2);
  EXPECT_STREQ(snmp_status_text(got.response->error_status),
               "(noSuchName) There is no such variable name in this MIB.");
}

TEST_F(SessionE2E, GetsEveryServedValueOverUdpAndTcp) {
  struct row {
    const char* transport;
    int version;
    bool stream_flag;  // a peer name without domain on a session asking for a stream
  };
  const row rows[] = {
      {"udp", SNMP_VERSION_1, false},   {"udp", SNMP_VERSION_2c, false},
      {"tcp", SNMP_VERSION_1, false},   {"tcp", SNMP_VERSION_2c, false},
      {"tcp", SNMP_VERSION_2c, true},   {"udp6", SNMP_VERSION_1, false},
      {"udp6", SNMP_VERSION_2c, false}, {"tcp6", SNMP_VERSION_2c, false},
      {"tcp6", SNMP_VERSION_2c, true},
  };
  ipv6_rows ipv6;
  for (const row& r : rows) {
    if (ipv6.leave_out(r.transport)) continue;
    SCOPED_TRACE(std::string(r.transport) + " version " + std::to_string(r.version) +
                 (r.stream_flag ? " by flag" : ""));
    auto peer = start_responder("answer", r.transport);
    ASSERT_TRUE(peer->ready()) << peer->failure;
    const std::string host = is_ipv6(r.transport) ? "[::1]:" : "127.0.0.1:";
    const std::string name =
        r.stream_flag ? host + std::to_string(peer->port) : peer_for(r.transport, peer->port);
    open_session s(name, r.version, 1000, 0, r.stream_flag ? SNMP_FLAGS_STREAM_SOCKET : 0);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
    expect_served_values(s.copy, r.version);
    // One request on the wire, of the session's version.
    const auto& seen = peer->requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].version, r.version);
    EXPECT_EQ(seen[0].command, SNMP_MSG_GET);
  }
  SKIP_IF_IPV6_LEFT_OUT(ipv6);
}

// ---- Time-outs and retransmission --------------------------------------------------

// A silent agent is sent the request 1 + retries times, one time-out apart,
// and the wait ends (1 + retries) time-outs after the first send.
TEST_F(SessionE2E, SilentAgentGetsOnePlusRetriesSendsTimeoutApart) {
  constexpr int kTimeoutMs = 200;
  constexpr int kRetries = 2;
  ipv6_rows ipv6;
  for (const char* transport : {"udp", "tcp", "udp6", "tcp6"}) {
    if (ipv6.leave_out(transport)) continue;
    SCOPED_TRACE(transport);
    auto peer = start_responder("silent", transport);
    ASSERT_TRUE(peer->ready()) << peer->failure;
    open_session s(peer_for(transport, peer->port), SNMP_VERSION_2c, kTimeoutMs, kRetries);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);

    const outcome got = get(s.copy, {kDescription});
    EXPECT_EQ(got.status, STAT_TIMEOUT);
    EXPECT_EQ(got.response, nullptr);
    EXPECT_EQ(got.library_error, SNMPERR_TIMEOUT);
    EXPECT_EQ(got.error_text, "Timeout");
    const double expected = (1 + kRetries) * kTimeoutMs / 1000.0;
    EXPECT_GE(got.seconds, expected - 0.005);
    EXPECT_LE(got.seconds, expected + 0.100);

    const auto& seen = peer->requests(1 + kRetries);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(1 + kRetries));
    // The peer stamps each message when it reads it, so a gap can come out
    // a little shorter than the library's own spacing.
    EXPECT_LE(seen[0].time - monotonic_seconds(got.started), 0.100);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].id, seen[0].id) << "a retransmission keeps the request ID";
      const double gap = seen[i].time - seen[i - 1].time;
      EXPECT_GE(gap, kTimeoutMs / 1000.0 - 0.025) << "send " << i;
      EXPECT_LE(gap, kTimeoutMs / 1000.0 + 0.100) << "send " << i;
    }
  }
  SKIP_IF_IPV6_LEFT_OUT(ipv6);
}

// Answers that must not complete a request: each mode spoils the answer to
// the first send and answers the retransmission properly, so the request
// ends with the genuine value after exactly two sends.
TEST_F(SessionE2E, OnlyTheGenuineAnswerCompletesTheRequest) {
  struct row {
    const char* mode;
    const char* transport;
    int version;
    bool counted_unhandled;  // the spoiled answer decodes and matches no request
  };
  const row rows[] = {
      {"second", "udp", SNMP_VERSION_2c, false},         // no answer to the first send
      {"stranger", "udp", SNMP_VERSION_2c, false},       // answered from another port
      {"unknown-id", "udp", SNMP_VERSION_1, true},       // no request has that ID
      {"unknown-id", "tcp", SNMP_VERSION_2c, true},      //
      {"garbage", "udp", SNMP_VERSION_2c, false},        // no SNMP message
      {"wrong-version", "udp", SNMP_VERSION_1, false},   // an SNMPv2c answer
      {"wrong-version", "udp", SNMP_VERSION_2c, false},  // an SNMPv1 answer
      {"stranger", "udp6", SNMP_VERSION_2c, false},      // from another port of ::1
      {"unknown-id", "udp6", SNMP_VERSION_2c, true},     //
      {"unknown-id", "tcp6", SNMP_VERSION_1, true},      //
  };
  constexpr int kTimeoutMs = 150;
  ipv6_rows ipv6;
  for (const row& r : rows) {
    if (ipv6.leave_out(r.transport)) continue;
    SCOPED_TRACE(std::string(r.mode) + " " + r.transport + " version " + std::to_string(r.version));
    auto peer = start_responder(r.mode, r.transport);
    ASSERT_TRUE(peer->ready()) << peer->failure;
    open_session s(peer_for(r.transport, peer->port), r.version, kTimeoutMs, 1);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
    const std::uint32_t unhandled_before = unhandled_count();

    const outcome got = get(s.copy, {kDescription});
    ASSERT_EQ(got.status, STAT_SUCCESS) << got.error_text;
    EXPECT_EQ(got.values(), std::vector<std::string>{"04:Tavrik test agent"});
    EXPECT_EQ(got.library_error, 0);
    EXPECT_GE(got.seconds, kTimeoutMs / 1000.0 - 0.005) << "answered before the retransmission";
    const auto& seen = peer->requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].id, seen[0].id);
    if (r.counted_unhandled) {
      EXPECT_EQ(unhandled_count(), unhandled_before + 1);
    }
  }
  SKIP_IF_IPV6_LEFT_OUT(ipv6);
}

// ---- Answers that end the wait without a response ------------------------------------

TEST_F(SessionE2E, ReportsEndTheRequestWithTheirCode) {
  struct row {
    const char* mode;
    int library_error;
    const char* text;
    // A not-in-time-window report is answered by an immediate resend for as
    // long as the retries made have not exceeded the session's: one send
    // more than time-outs give.
    int sends;
  };
  constexpr int kRetries = 2;
  const row rows[] = {
      {"report-engine", SNMPERR_UNKNOWN_ENG_ID, "Unknown engine ID", 1},
      {"report-time", SNMPERR_NOT_IN_TIME_WINDOW, "Not in time window", 2 + kRetries},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    auto peer = start_responder(r.mode, "udp");
    ASSERT_TRUE(peer->ready()) << peer->failure;
    // A long time-out: every resend here is immediate, and when the retries
    // are used up the wait must end at once rather than wait for ever.
    open_session s(udp_peer(peer->port), SNMP_VERSION_2c, 5000, kRetries);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);

    const outcome got = get(s.copy, {kDescription});
    EXPECT_EQ(got.status, STAT_ERROR);
    EXPECT_EQ(got.response, nullptr);
    EXPECT_EQ(got.library_error, r.library_error);
    EXPECT_EQ(got.error_text, r.text);
    EXPECT_LT(got.seconds, 2.0);
    const auto& seen = peer->requests(static_cast<std::size_t>(r.sends), 500ms);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(r.sends));
    for (const seen_request& each : seen) EXPECT_EQ(each.id, seen[0].id);
  }
}

TEST_F(SessionE2E, Trap2WithTheRequestIdIsAProtocolError) {
  auto peer = start_responder("trap2", "udp");
  ASSERT_TRUE(peer->ready()) << peer->failure;
  open_session s(udp_peer(peer->port), SNMP_VERSION_2c, 1000, 2);
  ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
  const outcome got = get(s.copy, {kDescription});
  EXPECT_EQ(got.status, STAT_ERROR);
  EXPECT_EQ(got.response, nullptr);
  EXPECT_EQ(got.library_error, SNMPERR_PROTOCOL);
  EXPECT_EQ(got.error_text, "Protocol error (Expected RESPONSE-PDU but got TRAP2-PDU)");
  EXPECT_LT(got.seconds, 0.5);
}

// ---- Streams ------------------------------------------------------------------------

// Messages are cut out of the stream by their BER length whatever the
// reads deliver: two in one read are both processed, a message in pieces
// (the first cut inside its header) is kept until it is whole. No retries,
// so only the first answer can complete the request.
TEST_F(SessionE2E, StreamMessagesAreFramedAcrossReads) {
  ipv6_rows ipv6;
  for (const std::string transport : {"tcp", "tcp6"}) {
    for (const char* mode : {"pair", "split"}) {
      if (ipv6.leave_out(transport)) continue;
      SCOPED_TRACE(transport + " " + mode);
      auto peer = start_responder(mode, transport);
      ASSERT_TRUE(peer->ready()) << peer->failure;
      open_session s(peer_for(transport, peer->port), SNMP_VERSION_2c, 2000, 0);
      ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
      const std::uint32_t unhandled_before = unhandled_count();

      const outcome got = get(s.copy, {kDescription, kMissing});
      ASSERT_EQ(got.status, STAT_SUCCESS) << got.error_text;
      EXPECT_EQ(got.values(), (std::vector<std::string>{"04:Tavrik test agent", "81:"}));
      // "pair" sends a response nobody asked for in front of the answer.
      EXPECT_EQ(unhandled_count(), unhandled_before + (std::string(mode) == "pair" ? 1 : 0));
      EXPECT_EQ(peer->requests(1).size(), 1u);
    }
  }
  SKIP_IF_IPV6_LEFT_OUT(ipv6);
}

TEST_F(SessionE2E, BrokenStreamClosesTheSession) {
  auto peer = start_responder("broken", "tcp");
  ASSERT_TRUE(peer->ready()) << peer->failure;
  open_session s(tcp_peer(peer->port), SNMP_VERSION_2c, 2000, 0);
  ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
  test_support::log_capture log;
  const outcome got = get(s.copy, {kDescription});
  EXPECT_EQ(got.status, STAT_ERROR);
  EXPECT_EQ(got.library_error, SNMPERR_ABORT);
  EXPECT_EQ(got.error_text, "Session abort failure");
  EXPECT_TRUE(log.has("Received broken packet. Closing session.\n")) << log.all();
  EXPECT_LT(got.seconds, 1.0);
  EXPECT_EQ(s.socket(), -1) << "the transport is closed";
}

// A peer that hangs up ends the waiting request with the abort error; the
// next send on the closed transport fails with the send error.
TEST_F(SessionE2E, PeerHangingUpAbortsAndLaterSendsFail) {
  auto peer = start_responder("hangup", "tcp");
  ASSERT_TRUE(peer->ready()) << peer->failure;
  open_session s(tcp_peer(peer->port), SNMP_VERSION_1, 2000, 3);
  ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);

  const outcome first = get(s.copy, {kDescription});
  EXPECT_EQ(first.status, STAT_ERROR);
  EXPECT_EQ(first.library_error, SNMPERR_ABORT);
  EXPECT_EQ(first.error_text, "Session abort failure");
  EXPECT_LT(first.seconds, 1.0) << "the close is noticed at once, not after time-outs";

  const outcome second = get(s.copy, {kDescription});
  EXPECT_EQ(second.status, STAT_ERROR);
  EXPECT_EQ(second.library_error, SNMPERR_BAD_SENDTO);
  EXPECT_EQ(second.error_text.rfind("Failure in sendto", 0), 0u) << second.error_text;
  EXPECT_EQ(peer->requests(1).size(), 1u);
}

// Writing to a connection the peer has reset reports the send error and
// the system's reason; it must not raise SIGPIPE, which would end the
// calling program.
volatile sig_atomic_t pipe_signals = 0;

TEST_F(SessionE2E, SendOnAResetConnectionFailsWithoutSigpipe) {
  auto peer = start_responder("drop", "tcp");
  ASSERT_TRUE(peer->ready()) << peer->failure;
  open_session s(tcp_peer(peer->port), SNMP_VERSION_2c, 2000, 0);
  ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
  const int sock = s.socket();
  ASSERT_GE(sock, 0);

  // A library that ignores SIGPIPE for the process keeps doing so; otherwise
  // any SIGPIPE is counted.
  struct sigaction previous {};
  sigaction(SIGPIPE, nullptr, &previous);
  const bool ignored = previous.sa_handler == SIG_IGN;
  if (!ignored) signal(SIGPIPE, [](int) { pipe_signals = pipe_signals + 1; });
  pipe_signals = 0;

  pollfd closed{sock, POLLIN, 0};
  ASSERT_EQ(poll(&closed, 1, 3000), 1) << "the peer's close did not arrive";
  // The first write reaches the peer's kernel, which answers with a reset.
  EXPECT_NE(snmp_send(s.copy, get_pdu({kDescription}).release()), 0);
  pollfd reset{sock, POLLOUT, 0};
  for (int i = 0; i < 300 && !(reset.revents & (POLLERR | POLLHUP)); ++i) {
    poll(&reset, 1, 10);
  }
  // Whichever of the two reasons the system gives first, the one after it is
  // the broken pipe.
  for (int attempt = 0; attempt < 2; ++attempt) {
    pdu_ptr pdu = get_pdu({kDescription});
    EXPECT_EQ(snmp_send(s.copy, pdu.get()), 0);
    EXPECT_EQ(s.copy->library_error, SNMPERR_BAD_SENDTO);
    EXPECT_TRUE(s.copy->system_error == EPIPE || s.copy->system_error == ECONNRESET)
        << "system error " << s.copy->system_error;
  }
  EXPECT_EQ(pipe_signals, 0);
  if (!ignored) sigaction(SIGPIPE, &previous, nullptr);
}

// ---- Opening and sending failures ---------------------------------------------------

TEST_F(SessionE2E, RefusedConnectionFailsTheOpenAsUnknownHost) {
  // A bound socket that does not listen refuses connections to its port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string peer = tcp_peer(ntohs(address.sin_port));

  test_support::log_capture log("_sess_open");
  open_session s(peer, SNMP_VERSION_2c, 1000, 0);
  close(holder);
  EXPECT_EQ(s.copy, nullptr);
  EXPECT_EQ(s.caller.library_error, SNMPERR_BAD_ADDRESS);
  EXPECT_EQ(s.caller.system_error, ECONNREFUSED);
  EXPECT_EQ(session_error_text(&s.caller),
            "Unknown host (" + peer + ") (" + std::strerror(ECONNREFUSED) + ")");
  EXPECT_TRUE(log.all().find("couldn't interpret peername\n") != std::string::npos) << log.all();
}

// A message larger than the transport carries is refused before sending.
TEST_F(SessionE2E, MessageOverTheTransportLimitIsRefused) {
  ipv6_rows ipv6;
  for (const std::string transport : {"udp", "udp6"}) {
    if (ipv6.leave_out(transport)) continue;
    SCOPED_TRACE(transport);
    auto peer = start_responder("answer", transport);
    ASSERT_TRUE(peer->ready()) << peer->failure;
    open_session s(peer_for(transport, peer->port), SNMP_VERSION_2c, 1000, 0);
    ASSERT_NE(s.copy, nullptr) << session_error_text(&s.caller);
    pdu_ptr pdu(snmp_pdu_new(SNMP_MSG_SET));
    const std::vector<oid_subid> name = numeric_oid(kDescription);
    const std::string big(70000, 'x');
    ASSERT_NE(
        snmp_pdu_append_value(pdu.get(), name.data(), name.size(), 0x04, big.data(), big.size()),
        nullptr);
    test_support::log_capture log("sess_async_send");
    const outcome got = request(s.copy, std::move(pdu));
    EXPECT_EQ(got.status, STAT_ERROR);
    EXPECT_EQ(got.library_error, SNMPERR_TOO_LONG);
    EXPECT_EQ(got.error_text, "Too long");
    EXPECT_NE(log.all().find("exceeds transport maximum (65507)\n"), std::string::npos)
        << log.all();
    EXPECT_EQ(peer->requests(0, 100ms).size(), 0u);
  }
  SKIP_IF_IPV6_LEFT_OUT(ipv6);
}

}  // namespace
