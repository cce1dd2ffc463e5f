/*
 * Drives the user-based security model of SNMPv3 from library start-up to the answering of refused
 * requests. Most tests put users in the library's user list and a clock in its engine time cache,
 * have Encode build a whole message, and have Decode take that message, intact or altered, back
 * in. The user list, the time cache and the statistics counters belong to the process, so the Usm
 * fixture resets them around its tests. Order matters within a test too: Encode writes the cached
 * boots and time into the message and Decode judges the message against whatever the cache holds
 * by then, so the clock is set before each of these steps as needed.
 */
#include "snmplib/snmpusm.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/keytools.h"
#include "snmplib/lcd_time.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmpv3.h"
#include "tests/test_support.h"

namespace {

using test_support::hex_digits;
using namespace test_support::ber;

// The two engine IDs have equal length and differ only in the fourth byte, 0x02 against 0x01, so
// kEngineB sorts ahead of kEngineA. The key directives below spell kEngineA as 0x8000000201.
const bytes kEngineA = {0x80, 0x00, 0x00, 0x02, 0x01};
const bytes kEngineB = {0x80, 0x00, 0x00, 0x01, 0x01};
// msgVersion and msgGlobalData as the message layer hands them over.
const bytes kGlobal =
    cat({integer(3),
         tlv(0x30, cat({integer(77), integer(1472), octets(std::string(1, '\x05')), integer(3)}))});
// Context engine ID, empty context name and a small PDU, 14 bytes in all. That is no multiple of
// 8, so a CBC cipher has to pad it and the decoder has to report the length without the padding.
// The privacy test also relies on the first byte being 0x30.
const bytes kScoped = tlv(0x30, cat({octets("ctx"), octets(""), tlv(0xA2, integer(1))}));

// GoogleTest owns the registered object, runs SetUp once before the first test and TearDown after
// the last one, so the tests share a single library start-up.
class library_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The order is fixed: the environment variables and the persistent file must be in place
    // before snmp_library_init reads them.
    scratch_ = test_support::make_temp_dir("snmpusm");
    // Pointing these at the scratch directory keeps the configuration of the machine running the
    // tests from adding users or engine settings.
    for (const char* name : {"HOME", "SNMPCONFPATH", "SNMP_PERSISTENT_DIR", "MIBDIRS"})
      setenv(name, scratch_.c_str(), 1);
    setenv("MIBS", "", 1);
    // What a program of this type stored when it last ended.
    std::FILE* persisted = std::fopen((scratch_ + "/usmtest.conf").c_str(), "w");
    ASSERT_NE(persisted, nullptr);
    // Start-up adds one to the stored count, so UsmStartUp expects 6 boots, and it takes over the
    // six-byte engine ID. The file's base name has to match the name given to snmp_library_init.
    std::fputs("engineBoots 5\noldEngineID 0x8000000004ab\n", persisted);
    std::fclose(persisted);
    snmp_library_init("usmtest");
  }
  void TearDown() override { test_support::remove_temp_dir(scratch_); }

 private:
  std::string scratch_;
};
::testing::Environment* const library_env =
    ::testing::AddGlobalTestEnvironment(new library_environment);

// Each name is followed by a space, the last one too, so expected strings end in a space, as in
// "zed al bob ".
std::string names_in_order() {
  std::string out;
  for (const usm_user* u = usm_user_list_head(); u != nullptr; u = u->next) {
    out += std::string(u->name) + " ";
  }
  return out;
}

// Builds a user outside the list. Its fields are separate heap copies, because the record frees
// them when it is released. A user that gets inserted is freed with the list; one that is not must
// be released by the test itself.
usm_user* make_user(const bytes& engine, const char* name, const bytes& auth_key = {}) {
  usm_user* user = usm_user_new();
  user->name = strdup(name);
  user->security_name = strdup(name);
  user->engine_id = static_cast<unsigned char*>(std::malloc(engine.size()));
  std::memcpy(user->engine_id, engine.data(), engine.size());
  user->engine_id_length = engine.size();
  // Only a user given a key is switched to HMAC-MD5, so one made without a key can serve for
  // noAuthNoPriv alone. The default key of Key() has the 16 bytes HMAC-MD5 uses.
  if (!auth_key.empty()) {
    std::memcpy(user->auth_protocol, usmHMACMD5AuthProtocol, sizeof usmHMACMD5AuthProtocol);
    user->auth_key = static_cast<unsigned char*>(std::malloc(auth_key.size()));
    std::memcpy(user->auth_key, auth_key.data(), auth_key.size());
    user->auth_key_length = auth_key.size();
  }
  return user;
}

class Usm : public ::testing::Test {
 protected:
  // Tests compare the counters with exact totals, so each one has to start from zero.
  void SetUp() override { snmp_statistics_clear(); }
  void TearDown() override {
    usm_clear_users_for_tests();
    lcd_clear_enginetime_for_tests();
  }

