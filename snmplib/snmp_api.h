// Sessions: filling a session description with its defaults, opening and
// closing, the session list, and the one-time engine start-up. The
// description itself is in snmp_session.h, the records of an open session in
// snmp_session_handle.h; sending and receiving are in snmp_dispatch.h. The
// SNMPv3 engine discovery that opening runs is the security layer's
// (snmpv3_discovery.h), registered here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_session.h"
#include "snmplib/snmp_session_handle.h"
#include "snmplib/types.h"

struct transport_endpoint;

// Fills a caller's record with the defaults (runs snmp_api_init first).
void snmp_session_init(agent_session* session);

// One-time engine start-up: ID counters, hexadecimal line width, reverse
// encoding. Later calls do nothing.
void snmp_api_init();

// ---- Open sessions -----------------------------------------------------------

// Opens a session from a caller's record: the library's deep copy with the
// defaults filled in, the transport from `peer_name`, for SNMPv3 the
// engine-ID probe and the USM user. Gives the copy of the listed session
// (most recently opened first), or null with the caller's `library_error`
// and `system_error` set.
[[nodiscard]] agent_session* snmp_session_open(agent_session* session);
// The same without listing it; gives the handle or null.
[[nodiscard]] session_handle* snmp_sess_open(agent_session* session);
// Attaches an already open transport (taken over: it is closed and freed
// on failure) with the seven hooks (each may be null). Gives an unlisted
// handle, or null.
[[nodiscard]] session_handle* snmp_sess_add(
    agent_session* session, transport_endpoint* transport, session_pre_parse_hook_fn pre_parse_hook,
    session_parse_hook_fn parse_hook, session_post_parse_hook_fn post_parse_hook,
    session_build_hook_fn build_hook, session_realloc_build_hook_fn realloc_build_hook,
    session_check_packet_hook_fn check_packet_hook, session_create_pdu_hook_fn create_pdu_hook);
// Unlinks and closes a listed session given by its library copy: 1, or 0
// when it is not listed. Waiting requests are freed without callbacks.
[[nodiscard]] int snmp_session_close(agent_session* session);
// Closes an unlisted handle: 1, or 0 for none.
// The result is no status (nothing failed when it is dropped).
int snmp_sess_close(session_handle* handle);
// Closes every listed session; gives 1 when there was one.
// The result is no status (nothing failed when it is dropped).
int snmp_session_close_all();

// SNMPv3 engine discovery for a handle being opened (or about to send the
// first SNMPv3 request of a session that skipped it); the caller's record
// receives the error code. 1 when the session may be used, 0 on failure.
using session_engine_probe_fn = int (*)(session_handle* handle, agent_session* caller);
// Installs the discovery (snmpv3_discovery_init does at the library
// start-up); null removes it.
void snmp_set_engine_probe(session_engine_probe_fn probe);
// Runs the installed discovery. Without one, a handle without a copy gives
// 0, and an SNMPv3 copy still to probe (flag 0x100 clear) that does not know
// its agent's engine ID fails with -32 (unknown engine ID) in the caller's
// record; any other session may be used (1).
[[nodiscard]] int snmp_session_engine_probe(session_handle* handle, agent_session* caller);
// Creates or updates the USM user of an SNMPv3 library copy; 0 or -1.
[[nodiscard]] int session_create_user(agent_session* session);

// The handle of a listed session, or null (with the global library error
// -4); the copy of a handle (null for none).
[[nodiscard]] session_handle* snmp_session_handle_of(const agent_session* session);
[[nodiscard]] agent_session* snmp_handle_session(session_handle* handle);
// The process-wide session list: its first handle, and putting a handle at
// its head.
[[nodiscard]] session_handle* snmp_session_list_head();
void snmp_session_list_add(session_handle* handle);

// Frees a library copy with everything it owns, its subsessions included,
// and detaches it from every library callback that carries it as data.
void snmp_session_free(agent_session* session);

// Who allocated the owned fields of a session record: the library's copy
// owns every pointer field of the record's table of owned fields; a record
// filled by the option parser owns those the parser allocates (engine IDs,
// protocol identifiers, localised keys), its texts pointing into the
// argument vector or at retained copies.
enum class session_owner { library_copy, option_parser };
// Frees (clearing key material first) and empties the fields `owner`
// allocated, and clears both master-key buffers. Subsessions are not
// touched.
void snmp_session_release_fields(agent_session* session, session_owner owner);

// Library steps that run callbacks (reading, time-outs, synchronous waits)
// hold the handle they work on, so that a callback may close the session:
// closing a held handle (snmp_sess_close, snmp_session_close) unlinks it at
// once but leaves the freeing to the last release. Holds nest.
void snmp_sess_hold(session_handle* handle);
// Ends one hold; gives 1 when that closed and freed the handle.
[[nodiscard]] int snmp_sess_unhold(session_handle* handle);
// 1 when a held handle has been closed meanwhile: the holder stops using it.
[[nodiscard]] int snmp_sess_is_closing(const session_handle* handle);

// A hold for the lifetime of the object (null holds nothing).
class session_hold {
 public:
  explicit session_hold(session_handle* handle) : handle_(handle) { snmp_sess_hold(handle); }
  // Whether the last hold closed the session is nobody's business here: the
  // holder asked closing() before letting go.
  ~session_hold() { (void)snmp_sess_unhold(handle_); }
  session_hold(const session_hold&) = delete;
  session_hold& operator=(const session_hold&) = delete;
  bool closing() const { return snmp_sess_is_closing(handle_) != 0; }

 private:
  session_handle* handle_;
};

// What sessions need of the USM user store and the engine time cache. The
// user-based security model installs its operations at its start-up;
// until then SNMPv3 users cannot be made (session_create_user fails) and
// engine boots and time given in a session are not recorded.
struct session_usm_operations {
  // Whether the store holds a user with exactly this engine ID and name
  // (no fallback to the built-in empty user): 1 or 0.
  int (*has_user)(const unsigned char* engine_id, std::size_t engine_id_length, const char* name);
  // Makes sure a user with an empty name and no engine ID is there for the
  // engine-ID probe, with no authentication and no privacy. 0 or -1.
  int (*ensure_probe_user)();
  // Creates (name and security name from the session's security name, a
  // copy of its security engine ID, status active, storage type read-only)
  // or updates the session's user: the protocols become copies of the
  // session's, and each key that is given (localized; null keeps the
  // user's) replaces the user's. A new user is added to the store, or
  // released on failure. 0 or -1.
  int (*store_user)(const agent_session* session, const unsigned char* auth_key,
                    std::size_t auth_key_length, const unsigned char* priv_key,
                    std::size_t priv_key_length);
  // Records boots and time for an engine ID (lcd_set_enginetime); 0 or -1.
  int (*set_engine_time)(const unsigned char* engine_id, std::size_t engine_id_length,
                         std::uint32_t boots, std::uint32_t time, int authenticated);
};
// Installs the operations (kept by pointer; null removes them).
void snmp_set_session_usm_operations(const session_usm_operations* operations);
// The installed operations, or null.
[[nodiscard]] const session_usm_operations* snmp_session_usm_operations();
