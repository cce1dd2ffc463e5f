// Security-model registry and the session default model.
#include "snmplib/snmp_secmod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmp_logging.h"

namespace {

// Models are registered by number and then looked up, set against conflicting registrations and
// chosen as a session's default. The registry and its name list last for the whole process and
// nothing is taken out again, so each test brings its own numbers, while number 3 is registered
// once as the shared fallback. Before each test the captured messages, the configured model name
// and the session's model are reset.
std::vector<std::pair<int, std::string>> g_logs;

int capture_log(int, int, void* server_arg, void*) {
  const auto* message = static_cast<const log_callback_message*>(server_arg);
  g_logs.emplace_back(message->priority, message->text);
  return 0;
}

class SecmodTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    callback_init();
    EXPECT_EQ(callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_log, nullptr),
              0);
    EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
    static security_module usm{};
    ASSERT_EQ(register_security_module(3, "usm", &usm), 0);
  }
  void SetUp() override {
    g_logs.clear();
    // A name left by an earlier test would otherwise choose the default model in this one.
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_SECMODEL, nullptr);
    session_ = agent_session{};
    // The zeroed session holds model 0, but the mark for an unset model is -1.
    session_.security_model = -1;
  }

  agent_session session_{};
};

TEST_F(SecmodTest, RegisteredModelsAreFoundByNumberOnly) {
  static security_module first{};
  static security_module second{};
  ASSERT_EQ(register_security_module(20, "first", &first), 0);
  ASSERT_EQ(register_security_module(21, "second", &second), 0);
  EXPECT_EQ(find_security_module(20), &first);
  EXPECT_EQ(find_security_module(21), &second);
  EXPECT_EQ(find_security_module(22), nullptr);
  // Registration also enters the name in the "snmp_secmods" list, which answers in both
  // directions.
  EXPECT_EQ(enum_find_named_value("snmp_secmods", "second"), 21);
  EXPECT_STREQ(enum_find_named_label("snmp_secmods", 20), "first");
}

TEST_F(SecmodTest, SecondRegistrationOfANumberFailsSilently) {
  static security_module other{};
  security_module* before = find_security_module(3);
  EXPECT_EQ(register_security_module(3, "usm", &other), -1);
  // A new name does not help: the number alone decides, and the first module stays.
  EXPECT_EQ(register_security_module(3, "imposter", &other), -1);
  EXPECT_EQ(find_security_module(3), before);
  EXPECT_TRUE(g_logs.empty());
}

TEST_F(SecmodTest, NameListConflictsAreReportedButTheEntryStays) {
  static security_module ops{};
  // The number is taken in the name list but not in the registry. Registration therefore returns
  // -1 although the module has been stored and can be found.
  ASSERT_EQ(enum_add_named_pair("snmp_secmods", "older", 42), 0);
  EXPECT_EQ(register_security_module(42, "newer", &ops), -1);
  EXPECT_EQ(find_security_module(42), &ops);
  ASSERT_EQ(g_logs.size(), 1u);
  EXPECT_EQ(g_logs[0].first, LOG_ERR);
  EXPECT_EQ(g_logs[0].second,
            "snmp_secmod: two security modules newer and older registered with the same "
            "security number\n");

  // The same name already listed under the number is not worth a message.
  g_logs.clear();
  ASSERT_EQ(enum_add_named_pair("snmp_secmods", "same", 43), 0);
  EXPECT_EQ(register_security_module(43, "same", &ops), -1);
  EXPECT_TRUE(g_logs.empty());
}

TEST_F(SecmodTest, DefaultModelFillsOnlyAnUnsetModel) {
  EXPECT_EQ(set_default_security_model(0, 5, nullptr, nullptr), -1);

  // A model that is already set is kept as it is; this file registers no model 2.
  session_.security_model = 2;
  EXPECT_EQ(set_default_security_model(0, 5, &session_, nullptr), 0);
  EXPECT_EQ(session_.security_model, 2);

  session_.security_model = -1;
  EXPECT_EQ(set_default_security_model(0, 5, &session_, nullptr), 0);
  EXPECT_EQ(session_.security_model, 3);
}

TEST_F(SecmodTest, DefaultModelFollowsTheConfiguredName) {
  static security_module ops{};
  ASSERT_EQ(register_security_module(30, "named", &ops), 0);
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_SECMODEL, "named");
  EXPECT_EQ(set_default_security_model(0, 5, &session_, nullptr), 0);
  EXPECT_EQ(session_.security_model, 30);

  session_.security_model = -1;
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_SECMODEL, "bogus");
  // An unknown name reports failure, yet the session still ends up usable with model 3.
  EXPECT_EQ(set_default_security_model(0, 5, &session_, nullptr), -1);
  EXPECT_EQ(session_.security_model, 3);
  ASSERT_EQ(g_logs.size(), 1u);
  EXPECT_EQ(g_logs[0].first, LOG_ERR);
  EXPECT_EQ(g_logs[0].second, "unknown security model name: bogus.  Forcing USM instead.\n");
}

TEST_F(SecmodTest, StartUpRegistersTheCallbackAndTheDirective) {
  // This has to come first, since it makes both the directive and the session callback known.
  init_secmod();
  ASSERT_EQ(snmp_config("defSecurityModel usm", CONFIG_PASS_NORMAL), 0);
  // Model 3 is also the fallback, so only this stored string proves that the directive took
  // effect.
  EXPECT_STREQ(tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_SECMODEL), "usm");
  EXPECT_EQ(snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SESSION_INIT, &session_), 0);
  EXPECT_EQ(session_.security_model, 3);
}

}  // namespace
