/*
 * Tests the session layer: the defaults of a new record, the ID counters, library start-up from
 * configuration files, and opening, attaching and closing sessions. The open tests fill a caller's
 * record, aim it at a quiet_agent, and compare the returned copy with it, or read library_error
 * from the caller's record when null comes back. Settings, counters, the engine probe and the
 * user-store operations are shared by the process, so the open tests reset those they change. The
 * counter and start-up tests need a process in which no session ID was drawn and the library was
 * not started.
 */
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_dispatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snmplib/container_registry.h"
#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_ids.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_service.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/snmpv3.h"
#include "snmplib/snmpv3_discovery.h"
#include "tests/test_support.h"

namespace {

TEST(SessionInit, FillsTheDefaults) {
  agent_session session;
  // Fills the record with a non-zero pattern first, so that a field the initializer forgets shows
  // up as garbage instead of passing as zero.
  std::memset(&session, 0x5A, sizeof session);
  snmp_session_init(&session);
  // -1 stands for "not given by the caller". Opening a session replaces it: the copy test below
  // sees 5 retries and a timeout of 1000000.
  EXPECT_EQ(session.version, -1);
  EXPECT_EQ(session.retries, -1);
  EXPECT_EQ(session.timeout, -1);
  EXPECT_EQ(session.security_model, -1);
  EXPECT_EQ(session.remote_port, 0);
  EXPECT_EQ(session.receive_max_size, 1472u);
  // New records ask for no engine probe, so a test that wants one has to clear this flag itself.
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
  // The transport registry and the default domains and targets.
  EXPECT_NE(tavrik_tdomain_find("udp"), nullptr);
  EXPECT_NE(tavrik_tdomain_find("tcp"), nullptr);
  // The list ends with a null pointer and its order matters: "udp" comes before "udp6".
  const char* const* domains = tavrik_lookup_default_domain("snmptrap");
  ASSERT_NE(domains, nullptr);
  EXPECT_STREQ(domains[0], "udp");
  EXPECT_STREQ(domains[1], "udp6");
  EXPECT_EQ(domains[2], nullptr);
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "tcp6"), ":161");
  EXPECT_STREQ(tavrik_lookup_default_target("snmp", "ipx"), "/36879");
  // The default port depends on the application as well as the transport: 162 for traps against
  // 161 for requests.
  EXPECT_STREQ(tavrik_lookup_default_target("snmptrap", "udp"), ":162");
  EXPECT_STREQ(tavrik_lookup_default_target("snmptrap", "ipx"), "/36880");
}

// Checks the step and the wrap of the counters. The first value of the session and transaction
// counters is fixed, so this test has to run before anything else in the process draws from them.
TEST(IdCounters, AdvanceByOneAndNeverGiveZero) {
  snmp_api_init();
  // Session and transaction counters start at 0.
  EXPECT_EQ(snmp_next_session_id(), 1);
  EXPECT_EQ(snmp_next_session_id(), 2);
  EXPECT_EQ(snmp_next_transaction_id(), 1);

  // The starting request ID is not fixed, so the test only compares it with the one that follows.
  const std::int32_t first = snmp_next_request_id();
  EXPECT_GT(first, 0);
  // The largest positive 32-bit value is followed by 2, because the masked sum is 0 and 0 is not
  // given out.
  EXPECT_EQ(snmp_next_request_id(), first == 0x7fffffff ? 2 : first + 1);
  EXPECT_GT(snmp_next_message_id(), 0);

  // With 16-bit IDs every ID stays within 15 bits; the masked 0 that follows
  // 0x7fff is handed out as 2.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_16BIT_IDS, 1);
  bool wrapped = false;
  // Drawn after the switch to 16-bit IDs, so that the first comparison in the loop already starts
  // from a 15-bit value.
  std::int32_t previous = snmp_next_request_id();
  // 0x8001 is 32769 rounds. From any 15-bit ID it takes at most 32766 steps to reach 0x7fff and
  // one more to see what follows, so the wrap must occur within the loop.
  for (int i = 0; i < 0x8001; ++i) {
    const std::int32_t id = snmp_next_request_id();
    ASSERT_GT(id, 0);
    ASSERT_LE(id, 0x7fff);
    if (previous == 0x7fff) {
      wrapped = true;
      // 0x7fff plus 1 is 0x8000, which masked to 15 bits is 0.
      EXPECT_EQ(id, 2);
    }
    previous = id;
  }
  EXPECT_TRUE(wrapped);
  // The setting is shared by the process; left on, it would shorten the IDs of later tests.
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_16BIT_IDS, 0);
}

