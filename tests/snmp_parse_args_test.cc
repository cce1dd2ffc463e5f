/*
 * Runs the SNMP command-line parser over made-up argument lists and checks its result, its
 * standard-error text, the session it fills and the arguments it leaves behind. The ParseArgs
 * fixture isolates the process from user configuration, and its parse() wraps one run, with
 * letters meant for the calling tool collected in a global list. Many option cases sit in one
 * table; separate tests cover version output, clearing of secrets, key derivation, tool letters
 * and the trace. The parser works on process-wide state (environment, default store, option
 * scanner), so that state has to be put back before a run. The last test drives the option scanner
 * alone.
 */
#include "snmplib/snmp_parse_args.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/version.h"
#include "tests/test_support.h"

namespace {

using test_support::argument_vector;
using test_support::hex_digits;
using test_support::is_protocol;

// Filled by the callback in the order the parser reports letters. Only SetUp() empties it, so two
// parse() calls within one test would add up here.
std::vector<std::pair<char, std::string>> g_tool_options;

// optarg is the scanner's global and is null for a letter without a value. That is stored as an
// empty text, because building a std::string from a null pointer is undefined.
void record_tool_option(int, char* const*, int letter) {
  g_tool_options.emplace_back(static_cast<char>(letter), optarg != nullptr ? optarg : "");
}

// Tests share one process, so whatever an option writes into the default store outlives the test
// that used it; SetUp() restores the settings the cases depend on.
class ParseArgs : public testing::Test {
 protected:
  // Also called by hand between table cases, so it must stay repeatable: the directory is made
  // once, while the variables and stored settings are written again at each call.
  void SetUp() override {
    // Independent of the user's configuration files and MIB settings.
    static std::string directory = [] {
      // If no directory can be made, the path falls back to one that should not exist, so that the
      // user's own files are still not picked up.
      const std::string made = test_support::make_temp_dir("parse_args_test");
      return made.empty() ? std::string("/nonexistent") : made;
    }();
    setenv("SNMPCONFPATH", directory.c_str(), 1);
    setenv("HOME", directory.c_str(), 1);
    // An empty module list: these cases are about options, not MIB loading.
    setenv("MIBS", "", 1);
    unsetenv("MIBDIRS");
    // Zero stands for "no default version". A case that sets defVersion would otherwise decide the
    // version of a later case that gives no -v.
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION, 0);
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET, 0);
    g_tool_options.clear();
  }
  void TearDown() override { snmp_parse_args_release(&session_); }

  // Runs the parser; gives its result and what it wrote to standard error.
  int parse(argument_vector* args, std::string* errors = nullptr) {
    // A test may parse several times into the same session, so what the previous run left there is
    // released before the parser fills it again.
    snmp_parse_args_release(&session_);
    // Capture starts only after the release and ends straight after the parser returns, so the
    // text holds the parser's messages and nothing from the test itself.
    testing::internal::CaptureStderr();
    const int result =
        snmp_parse_args(args->argc(), args->argv(), &session_, "C:", record_tool_option);
    // Ending the capture is needed even when the caller wants no text; a capture left open would
    // make the next CaptureStderr() fail.
    const std::string written = testing::internal::GetCapturedStderr();
    if (errors != nullptr) *errors = written;
    return result;
  }

  // Zeroed at construction, because parse() releases it before the first run has put anything in
  // it.
  agent_session session_{};
};

// One row of the option table: a command line and what it must lead to.
struct parse_case {
  std::vector<std::string> arguments;
  // On success, the index of the first argument after the agent's name: {"p", "-v1", "-c", "x",
  // "host", "a", "b"} gives 5, the position of "a". A refused command line gives -1.
  int result;
  // Compared as a whole, so an empty text also demands that a successful run prints nothing.
  std::string errors;
  // Left null in rows that expect a failure, where no session contents are promised.
  std::function<void(const agent_session&)> check;
};

