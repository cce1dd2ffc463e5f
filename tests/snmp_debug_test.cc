/*
 * Checks debug output by its complete text. A token list goes in through debug_add_tokens, which
 * logs a notice for the entries it registers, debug_set_enabled(1) opens the gate, and emit then
 * sends sample tokens through debug_message, so the lines that come out show the selection. Other
 * cases cover the return codes, the limits on token length and table size, the trace macro, the
 * configuration directives and the OID and hex printers. The indentation case runs in the test
 * process itself and therefore goes back to depth 0 at its end.
 */
#include "snmplib/snmp_debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/tools.h"
#include "tests/test_support.h"

namespace {

// Token registrations last for the process, so every case that registers
// tokens runs in a child process of its own (EXPECT_CHILD_STDERR); its
// standard error (the notices and the debug lines, logged there) is compared
// whole.

// One line per token, written when the token is selected.
void emit(const std::vector<const char*>& tokens) {
  for (const char* token : tokens) debug_message(token, "%s\n", token);
}

// Two names share the prefix "snmp" and two share "dump", so a single short entry can select or
// exclude a pair.
const std::vector<const char*> kSample = {"snmp_parse_args", "snmp_config", "read_config",
                                          "dumpv_recv",      "dumpx_send",  "tdomain"};

// The number in a notice is 1 for a selecting entry and 2 for an excluding one, written with a
// leading minus. With "-snmp_p,snmp" the token snmp_parse_args meets the exclusion first and stays
// silent, while snmp_config falls through to "snmp" and is written. An exclusion alone selects
// nothing, but an empty list selects everything.
TEST(DebugTest, Selection) {
  const struct {
    const char* tokens;
    const char* notices;
    const char* written;
  } cases[] = {
      {"snmp", "registered debug token snmp, 1\n", "snmp_parse_args\nsnmp_config\n"},
      {"ALL,-dump", "registered debug token dump, 2\n",
       "snmp_parse_args\nsnmp_config\nread_config\ntdomain\n"},
      {"-dump", "registered debug token dump, 2\n", ""},
      {"all", "", "snmp_parse_args\nsnmp_config\nread_config\ndumpv_recv\ndumpx_send\ntdomain\n"},
      // The first matching entry decides.
      {"-snmp_p,snmp", "registered debug token snmp_p, 2\nregistered debug token snmp, 1\n",
       "snmp_config\n"},
      {"snmp,-snmp_p", "registered debug token snmp, 1\nregistered debug token snmp_p, 2\n",
       "snmp_parse_args\nsnmp_config\n"},
      // Prefixes compare with case; empty pieces are skipped.
      {"SNMP,,dumpv", "registered debug token SNMP, 1\nregistered debug token dumpv, 1\n",
       "dumpv_recv\n"},
      {"", "", "snmp_parse_args\nsnmp_config\nread_config\ndumpv_recv\ndumpx_send\ntdomain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens);
    EXPECT_CHILD_STDERR(
        {
          debug_add_tokens(c.tokens);
          debug_set_enabled(1);
          emit(kSample);
        },
        std::string(c.notices) + c.written);
  }
}

// debug_message returns -1 when nothing is written and 0 when the token is selected, even if the
// formatted text is empty. Each failed check leaves the child with its own exit code, 2 to 5,
// which tells which one it was.
TEST(DebugTest, NothingIsWrittenWhileSwitchedOff) {
  EXPECT_CHILD_STDERR(
      {
        debug_add_tokens("snmp");
        emit(kSample);
        if (debug_token_enabled("snmp_config") != -1) std::_Exit(2);
        if (debug_message("snmp_config", "x") != -1) std::_Exit(3);
        debug_set_enabled(1);
        if (debug_message("snmp_config", "%s", "") != 0) std::_Exit(4);
        if (debug_message("tdomain", "x") != -1) std::_Exit(5);
      },
      "registered debug token snmp, 1\n");
}

// The limit is 127 characters. An entry of 128 is reported and skipped, not cut to 127: a
// shortened entry would be a prefix of too_long and would let the first emit write a line. The
// rest of the list is still read.
TEST(DebugTest, TokenLengthLimit) {
  const std::string ok(127, 'k');
  const std::string too_long(128, 'l');
  EXPECT_CHILD_STDERR(
      {
        debug_add_tokens((too_long + "," + ok).c_str());
        debug_set_enabled(1);
        emit({too_long.c_str()});
        emit({ok.c_str()});
      },
      "Debug token " + too_long + " over length\n" + "registered debug token " + ok + ", 1\n" + ok +
          "\n");
}

TEST(DebugTest, TableHoldsAtMost256Tokens) {
  std::string list;
  std::string expected;
  for (int i = 0; i < 257; ++i) {
    // The trailing underscore keeps one name from being a prefix of another. Without it "t25"
    // would select "t256" as well, and the token that did not fit into the table would seem to be
    // registered.
    std::string token = "t" + std::to_string(i) + "_";
    list += (i != 0 ? "," : "") + token;
    expected += i < 256 ? "registered debug token " + token + ", 1\n"
                        : "Unable to register debug token " + token + "\n";
  }
  expected += "t255_\n";
  EXPECT_CHILD_STDERR(
      {
        debug_add_tokens(list.c_str());
        debug_set_enabled(1);
        emit({"t255_", "t256_"});
      },
      expected);
}

TEST(DebugTest, TraceStatementShape) {
  EXPECT_CHILD_STDERR(
      {
        debug_add_tokens("snmp_config");
        debug_set_enabled(1);
        DEBUG_TRACE("snmp_config", "value %d\n", 5);
        DEBUG_TRACE("read_config", "hidden\n");
      },
      "registered debug token snmp_config, 1\nsnmp_config: value 5\n");

  // With everything selected, each message follows its source location.
  EXPECT_CHILD_STDERR_THAT(
      {
        debug_add_tokens("ALL");
        debug_set_enabled(1);
        DEBUG_TRACE("read_config", "shown\n");
      },
      ::testing::MatchesRegex("trace:  .*snmp_debug_test\\.cc, [0-9]+:\nread_config: shown\n"));
}

// debug_init comes first so that the directives are known to snmp_config. debugTokens adds to the
// table and does not replace it: tdomain, registered before, is still selected in the last emit.
// The order of the last two lines is that of kSample, not of registration.
TEST(DebugTest, DirectivesFromConfiguration) {
  EXPECT_CHILD_STDERR(
      {
        debug_init();
        debug_add_tokens("tdomain");
        debug_set_enabled(1);
        EXPECT_EQ(snmp_config("doDebugging 0", CONFIG_PASS_PREMIB), 0);
        emit({"tdomain"});
        EXPECT_EQ(snmp_config("doDebugging 1", CONFIG_PASS_PREMIB), 0);
        EXPECT_EQ(snmp_config("debugTokens read_config,-dump", CONFIG_PASS_PREMIB), 0);
        emit(kSample);
      },
      "registered debug token tdomain, 1\n"
      "registered debug token read_config, 1\n"
      "registered debug token dump, 2\n"
      "read_config\ntdomain\n");
}

int short_printer(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                  const oid_subid*, std::size_t) {
  // The printer reports failure whatever it wrote.
  (void)buffer_append(buffer, size, offset, allow_growth, "iso.3");
  // Zero stands for failure, and debug_message_oid then puts " [TRUNCATED]" after whatever the
  // printer had stored.
  return 0;
}

// The "|" lines make trailing blanks and empty output visible. An output length of 0 keeps the hex
// bytes on one line; with 2 a line break follows the second byte, giving "01 AB " and then "FF ".
// Setting a null printer brings the numeric form back.
TEST(DebugTest, OidAndHexPrinters) {
  const oid_subid name[] = {1, 3, 6, 1, 4294967295u};
  const unsigned char bytes[] = {0x01, 0xab, 0xff};
  EXPECT_CHILD_STDERR(
      {
        debug_add_tokens("dump");
        debug_set_enabled(1);
        debug_message_oid("dumpx", name, 5);
        debug_message("dumpx", "|\n");
        debug_message_oid("other", name, 5);
        debug_message_oid("dumpx", name, 0);
        debug_message("dumpx", "|\n");
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, 0);
        debug_message_hex("dumpx", bytes, 3);
        debug_message("dumpx", "|\n");
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, 2);
        debug_message_hex("dumpx", bytes, 3);
        debug_message("dumpx", "|\n");
        debug_set_oid_printer(short_printer);
        debug_message_oid("dumpx", name, 5);
        debug_message("dumpx", "|\n");
        debug_set_oid_printer(nullptr);
        debug_message_oid("dumpx", name, 2);
        debug_message("dumpx", "|\n");
      },
      "registered debug token dump, 1\n"
      ".1.3.6.1.4294967295|\n"
      "|\n"
      "01 AB FF |\n"
      "01 AB \nFF |\n"
      "iso.3 [TRUNCATED]|\n"
      ".1.3|\n");
}

// The depth stays within 0 to 79, and a move that would leave this range is ignored as a whole,
// not cut to the limit: from 2, a move by 78 would give 80 and leaves 2, while 77 gives 79. The
// later steps go 79, 4, 6 and 0, so a shortened text must also be able to grow again.
TEST(DebugTest, Indent) {
  debug_init();
  EXPECT_STREQ(debug_indent_text(), "");
  debug_indent_move(2);
  EXPECT_STREQ(debug_indent_text(), "  ");
  debug_indent_move(-3);  // below 0: unchanged
  EXPECT_STREQ(debug_indent_text(), "  ");
  debug_indent_move(78);  // to 80: unchanged
  EXPECT_STREQ(debug_indent_text(), "  ");
  debug_indent_move(77);
  EXPECT_EQ(std::string(debug_indent_text()), std::string(79, ' '));
  debug_indent_move(-75);
  EXPECT_STREQ(debug_indent_text(), "    ");
  debug_indent_move(2);
  EXPECT_STREQ(debug_indent_text(), "      ");
  debug_indent_move(-6);
  EXPECT_STREQ(debug_indent_text(), "");
}

}  // namespace
