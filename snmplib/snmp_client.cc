#include "snmplib/snmp_client.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_transport.h"

namespace {

// Set by snmp_request_sync_stop_flag; read between the passes of a wait.
const volatile std::sig_atomic_t* g_stop_flag = nullptr;

bool stop_requested() {
  return g_stop_flag != nullptr && *g_stop_flag != 0;
}

// Whether the request is still waiting on the handle's session.
bool still_waiting(const session_handle* handle, std::int32_t request_id) {
  if (handle == nullptr || handle->private_part == nullptr) return false;
  for (const request_record* rp = handle->private_part->requests; rp != nullptr; rp = rp->next) {
    if (rp->request_id == request_id) return true;
  }
  return false;
}

// The shared part of both synchronous forms: the handle's session gets the
// collecting callback for the duration of the wait. `listed` chooses the
// list-wide or the single-handle dispatcher calls.
int request_sync(session_handle* handle, pdu_record* pdu, pdu_record** response,
                 session_callback_fn callback, bool listed) {
  if (response != nullptr) *response = nullptr;
  // The callbacks of other requests run during the wait and may close the
  // session; the hold keeps it until the wait has let go of it.
  session_hold hold(handle);
  agent_session* s = handle->session;
  const session_callback_fn saved_callback = s->callback;
  void* const saved_data = s->callback_data;
  sync_state state{0, STAT_SUCCESS, 0, nullptr};
  s->callback = callback;
  s->callback_data = &state;

  state.request_id = listed ? snmp_send(s, pdu) : snmp_sess_send_pdu(handle, pdu);
  if (state.request_id == 0) {
    snmp_pdu_release(pdu);
    state.status = STAT_ERROR;
  } else {
    state.waiting = 1;
  }

  const auto check_timeouts = [listed, handle] {
    if (listed) {
      snmp_check_timeouts();
    } else {
      snmp_sess_check_timeouts(handle);
    }
  };
  while (state.waiting != 0) {
    if (hold.closing()) {
      state.status = STAT_ERROR;
      break;
    }
    if (stop_requested()) {
      snmp_set_error_detail(std::strerror(EINTR));
      snmp_set_library_error(SNMPERR_GENERR);
      state.status = STAT_ERROR;
      break;
    }
    // A stream whose peer went away ends the wait here, before a select
    // set-up could close (and free) the session under this call.
    if (handle->transport == nullptr || handle->transport->sock < 0) {
      if (s->library_error == 0) s->library_error = SNMPERR_ABORT;
      state.status = STAT_ERROR;
      break;
    }
    // The dispatcher drops a request without telling its receiver when a
    // not-in-time-window REPORT left it no retry; the status the REPORT set
    // stands.
    if (!still_waiting(handle, state.request_id)) break;

    int socket_count = 0;
    fd_set readable;
    FD_ZERO(&readable);
    int block = 1;
    timeval timeout{0, 0};
    if (listed) {
      snmp_select_setup(&socket_count, &readable, &timeout, &block);
    } else {
      snmp_sess_select_setup(handle, &socket_count, &readable, &timeout, &block);
    }
    const int ready =
        select(socket_count, &readable, nullptr, nullptr, block != 0 ? nullptr : &timeout);
    if (ready > 0) {
      if (listed) {
        snmp_read_ready(&readable);
      } else {
        // A failed read leaves its error in the session; the wait goes on
        // until the request is answered or times out.
        (void)snmp_sess_receive(handle, &readable);
      }
      // Requests that expired while sockets kept the wait busy are dealt
      // with too: a stream of stray datagrams must not hold off time-outs.
      if (state.waiting != 0) check_timeouts();
    } else if (ready == 0) {
      check_timeouts();
    } else if (errno != EINTR) {
      snmp_set_error_detail(std::strerror(errno));
      snmp_set_library_error(SNMPERR_GENERR);
      state.status = STAT_ERROR;
      state.waiting = 0;
    }
    if (listed && (s->flags & SNMP_FLAGS_RESP_CALLBACK) != 0 && s->response_hook != nullptr) {
      s->response_hook();
    }
  }

  if (response != nullptr) {
    *response = state.response;
  } else {
    snmp_pdu_release(state.response);
  }
  s->callback = saved_callback;
  s->callback_data = saved_data;
  return state.status;
}

}  // namespace

int snmp_request_sync_with(agent_session* session, pdu_record* pdu, pdu_record** response,
                           session_callback_fn callback) {
  session_handle* handle = snmp_session_handle_of(session);
  if (handle == nullptr) {
    if (response != nullptr) *response = nullptr;
    snmp_pdu_release(pdu);
    return STAT_ERROR;
  }
  return request_sync(handle, pdu, response, callback, true);
}