  // A whole message from the reverse or the forward encoder, for the user
  // `name` of `engine` at `level`, with boots and time taken from the cache.
  static bytes Encode(bool reverse, int level, const bytes& engine, const std::string& name,
                      int* result, std::size_t capacity = 1472) {
    // Fields not set here stay zero or null. With an empty engine and name the result is a
    // discovery probe.
    secmod_outgoing_params p{};
    p.security_model = 3;
    p.security_engine_id = const_cast<unsigned char*>(engine.data());
    p.security_engine_id_length = static_cast<std::uint32_t>(engine.size());
    p.security_name = reinterpret_cast<unsigned char*>(const_cast<char*>(name.data()));
    p.security_name_length = static_cast<std::uint32_t>(name.size());
    p.security_level = level;
    bytes scoped = kScoped;
    p.scoped_pdu = scoped.data();
    p.scoped_pdu_length = static_cast<std::uint32_t>(scoped.size());
    if (reverse) {
      bytes global = kGlobal;
      p.global_data = global.data();
      p.global_data_length = static_cast<std::uint32_t>(global.size());
      // Even a discovery probe needs 18 bytes of global data, 18 of security parameters and 14 of
      // scoped PDU, so 40 bytes never suffice. The encoder has to enlarge the buffer, which is why
      // it comes from malloc and is passed by address together with its size.
      std::size_t size = 40;
      auto* buffer = static_cast<unsigned char*>(std::malloc(size));
      // The reverse encoder works from the end of the buffer towards its start: the scoped PDU
      // sits in the last bytes, `used` counts them, and the headers go in front.
      std::memcpy(buffer + size - scoped.size(), scoped.data(), scoped.size());
      std::size_t used = scoped.size();
      p.whole_message = &buffer;
      p.whole_message_length = &size;
      p.whole_message_offset = &used;
      *result = usm_encode_reverse(&p);
      // The buffer, size and used values may all have changed during the call, so the message is
      // found as the last `used` bytes of the current buffer.
      bytes out(buffer + size - used, buffer + size);
      std::free(buffer);
      return *result == 0 ? out : bytes{};
    }
    bytes buffer(1472, 0);
    // The forward encoder expects a four-byte SEQUENCE header with room for a two-byte length,
    // then the global data. The security parameters start right behind, at byte 4 + 18 = 22.
    const bytes start = cat({{0x30, 0x82, 0x00, 0x00}, kGlobal});
    std::memcpy(buffer.data(), start.data(), start.size());
    unsigned char* at = buffer.data();
    // Only the capacity the encoder is told of is limited; the real buffer keeps 1472 bytes. On
    // success the encoder replaces this value with the length of the message.
    std::size_t length = capacity;
    std::size_t params_room = buffer.size() - start.size();
    p.global_data = buffer.data();
    p.global_data_length = static_cast<std::uint32_t>(start.size());
    p.security_params = buffer.data() + start.size();
    p.security_params_length = &params_room;
    p.whole_message = &at;
    p.whole_message_length = &length;
    *result = usm_encode_forward(&p);
    return *result == 0 ? bytes(buffer.begin(), buffer.begin() + static_cast<long>(length))
                        : bytes{};
  }

  // Decodes a whole message as a manager's session receives it.
  static int Decode(bytes message, int level, std::uint8_t flags = 0,
                    std::string* engine_out = nullptr, bool scoped_is_the_fixture = true) {
    // The security parameters follow the message header and the two
    // elements of the global data.
    const auto header = [&](std::size_t p) -> std::size_t {
      // A length byte with the high bit set gives the number of length bytes that follow: 0x82
      // makes a header of 2 + 2 = 4 bytes, while a short length makes one of 2.
      return message[p + 1] & 0x80 ? 2 + (message[p + 1] & 0x7F) : 2;
    };
    // Long lengths are put together with the most significant byte first, so 0x82 0x01 0x2C gives
    // 1 * 256 + 44 = 300.
    const auto content = [&](std::size_t p) -> std::size_t {
      if ((message[p + 1] & 0x80) == 0) return message[p + 1];
      std::size_t n = 0;
      for (std::size_t i = 0; i < (message[p + 1] & 0x7Fu); ++i) n = n << 8 | message[p + 2 + i];
      return n;
    };
    // Skips the outer header, then the version and the global data, so `at` ends on the OCTET
    // STRING that wraps the security parameters. For a four-byte outer header that is 4 + 3 + 15 =
    // 22.
    std::size_t at = header(0);
    for (int i = 0; i < 2; ++i) at += header(at) + content(at);
    agent_session session{};
    // The session is not the authoritative side, so the sender's engine is a remote one and its
    // messages are judged against the cached clock for that engine.
    session.is_authoritative = 0;
    unsigned char engine[256] = {};
    // The lengths go in as the room available and come back as the bytes used.
    std::uint32_t engine_length = sizeof engine;
    unsigned char name[256] = {};
    std::uint32_t name_length = sizeof name;
    // Where the message layer has an authPriv message decrypted.
    unsigned char plain[1472] = {};
    // The decoder gets the address of this pointer as well as the room behind it, so the
    // comparison below reads through `scoped` and not `plain`.
    unsigned char* scoped = plain;
    std::uint32_t scoped_length = sizeof plain;
    std::uint32_t max_response = 0;
    void* state = nullptr;
    secmod_incoming_params p{};
    p.max_message_size = 1472;
    p.security_params = message.data() + at;
    p.security_model = 3;
    p.security_level = level;
    p.whole_message = message.data();
    p.whole_message_length = static_cast<std::uint32_t>(message.size());
    p.security_engine_id = engine;
    p.security_engine_id_length = &engine_length;
    p.security_name = name;
    p.security_name_length = &name_length;
    p.scoped_pdu = &scoped;
    p.scoped_pdu_length = &scoped_length;
    p.max_size_response = &max_response;
    p.security_state_ref = &state;
    p.session = &session;
    p.message_flags = flags;
    const int result = usm_decode(&p);
    // A caller whose message was built by snmp_build passes false, because its scoped PDU is not
    // kScoped.
    if (result == 0 && scoped_is_the_fixture) {
      EXPECT_EQ(bytes(scoped, scoped + scoped_length), kScoped);
    }
    // Filled in for refused messages too, since the test with an unknown user reads the engine ID
    // after a failure.
    if (engine_out != nullptr) *engine_out = hex_digits(engine, engine_length);
    // The decoder hands the state over to its caller, so it is freed here whatever the result was.
    usm_free_state_ref(state);
    return result;
  }

  static bytes Key() { return bytes(16, 0x42); }

  // Reads the cached clock whether or not it was authenticated, as the last argument 0 allows. A
  // failed ASSERT leaves only this helper, and the caller then goes on with its values unchanged.
  static void Clock(const bytes& engine, std::uint32_t* boots, std::uint32_t* time) {
    ASSERT_EQ(lcd_get_enginetime(engine.data(), engine.size(), boots, time, 0), 0);
  }
};

