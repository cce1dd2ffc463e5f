// Platform services: clock, socket library start-up, environment lookup,
// directory creation and resource locks.
#pragma once

#include <cstdint>

// Seconds and microseconds since the epoch.
struct time_value {
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
};

// Fills *now from the system clock; gives 0, always (so it may be dropped).
int time_now(time_value* now);
// now - then in whole seconds, a remainder of 500000 microseconds or more
// counting as one more second.
[[nodiscard]] long time_diff_seconds(const time_value* now, const time_value* then);

// Start-up and clean-up of the platform socket library. Start-up gives null
// on success, else a message text; on this platform there is nothing to do.
[[nodiscard]] const char* socket_lib_startup();
void socket_lib_cleanup();

// Sets name=value in the process environment unless overwrite is 0 and the
// variable exists (then 0). Gives the platform's result, -1 on failure.
[[nodiscard]] int env_set(const char* name, const char* value, int overwrite);
// Environment lookup with the registry fallback; null when nothing is found.
[[nodiscard]] const char* tavrik_getenv(const char* name);

// Creates every missing directory along path (backslashes count as slashes),
// all but the last component when skip_last is set. Gives 0, or -1 when a
// component exists but is no directory, creation is refused, or the path is
// too long for the 260-byte work buffer.
[[nodiscard]] int make_directory_path(const char* path, int mode, int skip_last);

// Locks around shared counters; single-threaded, so they do nothing.
constexpr int LOCK_LIBRARY_ID = 0;
constexpr int LOCK_SESSION = 1;
constexpr int LOCK_REQUEST_ID = 2;
constexpr int LOCK_MESSAGE_ID = 3;
constexpr int LOCK_SESSION_ID = 4;
constexpr int LOCK_TRANSACTION_ID = 5;
// Everything runs on one thread: both give 0, always (so it may be dropped).
int resource_lock(int library, int resource);
int resource_unlock(int library, int resource);
