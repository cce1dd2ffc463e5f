// Pieces the command-line tools share: guards that release what a tool
// holds however its main ends, and the report of an agent's error status.
#pragma once

struct agent_session;
struct pdu_record;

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
};

// Writes heading, "\nReason: " and the text of the response's error status;
// with a non-zero error index "Failed object: ", the object identifier of
// the binding at that 1-based position (when there is one) and "\n". All to
// standard error. Tells whether the error index named one of the bindings
// (an answer for callers that want it, not a status).
bool print_error_status(const pdu_record* response, const char* heading);
