#include "snmplib/snmpv3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

using test_support::argument_vector;
using test_support::hex_digits;
using test_support::is_protocol;

// Frees the session's heap buffers once a case has finished reading them. `free` accepts null, so
// fields that a case left unset need no check.
void release_session(agent_session* session) {
  std::free(session->security_engine_id);
  std::free(session->context_engine_id);
  std::free(session->auth_protocol);
  std::free(session->priv_protocol);
  std::free(session->auth_local_key);
  std::free(session->priv_local_key);
}

struct v3_case {
  // argv[0] is a program name; argv[1] the option text, the rest what follows.
  std::vector<std::string> arguments;
  int result;
  std::string error_output;
  // Expected `optind` after the call, starting from 2: it stays 2 when the value is attached to
  // the option text and becomes 3 when the value is taken from the following argument.
  int optind_after;
  // Examines the session and the two passphrase pointers after a successful parse. Refused options
  // leave it null, and the loop then skips it.
  std::function<void(const agent_session&, const char* auth, const char* priv)> check;
};

TEST(Snmpv3Options, EverySubOptionAndItsFailures) {
  const std::vector<v3_case> cases = {
      {{"p", "l=ap"}, 0, "", 2, [](auto& s, auto, auto) { EXPECT_EQ(s.security_level, 3); }},
      {{"p", "l ap"}, 0, "", 2, [](auto& s, auto, auto) { EXPECT_EQ(s.security_level, 3); }},
      {{"p", "l", "ap"}, 0, "", 3, [](auto& s, auto, auto) { EXPECT_EQ(s.security_level, 3); }},
      {{"p", "l=", "authNoPriv"},
       0,
       "",
       3,
       [](auto& s, auto, auto) { EXPECT_EQ(s.security_level, 2); }},
      {{"p", "l"}, -1, "Missing argument after SNMPv3 '-3l' option.\n", 2, nullptr},
      {{"p", "lnoauth"},
       -1,
       "Invalid security level specified after -3l flag: noauth\n",
       2,
       nullptr},
      {{"p", "Z5,100"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_EQ(s.engine_boots, 5u);
         EXPECT_EQ(s.engine_time, 100u);
       }},
      {{"p", "Z5"}, -1, "Need engine time after \"-3Z engineBoot,\".\n", 2, nullptr},
      {{"p", "Z5,"}, -1, "Need engine time after \"-3Z engineBoot,\".\n", 2, nullptr},
      {{"p", "Z5,x"}, -1, "Need engine time after \"-3Z engineBoot,\".\n", 2, nullptr},
      {{"p", "Zx,1"}, -1, "Need engine boots value after -3Z flag.\n", 2, nullptr},
      {{"p", "Z4294967296,1"}, -1, "Need engine boots value after -3Z flag.\n", 2, nullptr},
      {{"p", "e0x80 00 00 02 01"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_EQ(hex_digits(s.security_engine_id, s.security_engine_id_length), "8000000201");
       }},
      {{"p", "E", "0102"},
       0,
       "",
       3,
       [](auto& s, auto, auto) {
         EXPECT_EQ(hex_digits(s.context_engine_id, s.context_engine_id_length), "0102");
         EXPECT_EQ(s.security_engine_id, nullptr);
       }},
      {{"p", "e0x8g"}, -1, "Bad engine ID value after -3e flag.\n", 2, nullptr},
      {{"p", "E123"}, -1, "Bad engine ID value after -3E flag.\n", 2, nullptr},
      {{"p", "nbridge1"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_STREQ(s.context_name, "bridge1");
         EXPECT_EQ(s.context_name_length, 7u);
       }},
      {{"p", "u=opal"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_STREQ(s.security_name, "opal");
         EXPECT_EQ(s.security_name_length, 4u);
       }},
      {{"p", "asha"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_TRUE(is_protocol(s.auth_protocol, s.auth_protocol_length, usmHMACSHAAuthProtocol));
       }},
      {{"p", "a", "sha-384"},
       0,
       "",
       3,
       [](auto& s, auto, auto) {
         EXPECT_TRUE(
             is_protocol(s.auth_protocol, s.auth_protocol_length, usmHMAC256SHA384AuthProtocol));
       }},
      {{"p", "aSHA2"},
       -1,
       "Invalid authentication protocol specified after -3a flag: SHA2\n",
       2,
       nullptr},
      {{"p", "xdes"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_TRUE(is_protocol(s.priv_protocol, s.priv_protocol_length, usmDESPrivProtocol));
       }},
      {{"p", "x=AES-192"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_TRUE(
             is_protocol(s.priv_protocol, s.priv_protocol_length, usmAesCfb192Protocol, 11));
       }},
      {{"p", "xAES-"}, -1, "Invalid privacy protocol specified after -3x flag: AES-\n", 2, nullptr},
      {{"p", "Amaplesyrup"},
       0,
       "",
       2,
       [](auto&, auto auth, auto priv) {
         EXPECT_STREQ(auth, "maplesyrup");
         EXPECT_EQ(priv, nullptr);
       }},
      {{"p", "X", "secret phrase"},
       0,
       "",
       3,
       [](auto&, auto auth, auto priv) {
         EXPECT_EQ(auth, nullptr);
         EXPECT_STREQ(priv, "secret phrase");
       }},
      {{"p", "m0x0102 0304"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_EQ(hex_digits(s.auth_key, s.auth_key_length), "01020304");
       }},
      // The master key buffers hold 64 bytes (a SHA-512 key) and do not grow.
      {{"p", "M" + std::string(128, 'a')},
       0,
       "",
       2,
       [](auto& s, auto, auto) { EXPECT_EQ(s.priv_key_length, 64u); }},
      {{"p", "M" + std::string(130, 'a')}, -1, "Bad key value after -3M flag.\n", 2, nullptr},
      {{"p", "mxyz"}, -1, "Bad key value after -3m flag.\n", 2, nullptr},
      {{"p", "k" + std::string(80, 'b')},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_EQ(s.auth_local_key_length, 40u);
         EXPECT_EQ(s.auth_local_key[39], 0xbb);
       }},
      {{"p", "K0a0b"},
       0,
       "",
       2,
       [](auto& s, auto, auto) {
         EXPECT_EQ(hex_digits(s.priv_local_key, s.priv_local_key_length), "0a0b");
       }},
      {{"p", "K0a0"}, -1, "Bad key value after -3K flag.\n", 2, nullptr},
      {{"p", "q1"}, -1, "Unknown SNMPv3 option passed to -3: q.\n", 2, nullptr},
  };
  for (const v3_case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    argument_vector args(c.arguments);
    agent_session session;
    snmp_session_init(&session);
    char* auth = nullptr;
    char* priv = nullptr;
    optind = 2;
    testing::internal::CaptureStderr();
    const int result =
        snmpv3_options(args.argv()[1], &session, &auth, &priv, args.argc(), args.argv());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_output);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(optind, c.optind_after);
    if (c.check) c.check(session, auth, priv);
    release_session(&session);
  }
}