// Zero-based place of a directive in the handler list of one file type, or -1 when it is not
// registered. The list is in registration order, which is what lets the start-up test compare
// positions.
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
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the library reads it.
  std::ofstream(directory + "/snmp.conf") << "defVersion 1\nhexOutputLength 8\n";
  std::ofstream(directory + "/snmpapp.conf") << "engineID abc\n";
  // Both variables point at the temporary directory, so configuration files of the user running
  // the test do not take part.
  setenv("SNMPCONFPATH", directory.c_str(), 1);
  setenv("HOME", directory.c_str(), 1);

  // Must still be 0 here: a start-up done earlier in the process would make the next call do
  // nothing, and the files above would not be read.
  EXPECT_EQ(snmp_library_is_initialized(), 0);
  snmp_library_init("snmpapp");
  EXPECT_EQ(snmp_library_is_initialized(), 1);

  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE), "snmpapp");
  EXPECT_NE(container_registry_lookup("binary_array"), nullptr);
  EXPECT_EQ(enum_find_named_value("vacmviews", "execute"), 4);
  // Both passes ran, with the SNMPv3 directives already registered.
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_PREMIB_CONFIG), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG), 1);
  // "defVersion 1" is stored as 128 and not as 0, the number that SNMPv1 has in messages and in a
  // session's version field.
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION), 128);
  // The file's pre-MIB line overrides the engine start-up's value.
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH), 8);
  unsigned char engine_id[32];
  // The three letters of "abc" come after a five-byte prefix: four bytes of enterprise number and
  // one that gives the format, 8 in all.
  EXPECT_EQ(snmpv3_get_engineID(engine_id, sizeof engine_id), 8);

  // Registration order: debugging, logging, library directives, SNMPv3.
  const char* const order[] = {"doDebugging",      "logTimestamp",     "dumpPacket",
                               "noPersistentSave", "defSecurityModel", "defSecurityName",
                               "defVersion",       "defSecurityLevel"};
  // Starts at -1, which is also what position_of gives for a missing directive. A token that is
  // not registered therefore fails the strict comparison instead of slipping through.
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

  // The files go first, because rmdir removes only an empty directory.
  std::remove((directory + "/snmp.conf").c_str());
  std::remove((directory + "/snmpapp.conf").c_str());
  rmdir(directory.c_str());
}

}  // namespace

// ---- Opening and closing sessions ----------------------------------------------

namespace {

using test_support::quiet_agent;

// Builds a caller's record for the given peer. The version is the number used in messages: 0 for
// SNMPv1, 1 for SNMPv2c, 3 for SNMPv3. The record only borrows peer, which must stay valid until
// the open has copied it.
agent_session described(char* peer, int version = 0) {
  agent_session in;
  snmp_session_init(&in);
  in.version = version;
  in.peer_name = peer;
  return in;
}

// An SNMPv3 record for "alice", with the engine ID "ENG" when it is known.
agent_session alice(char* peer, bool knows_engine) {
  agent_session in = described(peer, 3);
  in.security_model = 3;
  // The fields are pointers to non-const data, hence the casts. A string literal must not be
  // written to, so the code under test may only read through them. The lengths leave out the
  // terminating zero.
  in.security_name = const_cast<char*>("alice");
  in.security_name_length = 5;
  if (knows_engine) {
    in.security_engine_id = reinterpret_cast<unsigned char*>(const_cast<char*>("ENG"));
    in.security_engine_id_length = 3;
  }
  return in;
}

}  // namespace

