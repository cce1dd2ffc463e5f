#include "snmplib/snmp_api.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/keytools.h"
#include "snmplib/snmpTCPDomain.h"
#include "snmplib/snmpUDPDomain.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_ids.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_service.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/snmpv3.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"

static_assert(std::is_trivially_copyable_v<agent_session>,
              "session records are copied and zeroed as plain bytes");

namespace {

bool g_api_initialized = false;

}  // namespace

void snmp_api_init() {
  if (g_api_initialized) return;
  g_api_initialized = true;

  // The transport registry knows no domain of its own; the built-in ones
  // are registered here, before the first session needs them.
  tavrik_tdomain_add_constructor(tavrik_udp_ctor);
  tavrik_tdomain_add_constructor(tavrik_tcp_ctor);
  tavrik_tdomain_add_constructor(tavrik_udp6_ctor);
  tavrik_tdomain_add_constructor(tavrik_tcp6_ctor);
  tavrik_tdomain_init();

  snmp_ids_init();

  tavrik_set_default_domain("snmp", "udp udp6");
  tavrik_set_default_domain("snmptrap", "udp udp6");
  for (const char* domain : {"udp", "tcp", "udp6", "tcp6"}) {
    tavrik_set_default_target("snmp", domain, ":161");
    tavrik_set_default_target("snmptrap", domain, ":162");
  }
  tavrik_set_default_target("snmp", "ipx", "/36879");
  tavrik_set_default_target("snmptrap", "ipx", "/36880");

  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, 16);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, 1);
}

// Prepares a caller's record before its fields are filled in. The record is overwritten without
// freeing anything, so it must not own memory at this point. Retries and timeout get marker values
// that fill_copy later turns into real defaults. SNMP_FLAGS_DONT_PROBE starts out set, so a
// version 3 caller who wants the engine ID discovered while opening must clear it first.
void snmp_session_init(agent_session* session) {
  snmp_api_init();
  std::memset(session, 0, sizeof *session);
  session->version = SNMP_DEFAULT_VERSION;
  session->retries = SNMP_DEFAULT_RETRIES;
  session->timeout = SNMP_DEFAULT_TIMEOUT;
  session->security_model = SNMP_DEFAULT_SECMODEL;
  session->remote_port = 0;
  session->receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  session->flags |= SNMP_FLAGS_DONT_PROBE;
}

// ---- Sessions ------------------------------------------------------------------

namespace {

session_handle* g_sessions = nullptr;
const session_usm_operations* g_usm = nullptr;
session_engine_probe_fn g_engine_probe = nullptr;

// Handles held by library steps that run callbacks; a close of one of them
// is carried out when the last hold ends.
struct held_handle {
  session_handle* handle;
  // Number of snmp_sess_hold calls not yet matched by snmp_sess_unhold; an entry whose count
  // reaches 0 is erased.
  int holds;
  // Set when snmp_sess_close was called during the hold; the last unhold then does the real close.
  bool closing;
};
std::vector<held_handle> g_held;

// The pointer leads into the vector, so it is good only until the next push_back or erase on
// g_held.
held_handle* find_held(const session_handle* handle) {
  for (held_handle& h : g_held) {
    if (h.handle == handle) return &h;
  }
  return nullptr;
}

// A std::malloc'd copy of length bytes with a NUL after them, so that text
// fields stay terminated; null for a null source or when memory is short.
template <typename T>
T* duplicate_field(const void* source, std::size_t length) {
  if (source == nullptr) return nullptr;
  auto* copy = static_cast<unsigned char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, source, length);
  // The NUL lies outside the given length: 5 bytes of source take 6 bytes of memory while the
  // stored length stays 5. A source of length 0 therefore still yields a valid, non-null empty
  // string.
  copy[length] = 0;
  return reinterpret_cast<T*>(copy);
}

// The pointer fields of a session record, each with the bytes it holds
// (for copying and for clearing key material) and who allocates it. Copy,
// free and release all go through this one table.
struct session_field {
  void* (*get)(const agent_session&);
  void (*set)(agent_session&, void*);
  // Size in bytes, worked out from the record's own length fields, so it is right only as long as
  // those still describe the pointer.
  std::size_t (*size)(const agent_session&);
  // Key material: the bytes are cleared before they are freed.
  bool secret;
  // True for the fields that snmp_session_release_fields frees even when the record is not a
  // library copy.
  bool parser_allocated;
};

