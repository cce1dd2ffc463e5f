/*
 * Checks the default store, which keeps booleans, integers and strings under a store id and a slot
 * number, both by direct calls and through configuration directives. The directives of the library
 * are registered once for the suite; handle then runs one directive and returns what went to
 * stderr. Store contents carry over from test to test and from one table row to the next, so tests
 * use separate slots and the order of the directive rows matters. The last two tests compare the
 * debug traces, including the masking of secret values.
 */
#include "snmplib/default_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "snmplib/read_config.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  // The length check must come first: the sizes are unsigned, so subtracting a longer tail would
  // wrap round to a huge position.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using test_support::find_config_handler;

// One directive and its outcome. A rejected value leaves the slot alone, so its expected value is
// the one set by the row before.
struct directive_case {
  const char* token;
  const char* value;
  int expected;       // slot value afterwards
  const char* error;  // tail of the logged error, or null for none
};

class DefaultStoreTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since every directive test relies on these
  // registrations.
  static void SetUpTestSuite() { tavrik_ds_register_library_directives(); }
  void SetUp() override {
    log_remove_all_handlers();
    // Messages have to go to stderr, because the tests read them by capturing that stream.
    log_enable_stderr();
  }
  void TearDown() override {
    // Also runs after a failed assertion, so debug output switched on by a trace test can't get
    // into the logs the next test compares.
    debug_set_enabled(0);
    log_remove_all_handlers();
  }

  // Runs the directive handler and gives what it logged.
  static std::string handle(const char* token, const char* value) {
    // The handler takes a writable buffer, so it gets a copy and not the literal; the + 1 includes
    // the terminating null.
    std::vector<char> copy(value, value + std::strlen(value) + 1);
    ::testing::internal::CaptureStderr();
    tavrik_ds_handle_config(token, copy.data());
    return ::testing::internal::GetCapturedStderr();
  }

  // Runs each case's directive; `stored` reads the slot the directives set.
  static void expect_directive_cases(std::span<const directive_case> cases, int (*stored)()) {
    // The rows must run in the given order, because a row with an error expects the value left by
    // an earlier one.
    for (const directive_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.token << " " << c.value);
      std::string logged = handle(c.token, c.value);
      EXPECT_EQ(stored(), c.expected);
      if (c.error != nullptr) {
        EXPECT_TRUE(ends_with(logged, c.error)) << logged;
      } else {
        // An accepted directive must log nothing at all, so any stray message fails the row.
        EXPECT_EQ(logged, "");
      }
    }
  }
};

TEST_F(DefaultStoreTest, BooleanBitsAreIndependent) {
  const int store = DS_APPLICATION_ID;
  // Slots 9 and 8 are neighbours and get opposite values, so a write that spilled over to the next
  // bit would show.
  EXPECT_EQ(tavrik_ds_set_boolean(store, 9, 1), 0);
  EXPECT_EQ(tavrik_ds_set_boolean(store, 8, 0), 0);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 9), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 8), 0);
  // The same slot number in another store is a different bit.
  EXPECT_EQ(tavrik_ds_get_boolean(DS_TOKEN_ID, 9), 0);

  // Slot 39 is the last valid one of a store.
  EXPECT_EQ(tavrik_ds_set_boolean(store, 39, 1), 0);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 39), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 38), 0);
  // The result is a status and not the new value: both toggles return 0 while the stored bit goes
  // from 1 to 0 and back to 1.
  EXPECT_EQ(tavrik_ds_toggle_boolean(store, 39), 0);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 39), 0);
  EXPECT_EQ(tavrik_ds_toggle_boolean(store, 39), 0);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 39), 1);
  EXPECT_EQ(tavrik_ds_get_boolean(store, 9), 1);
}