// Opens a plain SNMPv1 session and checks that the result is a separate record with its own
// strings, with the unset fields filled in, while the caller's record keeps its flags. It then
// follows the session through its handle to the close.
TEST(OpenSession, TheCopyHasDefaultsAndOwnsItsFields) {
  quiet_agent agent;
  agent_session in = described(agent.name());
  unsigned char community[] = {'s', 'e', 'c', 'r', 'e', 't'};
  in.community = community;
  in.community_length = sizeof community;
  agent_session* s = snmp_session_open(&in);
  // On failure open returns null and leaves the reason in the caller's record, so the message is
  // taken from in.
  ASSERT_NE(s, nullptr) << snmp_error_text(in.library_error);
  EXPECT_NE(s, &in);
  EXPECT_NE(s->peer_name, in.peer_name);
  EXPECT_STREQ(s->peer_name, agent.name());
  EXPECT_NE(s->community, community);
  ASSERT_EQ(s->community_length, 6u);
  EXPECT_EQ(std::memcmp(s->community, "secret", 6), 0);
  EXPECT_EQ(s->retries, 5);
  EXPECT_EQ(s->timeout, 1000000);
  EXPECT_EQ(s->receive_max_size, 65507u);  // the UDP transport's limit
  EXPECT_EQ(s->flags & SNMP_FLAGS_DONT_PROBE, 0u);
  // The flag is cleared only in the copy; the caller's record still has it and can be used for
  // another open.
  EXPECT_EQ(in.flags & SNMP_FLAGS_DONT_PROBE, SNMP_FLAGS_DONT_PROBE);
  EXPECT_GT(s->session_id, 0);
  EXPECT_EQ(s->security_level, 1);
  EXPECT_EQ(s->auth_protocol_length, 10u);
  EXPECT_EQ(s->priv_protocol_length, 10u);
  // A context name that was not given becomes an empty string, not a null pointer.
  ASSERT_NE(s->context_name, nullptr);
  EXPECT_EQ(s->context_name_length, 0u);
  // An SNMPv1 session opens without any traffic.
  EXPECT_FALSE(agent.heard_something());

  session_handle* handle = snmp_session_handle_of(s);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(snmp_handle_session(handle), s);
  EXPECT_GE(handle->transport->sock, 0);
  EXPECT_EQ(snmp_session_close(s), 1);
  // The session is gone after the first close. A second close reports 0, and looking up its handle
  // gives null and SNMPERR_BAD_SESSION.
  EXPECT_EQ(snmp_session_close(s), 0);
  // Clears the error first, so that the code checked below must come from the lookup.
  snmp_set_library_error(0);
  EXPECT_EQ(snmp_session_handle_of(s), nullptr);
  EXPECT_EQ(snmp_get_library_error(), SNMPERR_BAD_SESSION);
}

// The caller's community wins over the configured one. With neither, the session still has a
// community, of length 0 but not null.
TEST(OpenSession, CommunityComesFromTheCallerTheSettingOrNothing) {
  quiet_agent agent;
  const struct {
    const char* caller;
    const char* setting;
    const char* expected;
  } rows[] = {
      {"mine", "configured", "mine"},
      {nullptr, "configured", "configured"},
      {nullptr, nullptr, ""},
  };
  for (const auto& row : rows) {
    // A null setting in the last row also removes the value left by the row before.
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_COMMUNITY, row.setting);
    agent_session in = described(agent.name());
    // Declared outside the if because in.community points into it and it must live until the open
    // has made its copy.
    std::string caller = row.caller != nullptr ? row.caller : "";
    if (row.caller != nullptr) {
      in.community = reinterpret_cast<unsigned char*>(caller.data());
      in.community_length = static_cast<std::uint32_t>(caller.size());
    }
    agent_session* s = snmp_session_open(&in);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->community, nullptr);
    // Built from pointer and length, since the community is counted and need not end in a zero
    // byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->community), s->community_length),
              row.expected);
    EXPECT_EQ(snmp_session_close(s), 1);
  }
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_COMMUNITY, nullptr);
}