// Rows are independent of each other, and boundary values stand in pairs. For example -t 2147
// becomes 2147000000 microseconds, which still fits a signed 32-bit integer, while 2148 would pass
// the limit of 2147483647 and is refused.
TEST_F(ParseArgs, OptionsAndTheirMessages) {
  const std::vector<parse_case> cases = {
      {{"p", "-v", "2C", "-c", "pub", "host"},
       6,
       "",
       [](auto& s) {
         // The session holds the number used in SNMP messages, not the one typed: 0 for version 1,
         // 1 for 2c and 3 for version 3. The letter's case does not matter, but a bare "2" is
         // refused.
         EXPECT_EQ(s.version, 1);
         EXPECT_STREQ(s.peer_name, "host");
         // The community is a counted byte string, so the text is built from its length and not
         // from a terminator.
         EXPECT_EQ(std::string(reinterpret_cast<char*>(s.community), s.community_length), "pub");
       }},
      {{"p", "-v", "2", "host"}, -1, "Invalid version specified after -v flag: 2\n", nullptr},
      {{"p", "-v", "3", "host"}, 4, "", [](auto& s) { EXPECT_EQ(s.version, 3); }},
      {{"p", "-v1", "-c", "x", "host", "a", "b"}, 5, "", [](auto& s) { EXPECT_EQ(s.version, 0); }},
      {{"p", "-t", "2147", "h"}, 4, "", [](auto& s) { EXPECT_EQ(s.timeout, 2147000000); }},
      {{"p", "-t", "2148", "h"}, -1, "Invalid timeout in seconds after -t flag.\n", nullptr},
      {{"p", "-t", "-1", "h"}, -1, "Invalid timeout in seconds after -t flag.\n", nullptr},
      {{"p", "-t", "x", "h"}, -1, "Invalid timeout in seconds after -t flag.\n", nullptr},
      {{"p", "-r", "3x", "h"}, 4, "", [](auto& s) { EXPECT_EQ(s.retries, 3); }},
      {{"p", "-r", "x", "h"}, -1, "Invalid number of retries after -r flag.\n", nullptr},
      {{"p", "-r", "-1", "h"}, -1, "Invalid number of retries after -r flag.\n", nullptr},
      {{"p", "-r", "99999999999", "h"}, -1, "Invalid number of retries after -r flag.\n", nullptr},
      {{"p", "-e", "0x0102030405", "h"},
       4,
       "",
       [](auto& s) {
         // The 0x prefix is optional. Five bytes are the shortest engine ID accepted: the next
         // rows refuse four bytes, and 66 digits, which make 33 bytes. A non-hexadecimal digit
         // gets a message of its own.
         EXPECT_EQ(hex_digits(s.security_engine_id, s.security_engine_id_length), "0102030405");
       }},
      {{"p", "-e", "01020304", "h"}, -1, "Invalid engine ID value after -e flag.\n", nullptr},
      {{"p", "-e", std::string(66, 'a'), "h"},
       -1,
       "Invalid engine ID value after -e flag.\n",
       nullptr},
      {{"p", "-e", "0x01020g0405", "h"}, -1, "Bad engine ID value after -e flag.\n", nullptr},
      {{"p", "-E", "01 02 03 04 05 06", "h"},
       4,
       "",
       [](auto& s) {
         // Blanks between the digit pairs are skipped, so these six pairs give six bytes.
         EXPECT_EQ(hex_digits(s.context_engine_id, s.context_engine_id_length), "010203040506");
       }},
      {{"p", "-E", "0102", "h"}, -1, "Invalid engine ID value after -E flag.\n", nullptr},
      {{"p", "-Z", "5,100", "h"},
       4,
       "",
       [](auto& s) {
         // Boots stand before the comma and time after it. In the rows below, 4294967296 is 2 to
         // the power 32, one more than an unsigned 32-bit counter can hold, and is reported as a
         // missing boots value.
         EXPECT_EQ(s.engine_boots, 5u);
         EXPECT_EQ(s.engine_time, 100u);
       }},
      {{"p", "-Z", "5,", "h"}, -1, "Need engine time after \"-Z engineBoot,\".\n", nullptr},
      {{"p", "-Z", "x,1", "h"}, -1, "Need engine boots value after -Z flag.\n", nullptr},
      {{"p", "-Z", "4294967296,1", "h"}, -1, "Need engine boots value after -Z flag.\n", nullptr},
      // Without the comma the time is the next argument, which is consumed.
      {{"p", "-Z", "5", "100", "h"},
       5,
       "",
       [](auto& s) {
         // The result 5 and the peer name together show that "100" was used up as the time and not
         // taken for the agent.
         EXPECT_EQ(s.engine_time, 100u);
         EXPECT_STREQ(s.peer_name, "h");
       }},
      {{"p", "-Z", "5"}, -1, "Need engine time after \"-Z engineBoot\".\n", nullptr},
      {{"p", "-l", "AP", "h"}, 4, "", [](auto& s) { EXPECT_EQ(s.security_level, 3); }},
      {{"p", "-l", "noauth", "h"}, 4, "", [](auto& s) { EXPECT_EQ(s.security_level, 1); }},
      {{"p", "-l", "Auth", "h"}, 4, "", [](auto& s) { EXPECT_EQ(s.security_level, 2); }},
      {{"p", "-l", "4", "h"}, -1, "Invalid security level specified after -l flag: 4\n", nullptr},
      {{"p", "-a", "sha", "-x", "Des", "h"},
       6,
       "",
       [](auto& s) {
         // Protocol names are matched without regard to case, and the session receives the
         // protocol's object identifier with its length.
         EXPECT_TRUE(is_protocol(s.auth_protocol, s.auth_protocol_length, usmHMACSHAAuthProtocol));
         EXPECT_TRUE(is_protocol(s.priv_protocol, s.priv_protocol_length, usmDESPrivProtocol));
       }},
      {{"p", "-a", "SHA-256", "-x", "aes256c", "h"},
       6,
       "",
       [](auto& s) {
         // SHA-256 selects the variant with a 192-bit code. Near misses such as SHA2 or AES512 are
         // refused further down, not rounded to a neighbour.
         EXPECT_TRUE(
             is_protocol(s.auth_protocol, s.auth_protocol_length, usmHMAC192SHA256AuthProtocol));
         EXPECT_TRUE(
             is_protocol(s.priv_protocol, s.priv_protocol_length, usmAesCfb256CProtocol, 11));
       }},
      {{"p", "-a", "SHA2", "h"},
       -1,
       "Invalid authentication protocol specified after -a flag: SHA2\n",
       nullptr},
      {{"p", "-x", "AES512", "h"},
       -1,
       "Invalid privacy protocol specified after -x flag: AES512\n",
       nullptr},
      {{"p", "-n", "bridge1", "h"},
       4,
       "",
       [](auto& s) {
         EXPECT_STREQ(s.context_name, "bridge1");
         EXPECT_EQ(s.context_name_length, 7u);
       }},
      {{"p", "-3", "l=ap", "-3", "Z", "1,2", "h"},
       7,
       "",
       [](auto& s) {
         // Both ways of giving a -3 sub-option meet here: the value after an equals sign in the
         // same argument, and the value in the argument after the letter. That second form is why
         // the result is 7.
         EXPECT_EQ(s.security_level, 3);
         EXPECT_EQ(s.engine_time, 2u);
       }},
      {{"p", "-3q", "h"}, -1, "Unknown SNMPv3 option passed to -3: q.\n", nullptr},
      {{"p", "-dv1", "-c", "x", "h"},
       5,
       "",
       [](auto& s) {
         // In "-dv1" the d takes no value, so scanning goes on inside the same argument and v gets
         // the "1" behind it.
         EXPECT_EQ(s.version, 0);
         EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET), 1);
       }},
      {{"p", "--dumpPacket", "h"},
       3,
       "",
       [](auto&) { EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET), 1); }},
      {{"p", "--defVersion=1", "-c", "x", "h"}, 5, "", [](auto& s) { EXPECT_EQ(s.version, 0); }},
      {{"p", "-v", "1", "-c", "x", "--", "h", "oid"},
       7,
       "",
       [](auto& s) { EXPECT_STREQ(s.peer_name, "h"); }},
      // Options after the agent name are the tool's arguments.
      {{"p", "-v", "1", "-c", "x", "h", "-v", "3"},
       6,
       "",
       [](auto& s) { EXPECT_EQ(s.version, 0); }},
      {{"p", "-v", "1", "-c", "x"}, -1, "No hostname specified.\n", nullptr},
      {{"p", "-v", "2c", "h"}, -1, "No community name specified.\n", nullptr},
      // Without -v and without defVersion the version is SNMPv3.
      {{"p", "h"}, 2, "", [](auto& s) { EXPECT_EQ(s.version, 3); }},
      {{"p", "-h", "h"}, -1, "", nullptr},
      {{"p", "--HELP", "h"}, -1, "", nullptr},
      {{"p", "-q", "h"}, -1, "getopt: illegal option -- q\n", nullptr},
      {{"p", "-v"}, -1, "getopt: option requires an argument -- v\n", nullptr},
      {{"p", "-T", "tcp", "h"},
       -1,
       "Warning: -T option is no longer used - specify the remote host as TRANSPORT:HOST\n",
       nullptr},
      {{"p", "-p", "161", "h"},
       -1,
       "Warning: -p option is no longer used - specify the remote host as HOST:PORT\n",
       nullptr},
      {{"p", "-O", "nz", "h"}, -1, "Unknown output option passed to -O: z.\n", nullptr},
      {{"p", "-O", "nQ", "h"},
       4,
       "",
       [](auto&) {
         // Letters in one -O argument are handled one after another, so this single argument
         // changes two settings. The row before shows that an unknown letter in second place still
         // fails the run.
         EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT), 4);
         EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_QUICKE_PRINT), 1);
       }},
      {{"p", "-I", "z", "h"}, -1, "Unknown input option passed to -I: z.\n", nullptr},
      {{"p", "-I", "S", "pre.", "h"},
       5,
       "",
       [](auto&) { EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OIDPREFIX), "pre."); }},
      {{"p", "-P", "wz", "h"}, -1, "Unknown parsing option passed to -P: z.\n", nullptr},
      {{"p", "-L", "x", "h"}, -1, "Unknown logging option passed to -L: x.\n", nullptr},
      {{"p", "-m", "IF-MIB:SNMPv2-MIB", "h"},
       4,
       "",
       [](auto&) { EXPECT_STREQ(std::getenv("MIBS"), "IF-MIB:SNMPv2-MIB"); }},
      {{"p", "-M", "/a", "-M", "+/b", "h"},
       6,
       "",
       [](auto&) { EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS), "/a;/b"); }},
  };
  // The fixture's own SetUp() has run once for the test; the call inside the loop gives later rows
  // the same starting point.
  for (const parse_case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    // Names the command line in failure messages, since the checks inside the lambdas do not say
    // which row they belong to.
    SCOPED_TRACE(shown);
    SetUp();
    // The parser may overwrite argument text, so it works on a vector built for this row while the
    // table stays unchanged.
    argument_vector args(c.arguments);
    std::string errors;
    EXPECT_EQ(parse(&args, &errors), c.result);
    EXPECT_EQ(errors, c.errors);
    if (c.check) c.check(session_);
  }
}