std::size_t text_size(const char* text) {
  return text != nullptr ? std::strlen(text) : 0;
}

// The lambdas capture nothing and so convert to plain function pointers. The size expression is
// pasted into a lambda whose parameter is called s, which is why the table entries are written in
// terms of s.
#define SESSION_FIELD(member, size_expression, secret, parser)                                \
  session_field {                                                                             \
    [](const agent_session& s) -> void* { return s.member; },                                 \
        [](agent_session& s, void* p) { s.member = static_cast<decltype(s.member)>(p); },     \
        [](const agent_session& s) -> std::size_t { return size_expression; }, secret, parser \
  }

// Lengths of protocol OIDs count sub-identifiers, not bytes, hence the multiplication by
// sizeof(oid_subid). The names without a length field are measured with strlen.
const session_field kSessionFields[] = {
    SESSION_FIELD(peer_name, text_size(s.peer_name), false, false),
    SESSION_FIELD(local_name, text_size(s.local_name), false, false),
    SESSION_FIELD(community, s.community_length, false, false),
    SESSION_FIELD(context_engine_id, s.context_engine_id_length, false, true),
    SESSION_FIELD(context_name, s.context_name_length, false, false),
    SESSION_FIELD(security_engine_id, s.security_engine_id_length, false, true),
    SESSION_FIELD(security_name, s.security_name_length, false, false),
    SESSION_FIELD(auth_protocol, s.auth_protocol_length * sizeof(oid_subid), false, true),
    SESSION_FIELD(auth_local_key, s.auth_local_key_length, true, true),
    SESSION_FIELD(priv_protocol, s.priv_protocol_length * sizeof(oid_subid), false, true),
    SESSION_FIELD(priv_local_key, s.priv_local_key_length, true, true),
};

#undef SESSION_FIELD

// Must run before the field's length is reset, since the number of bytes to clear is taken from
// it. The pointer is set to null afterwards, so a second release of the same field does nothing.
void release_field(agent_session* s, const session_field& field) {
  void* value = field.get(*s);
  if (value != nullptr && field.secret) bytes_clear(value, field.size(*s));
  std::free(value);
  field.set(*s, nullptr);
}

// Master key from a hexadecimal setting into key (at most `room` bytes);
// false when the text is not hexadecimal or too long.
bool master_key_from_hex(const char* text, unsigned char* key, std::size_t room,
                         std::uint32_t* key_length) {
  unsigned char* bytes = nullptr;
  std::size_t length = 0;
  if (hex_text_to_new_buffer(text, room, &bytes, &length) != 0) return false;
  // The decoded length is checked here before the copy. For a 64-byte field, 128 hexadecimal
  // digits give 64 bytes and fit, while 130 digits give 65 and are refused with key left
  // untouched.
  const bool fits = length <= room;
  if (fits) {
    std::memcpy(key, bytes, length);
    *key_length = static_cast<std::uint32_t>(length);
  }
  // The temporary buffer holds the key in the clear, so it is wiped whether or not the key fitted.
  bytes_clear(bytes, length);
  std::free(bytes);
  return fits;
}

// Master key derived from a pass phrase with the session's authentication
// protocol; false when derivation fails.
bool master_key_from_passphrase(const agent_session* session, const char* passphrase,
                                unsigned char* key, std::size_t room, std::uint32_t* key_length) {
  // Goes in as the room available and comes back as the length of the derived key.
  std::size_t length = room;
  if (sc_genKu(session->auth_protocol, session->auth_protocol_length,
               reinterpret_cast<const unsigned char*>(passphrase), std::strlen(passphrase), key,
               &length) != 0) {
    return false;
  }
  *key_length = static_cast<std::uint32_t>(length);
  return true;
}

