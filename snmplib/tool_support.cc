/*
 * Takes a command-line tool from its raw arguments to an open session, and later prints an agent's
 * error status. Parsing fills the caller's session record; open_tool_session then starts the
 * socket library and opens a session from that record. The parsers give either an argument index
 * or -1 with main's exit status already stored. The guards release the parsed record, the open
 * session and the held PDU at the end of their scope, so declaring them in order of acquisition
 * undoes the work in reverse.
 */
#include "snmplib/tool_support.h"

#include <cctype>
#include <cstdio>

#include "snmplib/mib_modules.h"
#include "snmplib/mib_output.h"
#include "snmplib/name_listing.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_parse_args.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session_errors.h"
#include "snmplib/system.h"

int parse_tool_options(int argc, char** argv, agent_session* session, void (*usage)(),
                       tool_option_handler application_option, int* exit_status) {
  // Shell completion asks for object names this way, before anything else.
  if (const int listed = snmp_list_object_names(argc, argv); listed >= 0) {
    *exit_status = listed;
    return -1;
  }
  const int arg = snmp_parse_args(argc, argv, session, "C:", application_option);
  if (arg == SNMP_PARSE_ARGS_ANSWERED) {
    *exit_status = 0;
    return -1;
  }
  // Ends with status 1 but without the usage text, which only the usage error below prints.
  if (arg == SNMP_PARSE_ARGS_FAILED) {
    *exit_status = 1;
    return -1;
  }
  if (arg == SNMP_PARSE_ARGS_ERROR_USAGE) {
    usage();
    *exit_status = 1;
    return -1;
  }
  return arg;
}

int parse_tool_arguments(int argc, char** argv, agent_session* session, void (*usage)(),
                         tool_option_handler application_option, int* exit_status) {
  const int arg = parse_tool_options(argc, argv, session, usage, application_option, exit_status);
  // The exit status is already set here, so a second message must not follow.
  if (arg < 0) return arg;
  // With argc 4 the last argument has index 3, so index 4 means that nothing follows the options.
  if (arg >= argc) {
    std::fprintf(stderr, "Missing object name\n");
    usage();
    *exit_status = 1;
    return -1;
  }
  return arg;
}

int refuse_too_many(const char* what, int limit, const char* scope, void (*usage)()) {
  std::fprintf(stderr, "Too many %s specified. ", what);
  std::fprintf(stderr, "Only %d allowed in one %s.\n", limit, scope);
  usage();
  return 1;
}

agent_session* open_tool_session(agent_session* session, const char* tool) {
  if (const char* failure = socket_lib_startup(); failure != nullptr) {
    std::fprintf(stderr, "%s\n", failure);
    return nullptr;
  }
  agent_session* open = snmp_session_open(session);
  if (open == nullptr) {
    snmp_session_report_error(tool, session);
    // Balances the start-up above, because a null result leaves the caller nothing to guard. After
    // a successful open this clean-up belongs to open_session_guard.
    socket_lib_cleanup();
  }
  return open;
}

void report_argument_error(const char* argument, bool needed_mib) {
  snmp_report_error(argument);
  if (needed_mib) report_standard_modules_missing();
}

bool names_something(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isalpha(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

parsed_session_guard::~parsed_session_guard() {
  snmp_parse_args_release(session);
}

open_session_guard::~open_session_guard() {
  // A guard has no one to tell; a session that is not listed has nothing to close.
  (void)snmp_session_close(session);
  socket_lib_cleanup();
}

held_pdu::~held_pdu() {
  snmp_pdu_release(pdu);
}

pdu_record* held_pdu::take() {
  pdu_record* taken = pdu;
  // Without this the destructor or the next make would release a PDU that now belongs to the
  // caller.
  pdu = nullptr;
  return taken;
}

bool held_pdu::make(int command, const agent_session* open, const char* tool) {
  // The held PDU goes first, even if making the new one then fails, so take what is still needed
  // from a response before calling this.
  snmp_pdu_release(pdu);
  pdu = snmp_pdu_new(command);
  if (pdu == nullptr) snmp_session_report_error(tool, open);
  return pdu != nullptr;
}

bool print_error_status(const pdu_record* response, const char* heading) {
  std::fprintf(stderr, "%s\nReason: %s\n", heading, snmp_status_text(response->error_status));
  if (response->error_index == 0) return false;
  bool found = false;
  std::fprintf(stderr, "Failed object: ");
  int position = 1;
  for (const varbind* binding = response->variables; binding != nullptr;
       binding = binding->next, ++position) {
    // Index 2 of three bindings prints the second one. An index outside the list prints no
    // identifier and gives false.
    if (position == response->error_index) {
      fprint_oid(stderr, binding->name, binding->name_length);
      found = true;
      break;
    }
  }
  std::fprintf(stderr, "\n");
  return found;
}
