// The system event log of the log handlers, on this platform syslog(3).
//
// Kept in a file of its own: <syslog.h> defines LOG_ERR and the other
// priority names as macros, which would clash with the library's constants.
#include "snmplib/log_syslog.h"

#include <syslog.h>

#include <cstdio>

namespace {

// openlog keeps the pointer it is given, so the identity lives here.
char g_identity[64] = {};

int facility_of(char letter) {
  switch (letter) {
    case '0':
      return LOG_LOCAL0;
    case '1':
      return LOG_LOCAL1;
    case '2':
      return LOG_LOCAL2;
    case '3':
      return LOG_LOCAL3;
    case '4':
      return LOG_LOCAL4;
    case '5':
      return LOG_LOCAL5;
    case '6':
      return LOG_LOCAL6;
    case '7':
      return LOG_LOCAL7;
    case 'd':
    case 'D':
      return LOG_DAEMON;
    default:
      return LOG_USER;
  }
}

}  // namespace

// Opens the system log under `identity` for the facility letter (0-7, u, d);
// gives 0, or -1 with the system's error code in *error.
int log_syslog_open(const char* identity, char facility, unsigned* error) {
  std::snprintf(g_identity, sizeof(g_identity), "%s", identity != nullptr ? identity : "");
  openlog(g_identity, LOG_PID, facility_of(facility));
  if (error != nullptr) *error = 0;
  return 0;
}

// Reports one text: levels 0-3 as errors, 4 as a warning, the rest as
// information. Gives 0, or -1 with the system's error code in *error.
int log_syslog_report(int level, const char* text, unsigned* error) {
  int priority = level <= 3 ? LOG_ERR : level == 4 ? LOG_WARNING : LOG_INFO;
  syslog(priority, "%s", text != nullptr ? text : "");
  if (error != nullptr) *error = 0;
  return 0;
}

void log_syslog_close() {
  closelog();
}