// A result of -2 means the request was answered by printing, so the tool has nothing left to do.
// It differs from -1, which reports a bad command line.
TEST_F(ParseArgs, VersionAndDirectiveListingAnswerTheRequest) {
  argument_vector version({"p", "-V", "h"});
  std::string errors;
  EXPECT_EQ(parse(&version, &errors), -2);
  EXPECT_EQ(errors, std::string("TAVRIK version: ") + tavrik_version() + "\n");

  // No agent follows here, yet no "No hostname specified." appears: the version is printed before
  // the parser looks for a host.
  argument_vector long_version({"p", "--Version"});
  EXPECT_EQ(parse(&long_version, &errors), -2);
  EXPECT_EQ(errors, std::string("TAVRIK version: ") + tavrik_version() + "\n");

  // As in a fresh process: no log destination yet, since -H ends the scan
  // before standard-error logging is switched on; the log's fallback then
  // announces itself after the heading.
  log_remove_all_handlers();
  argument_vector listing({"p", "-H"});
  EXPECT_EQ(parse(&listing, &errors), -2);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the output begins with this text.
  EXPECT_EQ(errors.rfind("Configuration directives understood:\n"
                         "No log handling enabled - turning on stderr logging\n"
                         "  In snmp.conf and snmp.local.conf:\n",
                         0),
            0u)
      << errors;
  EXPECT_NE(errors.find("    defVersion               1|2c|3\n"), std::string::npos);
}

