// The error of a session as text.
#include "snmplib/snmp_session_errors.h"

#include <cstdlib>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"

void snmp_session_error_info(const agent_session* session, int* system_error, int* library_error,
                             char** text) {
  int sys = session != nullptr ? session->system_error : 0;
  int lib = session != nullptr ? session->library_error : 0;
  if (system_error != nullptr) *system_error = sys;
  if (library_error != nullptr) *library_error = lib;
  if (text != nullptr) *text = snmp_error_info_text(sys, lib);
}

void snmp_session_log_error(int priority, const char* prefix, const agent_session* session) {
  char* text = nullptr;
  snmp_session_error_info(session, nullptr, nullptr, &text);
  log_message(priority, "%s: %s\n", prefix != nullptr ? prefix : "", text != nullptr ? text : "");
  std::free(text);
}

void snmp_session_report_error(const char* prefix, const agent_session* session) {
  snmp_session_log_error(LOG_ERR, prefix, session);
}