TEST_F(DefaultStoreTest, BooleanValueSign) {
  const struct {
    int value;
    // Only values above zero are stored as 1; zero and negative values are stored as 0, so -5 does
    // not count as true.
    int stored;
  } cases[] = {{1, 1}, {2, 1}, {-5, 0}, {0, 0}, {1000, 1}, {-1, 0}};
  for (const auto& c : cases) {
    tavrik_ds_set_boolean(DS_APPLICATION_ID, 20, c.value);
    EXPECT_EQ(tavrik_ds_get_boolean(DS_APPLICATION_ID, 20), c.stored) << c.value;
  }
}

TEST_F(DefaultStoreTest, OutOfRangeStoresAndSlotsAreRefused) {
  const struct {
    int store;
    int slot;
  } cases[] = {{-1, 0}, {3, 0}, {0, -1}, {0, 40}, {DS_MAX_IDS, DS_MAX_SUBIDS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.store << ":" << c.slot);
    EXPECT_EQ(tavrik_ds_set_boolean(c.store, c.slot, 1), -1);
    EXPECT_EQ(tavrik_ds_toggle_boolean(c.store, c.slot), -1);
    EXPECT_EQ(tavrik_ds_get_boolean(c.store, c.slot), -1);
    EXPECT_EQ(tavrik_ds_set_int(c.store, c.slot, 5), -1);
    // For integers -1 is also a value that can be stored, so this result alone does not prove an
    // error. Likewise null from get_string can mean that the slot is unset.
    EXPECT_EQ(tavrik_ds_get_int(c.store, c.slot), -1);
    EXPECT_EQ(tavrik_ds_set_string(c.store, c.slot, "x"), -1);
    EXPECT_EQ(tavrik_ds_get_string(c.store, c.slot), nullptr);
    EXPECT_EQ(tavrik_ds_register_directive(DS_TYPE_BOOLEAN, "snmp", "rangeTok", c.store, c.slot),
              -1);
  }
  // Store and slot are valid here; the missing token alone causes the refusal.
  EXPECT_EQ(tavrik_ds_register_premib_directive(DS_TYPE_BOOLEAN, "snmp", nullptr, 1, 1), -1);
  // Neighbouring valid slots were not touched.
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, 39), 0);
  EXPECT_EQ(tavrik_ds_get_boolean(DS_LIBRARY_ID, 39), 0);
}

TEST_F(DefaultStoreTest, StringsAreOwnedCopies) {
  char text[] = "public";
  EXPECT_EQ(tavrik_ds_set_string(DS_APPLICATION_ID, 3, text), 0);
  // Changing the caller's buffer after the call shows that the store made a copy of its own.
  text[0] = 'X';
  const char* stored = tavrik_ds_get_string(DS_APPLICATION_ID, 3);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, text);
  EXPECT_STREQ(stored, "public");

  // Storing the very pointer held keeps it (no free, no new copy).
  EXPECT_EQ(tavrik_ds_set_string(DS_APPLICATION_ID, 3, stored), 0);
  EXPECT_EQ(tavrik_ds_get_string(DS_APPLICATION_ID, 3), stored);
  EXPECT_STREQ(tavrik_ds_get_string(DS_APPLICATION_ID, 3), "public");

  EXPECT_EQ(tavrik_ds_set_string(DS_APPLICATION_ID, 3, "private"), 0);
  EXPECT_STREQ(tavrik_ds_get_string(DS_APPLICATION_ID, 3), "private");
  // Storing null empties the slot, and reading it then gives null and not an empty string.
  EXPECT_EQ(tavrik_ds_set_string(DS_APPLICATION_ID, 3, nullptr), 0);
  EXPECT_EQ(tavrik_ds_get_string(DS_APPLICATION_ID, 3), nullptr);

  tavrik_ds_set_int(DS_TOKEN_ID, 0, -7);
  EXPECT_EQ(tavrik_ds_get_int(DS_TOKEN_ID, 0), -7);
}