// The start-up took the stored engine ID and counted one boot more, and the
// local engine's clock is in the time cache as authenticated.
TEST(UsmStartUp, StoredEngineAndBootsAndTheLocalClock) {
  unsigned char engine[64];
  const int length = snmpv3_get_engineID(engine, sizeof engine);
  ASSERT_EQ(length, 6);
  EXPECT_EQ(hex_digits(engine, 6), "8000000004ab");
  EXPECT_EQ(snmpv3_engine_boots(), 6u);
  // The entry comes from start-up and is not set by the test. The test therefore has to run ahead
  // of the Usm fixture, whose TearDown clears the time cache.
  EXPECT_EQ(lcd_enginetime_state(engine, 6), ENGINETIME_AUTHENTICATED);
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  ASSERT_EQ(lcd_get_enginetime(engine, 6, &boots, &time, 1), 0);
  EXPECT_EQ(boots, 6u);
  EXPECT_EQ(find_security_module(SNMP_SEC_MODEL_USM)->decode != nullptr, true);
  ASSERT_NE(usm_empty_user(), nullptr);
  // Having no engine ID, the empty user can stand for any engine, which the lookup with an empty
  // name below relies on.
  EXPECT_EQ(usm_empty_user()->engine_id, nullptr);
}

TEST_F(Usm, UsersAreOrderedByEngineThenNameAndEqualOnesReplaced) {
  usm_user_insert(make_user(kEngineA, "bob"));
  usm_user_insert(make_user(kEngineA, "al"));
  usm_user_insert(make_user(kEngineB, "zed"));
  // The engine ID decides first, so "zed" of kEngineB leads although its name sorts last. Within
  // kEngineA, "al" comes before "bob".
  EXPECT_EQ(names_in_order(), "zed al bob ");
  usm_user_insert(make_user(kEngineA, "al"));
  EXPECT_EQ(names_in_order(), "zed al bob ");

  EXPECT_EQ(usm_user_lookup(kEngineA.data(), kEngineA.size(), "al"), usm_user_list_head()->next);
  EXPECT_EQ(usm_user_lookup(kEngineB.data(), kEngineB.size(), "al"), nullptr);
  ASSERT_NE(usm_empty_user(), nullptr);
  EXPECT_EQ(usm_user_lookup(kEngineB.data(), kEngineB.size(), ""), usm_empty_user());
  // With the last argument 0 the search stays within the given list and does not fall back to the
  // empty user.
  EXPECT_EQ(usm_user_lookup_in(kEngineB.data(), kEngineB.size(), "", usm_user_list_head(), 0),
            nullptr);
}

TEST_F(Usm, LevelChecks) {
  usm_user* none = make_user(kEngineA, "none");
  usm_user* auth = make_user(kEngineA, "auth", Key());
  // Expected values: 0 when the user can serve the level, 1 when it lacks the protocol or key for
  // it.
  struct {
    usm_user* user;
    int level;
    int expected;
  } cases[] = {
      {none, SNMP_SEC_LEVEL_NOAUTH, 0},
      {none, SNMP_SEC_LEVEL_AUTHNOPRIV, 1},
      {auth, SNMP_SEC_LEVEL_AUTHNOPRIV, 0},
      {auth, SNMP_SEC_LEVEL_AUTHPRIV, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usm_check_user_level(c.level, c.user), c.expected) << c.user->name << c.level;
  }
  // A user in this status is refused with -1 even at the lowest level and although its key is
  // still there, so the result can be told from the 1 for an unsupported level.
  auth->status = 2;
  EXPECT_EQ(usm_check_user_level(SNMP_SEC_LEVEL_NOAUTH, auth), -1);
  // Neither user was inserted, so the fixture's TearDown would not free them.
  usm_user_release(none);
  usm_user_release(auth);
}