// The second ID is six octets against the first one's five, so both the contents and the stored
// length have to be replaced.
TEST(Snmpv3Options, RepeatedEngineIdReplacesTheEarlierBuffer) {
  argument_vector args({"p", "e0102030405", "e0a0b0c0d0e0f"});
  agent_session session;
  snmp_session_init(&session);
  char* auth = nullptr;
  char* priv = nullptr;
  ASSERT_EQ(snmpv3_options(args.argv()[1], &session, &auth, &priv, 3, args.argv()), 0);
  ASSERT_EQ(snmpv3_options(args.argv()[2], &session, &auth, &priv, 3, args.argv()), 0);
  EXPECT_EQ(hex_digits(session.security_engine_id, session.security_engine_id_length),
            "0a0b0c0d0e0f");
  release_session(&session);
}

// Words match in any case, and short forms and single digits count as well. The text must match as
// a whole: `01` is refused although its numeric value is 1, and `noauth` is not taken as a prefix.
TEST(Snmpv3, SecurityLevelWords) {
  const struct {
    const char* text;
    int level;
  } cases[] = {
      {"noAuthNoPriv", 1}, {"NOAUTHNOPRIV", 1}, {"1", 1},
      {"nanp", 1},         {"authNoPriv", 2},   {"2", 2},
      {"ANP", 2},          {"authpriv", 3},     {"3", 3},
      {"Ap", 3},           {"noauth", -1},      {"priv", -1},
      {"4", -1},           {"01", -1},          {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_security_level(c.text), c.level) << c.text;
  EXPECT_EQ(parse_security_level(nullptr), -1);
}

TEST(Snmpv3, AuthenticationProtocolNames) {
  EXPECT_EQ(auth_protocol_named("MD5"), usmHMACMD5AuthProtocol);
  EXPECT_EQ(auth_protocol_named("md5"), usmHMACMD5AuthProtocol);
  EXPECT_EQ(auth_protocol_named("Sha"), usmHMACSHAAuthProtocol);
  EXPECT_EQ(auth_protocol_named("SHA-1"), usmHMACSHAAuthProtocol);
  EXPECT_EQ(auth_protocol_named("sha224"), usmHMAC128SHA224AuthProtocol);
  EXPECT_EQ(auth_protocol_named("SHA-512"), usmHMAC384SHA512AuthProtocol);
  for (const char* other : {"DES", "MD", "SHA2", "", " MD5", "SHA-1024"}) {
    EXPECT_EQ(auth_protocol_named(other), nullptr) << other;
  }
}

// The directives run through the configuration reader as they would from a
// file; their errors go through the log.
class Snmpv3Directives : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. Without logging to standard error, `apply`
  // would capture nothing and a refused directive would look like an accepted one.
  static void SetUpTestSuite() {
    log_enable_stderr();
    snmpv3_layer_init("snmpapp");
  }
  // Gives what the directive logged.
  static std::string apply(const std::string& line, int pass = CONFIG_PASS_NORMAL) {
    testing::internal::CaptureStderr();
    // What was logged tells each case's outcome.
    (void)snmp_config(line.c_str(), pass);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Snmpv3Directives, DefVersionAcceptsItsSpellings) {
  // Upper case is accepted for `V2C` and `V3` but not for `V1`. The stored number is not always
  // the version number: version 1 gives 128 and 2c gives 1.
  const struct {
    const char* value;
    int stored;  // -1: refused
  } cases[] = {{"1", 128}, {"v1", 128}, {"V1", -1}, {"2c", 1}, {"V2C", 1},
               {"3", 3},   {"V3", 3},   {"2", -1},  {"v4", -1}};
  for (const auto& c : cases) {
    // 77 is a marker that no spelling stores. If it is still there afterwards, the refused
    // directive wrote nothing; in the accepted cases it proves that the value was really written.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION, 77);
    const std::string logged = apply(std::string("defVersion ") + c.value);
    if (c.stored < 0) {
      EXPECT_NE(logged.find("Error: Unknown version specification"), std::string::npos) << c.value;
      EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION), 77) << c.value;
    } else {
      EXPECT_EQ(logged, "") << c.value;
      EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION), c.stored) << c.value;
    }
  }
}