// Treats an empty setting like one that is not set, so callers test for null alone. The text is
// not theirs to free.
const char* setting(int slot) {
  const char* text = tavrik_ds_get_string(DS_LIBRARY_ID, slot);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// A master key the caller left empty comes from its hexadecimal setting,
// else from its own pass phrase or the common one; with none of them set it
// stays empty. False with the detail set when the setting used is unusable.
bool default_master_key(const agent_session* s, int hex_slot, int passphrase_slot,
                        unsigned char* key, std::size_t room, std::uint32_t* key_length,
                        const char* hex_error, const char* passphrase_error) {
  // A key already in the record wins over every setting.
  if (*key_length != 0) return true;
  const char* passphrase = setting(passphrase_slot);
  if (passphrase == nullptr) passphrase = setting(DS_LIB_PASSPHRASE);
  // The hexadecimal setting goes before any pass phrase. If it is present but unusable the call
  // fails; it does not fall back to the pass phrase.
  if (const char* hex = setting(hex_slot)) {
    if (!master_key_from_hex(hex, key, room, key_length)) {
      snmp_set_error_detail(hex_error);
      return false;
    }
  } else if (passphrase != nullptr &&
             !master_key_from_passphrase(s, passphrase, key, room, key_length)) {
    snmp_set_error_detail(passphrase_error);
    return false;
  }
  return true;
}

// Fills the copy's owned fields and defaults; false with the detail set
// when a key cannot be had, or with *no_memory set when memory is short.
bool fill_copy(const agent_session* in, agent_session* s, bool* no_memory) {
  const auto present = [](const void* p) { return p != nullptr; };
  // Key lengths past the key fields would make the key steps read beyond them.
  if (s->auth_key_length > sizeof s->auth_key || s->priv_key_length > sizeof s->priv_key) {
    // Leaves *no_memory false, so session_copy reports no memory error and sess_open settles on
    // SNMPERR_GENERR.
    return false;
  }

  if (present(in->peer_name)) {
    s->peer_name = duplicate_field<char>(in->peer_name, std::strlen(in->peer_name));
    // Sets *no_memory and returns false in one expression; the same form is used below.
    if (s->peer_name == nullptr) return !(*no_memory = true);
  }

  if (present(in->local_name)) {
    s->local_name = duplicate_field<char>(in->local_name, std::strlen(in->local_name));
    if (s->local_name == nullptr) return !(*no_memory = true);
  }
  if (present(in->auth_local_key) && in->auth_local_key_length > 0) {
    s->auth_local_key =
        duplicate_field<unsigned char>(in->auth_local_key, in->auth_local_key_length);
    if (s->auth_local_key == nullptr) return !(*no_memory = true);
  } else {
    // A null pointer with a length left over from the caller's record would look like a key to
    // code that tests the length alone.
    s->auth_local_key_length = 0;
  }
  if (present(in->priv_local_key) && in->priv_local_key_length > 0) {
    s->priv_local_key =
        duplicate_field<unsigned char>(in->priv_local_key, in->priv_local_key_length);
    if (s->priv_local_key == nullptr) return !(*no_memory = true);
  } else {
    s->priv_local_key_length = 0;
  }

  // A community given by the caller is used even with length 0; only a null pointer brings in the
  // setting, and without one an empty string is stored. After this step community is never null.
  if (present(in->community)) {
    s->community = duplicate_field<unsigned char>(in->community, in->community_length);
  } else if (const char* community = setting(DS_LIB_COMMUNITY)) {
    s->community_length = static_cast<std::uint32_t>(std::strlen(community));
    s->community = duplicate_field<unsigned char>(community, s->community_length);
  } else {
    s->community_length = 0;
    s->community = duplicate_field<unsigned char>("", 0);
  }
  if (s->community == nullptr) return !(*no_memory = true);

  // The level comes from the settings when the caller gave none, and falls to no authentication
  // when the setting is 0 too.
  if (s->security_level <= 0) {
    s->security_level = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SECLEVEL);
    if (s->security_level == 0) s->security_level = SNMP_SEC_LEVEL_NOAUTH;
  }

  std::size_t default_length = 0;
  const oid_subid* auth = in->auth_protocol;
  std::size_t auth_length = in->auth_protocol_length;
  // Either a missing pointer or a zero length selects the default protocol, so the copy ends up
  // with a protocol even if the caller chose none. snmp_oid_replace frees the old target, which
  // works because session_copy has set it to null.
  if (auth == nullptr || auth_length == 0) {
    auth = get_default_authtype(&default_length);
    auth_length = default_length;
  }
  if (snmp_oid_replace(&s->auth_protocol, &s->auth_protocol_length, auth, auth_length) != 0) {
    return !(*no_memory = true);
  }
  const oid_subid* priv = in->priv_protocol;
  std::size_t priv_length = in->priv_protocol_length;
  if (priv == nullptr || priv_length == 0) {
    priv = get_default_privtype(&default_length);
    priv_length = default_length;
  }
  if (snmp_oid_replace(&s->priv_protocol, &s->priv_protocol_length, priv, priv_length) != 0) {
    return !(*no_memory = true);
  }

  // An engine ID missing here is no error: it stays empty, and snmpv3_engine_probe can look for it
  // once the transport is up.
  if (present(in->security_engine_id) && in->security_engine_id_length > 0) {
    s->security_engine_id =
        duplicate_field<unsigned char>(in->security_engine_id, in->security_engine_id_length);
    if (s->security_engine_id == nullptr) return !(*no_memory = true);
  } else {
    s->security_engine_id_length = 0;
  }
  if (present(in->context_engine_id) && in->context_engine_id_length > 0) {
    s->context_engine_id =
        duplicate_field<unsigned char>(in->context_engine_id, in->context_engine_id_length);
    // Without a context engine ID of its own the session uses the security engine ID, so this
    // block has to follow the one that fills it. The value is duplicated, not shared, because both
    // fields are freed separately.
    if (s->context_engine_id == nullptr) return !(*no_memory = true);
  } else if (s->security_engine_id != nullptr) {
    s->context_engine_id =
        duplicate_field<unsigned char>(s->security_engine_id, s->security_engine_id_length);
    if (s->context_engine_id == nullptr) return !(*no_memory = true);
    s->context_engine_id_length = s->security_engine_id_length;
  } else {
    s->context_engine_id_length = 0;
  }

  if (present(in->context_name)) {
    s->context_name = duplicate_field<char>(in->context_name, in->context_name_length);
  } else {
    const char* context = setting(DS_LIB_CONTEXT);
    if (context == nullptr) context = "";
    s->context_name_length = static_cast<std::uint32_t>(std::strlen(context));
    s->context_name = duplicate_field<char>(context, s->context_name_length);
  }
  if (s->context_name == nullptr) return !(*no_memory = true);

  if (present(in->security_name)) {
    s->security_name = duplicate_field<char>(in->security_name, in->security_name_length);
    if (s->security_name == nullptr) return !(*no_memory = true);
  } else if (const char* name = setting(DS_LIB_SECNAME)) {
    s->security_name_length = static_cast<std::uint32_t>(std::strlen(name));
    s->security_name = duplicate_field<char>(name, s->security_name_length);
    if (s->security_name == nullptr) return !(*no_memory = true);
  } else {
    s->security_name_length = 0;
  }

  // Has to come after the protocols are set, because a pass phrase is turned into a key with
  // s->auth_protocol, for the privacy key as well. The || stops at the first failure, so the error
  // detail belongs to the key that failed.
  if (!default_master_key(s, DS_LIB_AUTHMASTERKEY, DS_LIB_AUTHPASSPHRASE, s->auth_key,
                          sizeof s->auth_key, &s->auth_key_length,
                          "error parsing authentication master key",
                          "Error generating a key (Ku) from the supplied authentication pass "
                          "phrase.") ||
      !default_master_key(s, DS_LIB_PRIVMASTERKEY, DS_LIB_PRIVPASSPHRASE, s->priv_key,
                          sizeof s->priv_key, &s->priv_key_length,
                          "error parsing encryption master key",
                          "Error generating a key (Ku) from the supplied privacy pass phrase.")) {
    return false;
  }

  // Only the marker values are replaced; a number chosen by the caller, 0 retries for instance, is
  // kept unless it equals the marker.
  if (s->retries == SNMP_DEFAULT_RETRIES) s->retries = SNMP_DEFAULT_RETRY_COUNT;
  if (s->timeout == SNMP_DEFAULT_TIMEOUT) s->timeout = SNMP_DEFAULT_TIMEOUT_USEC;
  s->session_id = snmp_next_session_id();
  return true;
}