TEST_F(Usm, KeyDirectivesLocalizePerEngineAndReportFailures) {
  usm_user_insert(make_user(kEngineA, "alice"));
  usm_user_insert(make_user(kEngineB, "alice"));
  // Both users were made without a key and so without HMAC-MD5, under which the expected keys
  // below are computed.
  for (usm_user* u = usm_user_list_head(); u != nullptr; u = u->next) {
    std::memcpy(u->auth_protocol, usmHMACMD5AuthProtocol, sizeof usmHMACMD5AuthProtocol);
  }
  // The parser takes writable text, hence an array and not a literal. The asterisk stands for any
  // engine ID, so one directive sets the keys of both users.
  char line[] = "alice * maplesyrup";
  {
    test_support::log_capture traces("usm");
    usm_parse_user_key_line("userSetAuthPass", line);
    EXPECT_NE(traces.all().find("usm: comparing: * ******** and *\n"), std::string::npos)
        << traces.all();
    EXPECT_EQ(traces.all().find("maplesyrup"), std::string::npos) << "no pass phrase traced";
  }
  unsigned char ku[32];
  std::size_t ku_length = sizeof ku;
  // The expected keys are derived separately in two steps: the pass phrase gives one key for the
  // protocol, and that key is then localized with each user's engine ID.
  ASSERT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10,
                     reinterpret_cast<const unsigned char*>("maplesyrup"), 10, ku, &ku_length),
            0);
  std::vector<std::string> keys;
  for (const usm_user* u = usm_user_list_head(); u != nullptr; u = u->next) {
    unsigned char kul[16];
    std::size_t kul_length = sizeof kul;
    ASSERT_EQ(generate_kul(usmHMACMD5AuthProtocol, 10, u->engine_id, u->engine_id_length, ku,
                           ku_length, kul, &kul_length),
              0);
    ASSERT_EQ(u->auth_key_length, 16u);
    EXPECT_EQ(hex_digits(u->auth_key, 16), hex_digits(kul, 16));
    EXPECT_EQ(u->auth_hmac.ready, 1) << "the new key is made ready for signing";
    // The prepared signing state must hold the same key as auth_key; if it kept an older one,
    // messages would be signed with a key the user no longer has.
    EXPECT_EQ(hex_digits(u->auth_hmac.key, 16), hex_digits(kul, 16));
    keys.push_back(hex_digits(u->auth_key, 16));
  }
  ASSERT_EQ(keys.size(), 2u);
  // The same pass phrase gives different keys on different engines, so a key learned from one
  // engine does not open another.
  EXPECT_NE(keys[0], keys[1]);

  test_support::log_capture logs;
  // One failure for each stage: a pass phrase of 7 characters, one short of the 8 the standard
  // asks for; a key that is not hexadecimal; and an engine ID for which there is no "alice".
  struct {
    const char* token;
    std::string line;
    const char* report;
  } failures[] = {
      {"userSetAuthPass", "alice 0x8000000201 1234567", "setting key failed (in sc_genKu())"},
      {"userSetAuthKey", "alice 0x8000000201 0xZZ", "invalid user key"},
      {"userSetAuthPass", "alice 0x8000000299 maplesyrup", "not a valid user/engineID pair"},
  };
  for (auto& f : failures) {
    // Without this, a report left by the previous directive could satisfy the search.
    logs.lines.clear();
    std::vector<char> text(f.line.begin(), f.line.end());
    text.push_back('\0');
    usm_parse_user_key_line(f.token, text.data());
    EXPECT_NE(logs.all().find(f.report), std::string::npos) << f.line << ": " << logs.all();
  }
  // The asterisk directive had given this user a working key, so a null pointer here shows that a
  // failing directive drops the old key instead of leaving it in use.
  const usm_user* a = usm_user_lookup(kEngineA.data(), kEngineA.size(), "alice");
  EXPECT_EQ(a->auth_key, nullptr) << "the failed directive left no key";
  EXPECT_EQ(a->auth_hmac.ready, 0) << "nor the old key's signing states";
}

TEST_F(Usm, DiscoveryProbeParameters) {
  int result = -1;
  const bytes message = Encode(true, SNMP_SEC_LEVEL_NOAUTH, {}, "", &result);
  ASSERT_EQ(result, 0);
  // Empty engine ID, boots 0, time 0, then empty user name, MAC and salt: 2 + 3 + 3 + 2 + 2 + 2 =
  // 14 bytes, the 0x0E of the SEQUENCE. Its two-byte header makes 16, the 0x10 of the OCTET
  // STRING.
  const bytes expected = {0x04, 0x10, 0x30, 0x0E, 0x04, 0x00, 0x02, 0x01, 0x00,
                          0x02, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00};
  EXPECT_NE(hex_digits(message).find(hex_digits(expected) + hex_digits(kScoped)), std::string::npos)
      << hex_digits(message);
}

TEST_F(Usm, SignedMessagesOfBothEncodersCheckOutAndOneBitSpoilsThem) {
  usm_user_insert(make_user(kEngineA, "u", Key()));
  // Encode takes boots and time from this entry and Decode checks against the same entry, so the
  // message is in time and only the MAC decides the outcome.
  EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 5, 1000, 1), 0);
  for (bool reverse : {true, false}) {
    int result = -1;
    bytes message = Encode(reverse, SNMP_SEC_LEVEL_AUTHNOPRIV, kEngineA, "u", &result);
    ASSERT_EQ(result, 0) << reverse;
    // The 12 MAC bytes equal HMAC-MD5 over the message with them zeroed.
    const std::string hex = hex_digits(message);
    // The search counts hex digits, two to a byte: a match at digit 80 is byte 40, and the MAC
    // starts at 42, past its tag and length.
    const std::size_t mac_at = hex.find("040c") / 2 + 2;
    bytes zeroed = message;
    std::memset(zeroed.data() + mac_at, 0, 12);
    unsigned char mac[16];
    std::size_t mac_length = sizeof mac;
    const bytes key = Key();
    ASSERT_EQ(sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key.data(), 16, zeroed.data(),
                            zeroed.size(), mac, &mac_length),
              0);
    // HMAC-MD5 yields 16 bytes, of which the message carries the first 12.
    EXPECT_EQ(hex_digits(message.data() + mac_at, 12), hex_digits(mac, 12));

    EXPECT_EQ(Decode(message, SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01), 0) << reverse;
    bytes spoiled = message;
    // The last byte belongs to the scoped PDU, so this shows that the MAC covers the payload as
    // well as the headers.
    spoiled[spoiled.size() - 1] ^= 0x01;
    EXPECT_EQ(Decode(spoiled, SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01), SNMPERR_USM_AUTHENTICATIONFAILURE);
  }
  EXPECT_EQ(snmp_statistic_get(STAT_USMSTATSWRONGDIGESTS), 2u);
}

