/*
 * Wraps the operating system's clock, environment and directory calls behind plain functions that
 * keep no state of their own. Environment lookup tries the process environment first and then two
 * registry hives, copying a hit back into the environment so that the returned pointer has lasting
 * storage. The registry, socket and lock functions are stubs here, which lets callers keep the
 * same call sequence.
 */
#include "snmplib/system.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

constexpr std::size_t kPathBufferSize = 260;

enum class registry_hive { current_user, local_machine };

// Named value under "SOFTWARE\Tavrik" of a registry hive. There is no
// registry on this platform, so nothing is ever found.
std::optional<std::string> registry_value(registry_hive /*hive*/, const char* /*name*/) {
  return std::nullopt;
}

const char* text_or_null(const char* text) {
  return text != nullptr ? text : "(null)";
}

}  // namespace

int time_now(time_value* now) {
  if (now == nullptr) return -1;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  now->seconds = static_cast<std::int32_t>(ts.tv_sec);
  now->microseconds = static_cast<std::int32_t>(ts.tv_nsec / 1000);
  return 0;
}

// Borrows whole seconds until the microsecond part is non-negative, then rounds. For 10.2 s minus
// 8.9 s the parts are 2 and -700000, which become 1 and 300000, so the result is 1. The
// subtraction is done in long long because the difference of two 32-bit values may not fit in 32
// bits.
long time_diff_seconds(const time_value* now, const time_value* then) {
  if (now == nullptr || then == nullptr) return 0;
  long long seconds = static_cast<long long>(now->seconds) - then->seconds;
  long long microseconds = static_cast<long long>(now->microseconds) - then->microseconds;
  while (microseconds < 0) {
    microseconds += 1000000;
    --seconds;
  }
  seconds += microseconds / 1000000;
  if (microseconds % 1000000 >= 500000) ++seconds;
  return static_cast<long>(seconds);
}

const char* socket_lib_startup() {
  return nullptr;
}

void socket_lib_cleanup() {}

// An existing variable counts as success when overwrite is 0, even if its value differs. setenv
// copies both strings, so the caller keeps ownership of its buffers.
int env_set(const char* name, const char* value, int overwrite) {
  if (name == nullptr || value == nullptr) return -1;
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return setenv(name, value, 1);
}

// The result points into the process environment: callers must not free it, and a later change to
// the same variable may invalidate it. A variable set to empty text still counts as found and
// stops the search.
const char* tavrik_getenv(const char* name) {
  DEBUG_TRACE("read_config", "tavrik_getenv called with name: %s\n", text_or_null(name));
  if (name == nullptr) return nullptr;
  const char* value = std::getenv(name);
  if (value != nullptr) {
    DEBUG_TRACE("read_config", "tavrik_getenv will return from ENV: %s\n", value);
  } else {
    std::optional<std::string> found = registry_value(registry_hive::current_user, name);
    if (found) {
      DEBUG_TRACE("read_config", "tavrik_getenv will return from HKCU: %s\n", found->c_str());
    } else {
      found = registry_value(registry_hive::local_machine, name);
      if (found) {
        DEBUG_TRACE("read_config", "tavrik_getenv will return from HKLM: %s\n", found->c_str());
      }
    }
    if (found) {
      // Without the copy in the environment there is no lasting text to give.
      if (env_set(name, found->c_str(), 1) == 0) value = std::getenv(name);
    }
  }
  DEBUG_TRACE("read_config", "tavrik_getenv returning: %s\n", text_or_null(value));
  return value;
}

int make_directory_path(const char* path, int mode, int skip_last) {
  if (path == nullptr) return -1;
  std::string work(path);
  for (char& c : work) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> components;
  // Empty pieces are dropped, so repeated or trailing slashes add no component: "/var//x/" yields
  // "var" and "x".
  for (std::size_t start = 0; start < work.size();) {
    const std::size_t end = work.find('/', start);
    const std::size_t stop = end == std::string::npos ? work.size() : end;
    if (stop > start) components.push_back(work.substr(start, stop - start));
    start = stop + 1;
  }
  // Absolute paths are rebuilt from the root; relative ones from the
  // working directory rather than being moved under the root.
  const bool absolute = !work.empty() && work[0] == '/';
  std::size_t total = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    total += components[i].size() + ((i > 0 || absolute) ? 1 : 0);
  }
  // The extra 1 is for a terminating null, so at most 259 characters pass. Checking before the
  // loop means an overlong path creates nothing.
  if (total + 1 > kPathBufferSize) return -1;

  std::string built;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0 || absolute) built += '/';
    built += components[i];
    // The last component is neither created nor checked, which suits a path ending in a file name.
    if (skip_last && i + 1 == components.size()) break;
    struct stat status {};
    if (stat(built.c_str(), &status) < 0) {
      log_message(LOG_INFO, "Creating directory: %s\n", built.c_str());
      // Parents come first because mkdir makes one level only. Directories already made stay in
      // place if a later one fails.
      if (mkdir(built.c_str(), static_cast<mode_t>(mode)) == -1) return -1;
    } else if (!S_ISDIR(status.st_mode)) {
      return -1;
    }
  }
  return 0;
}

int resource_lock(int /*library*/, int /*resource*/) {
  return 0;
}

int resource_unlock(int /*library*/, int /*resource*/) {
  return 0;
}