// Frees a handle whose transport is already gone or never was.
void free_handle(session_handle* handle) {
  if (handle->private_part != nullptr) {
    session_private* part = handle->private_part;
    for (request_record* rp = part->requests; rp != nullptr;) {
      // The link is read before the record holding it is freed.
      request_record* next = rp->next;
      snmp_pdu_release(rp->pdu);
      std::free(rp);
      rp = next;
    }
    std::free(part->packet);
    std::free(part);
  }
  snmp_session_free(handle->session);
  std::free(handle);
}

// The library's copy of a caller's record in a new handle, or null with the
// caller's `library_error` set when memory is short.
session_handle* session_copy(agent_session* in) {
  auto* handle = static_cast<session_handle*>(std::calloc(1, sizeof(session_handle)));
  if (handle == nullptr) {
    in->library_error = SNMPERR_MALLOC;
    return nullptr;
  }
  handle->private_part = static_cast<session_private*>(std::calloc(1, sizeof(session_private)));
  handle->session = static_cast<agent_session*>(std::malloc(sizeof(agent_session)));
  if (handle->private_part == nullptr || handle->session == nullptr) {
    // The session record came from malloc and is still uninitialised, so it is freed directly and
    // set to null; free_handle would otherwise follow garbage pointers in it. private_part came
    // from calloc and can be left to free_handle.
    std::free(handle->session);
    handle->session = nullptr;
    free_handle(handle);
    in->library_error = SNMPERR_MALLOC;
    return nullptr;
  }
  agent_session* s = handle->session;
  // The byte copy brings over the scalars but also the caller's pointers. Those are set to null
  // before anything can fail, because free_handle on the error path would otherwise free the
  // caller's memory.
  std::memcpy(s, in, sizeof *s);
  // The owned fields are duplicated below; subsessions are the library's
  // own and never taken from a caller's record.
  for (const session_field& field : kSessionFields) field.set(*s, nullptr);
  s->auth_protocol_length = 0;
  s->priv_protocol_length = 0;
  s->subsession = nullptr;
  s->next = nullptr;

  bool no_memory = false;
  if (!fill_copy(in, s, &no_memory)) {
    if (no_memory) in->library_error = SNMPERR_MALLOC;
    free_handle(handle);
    return nullptr;
  }

  // Fails only for numbers out of range, which these are not.
  (void)snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SESSION_INIT, s);
  // Looked up after the callbacks, which receive the record and may change its security model.
  security_module* module = find_security_module(s->security_model);
  if (module != nullptr && module->session_open != nullptr) module->session_open(s);
  return handle;
}

