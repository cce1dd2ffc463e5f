/*
 * Checks the callback lists and the alarm queue by what they do from outside. Most callback tests
 * register record_call with a tagged client argument, call the entry, and compare the tags it left
 * in a call_log, so the vector shows both which records ran and in what order. The re-entry test
 * uses callbacks that call back into their own entry and counts the warnings logged. The alarm
 * test runs last through one sequence, from an empty queue to an empty queue, and its steps depend
 * on each other.
 */
#include "snmplib/callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/snmp_alarm.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

using test_support::log_capture;

// Every test uses its own (major, minor) entries: records are never removed.
struct call_log {
  std::vector<int> tags;
  void* last_server_arg = nullptr;
};

// One client argument: the tag says which registration ran, and the log pointer lets several
// registrations write to one shared vector.
struct tagged {
  call_log* log;
  int tag;
};

int record_call(int, int, void* server_arg, void* client_arg) {
  auto* t = static_cast<tagged*>(client_arg);
  // A record whose client argument was cleared is still called, now with null, so it has to return
  // before touching the log.
  if (t == nullptr) return 0;
  t->log->tags.push_back(t->tag);
  t->log->last_server_arg = server_arg;
  return 0;
}

TEST(Callbacks, RunInPriorityThenRegistrationOrder) {
  // Static: the records keep these addresses after the test.
  static call_log log;
  // The tags 51 and 52 share priority 5 and differ only in registration order. They are registered
  // with the 0 record between them, so neither plain insertion order nor priority alone gives the
  // expected result.
  static tagged five_a{&log, 51}, zero{&log, 0}, five_b{&log, 52}, minus{&log, -1};
  ASSERT_EQ(tavrik_register_callback(1, 6, record_call, &five_a, 5), 0);
  ASSERT_EQ(tavrik_register_callback(1, 6, record_call, &zero, 0), 0);
  ASSERT_EQ(tavrik_register_callback(1, 6, record_call, &five_b, 5), 0);
  ASSERT_EQ(tavrik_register_callback(1, 6, record_call, &minus, -3), 0);
  int server = 0;
  EXPECT_EQ(snmp_call_callbacks(1, 6, &server), 0);
  // Lower priorities run first: -3 gives tag -1, 0 gives tag 0, then the two records of priority 5
  // in the order they were registered, 51 and 52.
  EXPECT_EQ(log.tags, (std::vector<int>{-1, 0, 51, 52}));
  EXPECT_EQ(log.last_server_arg, &server);
}

TEST(Callbacks, OutOfRangeEntriesAreRefused) {
  // Each pair breaks one bound: 16 is the first minor past the end, 2 the first major past the
  // end, and the others are negative.
  const int bad[][2] = {{0, 16}, {2, 0}, {-1, 0}, {0, -1}};
  for (const auto& b : bad) {
    EXPECT_EQ(callback_register(b[0], b[1], record_call, nullptr), -1) << b[0] << "," << b[1];
    EXPECT_EQ(snmp_call_callbacks(b[0], b[1], nullptr), -1) << b[0] << "," << b[1];
  }
  // The highest valid pair is accepted, which fixes the limits at major 1 and minor 15.
  EXPECT_EQ(callback_register(1, 15, record_call, nullptr), 0);
}