TEST_F(DefaultStoreTest, BooleanDirectives) {
  const char* const bad = "Error: Should be yes|no|true|false|0|1\n";
  // Only the first word counts, so "yes please" is accepted, and neither token nor value depends
  // on case. A bad value keeps the slot as it was: "2" follows "1" and leaves 1, while "maybe"
  // follows "0" and leaves 0.
  const directive_case cases[] = {
      {"dumpPacket", "yes please", 1, nullptr},
      {"dumpPacket", "no", 0, nullptr},
      {"DUMPPACKET", "TRUE", 1, nullptr},
      {"dumppacket", "False", 0, nullptr},
      {"dumpPacket", "1", 1, nullptr},
      {"dumpPacket", "2", 1, bad},
      {"dumpPacket", "0", 0, nullptr},
      {"dumpPacket", "maybe", 0, bad},
      {"dumpPacket", "1x", 0, bad},
      {"dumpPacket", "-1", 0, bad},
  };
  expect_directive_cases(cases,
                         [] { return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET); });
}

TEST_F(DefaultStoreTest, IntegerDirectives) {
  const char* const bad = "Error: Bad integer value\n";
  // The whole first word has to be a number: "1610x" is rejected and 1610 stays, while "162 163"
  // stores 162. 2147483647 is the largest 32-bit int; one more is refused, not wrapped or cut
  // down.
  const directive_case cases[] = {
      {"defaultPort", "1610", 1610, nullptr},
      {"defaultPort", "1610x", 1610, bad},
      {"defaultPort", "-1", -1, nullptr},
      {"defaultPort", "162 163", 162, nullptr},
      {"defaultPort", "2147483647", 2147483647, nullptr},
      {"defaultPort", "2147483648", 2147483647, bad},
      {"defaultPort", "x", 2147483647, bad},
  };
  expect_directive_cases(cases,
                         [] { return tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_DEFAULT_PORT); });
}

TEST_F(DefaultStoreTest, StringDirectives) {
  // Without a leading quote the whole rest of the line is stored, spaces and inner quotes
  // included. With one, only the text up to the closing quote is stored and what follows is
  // dropped.
  const struct {
    const char* value;
    const char* stored;
  } cases[] = {
      {"two words", "two words"},
      {"\"quoted value\" rest", "quoted value"},
      {"inner \"quotes\" kept", "inner \"quotes\" kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handle("defCommunity", c.value), "");
    EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_COMMUNITY), c.stored) << c.value;
  }
}

TEST_F(DefaultStoreTest, UnknownTokensAndTypes) {
  EXPECT_EQ(handle("noSuchSetting", "1"),
            "tavrik_ds_handle_config: no registration for noSuchSetting\n");

  // A registration of another type is kept but gets no directive handler.
  EXPECT_EQ(tavrik_ds_register_directive(3, "snmp", "oddTypedSetting", DS_APPLICATION_ID, 5), 0);
  EXPECT_EQ(find_config_handler("snmp", "oddTypedSetting"), nullptr);
  EXPECT_EQ(handle("oddTypedSetting", "1"), "tavrik_ds_handle_config: type 3 (0x03)\n");
}

TEST_F(DefaultStoreTest, RegistrationsReachTheConfigurationReader) {
  const struct {
    const char* token;
    unsigned char pass;
    const char* help;
  } cases[] = {
      {"dumpPacket", CONFIG_PASS_NORMAL, "(1|yes|true|0|no|false)"},
      {"reverseEncodeBER", CONFIG_PASS_NORMAL, "(1|yes|true|0|no|false)"},
      {"defaultPort", CONFIG_PASS_NORMAL, "integerValue"},
      {"defCommunity", CONFIG_PASS_NORMAL, "string"},
      {"noTokenWarnings", CONFIG_PASS_PREMIB, "(1|yes|true|0|no|false)"},
      {"persistentDir", CONFIG_PASS_PREMIB, "string"},
      {"clientRecvBuf", CONFIG_PASS_NORMAL, "integerValue"},
      {"noPersistentSave", CONFIG_PASS_NORMAL, "(1|yes|true|0|no|false)"},
  };
  for (const auto& c : cases) {
    const config_handler* h = find_config_handler("snmp", c.token);
    ASSERT_NE(h, nullptr) << c.token;
    // All types share one parser, which finds the type and slot by the token; the help text is
    // what differs by type.
    EXPECT_EQ(h->parser, tavrik_ds_handle_config) << c.token;
    // Settings registered as premib directives must carry the premib pass, the others the normal
    // one.
    EXPECT_EQ(h->pass, c.pass) << c.token;
    ASSERT_NE(h->help, nullptr) << c.token;
    EXPECT_STREQ(h->help, c.help) << c.token;
  }
  // Directives with handlers of their own elsewhere are left to their owners.
  for (const char* token : {"printNumericOids", "defVersion", "defSecurityLevel", "logTimestamp"}) {
    EXPECT_EQ(find_config_handler("snmp", token), nullptr) << token;
  }

  // Through the configuration reader: the slot is bound, case does not matter.
  EXPECT_EQ(snmp_config("CLIENTSENDBUF 65536", CONFIG_PASS_NORMAL), 0);
  EXPECT_EQ(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_CLIENTSENDBUF), 65536);
}