TEST(OpenSession, APeerNameNoTransportUnderstandsGivesBadAddress) {
  char peer[] = "/no/such/unix/socket";
  agent_session in = described(peer);
  {
    test_support::log_capture log("_sess_open");
    EXPECT_EQ(snmp_session_open(&in), nullptr);
    EXPECT_NE(log.all().find("couldn't interpret peername\n"), std::string::npos);
  }
  EXPECT_EQ(in.library_error, SNMPERR_BAD_ADDRESS);
  EXPECT_EQ(test_support::take_detail(), peer);
  // A failed open leaves no entry in the session list. This also needs the earlier tests to have
  // closed all their sessions.
  EXPECT_EQ(snmp_session_list_head(), nullptr);
}

TEST(OpenSession, TheLocalNameIsTheClientAddressWhileOpening) {
  quiet_agent agent;
  // An address that should belong to no local interface. If the open used it, the bind would fail,
  // so success shows that local_name took its place; the next checks see the setting back
  // afterwards and the socket on 127.0.0.1.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, "192.0.2.1");
  agent_session in = described(agent.name());
  char local[] = "127.0.0.1";
  in.local_name = local;
  agent_session* s = snmp_session_open(&in);
  ASSERT_NE(s, nullptr) << snmp_error_text(in.library_error);
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR), "192.0.2.1");
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(snmp_session_handle_of(s)->transport->sock, reinterpret_cast<sockaddr*>(&bound),
              &length);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(snmp_session_close(s), 1);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, nullptr);
}

// The library's copy owns every pointer field: nothing of it is the
// caller's, so freeing either record cannot reach into the other.
TEST(OpenSession, TheCopySharesNoFieldWithTheCallersRecord) {
  quiet_agent agent;
  agent_session in = described(agent.name());
  char local[] = "127.0.0.1";
  unsigned char auth_key[] = {1, 2, 3, 4};
  unsigned char priv_key[] = {5, 6, 7};
  in.local_name = local;
  in.auth_local_key = auth_key;
  in.auth_local_key_length = sizeof auth_key;
  in.priv_local_key = priv_key;
  in.priv_local_key_length = sizeof priv_key;
  agent_session* s = snmp_session_open(&in);
  ASSERT_NE(s, nullptr) << snmp_error_text(in.library_error);
  // Pairs each pointer of the copy with the caller's. The caller gives no community, yet the copy
  // must have one of its own there too.
  const void* fields[][2] = {{s->peer_name, in.peer_name},
                             {s->local_name, in.local_name},
                             {s->community, in.community},
                             {s->auth_local_key, in.auth_local_key},
                             {s->priv_local_key, in.priv_local_key}};
  for (const auto& pair : fields) {
    EXPECT_NE(pair[0], nullptr);
    EXPECT_NE(pair[0], pair[1]);
  }
  EXPECT_STREQ(s->local_name, local);
  EXPECT_EQ(test_support::hex_digits(s->auth_local_key, s->auth_local_key_length), "01020304");
  EXPECT_EQ(test_support::hex_digits(s->priv_local_key, s->priv_local_key_length), "050607");
  EXPECT_EQ(snmp_session_close(s), 1);
  // Closing frees the library's copy of the key, and the caller's buffer must come through it
  // unchanged.
  EXPECT_EQ(auth_key[0], 1) << "the caller's key is left alone";
}