TEST_F(Usm, OutgoingRefusals) {
  usm_user_insert(make_user(kEngineA, "plain"));
  // Has an authentication key and a privacy protocol but no privacy key, so authNoPriv works for
  // this user and authPriv cannot.
  usm_user* priv = make_user(kEngineA, "priv", Key());
  std::memcpy(priv->priv_protocol, usmDESPrivProtocol, sizeof usmDESPrivProtocol);
  usm_user_insert(priv);
  // An unknown name is refused only where a key would be needed; at noAuthNoPriv the message is
  // built with the name as given.
  struct {
    const char* name;
    int level;
    int expected;
  } cases[] = {
      {"plain", SNMP_SEC_LEVEL_AUTHNOPRIV, SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL},
      {"nobody", SNMP_SEC_LEVEL_AUTHNOPRIV, SNMPERR_USM_UNKNOWNSECURITYNAME},
      {"nobody", SNMP_SEC_LEVEL_NOAUTH, 0},
      {"priv", SNMP_SEC_LEVEL_AUTHPRIV, SNMPERR_USM_GENERICERROR},  // no privacy key
  };
  for (const auto& c : cases) {
    for (bool reverse : {true, false}) {
      int result = 1;
      Encode(reverse, c.level, kEngineA, c.name, &result);
      EXPECT_EQ(result, c.expected) << c.name << " " << reverse;
    }
  }
  // A forward buffer one byte short of the message.
  int fits = -1;
  // The full length is measured first with ample room, then one byte less is offered. No clock was
  // set in this test, and signing succeeds all the same.
  const std::size_t total =
      Encode(false, SNMP_SEC_LEVEL_AUTHNOPRIV, kEngineA, "priv", &fits).size();
  ASSERT_EQ(fits, 0);
  int short_result = 0;
  Encode(false, SNMP_SEC_LEVEL_AUTHNOPRIV, kEngineA, "priv", &short_result, total - 1);
  EXPECT_EQ(short_result, SNMPERR_USM_GENERICERROR);

  // A DES key needs 16 bytes: 8 of key and 8 of pre-IV.
  usm_user* keyed = usm_user_lookup(kEngineA.data(), kEngineA.size(), "priv");
  keyed->priv_key = static_cast<unsigned char*>(std::calloc(1, 16));
  // Only the stated length changes between 15 and 16; the allocation has 16 bytes throughout.
  keyed->priv_key_length = 15;
  for (bool reverse : {true, false}) {
    int result = 1;
    Encode(reverse, SNMP_SEC_LEVEL_AUTHPRIV, kEngineA, "priv", &result);
    EXPECT_EQ(result, SNMPERR_USM_GENERICERROR) << reverse;
    keyed->priv_key_length = 16;
    Encode(reverse, SNMP_SEC_LEVEL_AUTHPRIV, kEngineA, "priv", &result);
    EXPECT_EQ(result, 0) << reverse;
    // Back to the short length, so that the second encoder is also tested for the refusal and not
    // only for success.
    keyed->priv_key_length = 15;
  }
}

// Both encoders' authPriv messages for every privacy protocol, under an
// authentication protocol of each MAC size, come back through the decoder
// as the scoped PDU that went in; in the message itself it cannot be seen.
// One bit changed in the ciphertext fails the MAC, and a message signed
// again around a changed ciphertext fails decryption.
TEST_F(Usm, PrivacyRoundTripsForEveryProtocol) {
  constexpr std::size_t kSaltBytes = 8;
  EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 5, 1000, 1), 0);
  int users = 0;
  for (const char* auth_name : {"MD5", "SHA", "SHA-224", "SHA-512"}) {
    for (const char* priv_name : {"DES", "3DES", "AES", "AES-192", "AES-256C"}) {
      const usm_auth_protocol* auth = usm_auth_protocol_named(auth_name);
      const usm_priv_protocol* priv = usm_priv_protocol_named(priv_name);
      // A name of its own for each pair, such as "MD5/DES", keeps a new user from replacing the
      // one before it.
      const std::string name = std::string(auth_name) + "/" + priv_name;
      usm_user* user = make_user(kEngineA, name.c_str(), bytes(auth->digest_length, 0x42));
      std::memcpy(user->auth_protocol, auth->oid, 10 * sizeof(oid_subid));
      // Privacy OIDs are stored with their own length, so the array is replaced by one of the
      // right size. It comes from malloc because the user record frees it.
      std::free(user->priv_protocol);
      user->priv_protocol =
          static_cast<oid_subid*>(std::malloc(priv->oid_length * sizeof(oid_subid)));
      std::memcpy(user->priv_protocol, priv->oid, priv->oid_length * sizeof(oid_subid));
      user->priv_protocol_length = priv->oid_length;
      user->priv_key = static_cast<unsigned char*>(std::malloc(priv->key_length));
      for (std::size_t i = 0; i < priv->key_length; ++i) {
        // Rising bytes make the single DES keys within a 3DES key differ: 0x80 to 0x87, then 0x88
        // to 0x8f.
        user->priv_key[i] = static_cast<unsigned char>(0x80 + i);
      }
      user->priv_key_length = priv->key_length;
      // The list takes the record itself and not a copy, so user->auth_key can still be used below
      // for signing again.
      usm_user_insert(user);
      ++users;
      for (bool reverse : {true, false}) {
        int result = -1;
        const bytes message = Encode(reverse, SNMP_SEC_LEVEL_AUTHPRIV, kEngineA, name, &result);
        ASSERT_EQ(result, 0) << name << " " << reverse;
        EXPECT_EQ(hex_digits(message).find(hex_digits(kScoped)), std::string::npos) << name;
        EXPECT_EQ(Decode(message, SNMP_SEC_LEVEL_AUTHPRIV, 0x03), 0) << name << " " << reverse;
        bytes spoiled = message;
        // The ciphertext ends the message, so its first byte is found by counting back from the
        // end: 14 bytes for CFB, which keeps the length, and 16 for CBC, which pads.
        const std::size_t first =
            message.size() - usm_priv_encrypted_length(priv->oid, priv->oid_length, kScoped.size());
        spoiled[first] ^= 0x01;
        EXPECT_EQ(Decode(spoiled, SNMP_SEC_LEVEL_AUTHPRIV, 0x03), SNMPERR_USM_AUTHENTICATIONFAILURE)
            << name;
        // The signing below writes a MAC of 12 bytes, the size that HMAC-MD5 uses here; the longer
        // MACs would need other offsets.
        if (auth->hash != usm_hash::md5) continue;
        // A change the MAC is made over: it passes, and the decrypted text
        // starts with 0x31, no scoped PDU. In CFB the changed ciphertext
        // bit is that plaintext bit; in CBC the salt's first bit is the
        // IV's, and so the first plaintext bit.
        spoiled = message;
        if (priv->cipher == usm_cipher::aes_cfb) {
          spoiled[first] ^= 0x01;
        } else {
          // Going back from the ciphertext: 2 bytes of its own OCTET STRING header, then the 8
          // bytes of salt that close the security parameters. first - 10 is therefore the first
          // salt byte.
          spoiled[first - 2 - kSaltBytes] ^= 0x01;
        }
        // The MAC follows the user name.
        const bytes name_then_mac = cat({octets(name), {0x04, 0x0c}});
        const std::size_t mac_at =
            hex_digits(spoiled).find(hex_digits(name_then_mac)) / 2 + name_then_mac.size();
        // The MAC is defined over the message with its own field zeroed, so the old value must go
        // before the hash is computed.
        std::memset(spoiled.data() + mac_at, 0, 12);
        // Goes in as the room for the result, so the hash is cut to 12 bytes and lands straight in
        // the message's MAC field.
        std::size_t mac_length = 12;
        ASSERT_EQ(
            sc_keyed_hash(auth->oid, 10, user->auth_key, user->auth_key_length, spoiled.data(),
                          spoiled.size(), spoiled.data() + mac_at, &mac_length),
            0);
        EXPECT_EQ(Decode(spoiled, SNMP_SEC_LEVEL_AUTHPRIV, 0x03), SNMPERR_USM_DECRYPTIONERROR)
            << name;
      }
    }
  }
  // 4 authentication by 5 privacy protocols make 20 users, each with one spoiled message per
  // encoder: 40 wrong digests. The messages signed again pass the MAC and add nothing here.
  EXPECT_EQ(snmp_statistic_get(STAT_USMSTATSWRONGDIGESTS), 2u * static_cast<unsigned>(users));
  // Only the 5 MD5 users reach that step, once for each encoder, which makes 10.
  EXPECT_EQ(snmp_statistic_get(STAT_USMSTATSDECRYPTIONERRORS), 2u * 5u);
}