// Creates the transport for a copy's peer name, with "clientaddr" holding
// the session's local name meanwhile.
transport_endpoint* open_transport(const agent_session* s) {
  std::string saved;
  bool had_saved = false;
  if (s->local_name != nullptr) {
    if (const char* current = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR)) {
      saved = current;
      had_saved = true;
    }
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, s->local_name);
  }
  // Only what the transport's own calls leave in errno is the reason of a
  // failed open, not what the start-up's lookups left behind.
  errno = 0;
  transport_endpoint* transport =
      tdomain_transport_full("snmp", s->peer_name, s->local_port,
                             (s->flags & SNMP_FLAGS_STREAM_SOCKET) != 0 ? "tcp" : "udp", nullptr);
  const int error = errno;
  if (s->local_name != nullptr) {
    tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CLIENT_ADDR, had_saved ? saved.c_str() : nullptr);
  }
  errno = error;
  return transport;
}

session_handle* sess_open(agent_session* in) {
  in->library_error = 0;
  in->system_error = 0;
  snmp_api_init();

  session_handle* handle = session_copy(in);
  if (handle == nullptr) {
    if (in->library_error == 0) in->library_error = SNMPERR_GENERR;
    return nullptr;
  }
  agent_session* s = handle->session;

  handle->transport = open_transport(s);
  if (handle->transport == nullptr) {
    const int error = errno;
    DEBUG_TRACE("_sess_open", "couldn't interpret peername\n");
    in->library_error = SNMPERR_BAD_ADDRESS;
    in->system_error = error;
    std::string peer = s->peer_name != nullptr ? s->peer_name : "";
    snmp_sess_close(handle);
    snmp_set_error_detail(peer.c_str());
    return nullptr;
  }
  s->receive_max_size = handle->transport->msg_max_size;

  if (!snmp_session_engine_probe(handle, in)) {
    snmp_sess_close(handle);
    return nullptr;
  }
  if (session_create_user(s) != 0) {
    in->library_error = SNMPERR_UNKNOWN_USER_NAME;
    DEBUG_TRACE("snmp_api", "_sess_open(): failed(2) to create a new user from session\n");
    snmp_sess_close(handle);
    return nullptr;
  }
  s->flags &= ~SNMP_FLAGS_DONT_PROBE;
  return handle;
}