// What the directive stored reads back as a version: unset is SNMPv3, the
// stored 128 is SNMPv1, and the directive's "1", "2c" and "3" round-trip.
TEST_F(Snmpv3Directives, DefaultVersionReadsWhatTheDirectiveStored) {
  const struct {
    int stored;
    int version;
  } cases[] = {{0, 3}, {DEFVERSION_STORED_SNMPv1, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION, c.stored);
    EXPECT_EQ(get_default_version(), c.version) << c.stored;
  }
  for (const char* value : {"1", "2c", "3"}) {
    EXPECT_EQ(apply(std::string("defVersion ") + value), "");
    EXPECT_EQ(get_default_version(), value[0] == '1' ? 0 : value[0] == '2' ? 1 : 3) << value;
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION, 0);
}

TEST_F(Snmpv3Directives, DefaultProtocolsAndLevel) {
  std::size_t length = 0;
  EXPECT_TRUE(is_protocol(get_default_authtype(&length), 10, usmHMACMD5AuthProtocol));
  EXPECT_EQ(length, 10u);
  EXPECT_TRUE(is_protocol(get_default_privtype(&length), 10, usmDESPrivProtocol));

  EXPECT_EQ(apply("defAuthType sha"), "");
  EXPECT_TRUE(is_protocol(get_default_authtype(&length), 10, usmHMACSHAAuthProtocol));
  EXPECT_EQ(apply("defAuthType SHA256"), "");
  EXPECT_TRUE(is_protocol(get_default_authtype(&length), 10, usmHMAC192SHA256AuthProtocol));
  // An unknown type is reported and leaves the configured one in place.
  EXPECT_NE(apply("defAuthType SHA2").find("Error: Unknown authentication type"),
            std::string::npos);
  EXPECT_TRUE(is_protocol(get_default_authtype(&length), 10, usmHMAC192SHA256AuthProtocol));
  EXPECT_EQ(length, 10u);

  EXPECT_EQ(apply("defPrivType aes-256"), "");
  EXPECT_TRUE(is_protocol(get_default_privtype(&length), 11, usmAesCfb256Protocol, 11));
  EXPECT_EQ(length, 11u);
  EXPECT_NE(apply("defPrivType AES-512").find("Error: Unknown privacy type"), std::string::npos);
  EXPECT_TRUE(is_protocol(get_default_privtype(&length), 11, usmAesCfb256Protocol, 11));
  EXPECT_EQ(apply("defPrivType DES"), "");
  EXPECT_TRUE(is_protocol(get_default_privtype(&length), 10, usmDESPrivProtocol));

  EXPECT_EQ(apply("defSecurityLevel authNoPriv"), "");
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SECLEVEL), 2);
  EXPECT_NE(apply("defSecurityLevel high").find("Error: Unknown security level: high"),
            std::string::npos);
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SECLEVEL), 2);

  EXPECT_EQ(apply("defPassphrase \"two words\""), "");
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_PASSPHRASE), "two words");
}