TEST_F(Usm, ForwardLayoutWithAThreeOctetParametersHeader) {
  // Engine ID of 192 bytes and a 32-byte name: the SEQUENCE content is 251
  // bytes, its OCTET STRING wrapper 255.
  const bytes engine(192, 0x81);
  const std::string name(32, 'n');
  usm_user_insert(make_user(engine, name.c_str(), Key()));
  EXPECT_EQ(lcd_set_enginetime(engine.data(), engine.size(), 1, 1, 1), 0);
  usm_layout layout{};
  ASSERT_EQ(usm_forward_layout(10, SNMP_SEC_LEVEL_AUTHNOPRIV, 192, 32, 20, 1, 1, &layout), 0);
  // Engine ID 3 + 192, boots 3, time 3, name 2 + 32, MAC 2 + 12 and empty salt 2 add up to 251.
  EXPECT_EQ(layout.sequence_length, 251u);
  int result = -1;
  const bytes message = Encode(false, SNMP_SEC_LEVEL_AUTHNOPRIV, engine, name, &result);
  ASSERT_EQ(result, 0);
  const std::size_t params_at = 4 + kGlobal.size();
  // The forward encoder gives the SEQUENCE a four-byte header, so the wrapper holds 251 + 4 = 255
  // bytes. That is the largest length that fits one length byte, 0xff, behind 0x81.
  EXPECT_EQ(hex_digits(message.data() + params_at, 3), "0481ff");
  EXPECT_EQ(Decode(message, SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01), 0);
}

TEST_F(Usm, TimelinessAgainstTheCachedClock) {
  usm_user_insert(make_user(kEngineA, "u", Key()));
  // Each row's clock is sent to a receiver whose cache says boots 5, time 1000. The window is 150
  // seconds, so 850 is the oldest time accepted. Fewer boots are refused whatever the time says,
  // while a higher boot count is taken over even with a smaller time, as 6 and 10 replace 5 and
  // 1000.
  struct {
    const char* what;
    std::uint32_t boots;
    std::uint32_t time;
    int expected;
    std::uint32_t boots_after;
    std::uint32_t time_after;
  } cases[] = {
      {"151 s behind and older than the last", 5, 849, SNMPERR_USM_NOTINTIMEWINDOW, 5, 1000},
      {"150 s behind: accepted, cache kept", 5, 850, 0, 5, 1000},
      {"fewer boots", 4, 2000, SNMPERR_USM_NOTINTIMEWINDOW, 5, 1000},
      {"newer time", 5, 1100, 0, 5, 1100},
      {"next boot", 6, 10, 0, 6, 10},
  };
  for (const auto& c : cases) {
    // The message carries the clock the cache holds when it is encoded.
    lcd_clear_enginetime_for_tests();
    EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), c.boots, c.time, 1), 0);
    int result = -1;
    const bytes message = Encode(true, SNMP_SEC_LEVEL_AUTHNOPRIV, kEngineA, "u", &result);
    ASSERT_EQ(result, 0);
    // The sender's clock must be gone before decoding, or the message would be compared with the
    // very values it carries.
    lcd_clear_enginetime_for_tests();
    EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 5, 1000, 1), 0);
    // The count is compared before and after because the counter is for this engine's own time
    // window; a late message from a remote engine must leave it alone.
    const std::uint32_t counted = snmp_statistic_get(STAT_USMSTATSNOTINTIMEWINDOWS);
    EXPECT_EQ(Decode(message, SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01), c.expected) << c.what;
    EXPECT_EQ(snmp_statistic_get(STAT_USMSTATSNOTINTIMEWINDOWS), counted) << "remote engine";
    std::uint32_t boots = 0;
    std::uint32_t time = 0;
    Clock(kEngineA, &boots, &time);
    EXPECT_EQ(boots, c.boots_after) << c.what;
    EXPECT_EQ(time, c.time_after) << c.what;
  }
}