// Each row sets one setting and opens a session. A pass phrase is turned into a key;
// DS_LIB_PASSPHRASE serves both authentication and privacy, the specific ones only their own side.
// A master key is hexadecimal text in either case, with or without "0x". "zz" is not hexadecimal
// and "0x123" has an odd number of digits. "short" has five characters, fewer than the eight that
// SNMPv3 asks of a pass phrase. Any of these makes the open fail, even for an SNMPv1 session.
TEST(OpenSession, MasterKeysFromTheSettings) {
  quiet_agent agent;
  const std::string maplesyrup_ku = "9faf3283884e92834ebc9847d8edd963";
  const struct {
    int slot;
    const char* value;
    const char* auth_key;  // hexadecimal; null when the open fails
    const char* priv_key;
    const char* detail;
  } rows[] = {
      {DS_LIB_AUTHPASSPHRASE, "maplesyrup", maplesyrup_ku.c_str(), "", nullptr},
      {DS_LIB_PASSPHRASE, "maplesyrup", maplesyrup_ku.c_str(), maplesyrup_ku.c_str(), nullptr},
      {DS_LIB_AUTHMASTERKEY, "0x0102ab", "0102ab", "", nullptr},
      {DS_LIB_PRIVMASTERKEY, "0A0B", "", "0a0b", nullptr},
      {DS_LIB_AUTHMASTERKEY, "zz", nullptr, nullptr, "error parsing authentication master key"},
      {DS_LIB_PRIVMASTERKEY, "0x123", nullptr, nullptr, "error parsing encryption master key"},
      {DS_LIB_AUTHPASSPHRASE, "short", nullptr, nullptr,
       "Error generating a key (Ku) from the supplied authentication pass phrase."},
      {DS_LIB_PRIVPASSPHRASE, "short", nullptr, nullptr,
       "Error generating a key (Ku) from the supplied privacy pass phrase."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    tavrik_ds_set_string(DS_LIBRARY_ID, row.slot, row.value);
    agent_session in = described(agent.name());
    agent_session* s = snmp_session_open(&in);
    // Cleared right after the open and before any check, so that neither the continue nor a failed
    // assertion leaves it for the next row.
    tavrik_ds_set_string(DS_LIBRARY_ID, row.slot, nullptr);
    if (row.auth_key == nullptr) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(in.library_error, SNMPERR_GENERR);
      EXPECT_EQ(test_support::take_detail(), row.detail);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(test_support::hex_digits(s->auth_key, s->auth_key_length), row.auth_key);
    EXPECT_EQ(test_support::hex_digits(s->priv_key, s->priv_key_length), row.priv_key);
    EXPECT_EQ(snmp_session_close(s), 1);
  }
  // A key length past the key field is refused.
  agent_session in = described(agent.name());
  // One past the size of the key field. Only the length is set, with no key bytes behind it, and
  // the open must refuse it.
  in.priv_key_length = USM_PRIV_KU_LEN + 1;
  EXPECT_EQ(snmp_session_open(&in), nullptr);
  EXPECT_EQ(in.library_error, SNMPERR_GENERR);
}

namespace {

// Global because the callback is a plain function and the test passes it no context of its own.
int g_callbacks = 0;
int counting_callback(int, agent_session*, int, pdu_record*, void*) {
  ++g_callbacks;
  return 1;
}

}  // namespace

// The agent does not answer, so the three requests are still waiting when the session is closed.
// Closing has to release them silently: the callback count stays 0.
TEST(CloseSession, FreesWaitingRequestsWithoutCallbacks) {
  quiet_agent agent;
  agent_session in = described(agent.name(), 1);
  agent_session* s = snmp_session_open(&in);
  ASSERT_NE(s, nullptr);
  const oid_subid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
  for (int i = 0; i < 3; ++i) {
    pdu_record* pdu = snmp_pdu_new(SNMP_MSG_GET);
    EXPECT_NE(snmp_pdu_append_null(pdu, name, 9), nullptr);
    // A result other than 0 means the request was accepted. From then on the library owns the PDU,
    // so the test does not free it.
    ASSERT_NE(snmp_send_with_callback(s, pdu, counting_callback, nullptr), 0);
  }
  EXPECT_EQ(snmp_session_close(s), 1);  // the leak check sees the requests freed
  EXPECT_EQ(g_callbacks, 0);
}

// Attaches a transport that the caller opened itself. The call takes the transport over in both
// outcomes: without a session record it is closed and freed, otherwise it belongs to the handle
// and goes when the handle is closed.
TEST(AddSession, AttachesAnOpenTransport) {
  quiet_agent agent;
  EXPECT_EQ(snmp_sess_add(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
            nullptr);
  // Without a record the transport is closed and freed (the leak check).
  EXPECT_EQ(snmp_sess_add(nullptr, tdomain_transport_full("snmp", agent.name(), 0, "udp", nullptr),
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);

  agent_session in = described(agent.name(), 1);
  transport_endpoint* transport = tdomain_transport_full("snmp", agent.name(), 0, "udp", nullptr);
  ASSERT_NE(transport, nullptr);
  const long check = 5;
  // A constant initialized with a literal can be used in a lambda without a capture, and only a
  // lambda without captures converts to the function pointer needed here. The hook is compared,
  // not called.
  session_check_packet_hook_fn hook = [](const unsigned char*, std::size_t) { return check; };
  session_handle* handle =
      snmp_sess_add(&in, transport, nullptr, nullptr, nullptr, nullptr, nullptr, hook, nullptr);
  ASSERT_NE(handle, nullptr);
  // The same object, not a copy, so the test must not close the transport separately.
  EXPECT_EQ(handle->transport, transport);
  EXPECT_EQ(handle->private_part->check_packet_hook, hook);
  EXPECT_EQ(handle->session->receive_max_size, 65507u);
  EXPECT_EQ(handle->session->flags & SNMP_FLAGS_DONT_PROBE, 0u);
  EXPECT_EQ(snmp_sess_close(handle), 1);
  EXPECT_EQ(snmp_sess_close(nullptr), 0);
}

namespace {

// What the fake user store was asked to do, and whether it should refuse.
struct store_calls {
  int stored = 0;
  std::string engine_time;  // "engine boots time authenticated"
  std::size_t auth_key_length = 0;
  bool fail = false;
};
// Global because the operations below are lambdas turned into plain function pointers, which
// cannot carry state.
store_calls g_calls;

const session_usm_operations g_ops = {
    [](const unsigned char*, std::size_t, const char*) { return 1; },
    [] { return 0; },
    [](const agent_session*, const unsigned char*, std::size_t auth_length, const unsigned char*,
       std::size_t) {
      // Counted before the result is chosen, so a refused attempt is counted as well.
      ++g_calls.stored;
      g_calls.auth_key_length = auth_length;
      return g_calls.fail ? -1 : 0;
    },
    [](const unsigned char* id, std::size_t length, std::uint32_t boots, std::uint32_t time,
       int authenticated) {
      g_calls.engine_time = test_support::engine_time_text(id, length, boots, time, authenticated);
      return 0;
    },
};

}  // namespace

// Open hands engine discovery to the probe the security layer installed;
// without one, only a session that must learn its agent's engine fails.
TEST(OpenSession, RunsTheInstalledEngineProbe) {
  struct probe_calls {
    int count = 0;
    const agent_session* caller = nullptr;
    std::uint32_t flags = 0;
    int result = 1;
  };
  // Static, so that the fake probe can reach it without a capture and still convert to a function
  // pointer.
  static probe_calls calls;
  const session_engine_probe_fn fake = [](session_handle* handle, agent_session* caller) {
    ++calls.count;
    calls.caller = caller;
    // Copied while the handle exists, because a failed open leaves no session to inspect
    // afterwards.
    calls.flags = handle->session->flags;
    // The failing probe puts its reason in the caller's record, and the test expects open to leave
    // that code in place.
    if (calls.result == 0) caller->library_error = SNMPERR_INVALID_MSG;
    return calls.result;
  };
  struct row {
    const char* what;
    session_engine_probe_fn probe;
    int result;  // what the fake probe gives
    bool knows_engine;
    int library_error;  // 0: opens
    int probe_calls;
  };
  const row rows[] = {
      {"none installed, engine unknown", nullptr, 1, false, SNMPERR_UNKNOWN_ENG_ID, 0},
      {"none installed, engine given", nullptr, 1, true, 0, 0},
      {"installed, succeeds", fake, 1, false, 0, 1},
      {"installed, fails", fake, 0, false, SNMPERR_INVALID_MSG, 1},
  };
  quiet_agent agent;
  // A working user store is installed so that creating the user succeeds and only the probe
  // decides the outcome.
  snmp_set_session_usm_operations(&g_ops);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Resets the counters for each row; the result is set afterwards because the reset would put
    // it back to 1.
    calls = probe_calls{};
    calls.result = r.result;
    snmp_set_engine_probe(r.probe);
    agent_session in = alice(agent.name(), r.knows_engine);
    // snmp_session_init sets this flag. Without clearing it, the open would not try to learn the
    // engine.
    in.flags &= ~SNMP_FLAGS_DONT_PROBE;
    agent_session* s = snmp_session_open(&in);
    EXPECT_EQ(in.library_error, r.library_error);
    EXPECT_EQ(s != nullptr, r.library_error == 0);
    EXPECT_EQ(calls.count, r.probe_calls);
    if (r.probe_calls > 0) {
      // The probe gets the caller's own record and not the library's copy, so it can report its
      // error there.
      EXPECT_EQ(calls.caller, &in);
      EXPECT_EQ(calls.flags & SNMP_FLAGS_DONT_PROBE, 0u);
    }
    EXPECT_FALSE(agent.heard_something());
    if (s != nullptr) {
      EXPECT_EQ(snmp_session_close(s), 1);
    }
  }
  snmp_set_engine_probe(nullptr);
  snmp_set_session_usm_operations(nullptr);
}

// An SNMPv3 session whose engine ID is given needs no probe; the user is
// made at open, with engine boots and time recorded first, also when the
// session is not to probe at all (-e with -Z).
TEST(OpenSession, Snmpv3WithAKnownEngineMakesItsUser) {
  quiet_agent agent;
  snmpv3_discovery_init();
  struct row {
    const char* what;
    const session_usm_operations* ops;
    bool fail;
    bool clear_no_probe;
    int library_error;  // 0: opens
    const char* engine_time;
  };
  const row rows[] = {
      {"no user store", nullptr, false, false, SNMPERR_UNKNOWN_USER_NAME, ""},
      {"store refuses", &g_ops, true, false, SNMPERR_UNKNOWN_USER_NAME, "ENG 3 100 1"},
      {"store takes it", &g_ops, false, false, 0, "ENG 3 100 1"},
      {"boots and time recorded", &g_ops, false, true, 0, "ENG 3 100 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Also removes the engine time of the previous row, which would hide a row that records
    // nothing.
    g_calls = store_calls{};
    g_calls.fail = r.fail;
    snmp_set_session_usm_operations(r.ops);
    agent_session in = alice(agent.name(), true);
    in.engine_boots = 3;
    in.engine_time = 100;
    in.auth_key_length = 16;  // a Ku of zeros: localized into 16 bytes
    if (r.clear_no_probe) in.flags &= ~SNMP_FLAGS_DONT_PROBE;
    agent_session* s = snmp_session_open(&in);
    EXPECT_EQ(in.library_error, r.library_error);
    EXPECT_EQ(s != nullptr, r.library_error == 0);
    // Reads as engine ID, boots, time and the authenticated flag: "ENG 3 100 1" comes from the two
    // values set above, marked as authenticated.
    EXPECT_EQ(g_calls.engine_time, r.engine_time);
    if (s != nullptr) {
      EXPECT_EQ(g_calls.stored, 1);
      EXPECT_EQ(g_calls.auth_key_length, 16u);
      EXPECT_NE(s->flags & SNMP_FLAGS_USER_CREATED, 0u);
      // Made once per session.
      EXPECT_EQ(session_create_user(s), 0);
      EXPECT_EQ(g_calls.stored, 1);
      EXPECT_FALSE(agent.heard_something());
      EXPECT_EQ(snmp_session_close(s), 1);
    }
  }
  // Both hooks are process-wide, so they are removed for whatever runs next.
  snmp_set_session_usm_operations(nullptr);
  snmp_set_engine_probe(nullptr);
}
