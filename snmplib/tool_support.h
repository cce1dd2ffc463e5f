// Pieces the command-line tools share: the command line up to the tool's
// own arguments, opening the session, guards that release what a tool holds
// however its main ends, and the report of an agent's error status.
#pragma once

#include "snmplib/snmp_parse_args.h"

struct agent_session;
struct pdu_record;

// Answers a shell completion's listing of object names (exit status in
// *exit_status, gives -1), else parses the common options (snmp_parse_args
// with the tool's "C:" letter handler) into session. Gives the index of the first argument after them,
// or -1 with *exit_status set to what main returns: 0 after an option that
// only shows something, 1 after a failure or when no argument follows
// ("Missing object name"); the usage is printed where it belongs.
[[nodiscard]] int parse_tool_arguments(int argc, char** argv, agent_session* session,
                                       void (*usage)(), tool_option_handler application_option,
                                       int* exit_status);
// The same for a tool whose arguments after AGENT are optional: no
// argument gives argc.
[[nodiscard]] int parse_tool_options(int argc, char** argv, agent_session* session, void (*usage)(),
                                     tool_option_handler application_option, int* exit_status);

// The refusal of a command line with more than `limit` of the tool's
// arguments: "Too many WHAT specified. Only LIMIT allowed in one SCOPE.",
// then the usage. Gives the exit status, 1.
[[nodiscard]] int refuse_too_many(const char* what, int limit, const char* scope, void (*usage)());

// Starts the socket library and opens the session; null, with the failure
// reported under the tool's name and the socket library stopped again,
// when it cannot be opened.
[[nodiscard]] agent_session* open_tool_session(agent_session* session, const char* tool);

// Reports an object argument that could not be used (the library's last
// error under the argument's text); when reading it needed the MIB (a name,
// or a type or value taken from the MIB) and the standard modules are
// missing, also says once how to get them.
void report_argument_error(const char* argument, bool needed_mib);
// Whether a text holds a letter: an object name rather than a numeric OID.
[[nodiscard]] bool names_something(const char* text);

// Releases what the option parser put into the tool's session record, its
// keys cleared, however main ends.
struct parsed_session_guard {
  agent_session* session;
  ~parsed_session_guard();
};

// Closes the open session and the socket library however main ends after
// the open.
struct open_session_guard {
  agent_session* session;
  ~open_session_guard();
};

// The one PDU a tool holds at a time: a request not yet handed to the
// library, or the last response.
struct held_pdu {
  pdu_record* pdu = nullptr;
  held_pdu() = default;
  held_pdu(const held_pdu&) = delete;
  held_pdu& operator=(const held_pdu&) = delete;
  ~held_pdu();
  // Hands the PDU over and holds none.
  pdu_record* take();
  // Makes a new request PDU of the command to hold; false, with the
  // failure reported under the tool's name, when memory is short.
  [[nodiscard]] bool make(int command, const agent_session* open, const char* tool);
};

// Writes heading, "\nReason: " and the text of the response's error status;
// with a non-zero error index "Failed object: ", the object identifier of
// the binding at that 1-based position (when there is one) and "\n". All to
// standard error. Tells whether the error index named one of the bindings
// (an answer for callers that want it, not a status).
bool print_error_status(const pdu_record* response, const char* heading);