TEST_F(DefaultStoreTest, SetterTraces) {
  // One prefix switches on the traces of all the functions whose names begin with it.
  debug_add_tokens("tavrik_ds_");
  debug_set_enabled(1);
  ::testing::internal::CaptureStderr();
  // The trace shows the value as passed, -5, but a negative value is stored as 0. That is why the
  // toggle on the next line arrives at 1.
  tavrik_ds_set_boolean(DS_APPLICATION_ID, 30, -5);
  tavrik_ds_toggle_boolean(DS_APPLICATION_ID, 30);
  tavrik_ds_set_int(DS_TOKEN_ID, 2, 42);
  tavrik_ds_set_string(DS_APPLICATION_ID, 4, "text");
  tavrik_ds_set_string(DS_APPLICATION_ID, 4, nullptr);
  tavrik_ds_set_string(DS_APPLICATION_ID, 4, nullptr);  // already none: nothing happens
  (void)tavrik_ds_get_int(DS_TOKEN_ID, 2);              // getters write no trace
  std::string logged = ::testing::internal::GetCapturedStderr();
  debug_set_enabled(0);
  // Five lines for the seven calls: storing null over an empty slot and reading an integer add
  // none. Comparing the full text also fixes the order.
  EXPECT_EQ(logged,
            "tavrik_ds_set_boolean: Setting APP:30 = -5/True\n"
            "tavrik_ds_toggle_boolean: Setting APP:30 = 1/True\n"
            "tavrik_ds_set_int: Setting TOK:2 = 42\n"
            "tavrik_ds_set_string: Setting APP:4 = \"text\"\n"
            "tavrik_ds_set_string: Setting APP:4 = \"(null)\"\n");
}

TEST_F(DefaultStoreTest, SecretsStayOutOfTraces) {
  debug_add_tokens("tavrik_ds_");
  debug_set_enabled(1);
  std::string logged = handle("defCommunity", "s3cretCommunity");
  ::testing::internal::CaptureStderr();
  // The handle function has already ended its own capture; gtest allows one stderr capture at a
  // time, so the direct call needs a second one, and the two outputs are joined.
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_AUTHPASSPHRASE, "s3cretPhrase");
  logged += ::testing::internal::GetCapturedStderr();
  debug_set_enabled(0);
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_COMMUNITY), "s3cretCommunity");
  // Both values begin with "s3cret", so one search covers the directive and the direct setter. The
  // check before it shows that only the trace is masked and the stored string is complete.
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
  EXPECT_NE(logged.find("tavrik_ds_handle_config: string: ********\n"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Setting LIB:3 = \"********\"\n"), std::string::npos) << logged;
  // The line that identifies the directive still names the token, type, store and slot, none of
  // which reveal the value.
  EXPECT_NE(logged.find("setting: token=defCommunity, type=4, id=LIB, which=7\n"),
            std::string::npos)
      << logged;
}

}  // namespace