// Other users can often read a process's arguments in a process listing, so pass phrases, keys and
// communities are overwritten in place. The checks compare whole texts with embedded zero bytes:
// the length stays, only the secret part turns to zeros.
TEST_F(ParseArgs, SecretsAreClearedFromTheArgumentArea) {
  argument_vector args({"p", "-cpublic", "-u", "opal", "-3", "A", "maplesyrup", "-3Xmaplesyrup",
                        "-3", "k0102", "-Y", "defPassphrase y-secret",
                        "--defAuthPassphrase=z-secret", "-Y", "dumpPacket yes", "h"});
  ASSERT_EQ(parse(&args), 16);
  // The option letters stay readable. "-cpublic" keeps "-c", and its six value bytes become zeros.
  EXPECT_EQ(args.text(1), std::string("-c") + std::string(6, '\0'));
  // The security name is cleared as well, although the trace test shows that it is printed openly.
  EXPECT_EQ(args.text(3), std::string(4, '\0'));
  EXPECT_EQ(args.text(6), std::string(10, '\0'));
  EXPECT_EQ(args.text(7), std::string("-3X") + std::string(10, '\0'));
  EXPECT_EQ(args.text(9), "k" + std::string(4, '\0'));
  // For a directive given with -Y only the value is cleared. The name and the blank before it
  // remain.
  EXPECT_EQ(args.text(11), "defPassphrase " + std::string(8, '\0'));
  EXPECT_EQ(args.text(12), "--defAuthPassphrase=" + std::string(8, '\0'));
  // A directive that carries no secret is left as typed.
  EXPECT_EQ(args.text(14), "dumpPacket yes");
  // The configuration reader got the directive before it was cleared.
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_AUTHPASSPHRASE), "z-secret");
  // The argument text is already zero, so the session must have its own copy of the name.
  EXPECT_STREQ(session_.security_name, "opal");
  EXPECT_EQ(session_.security_name_length, 4u);
  // The k sub-option takes a finished key in hexadecimal: "0102" is stored as two bytes and no
  // derivation is applied.
  EXPECT_EQ(hex_digits(session_.auth_local_key, session_.auth_local_key_length), "0102");
  // Both keys come from the pass phrases before they were cleared.
  EXPECT_EQ(hex_digits(session_.auth_key, session_.auth_key_length),
            "9faf3283884e92834ebc9847d8edd963");
  // The privacy key is derived with the authentication protocol's hash, so the same pass phrase
  // gives the same 16 bytes as above.
  EXPECT_EQ(hex_digits(session_.priv_key, session_.priv_key_length),
            "9faf3283884e92834ebc9847d8edd963");

  // Security names and communities are kept; SNMPv1 needs the community.
  argument_vector v1({"p", "-v1", "-c", "secret", "h"});
  ASSERT_EQ(parse(&v1), 5);
  EXPECT_EQ(v1.text(3), std::string(6, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(session_.community), session_.community_length),
            "secret");
}

