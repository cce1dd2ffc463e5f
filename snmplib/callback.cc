#include "snmplib/callback.h"

#include <ctime>
#include <new>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

// Each slot is the head of a list in ascending priority, so smaller numbers run first.
callback_record* callback_lists[MAX_CALLBACK_IDS][MAX_CALLBACK_SUBIDS];
int callback_locks[MAX_CALLBACK_IDS][MAX_CALLBACK_SUBIDS];
bool callback_table_ready = false;

const char* const major_names[MAX_CALLBACK_IDS] = {"LIB", "APP"};
const char* const library_minor_names[MAX_CALLBACK_SUBIDS] = {
    "POST_READ_CONFIG",        "STORE_DATA", "SHUTDOWN",
    "POST_PREMIB_READ_CONFIG", "LOGGING",    "SESSION_INIT"};

constexpr int kLockWaitSteps = 100;

void call_logging_callbacks(log_callback_message* message) {
  // Fails only for numbers out of range, which these are not.
  (void)snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, message);
}

void ensure_table() {
  if (callback_table_ready) return;
  for (int major = 0; major < MAX_CALLBACK_IDS; ++major) {
    for (int minor = 0; minor < MAX_CALLBACK_SUBIDS; ++minor) {
      callback_lists[major][minor] = nullptr;
      callback_locks[major][minor] = 0;
    }
  }
  callback_table_ready = true;
  log_set_callback_output(call_logging_callbacks);
  DEBUG_TRACE("callback", "initialized\n");
}

bool in_range(int major, int minor) {
  return major >= 0 && major < MAX_CALLBACK_IDS && minor >= 0 && minor < MAX_CALLBACK_SUBIDS;
}

// Text for trace output. The minor must already be in range; library slots without a name hold
// null and give "(null)".
const char* minor_name(int major, int minor) {
  if (major != SNMP_CALLBACK_LIBRARY) return "null";
  return library_minor_names[minor] != nullptr ? library_minor_names[minor] : "(null)";
}

void wait_one_millisecond() {
  // 1000000 ns is 1 ms. The remaining time is not asked for, so a sleep cut short by a signal
  // still counts as a full step.
  timespec step{0, 1000000};
  nanosleep(&step, nullptr);
}

// Takes the entry's lock; gives false when it was held for too long and the
// caller goes on without it (re-entry from a callback of the same entry).
bool lock_entry(int major, int minor, const char* operation) {
  int steps = 0;
  while (callback_locks[major][minor] != 0) {
    // The wait sleeps at steps 0 to 99, about 100 ms in all, and gives up when steps reaches 100.
    if (steps == kLockWaitSteps) {
      log_message(LOG_WARNING, "lock in _callback_lock sleeps more than 100 milliseconds in %s\n",
                  operation);
      log_message(LOG_ERR, "tavrik_assert %s failed %s:%d\n", "x", __FILE__, __LINE__);
      return false;
    }
    wait_one_millisecond();
    ++steps;
  }
  callback_locks[major][minor] = 1;
  DEBUG_TRACE("9:callback:lock", "locked (%s,%s)\n", major_names[major], minor_name(major, minor));
  return true;
}

void unlock_entry(int major, int minor) {
  callback_locks[major][minor] = 0;
  DEBUG_TRACE("9:callback:lock", "unlocked (%s,%s)\n", major_names[major],
              minor_name(major, minor));
}

}  // namespace

void callback_init() {
  ensure_table();
}

int tavrik_register_callback(int major, int minor, snmp_callback_fn function, void* client_arg,
                             int priority) {
  if (!in_range(major, minor)) return -1;
  ensure_table();
  // Allocated before the lock is taken, so running out of memory leaves both list and lock
  // untouched.
  auto* record = new (std::nothrow) callback_record;
  if (record == nullptr) return -1;
  record->function = function;
  record->client_arg = client_arg;
  record->priority = priority;

  const bool locked = lock_entry(major, minor, "tavrik_register_callback");
  DEBUG_TRACE("callback", "registered (%d,%d) at %p with priority %d\n", major, minor,
              reinterpret_cast<void*>(function), priority);
  // Walks the links rather than the records, so inserting at the head needs no special case. With
  // priorities 0 and 5 in the list, a new 0 passes the first record, stops at 5 and goes between
  // them; equal priorities therefore run in order of registration.
  callback_record** place = &callback_lists[major][minor];
  while (*place != nullptr && (*place)->priority <= priority) place = &(*place)->next;
  record->next = *place;
  *place = record;
  // After a timed-out wait the lock still belongs to the outer call, which releases it itself.
  if (locked) unlock_entry(major, minor);
  return 0;
}

int callback_register(int major, int minor, snmp_callback_fn function, void* client_arg) {
  return tavrik_register_callback(major, minor, function, client_arg, 0);
}

int snmp_call_callbacks(int major, int minor, void* caller_arg) {
  if (!in_range(major, minor)) return -1;
  ensure_table();
  const bool locked = lock_entry(major, minor, "snmp_call_callbacks");
  DEBUG_TRACE("callback", "START calling callbacks for maj=%d min=%d\n", major, minor);
  int called = 0;
  // The next link is read after the function returns, so a record that a callback adds further
  // down this list is still called in the same pass.
  for (callback_record* record = callback_lists[major][minor]; record != nullptr;
       record = record->next) {
    // Registration accepts a null function; such a record stays in the list but is neither called
    // nor counted.
    if (record->function == nullptr) continue;
    DEBUG_TRACE("callback", "calling a callback for maj=%d min=%d\n", major, minor);
    record->function(major, minor, caller_arg, record->client_arg);
    ++called;
  }
  DEBUG_TRACE("callback", "END calling callbacks for maj=%d min=%d (%d called)\n", major, minor,
              called);
  if (locked) unlock_entry(major, minor);
  return 0;
}

// Records stay in their lists, and their functions are still called, now with a null client
// argument.
int callback_clear_argument(const void* pointer, int major, int minor) {
  if (major < 0 || minor < 0) return 0;
  ensure_table();
  int cleared = 0;
  for (int i = major; i < MAX_CALLBACK_IDS; ++i) {
    // Only the starting major begins at minor. From (0, 3) the walk covers (0, 3) to (0, 15) and
    // then (1, 0) to (1, 15).
    for (int j = (i == major ? minor : 0); j < MAX_CALLBACK_SUBIDS; ++j) {
      for (callback_record* record = callback_lists[i][j]; record != nullptr;
           record = record->next) {
        if (record->function != nullptr && record->client_arg == pointer) {
          record->client_arg = nullptr;
          ++cleared;
        }
      }
    }
  }
  if (cleared > 0) DEBUG_TRACE("callback", "removed %d client args\n", cleared);
  return cleared;
}
