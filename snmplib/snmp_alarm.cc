#include "snmplib/snmp_alarm.h"

#include <cstdint>
#include <new>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"

namespace {

struct alarm_entry {
  unsigned int registration = 0;
  time_value due;
  snmp_alarm_fn function = nullptr;
  void* client_arg = nullptr;
};

std::vector<alarm_entry> alarm_queue;
unsigned int last_registration = 0;
bool alarm_started = false;
bool alarm_init_done = false;

long long to_microseconds(const time_value& t) {
  return static_cast<long long>(t.seconds) * 1000000 + t.microseconds;
}

// The entry with the smallest due time; the first found wins a tie.
const alarm_entry* earliest_alarm() {
  const alarm_entry* best = nullptr;
  for (const alarm_entry& entry : alarm_queue) {
    if (best == nullptr || entry.due.seconds < best->due.seconds ||
        (entry.due.seconds == best->due.seconds &&
         entry.due.microseconds < best->due.microseconds)) {
      best = &entry;
    }
  }
  return best;
}

int alarm_post_config(int /*major*/, int /*minor*/, void* /*server_arg*/, void* /*client_arg*/) {
  alarm_started = true;
  snmp_alarm_schedule();
  return 0;
}

}  // namespace

void snmp_alarm_init() {
  if (alarm_init_done) return;
  alarm_init_done = true;
  // Fails only when memory is short; alarms are then scheduled when set.
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, alarm_post_config,
                          nullptr);
}

unsigned int snmp_alarm_register(unsigned int seconds, unsigned int microseconds,
                                 snmp_alarm_fn function, void* client_arg) {
  if (function == nullptr) return 0;
  time_value now;
  time_now(&now);
  long long due = to_microseconds(now) + static_cast<long long>(seconds) * 1000000 + microseconds;
  alarm_entry entry;
  // Registration numbers wrap past the largest value but never become 0.
  entry.registration = ++last_registration == 0 ? ++last_registration : last_registration;
  entry.due.seconds = static_cast<std::int32_t>(due / 1000000);
  entry.due.microseconds = static_cast<std::int32_t>(due % 1000000);
  entry.function = function;
  entry.client_arg = client_arg;
  try {
    alarm_queue.push_back(entry);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (alarm_started) snmp_alarm_schedule();
  return entry.registration;
}

int snmp_alarm_unregister(unsigned int registration) {
  for (auto it = alarm_queue.begin(); it != alarm_queue.end(); ++it) {
    if (it->registration == registration) {
      alarm_queue.erase(it);
      return 0;
    }
  }
  return -1;
}

unsigned int snmp_alarm_next(time_value* delay) {
  const alarm_entry* next = earliest_alarm();
  if (next == nullptr) return 0;
  if (delay != nullptr) {
    time_value now;
    time_now(&now);
    const long long remaining = to_microseconds(next->due) - to_microseconds(now);
    if (remaining <= 0) {
      delay->seconds = 0;
      delay->microseconds = 1;
    } else {
      delay->seconds = static_cast<std::int32_t>(remaining / 1000000);
      delay->microseconds = static_cast<std::int32_t>(remaining % 1000000);
    }
  }
  return next->registration;
}

int snmp_alarm_run_due() {
  time_value now;
  time_now(&now);
  const long long now_us = to_microseconds(now);
  // Take the due entries out first, so that a handler may register or
  // unregister alarms while they run.
  std::vector<alarm_entry> due;
  for (auto it = alarm_queue.begin(); it != alarm_queue.end();) {
    if (to_microseconds(it->due) <= now_us) {
      due.push_back(*it);
      it = alarm_queue.erase(it);
    } else {
      ++it;
    }
  }
  for (const alarm_entry& entry : due) entry.function(entry.registration, entry.client_arg);
  return static_cast<int>(due.size());
}

void snmp_alarm_schedule() {
  if (alarm_queue.empty() || tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_ALARM_DONT_USE_SIG) != 0) {
    DEBUG_TRACE("snmp_alarm", "no alarms found to schedule\n");
  }
  // No signal-driven timer is armed: the session layer's select loop waits
  // for the next alarm and runs the due ones.
}
