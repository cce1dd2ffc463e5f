// The system event log of the log handlers, on this platform syslog(3).
//
// Deliberately free of <syslog.h>: it defines LOG_ERR and the other priority
// names as macros, which would clash with the library's constants.
#pragma once

// Opens the system log under `identity` for the facility letter (0-7, u, d);
// gives 0, or -1 with the system's error code in *error.
[[nodiscard]] int log_syslog_open(const char* identity, char facility, unsigned* error);
// Reports one text: levels 0-3 as errors, 4 as a warning, the rest as
// information. Gives 0, or -1 with the system's error code in *error.
[[nodiscard]] int log_syslog_report(int level, const char* text, unsigned* error);
// Closes the system log.
void log_syslog_close();