TEST_F(Snmpv3Directives, LocalEngineIdFormats) {
  const std::string enterprise = "80000000";
  unsigned char buffer[64];

  // The default random format: 13 octets.
  ASSERT_EQ(setup_engineID(nullptr, nullptr), 13);
  ASSERT_EQ(snmpv3_get_engineID(buffer, sizeof buffer), 13);
  EXPECT_EQ(hex_digits(buffer, 5), enterprise + "80");
  // Twelve is one octet short of the 13 needed, and the ID is not truncated to fit.
  EXPECT_EQ(snmpv3_get_engineID(buffer, 12), 0) << "a buffer too small gets nothing";
  // A second random set-up keeps the engine ID.
  const std::string first = hex_digits(buffer, 13);
  EXPECT_EQ(setup_engineID(nullptr, nullptr), 13);
  EXPECT_EQ(snmpv3_get_engineID(buffer, sizeof buffer), 13);
  EXPECT_EQ(hex_digits(buffer, 13), first);

  // Four enterprise octets, one format octet (04) and the three characters of `abc` (61 62 63)
  // make the length of 8.
  apply("engineID abc", CONFIG_PASS_PREMIB);
  ASSERT_EQ(snmpv3_get_engineID(buffer, sizeof buffer), 8);
  EXPECT_EQ(hex_digits(buffer, 8), enterprise + "04616263");

  // engineIDType 3 is reported and taken as IPv4.
  EXPECT_NE(apply("engineIDType 3", CONFIG_PASS_PREMIB)
                .find("Error: Unsupported enginedIDType, forcing IPv4"),
            std::string::npos);
  unsigned char* ipv4 = nullptr;
  // With an output pointer, the generated ID goes to a buffer that the caller must free. Nine
  // octets are the five-octet prefix plus a four-octet IPv4 address; only the prefix is compared
  // because the address depends on the host.
  ASSERT_EQ(setup_engineID(&ipv4, nullptr), 9);
  EXPECT_EQ(hex_digits(ipv4, 5), enterprise + "01");
  std::free(ipv4);

  std::size_t length = 0;
  unsigned char* copy = snmpv3_copy_engineID(&length);
  ASSERT_NE(copy, nullptr);
  // Still the text ID from `engineID abc`: generating the IPv4 one into a separate buffer did not
  // replace the local engine ID.
  EXPECT_EQ(hex_digits(copy, length), enterprise + "04616263");
  // Cloning from a null source returns 0 and resets the destination to null, so it no longer
  // points at the earlier copy.
  EXPECT_EQ(snmpv3_clone_engineID(&copy, &length, nullptr, 0), 0u);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
