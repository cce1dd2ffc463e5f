#include "snmplib/snmpv3_discovery.h"

#include <cstdint>
#include <cstdlib>

#include "snmplib/snmp_api.h"
#include "snmplib/snmp_client.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_pdu.h"

namespace {

// The probe: a GET without bindings from the empty user at noAuthNoPriv,
// whose REPORT names the agent's engine. Null when it cannot be made.
pdu_record* new_probe_pdu() {
  pdu_record* probe = snmp_pdu_new(SNMP_MSG_GET);
  if (probe != nullptr) {
    probe->version = SNMP_VERSION_3;
    // An empty name is kept as an empty string, not as none.
    probe->security_name = static_cast<unsigned char*>(std::calloc(1, 1));
    probe->security_name_length = 0;
    probe->security_level = SNMP_SEC_LEVEL_NOAUTH;
    probe->security_model = SNMP_SEC_MODEL_USM;
  }
  // The discovery user is the store's; without a store the message cannot
  // be secured anyway and the send reports why.
  const session_usm_operations* usm = snmp_session_usm_operations();
  const bool user_ready =
      usm == nullptr || usm->ensure_probe_user == nullptr || usm->ensure_probe_user() == 0;
  if (probe == nullptr || probe->security_name == nullptr || !user_ready) {
    snmp_pdu_release(probe);
    return nullptr;
  }
  return probe;
}

// The caller's error for what the probe's wait gave. The normal outcome is
// a REPORT, which the synchronous request counts as a failure.
void record_probe_status(const agent_session* s, agent_session* caller, int status,
                         const pdu_record* response) {
  if (status == STAT_SUCCESS && response == nullptr) status = STAT_ERROR;
  if (status == STAT_SUCCESS) {
    caller->library_error = SNMPERR_INVALID_MSG;
    DEBUG_TRACE("snmp_sess_open", "error: expected Report as response to probe: %s (%d)\n",
                snmp_status_text(response->error_status), response->error_status);
  } else if (status == STAT_ERROR) {
    caller->library_error = SNMPERR_UNKNOWN_ENG_ID;
  } else if (status == STAT_TIMEOUT) {
    caller->library_error = SNMPERR_TIMEOUT;
    DEBUG_TRACE("snmp_sess_open", "unable to connect with remote engine: %s (%d)\n",
                snmp_error_text(s->library_error), s->library_error);
  }
}

// Sends the probe and waits; true when the session learned its agent's
// engine ID from the answer.
bool discover_engine(session_handle* handle, agent_session* caller) {
  agent_session* s = handle->session;
  pdu_record* probe = new_probe_pdu();
  if (probe == nullptr) {
    DEBUG_TRACE("snmp_api", "unable to create probe PDU\n");
    return false;
  }
  DEBUG_TRACE("snmp_api", "probing for engineID...\n");
  // No nested probe while the probe itself goes out.
  s->flags |= SNMP_FLAGS_DONT_PROBE;
  pdu_record* response = nullptr;
  const int status = snmp_sess_request_sync(handle, probe, &response);
  record_probe_status(s, caller, status, response);
  snmp_pdu_release(response);

  // Dispatch takes the engine ID from the REPORT whatever the status says.
  if (s->security_engine_id_length == 0) {
    DEBUG_TRACE("snmp_api", "unable to determine remote engine ID\n");
    return false;
  }
  caller->library_error = SNMPERR_SUCCESS;
  if (debug_is_enabled()) {
    DEBUG_TRACE("snmp_sess_open", "  probe found engineID:  ");
    for (std::uint32_t i = 0; i < s->security_engine_id_length; ++i) {
      DEBUG_TRACE_CONT("snmp_sess_open", "%02x", s->security_engine_id[i]);
    }
    DEBUG_TRACE_CONT("snmp_sess_open", "\n");
  }
  return true;
}

// The engine clock the user gave (-Z) goes into the engine time cache as
// soon as the engine is known, so that the first request carries it and an
// answer behind it is refused.
void remember_given_clock(const agent_session* s) {
  const session_usm_operations* usm = snmp_session_usm_operations();
  if ((s->engine_boots != 0 || s->engine_time != 0) && s->security_engine_id_length > 0 &&
      usm != nullptr && usm->set_engine_time != nullptr) {
    (void)usm->set_engine_time(s->security_engine_id, s->security_engine_id_length, s->engine_boots,
                               s->engine_time, 1);
  }
}

}  // namespace

int snmpv3_engine_probe(session_handle* handle, agent_session* caller) {
  if (handle == nullptr || handle->session == nullptr) return 0;
  agent_session* s = handle->session;
  if (s->version != SNMP_VERSION_3) return 1;
  if ((s->flags & SNMP_FLAGS_DONT_PROBE) != 0) {
    remember_given_clock(s);
    return 1;
  }

  if (s->security_engine_id_length == 0 && !discover_engine(handle, caller)) return 0;
  remember_given_clock(s);

  if (session_create_user(s) != 0) {
    caller->library_error = SNMPERR_UNKNOWN_USER_NAME;
    DEBUG_TRACE("snmp_api", "snmpv3_engine_probe(): failed(2) to create a new user from session\n");
    return 0;
  }
  return 1;
}

void snmpv3_discovery_init() {
  snmp_set_engine_probe(snmpv3_engine_probe);
}