TEST(Callbacks, EmptyListIsTracedAndSucceeds) {
  log_capture log("callback");
  EXPECT_EQ(snmp_call_callbacks(1, 14, nullptr), 0);
  const std::string text = log.all();
  EXPECT_NE(text.find("callback: START calling callbacks for maj=1 min=14\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("callback: END calling callbacks for maj=1 min=14 (0 called)\n"),
            std::string::npos)
      << text;
}

TEST(Callbacks, ClearArgumentFromAnEntryOnwards) {
  static call_log log;
  static tagged shared{&log, 1};
  EXPECT_EQ(callback_register(1, 8, record_call, &shared), 0);  // before the start: kept
  EXPECT_EQ(callback_register(1, 9, record_call, &shared), 0);
  EXPECT_EQ(callback_register(1, 10, record_call, &shared), 0);
  EXPECT_EQ(callback_register(1, 10, nullptr, &shared), 0);  // no function: not counted

  log_capture capture("callback");
  // The start entry is included, so the records at (1,9) and (1,10) are cleared and the one at
  // (1,8) is left alone. A repeat finds nothing more to clear and gives 0.
  EXPECT_EQ(callback_clear_argument(&shared, 1, 9), 2);
  EXPECT_EQ(capture.count("removed 2 client args\n"), 1);
  EXPECT_EQ(callback_clear_argument(&shared, 1, 9), 0);

  EXPECT_EQ(snmp_call_callbacks(1, 8, nullptr), 0);
  EXPECT_EQ(snmp_call_callbacks(1, 9, nullptr), 0);
  EXPECT_EQ(snmp_call_callbacks(1, 10, nullptr), 0);
  EXPECT_EQ(log.tags, (std::vector<int>{1}));  // only the (1,8) record still has its argument
}

TEST(Callbacks, ClearArgumentWrapsToTheNextMajor) {
  static call_log log;
  static tagged shared{&log, 2};
  EXPECT_EQ(callback_register(0, 14, record_call, &shared), 0);
  EXPECT_EQ(callback_register(1, 0, record_call, &shared), 0);
  // Starting at the last minor of major 0 goes on to (1,0), which matches, but does not go back to
  // (0,14). The next call starts at (0,14) and counts only that record, because (1,0) has already
  // lost its argument.
  EXPECT_EQ(callback_clear_argument(&shared, 0, 15), 1);
  EXPECT_EQ(callback_clear_argument(&shared, 0, 14), 1);
}

// Re-entry into the entry being called: the inner operation waits for the
// lock, gives up after the wait, and must not release the outer holder's lock.
call_log reentry_log;
tagged reentry_late{&reentry_log, 99};
int reentry_depth = 0;
int reentry_registrations = 0;

int reenter_by_calling(int major, int minor, void*, void*) {
  reentry_log.tags.push_back(1);
  // Only the first run calls its own entry again; without the counter the recursion would not end.
  if (reentry_depth++ == 0) {
    EXPECT_EQ(snmp_call_callbacks(major, minor, nullptr), 0);
  }
  return 0;
}

int reenter_by_registering(int major, int minor, void*, void*) {
  reentry_log.tags.push_back(2);
  // The first two runs, one inside the inner call and one after it, each add a record, so the
  // entry ends up with two records of reentry_late.
  if (reentry_registrations++ < 2) {
    EXPECT_EQ(tavrik_register_callback(major, minor, record_call, &reentry_late, 10), 0);
  }
  return 0;
}

TEST(Callbacks, ReentryWarnsAndKeepsTheOuterLock) {
  EXPECT_EQ(callback_register(1, 12, reenter_by_calling, nullptr), 0);
  EXPECT_EQ(tavrik_register_callback(1, 12, reenter_by_registering, nullptr, 1), 0);

  log_capture log;
  EXPECT_EQ(snmp_call_callbacks(1, 12, nullptr), 0);
  EXPECT_EQ(log.count("lock in _callback_lock sleeps more than 100 milliseconds in "
                      "snmp_call_callbacks\n"),
            1);
  // Once inside the inner call and once more after it returned.
  EXPECT_EQ(log.count("lock in _callback_lock sleeps more than 100 milliseconds in "
                      "tavrik_register_callback\n"),
            2);
  // One assertion line is expected for each wait that gave up: one from the nested call and two
  // from the registrations.
  int asserts = 0;
  for (const std::string& line : log.lines) {
    if (line.rfind("tavrik_assert x failed ", 0) == 0) ++asserts;
  }
  EXPECT_EQ(asserts, 3);

  // The lock is free again afterwards.
  log.lines.clear();
  reentry_log.tags.clear();
  EXPECT_EQ(snmp_call_callbacks(1, 12, nullptr), 0);
  EXPECT_TRUE(log.lines.empty());
  // Both counters are used up, so the callbacks no longer re-enter and nothing is logged. The
  // order is priority 0 (tag 1), priority 1 (tag 2), then the two late records of priority 10.
  EXPECT_EQ(reentry_log.tags, (std::vector<int>{1, 2, 99, 99}));
}

int alarm_calls = 0;
void count_alarm(unsigned int, void* arg) {
  ++alarm_calls;
  *static_cast<int*>(arg) += 1;
}

TEST(Alarms, NextAlarmAndScheduling) {
  // The odd start value 7 shows that snmp_alarm_next leaves the delay alone when it has no alarm
  // to report.
  time_value delay{7, 7};
  EXPECT_EQ(snmp_alarm_next(&delay), 0u);
  EXPECT_EQ(delay.seconds, 7);

  {
    log_capture log("snmp_alarm");
    // The initialisation hooks the scheduler to the post-read-config callback, so calling that
    // entry is what produces the message. It must come before the first alarm is registered, or
    // the queue would not be empty.
    snmp_alarm_init();
    EXPECT_EQ(snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, nullptr),
              0);
    EXPECT_EQ(log.count("no alarms found to schedule\n"), 1) << log.all();
  }

  int fired = 0;
  const unsigned late = snmp_alarm_register(30, 0, count_alarm, &fired);
  const unsigned soon = snmp_alarm_register(10, 0, count_alarm, &fired);
  ASSERT_NE(late, 0u);
  ASSERT_NE(soon, 0u);
  EXPECT_EQ(snmp_alarm_next(&delay), soon);
  // Time passes between registering and asking, so what remains of the 10 seconds may already have
  // dropped to 9 whole seconds.
  EXPECT_TRUE(delay.seconds == 9 || delay.seconds == 10) << delay.seconds;

  const unsigned due = snmp_alarm_register(0, 0, count_alarm, &fired);
  EXPECT_EQ(snmp_alarm_next(&delay), due);
  EXPECT_EQ(delay.seconds, 0);
  // An alarm that is already due reports one microsecond, not zero, so the delay stays
  // distinguishable from a zero time.
  EXPECT_EQ(delay.microseconds, 1);
  EXPECT_EQ(snmp_alarm_run_due(), 1);
  EXPECT_EQ(fired, 1);

  // The due alarm has fired and is gone, leaving the two later ones. Removing the 10-second alarm
  // succeeds once, and a second attempt with the same id gives -1.
  EXPECT_EQ(snmp_alarm_unregister(soon), 0);
  EXPECT_EQ(snmp_alarm_unregister(soon), -1);
  EXPECT_EQ(snmp_alarm_next(&delay), late);
  EXPECT_EQ(snmp_alarm_unregister(late), 0);
  EXPECT_EQ(snmp_alarm_next(&delay), 0u);
  EXPECT_EQ(snmp_alarm_register(1, 0, nullptr, nullptr), 0u);
}

}  // namespace