TEST_F(Usm, NothingUnauthenticatedMovesAToldClock) {
  usm_user_insert(make_user(kEngineA, "u", Key()));
  // A message from an engine claiming boots 9, time 9000.
  EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 9, 9000, 1), 0);
  int result = -1;
  // Both messages are encoded while the cache still says 9 and 9000, since the encoder has no
  // other source for these values.
  const bytes plain = Encode(true, SNMP_SEC_LEVEL_NOAUTH, kEngineA, "u", &result);
  ASSERT_EQ(result, 0);
  bytes forged = Encode(true, SNMP_SEC_LEVEL_AUTHNOPRIV, kEngineA, "u", &result);
  ASSERT_EQ(result, 0);
  // The changed bit breaks the MAC, so the boots and time claimed here have no proof behind them.
  forged[forged.size() - 1] ^= 0x01;

  // Unknown engine: a plain message introduces it (discovery).
  lcd_clear_enginetime_for_tests();
  EXPECT_EQ(Decode(plain, SNMP_SEC_LEVEL_NOAUTH), 0);
  EXPECT_EQ(lcd_enginetime_state(kEngineA.data(), kEngineA.size()), ENGINETIME_UNAUTHENTICATED);
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  Clock(kEngineA, &boots, &time);
  EXPECT_EQ(boots, 9u);

  // A clock already told, authenticated or not, stays.
  for (int authenticated : {0, 1}) {
    lcd_clear_enginetime_for_tests();
    EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 2, 200, authenticated), 0);
    // The message itself is accepted at noAuthNoPriv, yet its claim of 9 and 9000 must not replace
    // 2 and 200. Otherwise anyone could push the clock forward and make the engine's genuine
    // messages look late.
    EXPECT_EQ(Decode(plain, SNMP_SEC_LEVEL_NOAUTH), 0);
    EXPECT_EQ(Decode(forged, SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01), SNMPERR_USM_AUTHENTICATIONFAILURE);
    Clock(kEngineA, &boots, &time);
    EXPECT_EQ(boots, 2u) << authenticated;
    EXPECT_EQ(time, 200u) << authenticated;
  }
}

TEST_F(Usm, MalformedAndRefusedIncomingMessages) {
  usm_user_insert(make_user(kEngineA, "u", Key()));
  // Builds the security parameters by hand, to produce contents the encoders would not: boots and
  // time 1, an empty MAC, and a name and salt chosen by the caller.
  const auto params = [](const std::string& name, const bytes& priv) {
    return tlv(0x04, tlv(0x30, cat({tlv(0x04, kEngineA), integer(1), integer(1), octets(name),
                                    octets(""), tlv(0x04, priv)})));
  };
  const auto message = [&](const bytes& security) {
    return tlv(0x30, cat({kGlobal, security, kScoped}));
  };
  // A user name may have at most 32 bytes, so one of 33 is a parse error, and it is counted as
  // one.
  EXPECT_EQ(Decode(message(params(std::string(33, 'u'), {})), SNMP_SEC_LEVEL_NOAUTH),
            SNMPERR_USM_PARSEERROR);
  EXPECT_EQ(snmp_statistic_get(STAT_SNMPINASNPARSEERRS), 1u);
  // The salt has to be 8 bytes. The empty MAC and the user's missing privacy key would be refused
  // as well, but the salt of 7 bytes is what gets reported.
  EXPECT_EQ(Decode(message(params("u", bytes(7, 1))), SNMP_SEC_LEVEL_AUTHPRIV, 0x03),
            SNMPERR_USM_DECRYPTIONERROR);
  std::string engine;
  EXPECT_EQ(Decode(message(params("stranger", {})), SNMP_SEC_LEVEL_NOAUTH, 0, &engine),
            SNMPERR_USM_UNKNOWNSECURITYNAME);
  // The engine ID is handed out although the user is unknown.
  EXPECT_EQ(engine, hex_digits(kEngineA));
  EXPECT_EQ(snmp_statistic_get(STAT_USMSTATSUNKNOWNUSERNAMES), 1u);
  // Privacy parameters that are no OCTET STRING.
  bytes bad_priv = tlv(0x04, tlv(0x30, cat({tlv(0x04, kEngineA), integer(1), integer(1),
                                            octets("u"), octets(""), integer(0)})));
  // Reported as a decryption error even though the level asks for no privacy.
  EXPECT_EQ(Decode(message(bad_priv), SNMP_SEC_LEVEL_NOAUTH), SNMPERR_USM_DECRYPTIONERROR);
}