// Only the program name differs from an ordinary run. For this one the arguments stay untouched
// and the session points straight into them, so the session is usable only as long as the argument
// area lives.
TEST_F(ParseArgs, RelayProgramsKeepTheirArguments) {
  argument_vector args({"tavrikd-trapsess", "-v1", "-c", "secret", "-u", "opal", "h"});
  ASSERT_EQ(parse(&args), 7);
  EXPECT_EQ(args.text(3), "secret");
  // Compares addresses, not text: a copy with equal contents would fail here.
  EXPECT_EQ(reinterpret_cast<char*>(session_.community), args.argv()[3]);
  EXPECT_EQ(session_.security_name, args.argv()[5]);
}

// With no -a or -x given, a pass phrase brings in the default protocols, MD5 and DES, and the
// session gets the derived key instead of the phrase.
TEST_F(ParseArgs, PassPhrasesGiveMasterKeys) {
  argument_vector args({"p", "-A", "maplesyrup", "-X", "maplesyrup", "h"});
  ASSERT_EQ(parse(&args), 6);
  EXPECT_TRUE(
      is_protocol(session_.auth_protocol, session_.auth_protocol_length, usmHMACMD5AuthProtocol));
  EXPECT_TRUE(
      is_protocol(session_.priv_protocol, session_.priv_protocol_length, usmDESPrivProtocol));
  EXPECT_EQ(hex_digits(session_.auth_key, session_.auth_key_length),
            "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(hex_digits(session_.priv_key, session_.priv_key_length),
            "9faf3283884e92834ebc9847d8edd963");
  EXPECT_EQ(args.text(2), std::string(10, '\0'));

  argument_vector sha({"p", "-a", "SHA", "-A", "maplesyrup", "h"});
  ASSERT_EQ(parse(&sha), 6);
  // The key length follows the hash: 20 bytes for SHA, against 16 for the MD5 default.
  EXPECT_EQ(session_.auth_key_length, 20u);
}

// "short" has five characters, below the minimum of eight. The run ends with its own failure code,
// distinct from the -1 of a misused option, and no key is left in the session.
TEST_F(ParseArgs, ShortPassPhraseEndsTheRequest) {
  argument_vector auth({"p", "-A", "short", "h"});
  std::string errors;
  EXPECT_EQ(parse(&auth, &errors), SNMP_PARSE_ARGS_FAILED);
  EXPECT_EQ(session_.auth_key_length, 0u);
  EXPECT_EQ(errors,
            "Error: passphrase chosen is below the length requirements of the USM (min=8).\n"
            "p: Generic error (The supplied password length is too short.)\n"
            "Error generating a key (Ku) from the supplied authentication pass phrase. \n");

  // The authentication phrase is long enough this time, so the failure comes from the privacy step
  // and carries that step's message.
  argument_vector priv({"p", "-A", "maplesyrup", "-X", "short", "h"});
  EXPECT_EQ(parse(&priv, &errors), SNMP_PARSE_ARGS_FAILED);
  EXPECT_NE(errors.find("Error generating a key (Ku) from the supplied privacy pass phrase. \n"),
            std::string::npos);
}