int snmp_request_sync(agent_session* session, pdu_record* pdu, pdu_record** response) {
  return snmp_request_sync_with(session, pdu, response, sync_response_input);
}

int snmp_sess_request_sync(session_handle* handle, pdu_record* pdu, pdu_record** response) {
  if (handle == nullptr || handle->session == nullptr) {
    if (response != nullptr) *response = nullptr;
    snmp_set_library_error(SNMPERR_BAD_SESSION);
    snmp_pdu_release(pdu);
    return STAT_ERROR;
  }
  return request_sync(handle, pdu, response, sync_response_input, false);
}

int sync_response_input(int operation, agent_session* session, int request_id, pdu_record* pdu,
                        void* callback_data) {
  auto* state = static_cast<sync_state*>(callback_data);
  if (state == nullptr) return SNMP_CALLBACK_TAKEN;
  if (request_id != state->request_id && pdu != nullptr && pdu->command != SNMP_MSG_REPORT) {
    return SNMP_CALLBACK_NOT_TAKEN;
  }
  state->waiting = 0;
  // A later event of the same wait replaces an answer kept already (a
  // stream that breaks right after the answer, in the same read): the
  // copy goes with it.
  const auto drop_response = [state] {
    snmp_pdu_release(state->response);
    state->response = nullptr;
  };

  if (operation == SNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr) {
    if (pdu->command == SNMP_MSG_REPORT) {
      const int code = snmpv3_report_type(pdu);
      // The dispatcher answers this one with an immediate retransmission.
      if (code == SNMPERR_NOT_IN_TIME_WINDOW) state->waiting = 1;
      drop_response();
      state->status = STAT_ERROR;
      session->library_error = code;
      return SNMP_CALLBACK_TAKEN;
    }
    if (pdu->command == SNMP_MSG_RESPONSE) {
      drop_response();
      state->response = snmp_pdu_copy(pdu);
      if (state->response == nullptr) {
        state->status = STAT_ERROR;
        session->library_error = SNMPERR_MALLOC;
        return SNMP_CALLBACK_TAKEN;
      }
      state->status = STAT_SUCCESS;
      session->library_error = SNMPERR_SUCCESS;
      return SNMP_CALLBACK_TAKEN;
    }
    state->status = STAT_ERROR;
    session->library_error = SNMPERR_PROTOCOL;
    char detail[50];
    std::snprintf(detail, sizeof detail, "Expected RESPONSE-PDU but got %s-PDU",
                  snmp_pdu_type_name(pdu->command));
    snmp_set_error_detail(detail);
    return SNMP_CALLBACK_NOT_TAKEN;
  }
  if (operation == SNMP_CALLBACK_OP_TIMED_OUT) {
    drop_response();
    // The dispatcher leaves the error of an unauthenticated REPORT, the
    // only answer the request had, in place of the time-out.
    if (snmpv3_is_report_error(session->library_error)) {
      state->status = STAT_ERROR;
    } else {
      state->status = STAT_TIMEOUT;
      session->library_error = SNMPERR_TIMEOUT;
    }
    return SNMP_CALLBACK_TAKEN;
  }
  if (operation == SNMP_CALLBACK_OP_DISCONNECT) {
    drop_response();
    state->status = STAT_ERROR;
    session->library_error = SNMPERR_ABORT;
    return SNMP_CALLBACK_TAKEN;
  }
  return SNMP_CALLBACK_TAKEN;
}

void snmp_request_sync_stop_flag(const volatile std::sig_atomic_t* flag) {
  g_stop_flag = flag;
}

const char* snmp_status_text(int error_status) {
  static const char* const kTexts[] = {
      "(noError) No Error",
      "(tooBig) Response message would have been too large.",
      "(noSuchName) There is no such variable name in this MIB.",
      "(badValue) The value given has the wrong type or length.",
      "(readOnly) The two parties used do not have access to use the specified SNMP PDU.",
      "(genError) A general failure occured",
      "noAccess",
      "wrongType (The set datatype does not match the data type the agent expects)",
      "wrongLength (The set value has an illegal length from what the agent expects)",
      "wrongEncoding",
      "wrongValue (The set value is illegal or unsupported in some way)",
      // Parenthesised: one text split over two lines, not two entries.
      ("noCreation (That table does not support row creation or that object can not ever be "
       "created)"),
      "inconsistentValue (The set value is illegal or unsupported in some way)",
      "resourceUnavailable (This is likely a out-of-memory failure within the agent)",
      "commitFailed",
      "undoFailed",
      "authorizationError (access denied to that object)",
      "notWritable (That object does not support modification)",
      "inconsistentName (That object can not currently be created)",
  };
  constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  if (error_status < 0 || error_status >= kCount) return "Unknown Error";
  return kTexts[error_status];
}