// A localized key for the user: the session's own localized key, else Ku
// localized to the engine (for privacy, extended as its protocol needs),
// else the hexadecimal setting. *key points at the key (or is null for
// none); false on failure.
bool localized_key(const agent_session* s, bool privacy, const unsigned char* local_key,
                   std::uint32_t local_key_length, const unsigned char* master_key,
                   std::uint32_t master_key_length, int setting_slot, unsigned char* buffer,
                   std::size_t room, const unsigned char** key, std::size_t* key_length) {
  *key = nullptr;
  *key_length = 0;
  if (local_key != nullptr && local_key_length > 0) {
    *key = local_key;
    *key_length = local_key_length;
    return true;
  }
  if (master_key_length > 0) {
    std::size_t length = room;
    if ((privacy ? generate_priv_kul(s->auth_protocol, s->auth_protocol_length, s->priv_protocol,
                                     s->priv_protocol_length, s->security_engine_id,
                                     s->security_engine_id_length, master_key, master_key_length,
                                     buffer, &length)
                 : generate_kul(s->auth_protocol, s->auth_protocol_length, s->security_engine_id,
                                s->security_engine_id_length, master_key, master_key_length, buffer,
                                &length)) != 0) {
      return false;
    }
    *key = buffer;
    *key_length = length;
    return true;
  }
  if (const char* text = setting(setting_slot)) {
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (hex_text_to_new_buffer(text, room, &bytes, &length) != 0) return false;
    const bool fits = length <= room;
    if (fits) std::memcpy(buffer, bytes, length);
    bytes_clear(bytes, length);
    std::free(bytes);
    if (!fits) return false;
    *key = buffer;
    *key_length = length;
  }
  return true;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must stay valid for as long as sessions are opened
// or probed.
void snmp_set_session_usm_operations(const session_usm_operations* operations) {
  g_usm = operations;
}

const session_usm_operations* snmp_session_usm_operations() {
  return g_usm;
}

void snmp_set_engine_probe(session_engine_probe_fn probe) {
  g_engine_probe = probe;
}

int snmp_session_engine_probe(session_handle* handle, agent_session* caller) {
  if (g_engine_probe != nullptr) return g_engine_probe(handle, caller);
  if (handle == nullptr || handle->session == nullptr) return 0;
  const agent_session* s = handle->session;
  if ((s->flags & SNMP_FLAGS_DONT_PROBE) == 0 && s->version == SNMP_VERSION_3 &&
      s->security_engine_id_length == 0) {
    caller->library_error = SNMPERR_UNKNOWN_ENG_ID;
    return 0;
  }
  return 1;
}

session_handle* snmp_sess_open(agent_session* session) {
  if (session == nullptr) return nullptr;
  return sess_open(session);
}

// Works like snmp_sess_open but returns the library's record, not the handle. The handle is
// therefore listed, so that snmp_session_close can find it by the record's address.
agent_session* snmp_session_open(agent_session* session) {
  session_handle* handle = snmp_sess_open(session);
  if (handle == nullptr) return nullptr;
  snmp_session_list_add(handle);
  return handle->session;
}

session_handle* snmp_sess_add(
    agent_session* in, transport_endpoint* transport, session_pre_parse_hook_fn pre_parse_hook,
    session_parse_hook_fn parse_hook, session_post_parse_hook_fn post_parse_hook,
    session_build_hook_fn build_hook, session_realloc_build_hook_fn realloc_build_hook,
    session_check_packet_hook_fn check_packet_hook, session_create_pdu_hook_fn create_pdu_hook) {
  snmp_api_init();
  if (transport == nullptr) return nullptr;
  if (in == nullptr) {
    if (transport->close != nullptr) transport->close(transport);
    tavrik_transport_release(transport);
    return nullptr;
  }
  DEBUG_TRACE("snmp_sess_add", "fd %d\n", transport->sock);
  session_handle* handle = session_copy(in);
  if (handle == nullptr) {
    if (transport->close != nullptr) transport->close(transport);
    tavrik_transport_release(transport);
    return nullptr;
  }
  handle->transport = transport;
  session_private* part = handle->private_part;
  part->pre_parse_hook = pre_parse_hook;
  part->parse_hook = parse_hook;
  part->post_parse_hook = post_parse_hook;
  part->build_hook = build_hook;
  part->realloc_build_hook = realloc_build_hook;
  part->check_packet_hook = check_packet_hook;
  part->create_pdu_hook = create_pdu_hook;
  agent_session* s = handle->session;
  s->receive_max_size = transport->msg_max_size;

  if (s->version == SNMP_VERSION_3) {
    DEBUG_TRACE("snmp_sess_add", "adding v3 session -- engineID probe now\n");
    if (!snmp_session_engine_probe(handle, in)) {
      DEBUG_TRACE("snmp_sess_add", "engine ID probe failed\n");
      snmp_sess_close(handle);
      return nullptr;
    }
    if (session_create_user(s) != 0) {
      in->library_error = SNMPERR_UNKNOWN_USER_NAME;
      DEBUG_TRACE("snmp_sess_add",
                  "snmp_sess_add(): failed(2) to create a new user from session\n");
      snmp_sess_close(handle);
      return nullptr;
    }
  }
  s->flags &= ~SNMP_FLAGS_DONT_PROBE;
  return handle;
}

// Holds nest, and each needs its own snmp_sess_unhold. Two holds followed by a close give: first
// unhold, count 1, returns 0; second unhold, count 0, closes the handle and returns 1.
void snmp_sess_hold(session_handle* handle) {
  if (handle == nullptr) return;
  if (held_handle* h = find_held(handle)) {
    ++h->holds;
  } else {
    g_held.push_back(held_handle{handle, 1, false});
  }
}

int snmp_sess_unhold(session_handle* handle) {
  held_handle* h = find_held(handle);
  if (h == nullptr || --h->holds > 0) return 0;
  // Read before the erase, after which h no longer refers to this entry.
  const bool closing = h->closing;
  g_held.erase(g_held.begin() + (h - g_held.data()));
  if (!closing) return 0;
  // The entry has to be gone by now, or snmp_sess_close would find it and put the close off again.
  // After a return value of 1 the handle is freed.
  snmp_sess_close(handle);
  return 1;
}

int snmp_sess_is_closing(const session_handle* handle) {
  const held_handle* h = handle != nullptr ? find_held(handle) : nullptr;
  return h != nullptr && h->closing ? 1 : 0;
}

// Gives 0 only for null. A result of 1 means closed, or marked for closing if the handle is held;
// in the second case it stays valid until the last unhold.
int snmp_sess_close(session_handle* handle) {
  if (handle == nullptr) return 0;
  if (held_handle* h = find_held(handle)) {
    h->closing = true;
    return 1;
  }
  agent_session* s = handle->session;
  if (s != nullptr) {
    // The security module is told first, while the record and the transport still exist.
    security_module* module = find_security_module(s->security_model);
    if (module != nullptr && module->session_close != nullptr) module->session_close(s);
  }
  if (handle->transport != nullptr) {
    if (handle->transport->close != nullptr) handle->transport->close(handle->transport);
    tavrik_transport_release(handle->transport);
    handle->transport = nullptr;
  }
  free_handle(handle);
  return 1;
}

// The record is only compared by address until its handle is found, so one that is not listed
// gives 0. The handle leaves the list at once even if it is held and closes later.
int snmp_session_close(agent_session* session) {
  resource_lock(LOCK_LIBRARY_ID, LOCK_SESSION);
  // link points at the pointer that leads to the current handle, so the head and later entries are
  // unlinked by the same assignment.
  session_handle** link = &g_sessions;
  while (*link != nullptr && (*link)->session != session) link = &(*link)->next;
  session_handle* found = *link;
  if (found != nullptr) *link = found->next;
  // Released before the close, so the session lock is not held while the module's and the
  // transport's close functions run.
  resource_unlock(LOCK_LIBRARY_ID, LOCK_SESSION);
  if (found == nullptr) return 0;
  return snmp_sess_close(found);
}

// Ends because each round takes the head off the list, held or not. The result is 1 if there was a
// session to close and 0 for an empty list; it is not a count.
int snmp_session_close_all() {
  int closed = 0;
  while (g_sessions != nullptr) closed |= snmp_session_close(g_sessions->session);
  return closed;
}

// Also frees the subsessions, recursively. It must be given a library copy, since every pointer
// field is freed and so is the record itself. It closes no transport and does not unlink a handle
// from g_sessions.
void snmp_session_free(agent_session* session) {
  if (session == nullptr) return;
  for (agent_session* sub = session->subsession; sub != nullptr;) {
    agent_session* next = sub->next;
    DEBUG_TRACE("snmp_sess_close", "closing session %p, subsession %p\n",
                static_cast<void*>(session), static_cast<void*>(sub));
    sub->next = nullptr;
    snmp_session_free(sub);
    sub = next;
  }
  snmp_session_release_fields(session, session_owner::library_copy);
  // Done while the address still belongs to this session; after the free, malloc may give it to
  // something else.
  callback_clear_argument(session, SNMP_CALLBACK_LIBRARY, 0);
  bytes_clear(session, sizeof *session);
  std::free(session);
}

void snmp_session_release_fields(agent_session* session, session_owner owner) {
  if (session == nullptr) return;
  for (const session_field& field : kSessionFields) {
    // A library copy owns every field in the table. For another owner only the parser-allocated
    // ones are freed, so names, community and context name stay with the caller, and so do their
    // lengths.
    if (owner == session_owner::library_copy || field.parser_allocated) {
      release_field(session, field);
    }
  }
  // Reset only after the loop, because release_field uses these lengths to know how many key bytes
  // to clear.
  session->context_engine_id_length = 0;
  session->security_engine_id_length = 0;
  session->auth_protocol_length = 0;
  session->priv_protocol_length = 0;
  session->auth_local_key_length = 0;
  session->priv_local_key_length = 0;
  bytes_clear(session->auth_key, sizeof session->auth_key);
  session->auth_key_length = 0;
  bytes_clear(session->priv_key, sizeof session->priv_key);
  session->priv_key_length = 0;
}

// A null session is never matched, and like an unknown one it gives null with SNMPERR_BAD_SESSION
// set.
session_handle* snmp_session_handle_of(const agent_session* session) {
  for (session_handle* h = g_sessions; h != nullptr; h = h->next) {
    if (h->session == session && session != nullptr) return h;
  }
  snmp_set_library_error(SNMPERR_BAD_SESSION);
  return nullptr;
}

agent_session* snmp_handle_session(session_handle* handle) {
  return handle != nullptr ? handle->session : nullptr;
}

session_handle* snmp_session_list_head() {
  return g_sessions;
}

// Puts the handle at the front. It must not be in the list already: adding the current head again
// would make its next point to itself and the searches would not end.
void snmp_session_list_add(session_handle* handle) {
  if (handle == nullptr) return;
  resource_lock(LOCK_LIBRARY_ID, LOCK_SESSION);
  handle->next = g_sessions;
  g_sessions = handle;
  resource_unlock(LOCK_LIBRARY_ID, LOCK_SESSION);
}

int session_create_user(agent_session* s) {
  if (s == nullptr) return -1;
  if ((s->flags & SNMP_FLAGS_USER_CREATED) != 0 || s->security_model != SNMP_SEC_MODEL_USM ||
      s->version != SNMP_VERSION_3 || s->security_name_length == 0 ||
      s->security_engine_id_length == 0) {
    return 0;
  }
  s->flags |= SNMP_FLAGS_USER_CREATED;
  if (g_usm == nullptr || g_usm->has_user == nullptr || g_usm->store_user == nullptr) return -1;

  if (g_usm->has_user(s->security_engine_id, s->security_engine_id_length, s->security_name) == 0) {
    DEBUG_TRACE("snmp_api", "Building user %s...\n", s->security_name);
  }

  // Localized keys are at most 64 bytes (the largest digest this system
  // could use).
  constexpr std::size_t kKeyRoom = 64;
  unsigned char auth_buffer[kKeyRoom];
  unsigned char priv_buffer[kKeyRoom];
  const unsigned char* auth_key = nullptr;
  const unsigned char* priv_key = nullptr;
  std::size_t auth_length = 0;
  std::size_t priv_length = 0;
  int result = -1;
  if (localized_key(s, false, s->auth_local_key, s->auth_local_key_length, s->auth_key,
                    s->auth_key_length, DS_LIB_AUTHLOCALIZEDKEY, auth_buffer, kKeyRoom, &auth_key,
                    &auth_length) &&
      localized_key(s, true, s->priv_local_key, s->priv_local_key_length, s->priv_key,
                    s->priv_key_length, DS_LIB_PRIVLOCALIZEDKEY, priv_buffer, kKeyRoom, &priv_key,
                    &priv_length)) {
    result = g_usm->store_user(s, auth_key, auth_length, priv_key, priv_length) == 0 ? 0 : -1;
  }
  bytes_clear(auth_buffer, sizeof auth_buffer);
  bytes_clear(priv_buffer, sizeof priv_buffer);
  return result;
}