// The tool declares only C in parse(), yet s and S reach its callback too. Attached and separate
// values arrive alike, in command-line order, and a repeated letter is reported again.
TEST_F(ParseArgs, ToolLettersAndSessionLettersGoToTheTool) {
  argument_vector args({"p", "-Cf", "-s", "one", "-S", "two", "-C", "ff", "h", "oid"});
  ASSERT_EQ(parse(&args), 9);
  const std::vector<std::pair<char, std::string>> expected = {
      {'C', "f"}, {'s', "one"}, {'S', "two"}, {'C', "ff"}};
  EXPECT_EQ(g_tool_options, expected);
}

// The hidden values contain either "secret" or "0102", so two searches over the trace are enough
// to notice a leak in any of the forms used.
TEST_F(ParseArgs, ArgumentTraceHidesSecrets) {
  argument_vector args({"p", "-Dsnmp_parse_args", "-c", "c-secret", "-dAa-secret", "-3", "X",
                        "x-secret", "-3m0102", "-Y", "defPassphrase y-secret",
                        "--defCommunity=l-secret", "-3", "u", "opal", "-v1", "h"});
  // The argument trace is written before the options are scanned, so tracing
  // has to be on already.
  debug_add_tokens("snmp_parse_args");
  // Tracing is process-wide. It is switched off again after the run so that trace lines do not end
  // up in the exact error texts other tests compare.
  debug_set_enabled(1);
  std::string errors;
  ASSERT_EQ(parse(&args, &errors), 17);
  debug_set_enabled(0);
  EXPECT_EQ(errors.find("secret"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("0102"), std::string::npos) << errors;
  // The mask has a fixed width and so does not give away the length: the four characters of "0102"
  // become eight asterisks like the longer values. Option letters, directive names and the
  // security name stay visible.
  for (const char* line :
       {"snmp_parse_args:  arg 3 = ********\n", "snmp_parse_args:  arg 4 = -dA********\n",
        "snmp_parse_args:  arg 7 = ********\n", "snmp_parse_args:  arg 8 = -3m********\n",
        "snmp_parse_args:  arg 10 = defPassphrase ********\n",
        "snmp_parse_args:  arg 11 = --defCommunity=********\n", "snmp_parse_args:  arg 14 = opal\n",
        "snmp_parse_args:  arg 16 = h\n", "snmp_parse_args: handling (#4): c\n"}) {
    EXPECT_NE(errors.find(line), std::string::npos) << line << errors;
  }
}

// A hyphen listed as a letter with a value makes "--long=1" arrive as '-' with "long=1". A lone
// "-" then takes the following argument as its value.
TEST(OptionScanner, ClustersLongOptionsAndTheEndMark) {
  std::vector<std::string> texts = {"p",        "-ab", "-cvalue", "-c", "next",
                                    "--long=1", "-",   "text",    "--", "-a"};
  std::vector<char*> argv;
  // The vector is complete before the pointers are taken; adding a text later could move the
  // strings and leave these pointers dangling.
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  // The scanner remembers its place between calls, including a position inside a cluster such as
  // "-ab". Without both resets it would go on where an earlier parse stopped.
  optind = 1;
  tavrik_getopt_reset();
  std::vector<std::string> seen;
  int letter;
  while ((letter = tavrik_getopt(argc, argv.data(), "abc:-:")) != -1) {
    // Letter and value are joined into one text, so an option without a value shows as the bare
    // letter.
    seen.push_back(std::string(1, static_cast<char>(letter)) + (optarg ? optarg : ""));
  }
  const std::vector<std::string> expected = {"a", "b", "cvalue", "cnext", "-long=1", "-text"};
  EXPECT_EQ(seen, expected);
  // Index 8 holds "--", so 9 is the first argument the scanner leaves to its caller.
  EXPECT_EQ(optind, 9) << "the end mark is consumed; scanning stops before -a";
}

}  // namespace
