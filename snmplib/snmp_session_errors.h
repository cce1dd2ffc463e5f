// The error of a session (its system and library error codes) as text, in a
// log message or on the error output.
#pragma once

struct agent_session;

// Each output pointer of snmp_session_error_info is optional; *text
// receives a new allocation to be released with free().
void snmp_session_error_info(const agent_session* session, int* system_error, int* library_error,
                             char** text);
void snmp_session_log_error(int priority, const char* prefix, const agent_session* session);
void snmp_session_report_error(const char* prefix, const agent_session* session);