// A request the checks refuse is answered with the REPORT of its failure
// on the session it came in on.
TEST_F(Usm, ARefusedRequestIsAnsweredWithItsReport) {
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so the system picks a free one, and getsockname then reads it back
  // for the session's peer name.
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(peer, reinterpret_cast<sockaddr*>(&address), &length);
  char name[64];
  std::snprintf(name, sizeof name, "127.0.0.1:%u", ntohs(address.sin_port));

  agent_session in{};
  snmp_session_init(&in);
  in.version = SNMP_VERSION_3;
  in.peer_name = name;
  session_handle* handle = snmp_sess_open(&in);
  ASSERT_NE(handle, nullptr) << snmp_error_text(in.library_error);

  pdu_record* request = snmp_pdu_new(SNMP_MSG_GET);
  request->version = SNMP_VERSION_3;
  request->security_model = SNMP_SEC_MODEL_USM;
  // A heap copy, because the request owns its security name and frees it on release. The length of
  // 8 leaves out the terminating null.
  request->security_name = reinterpret_cast<unsigned char*>(strdup("stranger"));
  request->security_name_length = 8;
  request->security_level = SNMP_SEC_LEVEL_NOAUTH;
  // A REPORT may be sent only for a message whose sender marked it as reportable.
  request->flags |= PDU_FLAG_REPORTABLE;
  request->security_state_ref = usm_state_ref_new();
  usm_report_failure(handle, nullptr, snmp_handle_session(handle), SNMPERR_USM_UNKNOWNSECURITYNAME,
                     request);
  // Handling the failure also releases the security state and clears the pointer, so releasing the
  // request later does not touch it again.
  EXPECT_EQ(request->security_state_ref, nullptr);

  // Bounds the wait, so that a missing REPORT fails the test after two seconds instead of blocking
  // it.
  timeval wait{2, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  unsigned char reply[1500];
  const ssize_t got = recv(peer, reply, sizeof reply, 0);
  ASSERT_GT(got, 0);
  const std::string hex = hex_digits(reply, static_cast<std::size_t>(got));
  // A REPORT of usmStatsUnknownUserNames.0 for the user, from our engine.
  EXPECT_NE(hex.find("a8"), std::string::npos) << hex;
  // The OID 1.3.6.1.6.3.15.1.1.3.0 in BER, where the first byte joins 1 and 3 as 1 * 40 + 3 = 43,
  // or 0x2b.
  EXPECT_NE(hex.find("2b060106030f01010300"), std::string::npos) << hex;
  EXPECT_NE(hex.find(hex_digits(reinterpret_cast<const unsigned char*>("stranger"), 8)),
            std::string::npos);
  snmp_pdu_release(request);
  snmp_sess_close(handle);
  close(peer);
}

// An answer goes out with the security state of the request it answers:
// the encoder signs with the state's key and takes the state over, so the
// answer's release does not free it a second time.
TEST_F(Usm, AnAnswerIsSignedWithTheRequestsStateAndReleasesItOnce) {
  EXPECT_EQ(lcd_set_enginetime(kEngineA.data(), kEngineA.size(), 5, 1000, 1), 0);
  const bytes key = Key();
  for (bool reverse : {true, false}) {
    // This setting is shared by the process and picks the encoder that snmp_build uses, so it is
    // put back to 1 after the loop for later tests.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, reverse ? 1 : 0);
    // Filled in by hand with what the decoder would have kept from the request. Its parts are heap
    // copies because the state is freed as a whole.
    auto* ref = usm_state_ref_new();
    ref->name = strdup("u");
    ref->name_length = 1;
    ref->engine_id = static_cast<unsigned char*>(std::malloc(kEngineA.size()));
    std::memcpy(ref->engine_id, kEngineA.data(), kEngineA.size());
    ref->engine_id_length = kEngineA.size();
    ref->auth_protocol = static_cast<oid_subid*>(std::malloc(sizeof usmHMACMD5AuthProtocol));
    std::memcpy(ref->auth_protocol, usmHMACMD5AuthProtocol, sizeof usmHMACMD5AuthProtocol);
    ref->auth_protocol_length = USM_LENGTH_OID_TRANSFORM;
    ref->auth_key = static_cast<unsigned char*>(std::malloc(key.size()));
    std::memcpy(ref->auth_key, key.data(), key.size());
    ref->auth_key_length = key.size();
    ref->security_level = SNMP_SEC_LEVEL_AUTHNOPRIV;

    pdu_record* answer = snmp_pdu_new(SNMP_MSG_RESPONSE);
    answer->version = SNMP_VERSION_3;
    answer->security_model = SNMP_SEC_MODEL_USM;
    answer->security_level = SNMP_SEC_LEVEL_AUTHNOPRIV;
    answer->security_state_ref = ref;
    agent_session session{};
    char context[] = "";
    char user[] = "u";
    session.version = SNMP_VERSION_3;
    session.security_model = SNMP_SEC_MODEL_USM;
    session.context_name = context;
    session.security_name = user;
    session.security_name_length = 1;
    session.security_engine_id = const_cast<unsigned char*>(kEngineA.data());
    session.security_engine_id_length = static_cast<std::uint32_t>(kEngineA.size());
    session.receive_max_size = 1472;
    // The reverse build may enlarge its buffer, so a small one will do; the forward build gets the
    // full message size from the start.
    std::size_t size = reverse ? 64 : 1472;
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    std::size_t built = 0;
    ASSERT_EQ(snmp_build(&buffer, &size, &built, &session, answer), 0) << reverse;
    EXPECT_EQ(answer->security_state_ref, nullptr);
    // Reverse output lies at the end of the buffer and forward output at its start.
    const unsigned char* start = reverse ? buffer + size - built : buffer;
    // No user of that name exists here: only the state's key can have signed it.
    usm_user_insert(make_user(kEngineA, "u", key));
    EXPECT_EQ(Decode(bytes(start, start + built), SNMP_SEC_LEVEL_AUTHNOPRIV, 0x01, nullptr, false),
              0)
        << reverse;
    // Removes the user again, so that the second encoder also builds its answer without one.
    usm_clear_users_for_tests();
    std::free(buffer);
    snmp_pdu_release(answer);
  }
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, 1);
}

TEST_F(Usm, FailedAuthenticationEndsNoRequest) {
  // The session takes a plain function pointer, so the tally is reached through callback_data.
  struct counter {
    static int callback(int, agent_session*, int, pdu_record*, void* data) {
      ++*static_cast<int*>(data);
      return 1;
    }
  };
  int calls = 0;
  agent_session session{};
  session.callback = counter::callback;
  session.callback_data = &calls;
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_RESPONSE);
  pdu->security_state_ref = usm_state_ref_new();
  usm_report_failure(nullptr, nullptr, &session, SNMPERR_USM_AUTHENTICATIONFAILURE, pdu);
  // A response that fails authentication may be forged, so it must not complete the pending
  // request; the genuine answer can still arrive.
  EXPECT_EQ(calls, 0);
  // The state is released even though nobody is told of the failure.
  EXPECT_EQ(pdu->security_state_ref, nullptr);
  EXPECT_EQ(session.library_error, 0);
  snmp_pdu_release(pdu);
}

}  // namespace
