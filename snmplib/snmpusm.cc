/*
 * Secures outgoing SNMPv3 messages and checks incoming ones under the User-based Security Model,
 * using a sorted list of users and their localized keys. An encoder takes its security data from
 * the request's state reference or from a user, encrypts at authPriv, builds the header and signs
 * last; the decoder runs a fixed chain of steps and keeps in a state reference what the answer
 * will need. The user list and the probe user are globals shared by encoders, decoder, key
 * directives and session operations, with no locking here. init_usm registers the module, its
 * callbacks and its directives; the callbacks then seed the salts, make the probe user and record
 * the local engine's clock, which authoritative decoding depends on.
 */
#include "snmplib/snmpusm.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "snmplib/asn1.h"
#include "snmplib/callback.h"
#include "snmplib/keytools.h"
#include "snmplib/lcd_time.h"
#include "snmplib/read_config.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_dispatch.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmpv3.h"
#include "snmplib/tools.h"
#include "snmplib/usm_privacy.h"

namespace {

// Head of the doubly linked list, kept in compare_users order by usm_user_insert. usm_user_release
// moves it on when the head itself is freed.
usm_user* g_user_list = nullptr;
// The user with an empty name and no engine ID that lookups with fallback give for an empty name.
// It is kept outside the list, so a list walk does not meet it.
usm_user* g_empty_user = nullptr;

// Key buffers of the key directives.
constexpr std::size_t kKeyWorkRoom = 512;
// Room the local engine ID is read into for the timeliness check.
constexpr std::size_t kLocalEngineIdRoom = 1024;
// Received privacy parameters are read into a buffer of this size; the
// authentication parameters into one that takes the longest MAC.
constexpr std::size_t kParamRoom = 16;
constexpr std::size_t kSaltLength = USM_SALT_LENGTH;

// The two-part null identifier, stored as clone_from for a user that was not cloned from another.
constexpr oid_subid kCloneFromNone[] = {0, 0};

// ---- Owned buffers ------------------------------------------------------

// The fields a user owns, visited in one place so that release and copy
// stay in step: visit(pointer, length, is_secret) for each.
template <typename Visit>
void visit_user_fields(usm_user* user, Visit&& visit) {
  visit(reinterpret_cast<void**>(&user->engine_id), user->engine_id_length, false);
  // Text fields have no stored length, so it is measured here, before the visitor gets a chance to
  // free the buffer.
  visit(reinterpret_cast<void**>(&user->name), user->name != nullptr ? std::strlen(user->name) : 0,
        false);
  visit(reinterpret_cast<void**>(&user->security_name),
        user->security_name != nullptr ? std::strlen(user->security_name) : 0, false);
  // Identifier lengths count sub-identifiers; the visitor wants bytes.
  visit(reinterpret_cast<void**>(&user->clone_from), user->clone_from_length * sizeof(oid_subid),
        false);
  visit(reinterpret_cast<void**>(&user->auth_protocol),
        user->auth_protocol_length * sizeof(oid_subid), false);
  // Marked secret, so that release_field overwrites the key before the memory goes back to the
  // heap. The privacy key below is treated the same way.
  visit(reinterpret_cast<void**>(&user->auth_key), user->auth_key_length, true);
  visit(reinterpret_cast<void**>(&user->priv_protocol),
        user->priv_protocol_length * sizeof(oid_subid), false);
  visit(reinterpret_cast<void**>(&user->priv_key), user->priv_key_length, true);
  visit(reinterpret_cast<void**>(&user->user_public_string),
        user->user_public_string != nullptr
            ? std::strlen(reinterpret_cast<const char*>(user->user_public_string))
            : 0,
        false);
}

// The same for a state reference.
template <typename Visit>
void visit_state_fields(usm_state_ref* ref, Visit&& visit) {
  // Unlike a user's name, this one is stored with its length, so nothing has to be measured.
  visit(reinterpret_cast<void**>(&ref->name), ref->name_length, false);
  visit(reinterpret_cast<void**>(&ref->engine_id), ref->engine_id_length, false);
  visit(reinterpret_cast<void**>(&ref->auth_protocol),
        ref->auth_protocol_length * sizeof(oid_subid), false);
  visit(reinterpret_cast<void**>(&ref->auth_key), ref->auth_key_length, true);
  visit(reinterpret_cast<void**>(&ref->priv_protocol),
        ref->priv_protocol_length * sizeof(oid_subid), false);
  visit(reinterpret_cast<void**>(&ref->priv_key), ref->priv_key_length, true);
}

// Leaves the pointer null, so releasing the field again does no harm. The stored length belongs to
// the caller, who has to reset it if the record lives on.
void release_field(void** field, std::size_t length, bool secret) {
  if (*field != nullptr && secret) sc_clear(*field, length);
  std::free(*field);
  *field = nullptr;
}

// A std::malloc'd copy of `length` bytes with a zero byte after them;
// null for a null source or when memory is short.
void* copy_bytes(const void* source, std::size_t length) {
  if (source == nullptr) return nullptr;
  // The extra zero byte lets copied names serve as C strings. It also makes a present but empty
  // source give a real buffer, which keeps it distinct from a null source.
  auto* copy = static_cast<unsigned char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, source, length);
  copy[length] = 0;
  return copy;
}

// Replaces an owned buffer (clearing a secret one first) with a copy of
// source; an empty or null source leaves it empty. False when memory is
// short.
template <typename T>
bool set_owned(T** field, std::size_t* field_length, const void* source, std::size_t length,
               std::size_t unit, bool secret) {
  // The stored length is in units of the element type and is turned into bytes for clearing: an
  // identifier of ten parts clears ten times sizeof(oid_subid).
  if (*field != nullptr && secret) sc_clear(*field, *field_length * (unit == 1 ? 1 : unit));
  // The old buffer goes before the new one is copied, so source must not point into *field. If the
  // copy then fails, the field is empty rather than holding its old value.
  std::free(*field);
  *field = nullptr;
  *field_length = 0;
  if (source == nullptr || length == 0) return true;
  void* copy = copy_bytes(source, length * unit);
  if (copy == nullptr) return false;
  *field = static_cast<T*>(copy);
  *field_length = length;
  return true;
}

// A null text is stored as an empty string, so after success the field can be read without a null
// test. As in set_owned, text must not be the field's own buffer.
bool set_text(char** field, const char* text) {
  std::free(*field);
  *field = static_cast<char*>(
      copy_bytes(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0));
  return *field != nullptr;
}

bool same_protocol(const oid_subid* protocol, std::size_t length, const oid_subid* known) {
  return usm_same_protocol(protocol, length, known, USM_LENGTH_OID_TRANSFORM);
}

// A received name as it may be traced: bytes that are not printable ASCII
// become '.', so that an agent's bytes never reach the terminal as they are.
void printable_copy(const char* name, char* out, std::size_t room) {
  // The bound i + 1 < room reserves the last byte for the terminator, so room must be at least 1.
  // A longer name is cut.
  std::size_t i = 0;
  for (; name[i] != '\0' && i + 1 < room; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    out[i] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
  }
  out[i] = '\0';
}

void trace_hex(const char* token, const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) DEBUG_TRACE_CONT(token, "%02x", bytes[i]);
}

// ---- List order ---------------------------------------------------------

// Compares two byte strings as the list orders them: length first, then
// bytes as unsigned octets; an absent string before a present one.
int compare_counted(const unsigned char* a, std::size_t a_length, const unsigned char* b,
                    std::size_t b_length) {
  // Length outranks content: a 5-byte engine ID sorts before an 8-byte one whatever their bytes
  // are.
  if (a_length != b_length) return a_length < b_length ? -1 : 1;
  // A null and an empty but present string have the same length and still differ here. same_engine
  // makes the same distinction.
  if (a == nullptr || b == nullptr) {
    if (a == b) return 0;
    return a == nullptr ? -1 : 1;
  }
  return a_length == 0 ? 0 : std::memcmp(a, b, a_length);
}

// The engine ID decides first and the name breaks ties, so one engine's users stand together. For
// the same engine "bob" comes before "alice", because 3 bytes are fewer than 5. A null name sorts
// as an empty one.
int compare_users(const usm_user* a, const usm_user* b) {
  const int engine =
      compare_counted(a->engine_id, a->engine_id_length, b->engine_id, b->engine_id_length);
  if (engine != 0) return engine;
  const char* a_name = a->name != nullptr ? a->name : "";
  const char* b_name = b->name != nullptr ? b->name : "";
  return compare_counted(reinterpret_cast<const unsigned char*>(a_name), std::strlen(a_name),
                         reinterpret_cast<const unsigned char*>(b_name), std::strlen(b_name));
}

bool same_engine(const unsigned char* a, std::size_t a_length, const unsigned char* b,
                 std::size_t b_length) {
  if (a_length != b_length) return false;
  // For zero lengths there are no bytes to compare, so presence alone decides: null matches null,
  // and a present empty ID matches a present empty ID.
  if (a == nullptr || b == nullptr || a_length == 0) return (a == nullptr) == (b == nullptr);
  return std::memcmp(a, b, a_length) == 0;
}

// ---- Length prediction --------------------------------------------------

// Size of an element (header and content) whose content has `length` bytes.
std::size_t predict_element(std::size_t length) {
  // One tag byte plus the BER length field: one byte below 128, two up to 255, three beyond. So
  // 127 bytes of content take 129, 200 take 203 and 300 take 304. The last form holds for content
  // up to 65535 bytes.
  if (length < 128) return length + 2;
  if (length < 256) return length + 3;
  return length + 4;
}

// Content length of a signed 32-bit INTEGER as the encoder writes it.
std::size_t int_content_length(std::int32_t value) {
  std::size_t length = 4;
  auto v = static_cast<std::uint32_t>(value);
  // Drop leading octets that repeat the sign of the next one.
  while (length > 1) {
    // Nine bits are the leading octet and the sign bit of the next one; the octet can go only if
    // all nine agree. 127 shrinks to one octet, while 128 stops at two, since its top bit would
    // otherwise read as a minus sign.
    const std::uint32_t top9 = v >> 23 & 0x1ffu;
    if (top9 != 0 && top9 != 0x1ffu) break;
    v <<= 8;
    --length;
  }
  return length;
}

// ---- Choosing the security data -----------------------------------------

// What one outgoing message is secured with; the pointers refer to the
// user, the state reference or the parameters, which outlive it.
struct security_data {
  const unsigned char* engine_id = nullptr;
  std::size_t engine_id_length = 0;
  // A counted name: when it comes from the parameters it need not end with a zero, so name_length
  // has to go with it.
  const char* name = nullptr;
  std::size_t name_length = 0;
  const oid_subid* auth_protocol = nullptr;
  std::size_t auth_protocol_length = 0;
  const unsigned char* auth_key = nullptr;
  std::size_t auth_key_length = 0;
  // The user's prepared signing states. It stays null when the data come from a state reference,
  // which carries the key but no such states.
  const sc_hmac_key* auth_hmac = nullptr;
  const oid_subid* priv_protocol = nullptr;
  std::size_t priv_protocol_length = 0;
  const unsigned char* priv_key = nullptr;
  std::size_t priv_key_length = 0;
  int level = 0;
  // Boots and time go into the header and also into the encryption, so both uses must take the
  // same values from here.
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  // msgAuthenticationParameters: the protocol's MAC length when signed.
  std::size_t mac_length = 0;
};

// Releases a state reference handed to an encoder, whatever the outcome.
struct state_ref_guard {
  usm_state_ref* ref;
  // Runs on every return of the encoder, early failures included. The pointer in the parameters is
  // not reset, so the caller must not use the reference again after the call. Within the encoder
  // it outlives the security data that point into it.
  ~state_ref_guard() { usm_free_state_ref(ref); }
};

// Fills d from one of two sources: the state reference of the request being answered, or a user
// looked up by engine ID and name. The reference wins when present, so an answer uses the keys its
// request was checked with, even if the user has changed since. The reverse flag affects only the
// wording of the traces.
int choose_security_data(secmod_outgoing_params* p, bool reverse, security_data* d) {
  auto* ref = static_cast<usm_state_ref*>(p->security_state_ref);
  if (ref != nullptr) {
    d->name = ref->name;
    d->name_length = ref->name_length;
    d->engine_id = ref->engine_id;
    d->engine_id_length = ref->engine_id_length;
    // A request that named no engine left an empty ID in its reference; the answer then carries
    // the engine ID from the parameters.
    if (ref->engine_id_length == 0) {
      d->engine_id = p->security_engine_id;
      d->engine_id_length = p->security_engine_id_length;
    }
    d->auth_protocol = ref->auth_protocol;
    d->auth_protocol_length = ref->auth_protocol_length;
    d->auth_key = ref->auth_key;
    d->auth_key_length = ref->auth_key_length;
    d->priv_protocol = ref->priv_protocol;
    d->priv_protocol_length = ref->priv_protocol_length;
    d->priv_key = ref->priv_key;
    d->priv_key_length = ref->priv_key_length;
    // With a reference the level of the request applies and the one in the parameters is not
    // consulted.
    d->level = ref->security_level;
  } else {
    // The lookup compares C strings, while the parameters hold a counted name. The zero-filled
    // buffer supplies the terminator, with at most 255 bytes copied in front of it.
    char name[256] = {};
    const std::size_t n =
        p->security_name_length < sizeof name - 1 ? p->security_name_length : sizeof name - 1;
    if (p->security_name != nullptr && n > 0) std::memcpy(name, p->security_name, n);
    const usm_user* user =
        usm_user_lookup(p->security_engine_id, p->security_engine_id_length, name);
    d->engine_id = p->security_engine_id;
    d->engine_id_length = p->security_engine_id_length;
    d->name = reinterpret_cast<const char*>(p->security_name);
    d->name_length = p->security_name_length;
    d->level = p->security_level;
    if (user == nullptr) {
      // An unknown user is acceptable only when nothing has to be signed or encrypted. The header
      // then carries the name exactly as it was given.
      if (p->security_level != SNMP_SEC_LEVEL_NOAUTH) {
        if (reverse) {
          DEBUG_TRACE("usm", "Unknown User\n");
        } else {
          DEBUG_TRACE("usm", "Unknown User(%s)\n", name);
        }
        return SNMPERR_USM_UNKNOWNSECURITYNAME;
      }
      // Engine discovery: nothing to authenticate with.
      d->auth_protocol = usmNoAuthProtocol;
      d->auth_protocol_length = USM_LENGTH_OID_TRANSFORM;
      d->priv_protocol = usmNoPrivProtocol;
      d->priv_protocol_length = USM_LENGTH_OID_TRANSFORM;
    } else {
      d->auth_protocol = user->auth_protocol;
      d->auth_protocol_length = user->auth_protocol_length;
      d->auth_key = user->auth_key;
      d->auth_key_length = user->auth_key_length;
      // Points into the user record itself, so the user must not be released before the message
      // has been signed.
      d->auth_hmac = &user->auth_hmac;
      d->priv_protocol = user->priv_protocol;
      d->priv_protocol_length = user->priv_protocol_length;
      d->priv_key = user->priv_key;
      d->priv_key_length = user->priv_key_length;
    }
  }
  // Checked for both sources, so from here on a signed level has an authentication protocol and
  // authPriv has a privacy protocol as well.
  if (usm_check_level_vs_protocols(d->level, d->auth_protocol, d->auth_protocol_length,
                                   d->priv_protocol, d->priv_protocol_length) == 1) {
    if (reverse) {
      DEBUG_TRACE("usm", "Unsupported Security Level or type (%d)\n", d->level);
    } else {
      DEBUG_TRACE("usm", "Unsupported Security Level (%d)\n", d->level);
    }
    return SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL;
  }
  if (d->level == SNMP_SEC_LEVEL_AUTHNOPRIV || d->level == SNMP_SEC_LEVEL_AUTHPRIV) {
    // A protocol without a MAC length fails when the message is signed.
    d->mac_length = sc_mac_length(d->auth_protocol, d->auth_protocol_length);
    if (d->mac_length == 0) d->mac_length = USM_MD5_AND_SHA_AUTH_LEN;
  }
  // An engine without a clock record is not an error. Its message goes out with boots and time 0,
  // which is how a first contact starts before the peer's clock is known.
  if (lcd_get_enginetime(d->engine_id, d->engine_id_length, &d->boots, &d->time, 0) != 0) {
    DEBUG_TRACE("usm", "%s\n", "Failed to find engine data.");
    d->boots = 0;
    d->time = 0;
  }
  return SNMPERR_SUCCESS;
}

// Signs `length` bytes at `message` and puts the MAC at `mac_at`.
int sign_message(const security_data& d, unsigned char* message, std::size_t length,
                 unsigned char* mac_at) {
  // The digest is made in a buffer of its own and copied only once its length is right. A failed
  // signing thus leaves the placeholder in the message untouched. The placeholder must hold zeros
  // when the hash is taken, because the digest covers it too.
  unsigned char* signature = static_cast<unsigned char*>(std::malloc(d.mac_length));
  if (signature == nullptr) {
    DEBUG_TRACE("usm", "Out of memory.\n");
    return SNMPERR_USM_GENERICERROR;
  }
  // Room on the way in, digest length on the way out.
  std::size_t signature_length = d.mac_length;
  int result = SNMPERR_SUCCESS;
  if (sc_keyed_hash(d.auth_protocol, d.auth_protocol_length, d.auth_key, d.auth_key_length, message,
                    length, signature, &signature_length, d.auth_hmac) != SNMPERR_SUCCESS) {
    DEBUG_TRACE("usm", "Signing failed.\n");
    // A failure to sign is reported with the same code as a failed check on the receiving side.
    result = SNMPERR_USM_AUTHENTICATIONFAILURE;
  } else if (signature_length != d.mac_length) {
    // A digest shorter than the field reserved for it would leave part of the placeholder in the
    // message.
    DEBUG_TRACE("usm", "Signing lengths failed.\n");
    result = SNMPERR_USM_AUTHENTICATIONFAILURE;
  } else {
    std::memcpy(mac_at, signature, d.mac_length);
  }
  sc_clear(signature, d.mac_length);
  std::free(signature);
  return result;
}

// Reverse writes with a dump section header per field.
struct reverse_out {
  // Pointers to the caller's variables, since a write may replace the buffer and change its size.
  // The message grows from the buffer's end towards its start and `used` counts from the end, so
  // the fields have to be written last to first.
  unsigned char** buffer;
  std::size_t* size;
  std::size_t* used;

  [[nodiscard]] bool string(const char* label, const unsigned char* bytes, std::size_t length) {
    DUMP_SECTION_BEGIN("send", label);
    const bool ok =
        asn_realloc_rbuild_string(buffer, size, used, 1, ASN_OCTET_STR, bytes, length) != 0;
    DUMP_SECTION_END();
    return ok;
  }
  [[nodiscard]] bool integer(const char* label, std::uint32_t value) {
    // The encoder takes signed 32-bit values. A boots or time value above 2147483647 would come
    // out negative, which usm_read_security_params refuses.
    const auto signed_value = static_cast<std::int32_t>(value);
    DUMP_SECTION_BEGIN("send", label);
    const bool ok = asn_realloc_rbuild_int(buffer, size, used, 1, ASN_INTEGER, &signed_value,
                                           sizeof signed_value) != 0;
    DUMP_SECTION_END();
    return ok;
  }
};

// Forward writes with a dump section header per field.
unsigned char* forward_string(unsigned char* at, std::size_t* remaining, const char* label,
                              const unsigned char* bytes, std::size_t length) {
  DUMP_SECTION_BEGIN("send", label);
  // The result is the position after the element, or null on failure; callers test it before the
  // next write. `remaining` shrinks along with it.
  unsigned char* next = asn_build_string(at, remaining, ASN_OCTET_STR, bytes, length);
  DUMP_SECTION_END();
  return next;
}

unsigned char* forward_int(unsigned char* at, std::size_t* remaining, const char* label,
                           std::uint32_t value) {
  const auto signed_value = static_cast<std::int32_t>(value);
  DUMP_SECTION_BEGIN("send", label);
  unsigned char* next =
      asn_build_int(at, remaining, ASN_INTEGER, &signed_value, sizeof signed_value);
  DUMP_SECTION_END();
  return next;
}

// A counter that cannot be raised is only traced, so statistics do not change the outcome of a
// message.
void count(int statistic, const char* failure = "Failed to increment statistic.") {
  if (snmp_statistic_increment(statistic) == 0) DEBUG_TRACE("usm", "%s\n", failure);
}

// ---- Key directives -----------------------------------------------------

enum class key_kind { none, passphrase, master, localized };

// Sets one key of one user. The token tells which key and in what form the value comes: a pass
// phrase is hashed to a master key and then localized, a master key is just localized, and a
// localized key is stored as read. An unknown token returns before anything is touched.
void store_user_key(const char* token, usm_user* user, char* line) {
  key_kind kind = key_kind::none;
  bool auth = false;
  if (std::strcmp(token, "userSetAuthPass") == 0) {
    kind = key_kind::passphrase;
    auth = true;
  } else if (std::strcmp(token, "userSetPrivPass") == 0) {
    kind = key_kind::passphrase;
  } else if (std::strcmp(token, "userSetAuthKey") == 0) {
    kind = key_kind::master;
    auth = true;
  } else if (std::strcmp(token, "userSetPrivKey") == 0) {
    kind = key_kind::master;
  } else if (std::strcmp(token, "userSetAuthLocalKey") == 0) {
    kind = key_kind::localized;
    auth = true;
  } else if (std::strcmp(token, "userSetPrivLocalKey") == 0) {
    kind = key_kind::localized;
  } else {
    return;
  }
  unsigned char** key = auth ? &user->auth_key : &user->priv_key;
  std::size_t* key_length = auth ? &user->auth_key_length : &user->priv_key_length;
  // The old key is cleared and dropped before the new value is read, so a line that fails further
  // down leaves the user without this key.
  release_field(reinterpret_cast<void**>(key), *key_length, true);
  *key_length = 0;

  if (kind == key_kind::localized) {
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    // At the end of the line the reader gives null also on success; the buffer tells.
    if (line != nullptr) (void)read_config_read_octet_string(line, &buffer, &length);
    // Success is judged by the buffer, not by the reader's result. Once accepted, the buffer is
    // not copied: it becomes the user's key and is freed with the user.
    if (buffer == nullptr || length == 0) {
      if (buffer != nullptr) std::free(buffer);
      read_config_error("invalid localized user key");
      return;
    }
    *key = buffer;
    *key_length = length;
    return;
  }

  // Holds the master key only while it is being localized; it is wiped at the end of the function.
  unsigned char master[kKeyWorkRoom];
  std::size_t master_length = sizeof master;
  bool ok = true;
  if (kind == key_kind::passphrase) {
    // The pass phrase is the whole rest of the line, blanks included, so only an entirely empty
    // rest counts as missing.
    if (line == nullptr || *line == '\0') {
      read_config_error("missing user password");
      return;
    }
    // The authentication protocol's hash is used for a privacy pass phrase too. The user must
    // therefore have its authentication protocol before either pass phrase is set.
    if (sc_genKu(user->auth_protocol, user->auth_protocol_length,
                 reinterpret_cast<const unsigned char*>(line), std::strlen(line), master,
                 &master_length) != SNMPERR_SUCCESS) {
      read_config_error("setting key failed (in sc_genKu())");
      ok = false;
    }
  } else {
    // The reader allocates the buffer; a buffer back means the value was read.
    unsigned char* read = nullptr;
    std::size_t read_length = 0;
    if (line != nullptr) (void)read_config_read_octet_string(line, &read, &read_length);
    // A key longer than the 512-byte work buffer is refused rather than cut, since a shortened key
    // would fail later with no hint of the cause.
    ok = read != nullptr && read_length > 0 && read_length <= sizeof master;
    if (ok) {
      std::memcpy(master, read, read_length);
      master_length = read_length;
    }
    // The reader's buffer holds the key in clear, so it is overwritten before it is freed, whether
    // the value was accepted or not.
    if (read != nullptr) {
      sc_clear(read, read_length);
      std::free(read);
    }
    if (!ok) read_config_error("invalid user key");
  }
  if (ok) {
    // Becomes the user's key on success, with no further copy. local_length goes in as the room
    // and comes back as the length of the localized key. The engine ID takes part in the
    // computation, so the same pass phrase gives different keys for different engines.
    auto* local = static_cast<unsigned char*>(std::calloc(1, kKeyWorkRoom));
    std::size_t local_length = kKeyWorkRoom;
    // A privacy key is localised with the authentication hash and extended
    // as its own protocol needs.
    const int localized =
        local == nullptr ? SNMPERR_GENERR
        : auth ? generate_kul(user->auth_protocol, user->auth_protocol_length, user->engine_id,
                              user->engine_id_length, master, master_length, local, &local_length)
               : generate_priv_kul(user->auth_protocol, user->auth_protocol_length,
                                   user->priv_protocol, user->priv_protocol_length, user->engine_id,
                                   user->engine_id_length, master, master_length, local,
                                   &local_length);
    if (localized != SNMPERR_SUCCESS) {
      read_config_error("setting key failed (in generate_kul())");
      // A half-made key may be in the buffer, so the full room is cleared, not just the length
      // reported.
      if (local != nullptr) {
        sc_clear(local, kKeyWorkRoom);
        std::free(local);
      }
    } else {
      *key = local;
      *key_length = local_length;
    }
  }
  // Reached on every path that has written to the buffer. The earlier return for a missing pass
  // phrase happens before any key bytes are there.
  sc_clear(master, sizeof master);
}

// Kept apart from store_user_key so that none of the early returns there can skip the step that
// brings the signing states in line with the key.
void set_user_key(const char* token, usm_user* user, char* line) {
  store_user_key(token, user, line);
  // Whatever authentication key the directive leaves is made ready for
  // signing (or the old one's states cleared).
  sc_hmac_key_prepare(&user->auth_hmac, user->auth_protocol, user->auth_protocol_length,
                      user->auth_key, user->auth_key_length);
}

// ---- Start-up steps -----------------------------------------------------

int usm_post_config(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  // Prepares what encoding needs before the first message. The salts get random starting points,
  // because a salt must not repeat under the same key, and a restart from a fixed value would
  // repeat them.
  std::uint32_t des_salt = 0;
  std::uint64_t aes_salt = 0;
  unsigned char salt[sizeof des_salt + sizeof aes_salt];
  std::size_t salt_length = sizeof salt;
  // One request for 12 random bytes serves both counters: the first 4 for the 32-bit salt, the
  // other 8 for the 64-bit one.
  if (sc_random(salt, &salt_length) != SNMPERR_SUCCESS) {
    DEBUG_TRACE("usm", "sc_random() failed: using time() as salt.\n");
    // The clock still gives a different start from run to run, as long as two starts do not fall
    // within the same second.
    des_salt = static_cast<std::uint32_t>(std::time(nullptr));
    aes_salt = des_salt;
  } else {
    std::memcpy(&des_salt, salt, sizeof des_salt);
    std::memcpy(&aes_salt, salt + sizeof des_salt, sizeof aes_salt);
  }
  usm_privacy_seed(des_salt, aes_salt);
  // Skipped when session_ensure_probe_user has already run this step, so pointers to the existing
  // probe user stay valid.
  if (g_empty_user == nullptr) {
    g_empty_user = usm_user_new_initial("", usmHMACMD5AuthProtocol, USM_LENGTH_OID_TRANSFORM,
                                        usmDESPrivProtocol, USM_LENGTH_OID_TRANSFORM);
    // usm_user_new_initial ties a user to the local engine. The probe user must belong to none, so
    // that ID is removed again.
    if (g_empty_user != nullptr) {
      std::free(g_empty_user->engine_id);
      g_empty_user->engine_id = nullptr;
      g_empty_user->engine_id_length = 0;
    }
  }
  // A probe user that could not be made is not reported here; session_ensure_probe_user looks at
  // the pointer instead.
  return 0;
}

// After the configuration: the local engine, with the boots the SNMPv3
// layer has settled, is an engine whose clock is known for certain.
int usm_post_read_config(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  // Has to run after the configuration, when engine ID and boots are final. The entry is stored as
  // authenticated, the state check_engine demands of an authoritative receiver; without it every
  // such message would be refused as naming an unknown engine.
  std::size_t length = 0;
  unsigned char* engine_id = snmpv3_copy_engineID(&length);
  if (engine_id == nullptr) return -1;
  // The local engine's ID is never empty: its clock is always recorded.
  (void)lcd_set_enginetime(engine_id, length, snmpv3_engine_boots(), snmpv3_engine_time(), 1);
  std::free(engine_id);
  return 0;
}

int usm_shutdown(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  // Undoes the two callbacks above: the local engine's clock record goes first, then the probe
  // user. Freeing a null ID is harmless, so a failed copy needs no branch.
  std::size_t length = 0;
  unsigned char* engine_id = snmpv3_copy_engineID(&length);
  if (engine_id != nullptr) lcd_free_enginetime(engine_id, length);
  std::free(engine_id);
  if (g_empty_user != nullptr) {
    g_empty_user = usm_user_release(g_empty_user);
    DEBUG_TRACE("deinit_usm_post_config", "initial user removed\n");
  }
  return 0;
}

// ---- What sessions need of the store ------------------------------------

int session_has_user(const unsigned char* engine_id, std::size_t engine_id_length,
                     const char* name) {
  // Asked without fallback, so the probe user does not pass for a user of the session's own.
  return usm_user_lookup_in(engine_id, engine_id_length, name, g_user_list, 0) != nullptr ? 1 : 0;
}

// Lets a session be opened before the configuration callbacks have run, by running the first of
// them at once.
int session_ensure_probe_user() {
  if (g_empty_user == nullptr) usm_post_config(0, 0, nullptr, nullptr);
  return g_empty_user != nullptr ? 0 : -1;
}

// Creates or updates the user a session names. The keys are stored as they come, with no
// localization here, so the caller must pass keys already localized for the session's engine.
int session_store_user(const agent_session* s, const unsigned char* auth_key,
                       std::size_t auth_key_length, const unsigned char* priv_key,
                       std::size_t priv_key_length) {
  usm_user* user = usm_user_lookup_in(s->security_engine_id, s->security_engine_id_length,
                                      s->security_name, g_user_list, 0);
  // Decides who cleans up: a user made here is still unlisted and can be released on failure,
  // while one found in the list must stay.
  const bool created = user == nullptr;
  if (created) {
    user = usm_user_new();
    if (user == nullptr) return -1;
    if (!set_text(&user->name, s->security_name) ||
        !set_text(&user->security_name, s->security_name) ||
        !set_owned(&user->engine_id, &user->engine_id_length, s->security_engine_id,
                   s->security_engine_id_length, 1, false)) {
      usm_user_release(user);
      return -1;
    }
  }
  bool ok = true;
  // Protocols the session leaves out are not touched. An existing user keeps its own, and a new
  // one keeps the "none" protocols given by usm_user_new.
  if (s->auth_protocol != nullptr && s->auth_protocol_length > 0) {
    ok = set_owned(&user->auth_protocol, &user->auth_protocol_length, s->auth_protocol,
                   s->auth_protocol_length, sizeof(oid_subid), false);
  }
  if (ok && s->priv_protocol != nullptr && s->priv_protocol_length > 0) {
    ok = set_owned(&user->priv_protocol, &user->priv_protocol_length, s->priv_protocol,
                   s->priv_protocol_length, sizeof(oid_subid), false);
  }
  // An absent key likewise leaves the stored one in place, so a session can update one key without
  // repeating the other.
  if (ok && auth_key != nullptr && auth_key_length > 0) {
    ok = set_owned(&user->auth_key, &user->auth_key_length, auth_key, auth_key_length, 1, true);
  }
  if (ok && priv_key != nullptr && priv_key_length > 0) {
    ok = set_owned(&user->priv_key, &user->priv_key_length, priv_key, priv_key_length, 1, true);
  }
  // The key is made ready for the protocol it now has (or its states cleared).
  sc_hmac_key_prepare(&user->auth_hmac, user->auth_protocol, user->auth_protocol_length,
                      user->auth_key, user->auth_key_length);
  // A user that was already listed stays there with the fields replaced so far; set_owned leaves
  // the field that failed empty.
  if (!ok) {
    if (created) usm_user_release(user);
    return -1;
  }
  // Inserted last, when engine ID and name are final, because the list is sorted by both and a
  // change after insertion would break the order.
  if (created) {
    user->status = USM_STATUS_ACTIVE;
    user->storage_type = USM_STORAGE_READONLY;
    usm_user_insert(user);
  }
  return 0;
}

int session_set_engine_time(const unsigned char* engine_id, std::size_t engine_id_length,
                            std::uint32_t boots, std::uint32_t time, int authenticated) {
  return lcd_set_enginetime(engine_id, engine_id_length, boots, time, authenticated);
}

// Handed to the session layer by init_usm; through this table sessions reach the user store and
// the engine clocks.
const session_usm_operations kSessionOperations = {session_has_user, session_ensure_probe_user,
                                                   session_store_user, session_set_engine_time};

// ---- Registry operations ------------------------------------------------

int secmod_encode_reverse(secmod_outgoing_params* params) {
  return usm_encode_reverse(params);
}
int secmod_encode_forward(secmod_outgoing_params* params) {
  return usm_encode_forward(params);
}
int secmod_decode(secmod_incoming_params* params) {
  return usm_decode(params);
}

// Starts from a zeroed record, so operations not assigned here are null for the dispatcher to see.
security_module g_usm_module = [] {
  security_module ops{};
  ops.free_state_ref = usm_free_state_ref;
  ops.encode_reverse = secmod_encode_reverse;
  ops.encode_forward = secmod_encode_forward;
  ops.decode = secmod_decode;
  ops.handle_report = usm_report_failure;
  return ops;
}();

}  // namespace

// ---- Users ------------------------------------------------------------------

usm_user* usm_user_new() {
  // Zeroed memory makes every owned pointer null, so a user that fails halfway can go through
  // usm_user_release like a complete one.
  auto* user = static_cast<usm_user*>(std::calloc(1, sizeof(usm_user)));
  if (user == nullptr) return nullptr;
  // A new user starts with the explicit "none" protocols rather than null pointers, so the level
  // checks compare real identifiers.
  if (!set_owned(&user->auth_protocol, &user->auth_protocol_length, usmNoAuthProtocol,
                 USM_LENGTH_OID_TRANSFORM, sizeof(oid_subid), false) ||
      !set_owned(&user->priv_protocol, &user->priv_protocol_length, usmNoPrivProtocol,
                 USM_LENGTH_OID_TRANSFORM, sizeof(oid_subid), false)) {
    return usm_user_release(user);
  }
  user->status = USM_STATUS_ACTIVE;
  user->storage_type = USM_STORAGE_NONVOLATILE;
  return user;
}

usm_user* usm_user_new_initial(const char* name, const oid_subid* auth_protocol,
                               std::size_t auth_protocol_length, const oid_subid* priv_protocol,
                               std::size_t priv_protocol_length) {
  usm_user* user = usm_user_new();
  if (user == nullptr) return nullptr;
  std::size_t engine_length = 0;
  // The copy of the local engine ID is handed over without another copy and is freed with the
  // user.
  unsigned char* engine = snmpv3_copy_engineID(&engine_length);
  user->engine_id = engine;
  user->engine_id_length = engine_length;
  // The given name serves as user name and as security name. The "none" protocols set by
  // usm_user_new are replaced by the ones passed in.
  if (!set_text(&user->name, name) || !set_text(&user->security_name, name) ||
      !set_owned(&user->clone_from, &user->clone_from_length, kCloneFromNone, 2, sizeof(oid_subid),
                 false) ||
      !set_owned(&user->auth_protocol, &user->auth_protocol_length, auth_protocol,
                 auth_protocol_length, sizeof(oid_subid), false) ||
      !set_owned(&user->priv_protocol, &user->priv_protocol_length, priv_protocol,
                 priv_protocol_length, sizeof(oid_subid), false)) {
    return usm_user_release(user);
  }
  user->status = USM_STATUS_ACTIVE;
  user->storage_type = USM_STORAGE_READONLY;
  return user;
}

// Frees a user whether or not it is in a list. The null result lets callers clear their pointer or
// return failure in the same statement.
usm_user* usm_user_release(usm_user* user) {
  if (user == nullptr) return nullptr;
  visit_user_fields(user, release_field);
  // The prepared states are derived from the key, so they have to be wiped along with it.
  sc_hmac_key_clear(&user->auth_hmac);
  if (user->prev != nullptr && user->next != nullptr) {
    DEBUG_TRACE("usm", "Severe: Asked to free the head of a usmUser tree somewhere.");
  }
  // Both neighbours are joined and the head moves on if it pointed here. For an unlisted user both
  // links are null and nothing changes.
  if (user->prev != nullptr) user->prev->next = user->next;
  if (user->next != nullptr) user->next->prev = user->prev;
  if (g_user_list == user) g_user_list = user->next;
  bytes_clear(user, sizeof *user);
  std::free(user);
  return nullptr;
}

// Takes ownership of user and gives the new head. The user must not be in the list already: it
// would compare equal to itself and be released before being linked. With "bob" and "alice"
// present for one engine, "carl" goes between them, as 4 bytes lie between 3 and 5.
usm_user* usm_user_insert(usm_user* user) {
  if (user == nullptr) return g_user_list;
  usm_user* previous = nullptr;
  usm_user* current = g_user_list;
  while (current != nullptr) {
    const int order = compare_users(current, user);
    // The old user's links are cleared before it is released, because the neighbours have already
    // been joined here. Pointers to it held elsewhere become invalid. One replacement is enough,
    // as earlier insertions left no second equal entry.
    if (order == 0) {
      // An equal user is replaced by the new one.
      usm_user* next = current->next;
      if (previous != nullptr) {
        previous->next = next;
      } else {
        g_user_list = next;
      }
      if (next != nullptr) next->prev = previous;
      current->next = nullptr;
      current->prev = nullptr;
      usm_user_release(current);
      current = next;
      break;
    }
    // The first larger entry marks the spot; the new user goes in front of it, or at the end when
    // there is none.
    if (order > 0) break;
    previous = current;
    current = current->next;
  }
  user->prev = previous;
  user->next = current;
  if (current != nullptr) current->prev = user;
  if (previous != nullptr) {
    previous->next = user;
  } else {
    g_user_list = user;
  }
  while (g_user_list->prev != nullptr) g_user_list = g_user_list->prev;
  return g_user_list;
}

usm_user* usm_user_lookup_in(const unsigned char* engine_id, std::size_t engine_id_length,
                             const char* name, usm_user* list, int use_fallback) {
  if (name == nullptr) name = "";
  for (usm_user* user = list; user != nullptr; user = user->next) {
    // The name is compared first and the engine ID second; both must match. The walk does not rely
    // on the order, so one name may turn up under several engines before the right one is found.
    if (user->name == nullptr || std::strcmp(user->name, name) != 0) continue;
    DEBUG_TRACE("usm", "match on user %s\n", user->name);
    if (same_engine(user->engine_id, user->engine_id_length, engine_id, engine_id_length)) {
      return user;
    }
    DEBUG_TRACE("usm", "no match on engineID (");
    if (engine_id != nullptr) trace_hex("usm", engine_id, engine_id_length);
    DEBUG_TRACE_CONT("usm", ")\n");
  }
  // The fallback looks at the name alone: an empty name gives the probe user whatever engine was
  // asked for. The result is still null if that user has not been made yet.
  if (use_fallback != 0 && *name == '\0') return g_empty_user;
  return nullptr;
}

usm_user* usm_user_lookup(const unsigned char* engine_id, std::size_t engine_id_length,
                          const char* name) {
  DEBUG_TRACE("usm", "getting user %s\n", name != nullptr ? name : "");
  // Allows the fallback, as an outgoing discovery message needs it; callers that must find a real
  // user use usm_user_lookup_in with 0.
  return usm_user_lookup_in(engine_id, engine_id_length, name, g_user_list, 1);
}

int usm_check_user_level(int level, const usm_user* user) {
  // Gives -1 for a missing or inactive user, 1 for a level beyond the user's protocols and 0 when
  // the level is possible. check_user treats both non-zero results as a refusal.
  if (user == nullptr || user->status != USM_STATUS_ACTIVE) return -1;
  DEBUG_TRACE("comparex", "Comparing: %lu %lu ", static_cast<unsigned long>(usmNoPrivProtocol[0]),
              static_cast<unsigned long>(usmNoPrivProtocol[1]));
  if (debug_is_enabled()) {
    debug_message_oid("comparex", usmNoPrivProtocol, USM_LENGTH_OID_TRANSFORM);
    DEBUG_TRACE_CONT("comparex", "\n");
  }
  const bool no_priv =
      same_protocol(user->priv_protocol, user->priv_protocol_length, usmNoPrivProtocol);
  const bool no_auth =
      same_protocol(user->auth_protocol, user->auth_protocol_length, usmNoAuthProtocol);
  // authPriv needs both protocols, authNoPriv just the authentication one. A user with both may
  // still be used at a lower level, since the test asks only for what the level requires.
  if ((level == SNMP_SEC_LEVEL_AUTHPRIV && no_priv) ||
      ((level == SNMP_SEC_LEVEL_AUTHNOPRIV || level == SNMP_SEC_LEVEL_AUTHPRIV) && no_auth)) {
    if (debug_is_enabled()) {
      DEBUG_TRACE("usm", "Level: %d\n", level);
      DEBUG_TRACE("usm", "User (%s) Auth Protocol: ", user->name != nullptr ? user->name : "");
      debug_message_oid("usm", user->auth_protocol, user->auth_protocol_length);
      DEBUG_TRACE_CONT("usm", ", User Priv Protocol: ");
      debug_message_oid("usm", user->priv_protocol, user->priv_protocol_length);
      DEBUG_TRACE_CONT("usm", "\n");
    }
    return 1;
  }
  return 0;
}

int usm_check_level_vs_protocols(int level, const oid_subid* auth_protocol,
                                 std::size_t auth_protocol_length, const oid_subid* priv_protocol,
                                 std::size_t priv_protocol_length) {
  // The same rule as in usm_check_user_level, but for bare protocols, which may be null here. Null
  // counts as having no protocol, so a state reference without one cannot pass for a signed level.
  if (level == SNMP_SEC_LEVEL_AUTHPRIV &&
      (priv_protocol == nullptr ||
       same_protocol(priv_protocol, priv_protocol_length, usmNoPrivProtocol))) {
    return 1;
  }
  if ((level == SNMP_SEC_LEVEL_AUTHNOPRIV || level == SNMP_SEC_LEVEL_AUTHPRIV) &&
      (auth_protocol == nullptr ||
       same_protocol(auth_protocol, auth_protocol_length, usmNoAuthProtocol))) {
    return 1;
  }
  return 0;
}

usm_user* usm_user_list_head() {
  return g_user_list;
}

usm_user* usm_empty_user() {
  return g_empty_user;
}

void usm_clear_users_for_tests() {
  while (g_user_list != nullptr) usm_user_release(g_user_list);
}

// ---- State references -------------------------------------------------------

usm_state_ref* usm_state_ref_new() {
  // Zeroed, so a reference that is only partly filled can be released at any point.
  return static_cast<usm_state_ref*>(std::calloc(1, sizeof(usm_state_ref)));
}

// Takes void* because it also serves as the module's free_state_ref operation. Null is accepted,
// which lets decoder and encoders call it without asking first.
void usm_free_state_ref(void* state_ref) {
  auto* ref = static_cast<usm_state_ref*>(state_ref);
  if (ref == nullptr) return;
  visit_state_fields(ref, release_field);
  bytes_clear(ref, sizeof *ref);
  std::free(ref);
}

// ---- Salt and layout --------------------------------------------------------

int usm_forward_layout(std::size_t global_length, int level, std::size_t engine_id_length,
                       std::size_t name_length, std::size_t scoped_length, std::int32_t boots,
                       std::int32_t time, usm_layout* layout, std::size_t mac_length,
                       std::size_t pad_block) {
  // The division below needs a block of at least 1. For a level without encryption the caller
  // passes 1, which leaves lengths as they are.
  if (layout == nullptr || pad_block == 0) return -1;
  // Below the signed levels the field is still present, but empty, and takes just its two header
  // bytes.
  const std::size_t auth =
      level == SNMP_SEC_LEVEL_AUTHNOPRIV || level == SNMP_SEC_LEVEL_AUTHPRIV ? mac_length : 0;
  const std::size_t priv = level == SNMP_SEC_LEVEL_AUTHPRIV ? kSaltLength : 0;
  const std::size_t engine_size = predict_element(engine_id_length);
  const std::size_t boots_size = predict_element(int_content_length(boots));
  const std::size_t time_size = predict_element(int_content_length(time));
  const std::size_t name_size = predict_element(name_length);
  const std::size_t auth_size = predict_element(auth);
  const std::size_t priv_size = predict_element(priv);
  const std::size_t content =
      engine_size + boots_size + time_size + name_size + auth_size + priv_size;
  // The inner sequence is written with a fixed 4-byte header whatever its length, unlike the other
  // elements, whose headers follow predict_element.
  const std::size_t sequence = content + 4;
  const std::size_t params = predict_element(sequence);
  layout->sequence_length = content;
  // Take authNoPriv with 30 global bytes, a 12-byte engine ID, boots 1, time 100, a 5-byte name
  // and a 12-byte MAC. The elements take 14 + 3 + 3 + 7 + 14 + 2 = 43 bytes, with the sequence
  // header 47, with the outer string header 49. The MAC then starts at 30 + 6 + 27 + 2 = 65.
  layout->auth_params_offset = global_length + (params - content) + engine_size + boots_size +
                               time_size + name_size + (auth_size - auth);
  layout->priv_params_offset = layout->auth_params_offset + auth + (priv_size - priv);
  // Rounds up to whole blocks: 100 bytes with a block of 8 give 104. The result is used only when
  // the message is encrypted.
  const std::size_t padded = (scoped_length + pad_block - 1) / pad_block * pad_block;
  std::size_t data = scoped_length;
  if (level == SNMP_SEC_LEVEL_AUTHPRIV) data = predict_element(padded);
  const std::size_t unwrapped = level == SNMP_SEC_LEVEL_AUTHPRIV ? padded : scoped_length;
  layout->data_length = data;
  // Points at the content of the data, past the header of the encrypted string if there is one.
  // 104 padded bytes form an element of 106, so the ciphertext starts 2 bytes further on. In clear
  // there is no header to step over.
  layout->data_offset = global_length + params + (data - unwrapped);
  layout->total_length = global_length + params + data;
  return 0;
}

// ---- Outgoing messages ------------------------------------------------------

namespace {

// At authPriv: replaces the scoped PDU at the end of the reverse buffer by
// its encryption, an OCTET STRING, and gives the salt to send.
int encrypt_reverse(const security_data& d, reverse_out& out, unsigned char* salt) {
  // Expects the buffer to hold the scoped PDU and nothing else, because all bytes used so far are
  // taken as plaintext. It must therefore run before any header field is written.
  const std::size_t plain_length = *out.used;
  unsigned char* plain = *out.buffer + *out.size - plain_length;
  // Leaves 64 bytes beyond the plaintext for the padding a block cipher adds.
  const std::size_t room = plain_length + 64;
  auto* cipher = static_cast<unsigned char*>(std::malloc(room));
  if (cipher == nullptr) {
    DEBUG_TRACE("usm", "couldn't malloc %d bytes for encrypted PDU\n", static_cast<int>(room));
    return SNMPERR_MALLOC;
  }
  std::size_t cipher_length = room;
  int result =
      usm_priv_encrypt(d.priv_protocol, d.priv_protocol_length, d.priv_key, d.priv_key_length,
                       d.boots, d.time, plain, plain_length, cipher, &cipher_length, salt);
  if (result == SNMPERR_SUCCESS) {
    // The plaintext goes, and the ciphertext takes its place.
    bytes_clear(plain, plain_length);
    *out.used = 0;
    // This write may move the buffer, so `plain` must not be used after it. The ciphertext comes
    // from its own allocation and is not affected by the move.
    if (!out.string("encrypted sPDU", cipher, cipher_length)) {
      DEBUG_TRACE("usm", "building encrypted sPDU failed.\n");
      result = SNMPERR_TOO_LONG;
    }
  }
  // Done on success and failure alike, over the full room, since the cipher may have written part
  // of its output before failing.
  bytes_clear(cipher, room);
  std::free(cipher);
  return result;
}

}  // namespace

// Builds the message from its end to its start in a buffer that can grow. The scoped PDU is there
// already; it is encrypted if needed, then the security parameters go in front of it, then the
// global data, the outer sequence and finally the MAC.
int usm_encode_reverse(secmod_outgoing_params* p) {
  if (p == nullptr) return SNMPERR_USM_GENERICERROR;
  // Set up before the arguments are checked, so that the reference is released on the refusals
  // below as well.
  state_ref_guard guard{static_cast<usm_state_ref*>(p->security_state_ref)};
  DEBUG_TRACE("usm", "USM processing has begun (offset %d)\n",
              p->whole_message_offset != nullptr ? static_cast<int>(*p->whole_message_offset) : 0);
  if (p->whole_message == nullptr || p->whole_message_length == nullptr ||
      p->whole_message_offset == nullptr || *p->whole_message == nullptr) {
    return SNMPERR_USM_GENERICERROR;
  }
  security_data d;
  const int chosen = choose_security_data(p, true, &d);
  if (chosen != SNMPERR_SUCCESS) return chosen;

  reverse_out out{p->whole_message, p->whole_message_length, p->whole_message_offset};
  const bool privacy = d.level == SNMP_SEC_LEVEL_AUTHPRIV;
  unsigned char salt[kSaltLength] = {};
  // Encryption changes the length of the data, and the salt it yields belongs in the privacy
  // parameters, so it comes before both.
  if (privacy) {
    const int encrypted = encrypt_reverse(d, out, salt);
    if (encrypted != SNMPERR_SUCCESS) return encrypted;
  }
  // Marks where the parameters begin, counted from the end. The difference to `used` later gives
  // the length of what has been written since, even if the buffer has moved.
  const std::size_t params_start = *out.used;
  if (!out.string("msgPrivacyParameters", privacy ? salt : nullptr, privacy ? sizeof salt : 0)) {
    DEBUG_TRACE("usm", "building privParams failed.\n");
    return SNMPERR_TOO_LONG;
  }
  const bool authenticated = d.level == SNMP_SEC_LEVEL_AUTHNOPRIV || privacy;
  static const unsigned char kZeros[USM_MAX_AUTH_PARAMS] = {};
  // Reserves zeros for the MAC. The position noted next leaves out 2 bytes, the tag and a one-byte
  // length, which is right for a MAC below 128 bytes. If `used` is 200 after this write, the MAC
  // starts 198 bytes before the end.
  if (!out.string("msgAuthenticationParameters", authenticated ? kZeros : nullptr,
                  authenticated ? d.mac_length : 0)) {
    DEBUG_TRACE("usm", "building authParams failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // Counted from the end of the buffer, which stays put when it grows.
  const std::size_t mac_from_end = *out.used - 2;
  if (!out.string("msgUserName", reinterpret_cast<const unsigned char*>(d.name), d.name_length)) {
    DEBUG_TRACE("usm", "building authParams failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // Time, boots and engine ID follow in this order so that a reader going forward meets engine ID,
  // boots, time and name.
  if (!out.integer("msgAuthoritativeEngineTime", d.time)) {
    DEBUG_TRACE("usm", "building msgAuthoritativeEngineTime failed.\n");
    return SNMPERR_TOO_LONG;
  }
  if (!out.integer("msgAuthoritativeEngineBoots", d.boots)) {
    DEBUG_TRACE("usm", "building msgAuthoritativeEngineBoots failed.\n");
    return SNMPERR_TOO_LONG;
  }
  if (!out.string("msgAuthoritativeEngineID", d.engine_id, d.engine_id_length)) {
    DEBUG_TRACE("usm", "building msgAuthoritativeEngineID failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // Wraps the six fields written since params_start in a sequence.
  if (asn_realloc_rbuild_seq(out.buffer, out.size, out.used, 1, ASN_SEQUENCE,
                             *out.used - params_start) == 0) {
    DEBUG_TRACE("usm", "building usm security parameters failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // The same start is used again, but `used` has grown by the sequence header, so the octet string
  // encloses the sequence together with its header.
  if (asn_realloc_rbuild_header(out.buffer, out.size, out.used, 1, ASN_OCTET_STR,
                                *out.used - params_start) == 0) {
    DEBUG_TRACE("usm", "building msgSecurityParameters failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // The global data arrive ready encoded and are copied rather than built, so room has to be made
  // by hand. The loop repeats because one growth step may not be enough.
  while (*out.size - *out.used < p->global_data_length) {
    if (asn_realloc(out.buffer, out.size) == 0) {
      DEBUG_TRACE("usm", "building global data failed.\n");
      return SNMPERR_TOO_LONG;
    }
  }
  *out.used += p->global_data_length;
  std::memcpy(*out.buffer + *out.size - *out.used, p->global_data, p->global_data_length);
  // At this point the buffer holds the complete content of the message, so everything used becomes
  // the length of the outer sequence.
  if (asn_realloc_rbuild_seq(out.buffer, out.size, out.used, 1, ASN_SEQUENCE, *out.used) == 0) {
    DEBUG_TRACE("usm", "building master packet sequence failed.\n");
    return SNMPERR_TOO_LONG;
  }
  // Signing comes last because the MAC covers the whole message, outer header included. Both
  // addresses are worked out only now, from the end of the buffer, as earlier writes may have
  // moved it.
  if (authenticated) {
    unsigned char* message = *out.buffer + *out.size - *out.used;
    const int signed_result =
        sign_message(d, message, *out.used, *out.buffer + *out.size - mac_from_end);
    if (signed_result != SNMPERR_SUCCESS) return signed_result;
  }
  DEBUG_TRACE("usm", "USM processing completed.\n");
  return SNMPERR_SUCCESS;
}

// Builds the message from start to end in a buffer of fixed size. All offsets are computed
// beforehand, so the data can be put in their final place first and the header fields written up
// to them.
int usm_encode_forward(secmod_outgoing_params* p) {
  if (p == nullptr) return SNMPERR_USM_GENERICERROR;
  state_ref_guard guard{static_cast<usm_state_ref*>(p->security_state_ref)};
  DEBUG_TRACE("usm", "USM processing has begun.\n");
  if (p->whole_message == nullptr || *p->whole_message == nullptr ||
      p->whole_message_length == nullptr || p->global_data == nullptr) {
    return SNMPERR_USM_GENERICERROR;
  }
  security_data d;
  const int chosen = choose_security_data(p, false, &d);
  if (chosen != SNMPERR_SUCCESS) return chosen;

  usm_layout layout{};
  const bool privacy = d.level == SNMP_SEC_LEVEL_AUTHPRIV;
  // The encrypted length of a single byte is the step by which ciphertext grows: 8 for a cipher
  // that pads to multiples of 8, 1 for one that does not pad.
  const std::size_t pad_block =
      privacy ? usm_priv_encrypted_length(d.priv_protocol, d.priv_protocol_length, 1) : 1;
  if (usm_forward_layout(p->global_data_length, d.level, d.engine_id_length, d.name_length,
                         p->scoped_pdu_length, static_cast<std::int32_t>(d.boots),
                         static_cast<std::int32_t>(d.time), &layout, d.mac_length,
                         pad_block) != 0) {
    DEBUG_TRACE("usm", "Failed calculating offsets.\n");
    return SNMPERR_USM_GENERICERROR;
  }
  // Tested before the first write, so a message that is too long leaves the caller's buffer and
  // length unchanged.
  if (layout.total_length > *p->whole_message_length) {
    DEBUG_TRACE("usm", "Message won't fit in buffer.\n");
    return SNMPERR_USM_GENERICERROR;
  }
  unsigned char* const message = *p->whole_message;
  unsigned char salt[kSaltLength] = {};
  std::size_t data_length = p->scoped_pdu_length;
  if (privacy) {
    // The room given to the cipher is exactly the padded length, from the data offset to the end
    // of the message. On return data_length is what was really written and goes into the header of
    // the encrypted string.
    data_length = layout.total_length - layout.data_offset;
    const int encrypted = usm_priv_encrypt(
        d.priv_protocol, d.priv_protocol_length, d.priv_key, d.priv_key_length, d.boots, d.time,
        p->scoped_pdu, p->scoped_pdu_length, message + layout.data_offset, &data_length, salt);
    if (encrypted != SNMPERR_SUCCESS) return encrypted;
  } else {
    // The scoped PDU must lie outside its target area, since memcpy does not allow overlap.
    std::memcpy(message + layout.data_offset, p->scoped_pdu, p->scoped_pdu_length);
  }
  *p->whole_message_length = layout.total_length;

  // Exactly the gap between the global data and the payload, so header fields that came out longer
  // than predicted run out of room instead of overwriting the data.
  std::size_t remaining = layout.data_offset - p->global_data_length;
  // The global data are not copied here: the caller has already placed them at the start of the
  // buffer. global_data_length includes the 4 bytes kept free in front for the outer sequence
  // header.
  unsigned char* at = message + p->global_data_length;
  const std::size_t sequence_size = layout.sequence_length + 4;
  // From here on a null position means that a write failed. The tests before each write pass it
  // down to the single check after the last field.
  at = asn_build_header(at, &remaining, ASN_OCTET_STR, sequence_size);
  if (at != nullptr) at = asn_build_seq(at, &remaining, ASN_SEQUENCE, layout.sequence_length);
  if (at != nullptr) {
    at =
        forward_string(at, &remaining, "msgAuthoritativeEngineID", d.engine_id, d.engine_id_length);
  }
  if (at != nullptr) at = forward_int(at, &remaining, "msgAuthoritativeEngineBoots", d.boots);
  if (at != nullptr) at = forward_int(at, &remaining, "msgAuthoritativeEngineTime", d.time);
  if (at != nullptr) {
    at = forward_string(at, &remaining, "msgUserName",
                        reinterpret_cast<const unsigned char*>(d.name), d.name_length);
  }
  const bool authenticated = d.level == SNMP_SEC_LEVEL_AUTHNOPRIV || privacy;
  if (at != nullptr) {
    // Reserves the MAC's bytes without a source; sign_message fills them in at auth_params_offset.
    at = forward_string(at, &remaining, "msgAuthenticationParameters", nullptr,
                        authenticated ? d.mac_length : 0);
  }
  if (at != nullptr) {
    at = forward_string(at, &remaining, "msgPrivacyParameters", privacy ? salt : nullptr,
                        privacy ? sizeof salt : 0);
  }
  // Only the header is written, as the ciphertext has been behind it since the encryption. Its
  // length is the real one, so a wrong prediction shows in the next check.
  if (at != nullptr && privacy) {
    DUMP_SECTION_BEGIN("send", "encrypted sPDU");
    at = asn_build_header(at, &remaining, ASN_OCTET_STR, data_length);
    DUMP_SECTION_END();
  }
  // The fields must end exactly where the data begin. Any difference means that predicted and real
  // sizes disagree, and then the MAC offset and the total length would be wrong too.
  if (at == nullptr || at != message + layout.data_offset) {
    DEBUG_TRACE("usm", "Failed calculating offsets.\n");
    return SNMPERR_USM_GENERICERROR;
  }
  // The outer header goes into the 4 bytes at the very start, and its content is everything after
  // them.
  std::size_t header_room = 4;
  if (asn_build_seq(message, &header_room, ASN_SEQUENCE, layout.total_length - 4) == nullptr) {
    return SNMPERR_USM_GENERICERROR;
  }
  if (authenticated) {
    // The signature covers total_length bytes, so it waits for the outer header above, the last
    // part of the message to change.
    const int signed_result =
        sign_message(d, message, layout.total_length, message + layout.auth_params_offset);
    if (signed_result != SNMPERR_SUCCESS) return signed_result;
  }
  DEBUG_TRACE("usm", "USM processing completed.\n");
  return SNMPERR_SUCCESS;
}

// ---- Incoming messages ------------------------------------------------------

int usm_read_security_params(unsigned char* params, std::size_t remaining, unsigned char* engine_id,
                             std::size_t* engine_id_length, std::uint32_t* boots,
                             std::uint32_t* time, char* name, std::size_t* name_length,
                             unsigned char* auth_params, std::size_t* auth_length,
                             unsigned char* priv_params, std::size_t* priv_length,
                             unsigned char** data) {
  unsigned char type = 0;
  // Counts down the unread bytes; each parse call gets it, so no field can reach beyond the
  // message.
  std::size_t left = remaining;
  DUMP_SECTION_BEGIN("recv", "usm first octet");
  const unsigned char* at = asn_parse_header(params, &left, &type);
  DUMP_SECTION_END();
  // Octet string and inner sequence have to come first and in this order, mirroring what both
  // encoders write.
  if (at == nullptr || type != ASN_OCTET_STR) return -1;
  DUMP_SECTION_BEGIN("recv", "usm sequence");
  at = asn_parse_header(at, &left, &type);
  DUMP_SECTION_END();
  if (at == nullptr || type != ASN_SEQUENCE) return -1;

  DUMP_SECTION_BEGIN("recv", "msgAuthoritativeEngineID");
  // engine_id_length goes in as the caller's room and comes back as the length read. The
  // authentication and privacy fields below work the same way.
  at = asn_parse_string(at, &left, &type, engine_id, engine_id_length);
  DUMP_SECTION_END();
  if (at == nullptr || type != ASN_OCTET_STR) return -1;

  std::int32_t value = 0;
  DUMP_SECTION_BEGIN("recv", "msgAuthoritativeEngineBoots");
  at = asn_parse_int(at, &left, &type, &value, sizeof value);
  DUMP_SECTION_END();
  // A negative value is refused before the cast, which would otherwise turn it into a huge
  // unsigned count.
  if (at == nullptr || type != ASN_INTEGER || value < 0) return -1;
  *boots = static_cast<std::uint32_t>(value);
  DUMP_SECTION_BEGIN("recv", "msgAuthoritativeEngineTime");
  at = asn_parse_int(at, &left, &type, &value, sizeof value);
  DUMP_SECTION_END();
  if (at == nullptr || type != ASN_INTEGER || value < 0) return -1;
  *time = static_cast<std::uint32_t>(value);

  // Room for the name and its terminating zero, and no more than a user
  // name may have.
  std::size_t name_room = *name_length;
  // Keeps one byte more than the longest name, so an overlong name can be told from one that just
  // fits.
  if (name_room > USM_MAX_NAME_LENGTH + 1) name_room = USM_MAX_NAME_LENGTH + 1;
  DUMP_SECTION_BEGIN("recv", "msgUserName");
  at = asn_parse_string(at, &left, &type, reinterpret_cast<unsigned char*>(name), &name_room);
  DUMP_SECTION_END();
  // The first length test keeps a byte of the caller's buffer for the terminator, the second
  // enforces the limit on names. A name that fills the whole buffer is therefore refused rather
  // than left unterminated.
  if (at == nullptr || type != ASN_OCTET_STR || name_room >= *name_length ||
      name_room > USM_MAX_NAME_LENGTH) {
    return -1;
  }
  name[name_room] = 0;
  *name_length = name_room;

  DUMP_SECTION_BEGIN("recv", "msgAuthenticationParameters");
  // Remembers where the element starts, since the parser reports only where it ends. The header
  // length is found from the two.
  const unsigned char* auth_start = at;
  std::size_t before = left;
  at = asn_parse_string(at, &left, &type, auth_params, auth_length);
  DUMP_SECTION_END();
  if (at == nullptr || type != ASN_OCTET_STR) return -1;
  // The MAC is computed over the message with its own bytes zeroed.
  if (*auth_length > 0) {
    // Bytes consumed less content: 14 bytes for a 12-byte MAC leave a header of 2.
    const auto header = static_cast<std::size_t>(at - auth_start) - *auth_length;
    if (header + *auth_length > before) return -1;
    // Writes into the received message itself, because the sender computed the MAC with zeros in
    // this place. The received value survives only in auth_params, so the copy has to be made
    // first. The odd pointer sum reaches the same spot through the writable params pointer.
    std::memset(params + (auth_start - params) + header, 0, *auth_length);
  }

  DUMP_SECTION_BEGIN("recv", "msgPrivacyParameters");
  at = asn_parse_string(at, &left, &type, priv_params, priv_length);
  DUMP_SECTION_END();
  // A separate code, which read_incoming counts as a decryption error instead of a parse error.
  if (at == nullptr || type != ASN_OCTET_STR) return -2;
  *data = params + (at - params);
  return 0;
}

// Decides whether a signed message is recent. For the local engine it is measured against the own
// clock, which is not changed; for a remote engine against the recorded clock, which a newer
// message moves forward. It must be called only after the MAC has been verified, as it records
// boots and time as authenticated.
int usm_check_timeliness(const unsigned char* engine_id, std::size_t engine_id_length,
                         std::uint32_t boots, std::uint32_t time, int* error) {
  unsigned char local[kLocalEngineIdRoom];
  const int local_length = snmpv3_get_engineID(local, sizeof local);
  if (local_length <= 0) {
    DEBUG_TRACE("usm", "Buffer overflow.\n");
    *error = SNMPERR_USM_GENERICERROR;
    return -1;
  }
  if (engine_id_length == static_cast<std::size_t>(local_length) &&
      std::memcmp(engine_id, local, engine_id_length) == 0) {
    const std::uint32_t my_boots = snmpv3_engine_boots();
    const std::uint32_t my_time = snmpv3_engine_time();
    // The larger value is taken first, as an unsigned difference below zero would wrap. Times 1000
    // and 840 differ by 160 in either order.
    const std::uint32_t difference = time > my_time ? time - my_time : my_time - time;
    // Boots must match exactly, and the clock may be off in both directions by up to the window,
    // its limit included. The largest boots value is refused even if it matches.
    if (boots == ENGINEBOOT_MAX || boots != my_boots || difference > USM_TIME_WINDOW) {
      // Raised for the local engine only; the refusals for a remote engine below do not count.
      count(STAT_USMSTATSNOTINTIMEWINDOWS);
      DEBUG_TRACE("usm", "boot_uint %u myBoots %u time_diff %u => not in time window\n", boots,
                  my_boots, difference);
      *error = SNMPERR_USM_NOTINTIMEWINDOW;
      return -1;
    }
    *error = SNMPERR_SUCCESS;
    return 0;
  }
  std::uint32_t cached_boots = 0;
  std::uint32_t cached_time = 0;
  std::uint32_t last_time = 0;
  // Two times come back: cached_time is what the window is measured against, last_time decides
  // whether the message is older than the newest one recorded.
  if (lcd_get_enginetime_ex(engine_id, engine_id_length, &cached_boots, &cached_time, &last_time,
                            1) != 0) {
    DEBUG_TRACE("usm", "%s\n", "Failed to get remote engine's times.");
    *error = SNMPERR_USM_GENERICERROR;
    return -1;
  }
  // An engine whose boots reached the largest value has latched: none of
  // its messages is in time any more.
  if (boots == ENGINEBOOT_MAX || cached_boots == ENGINEBOOT_MAX || cached_boots > boots) {
    DEBUG_TRACE("usm", "%s\n", "Remote boot count invalid.");
    *error = SNMPERR_USM_NOTINTIMEWINDOW;
    return -1;
  }
  // Messages can overtake each other. One from the same boot that is older than the newest is
  // accepted if it lies within the window, but the record is left alone so that the clock does not
  // run backwards.
  if (boots == cached_boots && time < last_time) {
    const std::uint32_t difference = time > cached_time ? time - cached_time : cached_time - time;
    if (difference > USM_TIME_WINDOW) {
      DEBUG_TRACE("usm", "%s\n", "Message too old.");
      *error = SNMPERR_USM_NOTINTIMEWINDOW;
      return -1;
    }
    *error = SNMPERR_SUCCESS;
    return 0;
  }
  // The message is from a later boot, or not older than the newest of this one, so it becomes the
  // new reference. After a reboot the time starts low again, which is why a higher boots value is
  // accepted without looking at the time.
  if (lcd_set_enginetime(engine_id, engine_id_length, boots, time, 1) != 0) {
    DEBUG_TRACE("usm", "%s\n", "Failed updating remote boot/time.");
    *error = SNMPERR_USM_GENERICERROR;
    return -1;
  }
  *error = SNMPERR_SUCCESS;
  return 0;
}

namespace {

// What the steps of one incoming message share.
struct incoming {
  secmod_incoming_params* p;
  // The same reference as the one in the caller's slot, not a second owner. usm_decode frees it
  // through the slot on failure.
  usm_state_ref* ref = nullptr;
  unsigned char* data = nullptr;  // just after msgPrivacyParameters
  std::size_t scoped_offset = 0;  // of `data` in the message
  char name[USM_MAX_NAME_LENGTH + 1] = {};
  std::size_t name_length = 0;
  // Points into the caller's buffer once the parameters have been read, not into the message.
  const unsigned char* engine_id = nullptr;
  std::size_t engine_id_length = 0;
  // The MAC as received, needed for the comparison because reading zeroes it in the message.
  unsigned char auth_params[USM_MAX_AUTH_PARAMS] = {};
  std::size_t auth_length = sizeof auth_params;
  unsigned char priv_params[kParamRoom] = {};
  std::size_t priv_length = sizeof priv_params;
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  // A user in the global list or the probe user, set by check_user; the later steps rely on it
  // being there.
  const usm_user* user = nullptr;
  // The scoped PDU: in the message, or decrypted into the caller's buffer.
  unsigned char* scoped = nullptr;
  std::size_t scoped_length = 0;

  [[nodiscard]] int level() const { return p->security_level; }
  [[nodiscard]] bool signed_level() const {
    return level() == SNMP_SEC_LEVEL_AUTHNOPRIV || level() == SNMP_SEC_LEVEL_AUTHPRIV;
  }
};

// Steps 2 and 3: a fresh state reference when one is asked for, then the
// security parameters, whose engine ID and name go to the caller.
int read_incoming(incoming* m) {
  secmod_incoming_params* p = m->p;
  // A null slot means that the caller wants no reference. Otherwise the slot must hold null or a
  // live reference from an earlier call, as that one is freed first.
  if (p->security_state_ref != nullptr) {
    usm_free_state_ref(*p->security_state_ref);
    *p->security_state_ref = nullptr;
    m->ref = usm_state_ref_new();
    if (m->ref == nullptr) {
      DEBUG_TRACE("usm", "Out of memory.\n");
      return SNMPERR_USM_GENERICERROR;
    }
    *p->security_state_ref = m->ref;
  }
  // The parameters may read up to the end of the message, so the bytes in front of them are taken
  // off its length.
  const auto params_offset = static_cast<std::size_t>(p->security_params - p->whole_message);
  std::size_t engine_id_length = *p->security_engine_id_length;
  // The smaller of the caller's room and the local buffer, so the name fits both.
  m->name_length =
      *p->security_name_length < sizeof m->name ? *p->security_name_length : sizeof m->name;
  const int read = usm_read_security_params(
      p->security_params, p->whole_message_length - params_offset, p->security_engine_id,
      &engine_id_length, &m->boots, &m->time, m->name, &m->name_length, m->auth_params,
      &m->auth_length, m->priv_params, &m->priv_length, &m->data);
  if (read != 0) {
    DEBUG_TRACE("usm", "Parsing failed (rc %d).\n", read);
    if (read == -2) {
      count(STAT_USMSTATSDECRYPTIONERRORS);
      return SNMPERR_USM_DECRYPTIONERROR;
    }
    count(STAT_SNMPINASNPARSEERRS);
    return SNMPERR_USM_PARSEERROR;
  }
  *p->security_engine_id_length = static_cast<std::uint32_t>(engine_id_length);
  // The name needs its terminator in the caller's buffer too, so a length equal to the room is
  // already too much. Nothing is copied in that case.
  if (m->name_length >= *p->security_name_length) return SNMPERR_USM_PARSEERROR;
  std::memcpy(p->security_name, m->name, m->name_length + 1);
  *p->security_name_length = static_cast<std::uint32_t>(m->name_length);
  m->engine_id = p->security_engine_id;
  m->engine_id_length = engine_id_length;
  // Everything in front of this offset is header, which usm_decode takes off the size left for a
  // response.
  m->scoped_offset = static_cast<std::size_t>(m->data - p->whole_message);
  m->scoped = m->data;
  // At authPriv this still includes the header of the encrypted string, which decrypt_scoped
  // strips.
  m->scoped_length = p->whole_message_length - m->scoped_offset;
  // At authPriv the caller's pointer must stay as it is, since it names the buffer that
  // decrypt_scoped will write to.
  if (m->level() != SNMP_SEC_LEVEL_AUTHPRIV) {
    // In clear the scoped PDU is known now: a message refused below still
    // tells the message layer what it was (a REPORT, a request to answer).
    *p->scoped_pdu = m->scoped;
    *p->scoped_pdu_length = static_cast<std::uint32_t>(m->scoped_length);
  }
  // A salt of the wrong length cannot be used for decryption, so the message is refused before any
  // user or key is looked up.
  if (m->level() == SNMP_SEC_LEVEL_AUTHPRIV && m->priv_length != kSaltLength) {
    count(STAT_USMSTATSDECRYPTIONERRORS);
    return SNMPERR_USM_DECRYPTIONERROR;
  }
  return SNMPERR_SUCCESS;
}

// Step 5: name, engine ID and level kept for the answer.
int cache_identity(incoming* m) {
  if (m->ref == nullptr) return SNMPERR_SUCCESS;
  // Copies, because the name in `incoming` is gone when usm_decode returns, while the reference
  // lives until the answer has been encoded.
  if (!set_owned(&m->ref->name, &m->ref->name_length, m->name, m->name_length, 1, false)) {
    DEBUG_TRACE("usm", "%s\n", "Couldn't cache name.");
    return SNMPERR_USM_GENERICERROR;
  }
  if (!set_owned(&m->ref->engine_id, &m->ref->engine_id_length, m->engine_id, m->engine_id_length,
                 1, false)) {
    DEBUG_TRACE("usm", "%s\n", "Couldn't cache engine id.");
    return SNMPERR_USM_GENERICERROR;
  }
  // choose_security_data takes the level of the answer from here.
  m->ref->security_level = m->level();
  return SNMPERR_SUCCESS;
}

// Step 6: an authoritative receiver knows the engine already; a manager
// learns of engines from their messages, with an empty entry that replaces
// nothing.
int check_engine(incoming* m) {
  const agent_session* session = m->p->session;
  const bool reportable = (m->p->message_flags & 0x04) != 0;
  // A session with is_authoritative 1 is the authoritative side for every message. With 2, or with
  // no session, the reportable flag of the message decides; any other value makes the receiver the
  // non-authoritative side.
  const bool authoritative =
      (session != nullptr &&
       (session->is_authoritative == 1 || (session->is_authoritative == 2 && reportable))) ||
      (session == nullptr && reportable);
  if (authoritative) {
    // A blank entry is not enough. The local engine passes because usm_post_read_config recorded
    // its clock as authenticated, while an engine ID not recorded that way is refused and counted.
    if (lcd_enginetime_state(m->engine_id, m->engine_id_length) != ENGINETIME_AUTHENTICATED) {
      DEBUG_TRACE("usm", "Unknown Engine ID.\n");
      count(STAT_USMSTATSUNKNOWNENGINEIDS);
      return SNMPERR_USM_UNKNOWNENGINEID;
    }
  } else if (lcd_enginetime_state(m->engine_id, m->engine_id_length) == ENGINETIME_NONE &&
             lcd_set_enginetime(m->engine_id, m->engine_id_length, 0, 0, 0) != 0) {
    DEBUG_TRACE("usm", "%s\n", "Couldn't ensure engine record.");
    return SNMPERR_USM_GENERICERROR;
  }
  return SNMPERR_SUCCESS;
}

// Steps 7 to 9: the user, its level, and the MAC.
int check_user(incoming* m) {
  const agent_session* session = m->p->session;
  // The probe user is admitted only for a session that is not fixed as authoritative. Without a
  // session, or with is_authoritative 1, an empty name must match a listed user.
  m->user = usm_user_lookup_in(m->engine_id, m->engine_id_length, m->name, g_user_list,
                               session != nullptr && session->is_authoritative != 1 ? 1 : 0);
  if (m->user == nullptr) {
    if (debug_is_enabled()) {
      char shown[sizeof m->name];
      printable_copy(m->name, shown, sizeof shown);
      DEBUG_TRACE("usm", "Unknown User(%s)\n", shown);
    }
    count(STAT_USMSTATSUNKNOWNUSERNAMES);
    return SNMPERR_USM_UNKNOWNSECURITYNAME;
  }
  // Covers an inactive user as well as a level beyond its protocols, both reported as an
  // unsupported level.
  if (usm_check_user_level(m->level(), m->user) != 0) {
    DEBUG_TRACE("usm", "Unsupported Security Level (%d).\n", m->level());
    count(STAT_USMSTATSUNSUPPORTEDSECLEVELS);
    return SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL;
  }
  // Without a signature there is nothing more to check, and the MAC field of such a message is
  // ignored.
  if (!m->signed_level()) return SNMPERR_SUCCESS;
  const usm_user* user = m->user;
  // Hashes the entire message, whose MAC bytes were zeroed while reading, and compares the result
  // with the copy in auth_params. A change anywhere in the message, header included, makes this
  // fail.
  if (sc_verify_keyed_hash(user->auth_protocol, user->auth_protocol_length, user->auth_key,
                           user->auth_key_length, m->p->whole_message, m->p->whole_message_length,
                           m->auth_params, m->auth_length, &user->auth_hmac) != SNMPERR_SUCCESS) {
    DEBUG_TRACE("usm", "Verification failed.\n");
    count(STAT_USMSTATSWRONGDIGESTS, "Failed increment statistic.");
    log_message(LOG_WARNING, "Authentication failed for %s\n", m->name);
    return SNMPERR_USM_AUTHENTICATIONFAILURE;
  }
  DEBUG_TRACE("usm", "Verification succeeded.\n");
  return SNMPERR_SUCCESS;
}

// Step 10: the user's protocols and keys kept for the answer (key bytes
// are never traced).
int cache_keys(incoming* m) {
  usm_state_ref* ref = m->ref;
  // Needs check_user to have found the user. The protocols and keys are copied, so the answer can
  // still be secured if the user is replaced or removed in between.
  const usm_user* user = m->user;
  if (ref == nullptr) return SNMPERR_SUCCESS;
  // The chain stops at the first copy that fails. A partly filled reference needs no care here,
  // because usm_decode releases it on any failure.
  const char* failed = nullptr;
  if (!set_owned(&ref->auth_protocol, &ref->auth_protocol_length, user->auth_protocol,
                 user->auth_protocol_length, sizeof(oid_subid), false)) {
    failed = "Couldn't cache authentication protocol.";
  } else if (!set_owned(&ref->auth_key, &ref->auth_key_length, user->auth_key,
                        user->auth_key_length, 1, true)) {
    failed = "Couldn't cache authentication key.";
  } else if (!set_owned(&ref->priv_protocol, &ref->priv_protocol_length, user->priv_protocol,
                        user->priv_protocol_length, sizeof(oid_subid), false)) {
    failed = "Couldn't cache privacy protocol.";
  } else if (!set_owned(&ref->priv_key, &ref->priv_key_length, user->priv_key,
                        user->priv_key_length, 1, true)) {
    failed = "Couldn't cache privacy key.";
  }
  if (failed == nullptr) return SNMPERR_SUCCESS;
  DEBUG_TRACE("usm", "%s\n", failed);
  return SNMPERR_USM_GENERICERROR;
}

// Step 11: the timeliness of a signed message; an unauthenticated one may
// tell an engine's clock once (engine discovery), never move a clock told.
int check_time(incoming* m) {
  // Runs after check_user on purpose: the clock may follow boots and time only when the MAC has
  // shown that they come from the engine.
  if (m->signed_level()) {
    int error = SNMPERR_SUCCESS;
    return usm_check_timeliness(m->engine_id, m->engine_id_length, m->boots, m->time, &error) != 0
               ? error
               : SNMPERR_SUCCESS;
  }
  // Blank is the state check_engine leaves for an engine first heard of. Once a time has been
  // recorded, unsigned messages no longer reach this branch.
  if (lcd_enginetime_state(m->engine_id, m->engine_id_length) == ENGINETIME_BLANK) {
    // The ID is not empty here; an entry that cannot be kept (memory is
    // short) is told again by the next message.
    (void)lcd_set_enginetime(m->engine_id, m->engine_id_length, m->boots, m->time, 0);
  }
  return SNMPERR_SUCCESS;
}

// Step 12: at authPriv, only after the message has passed every check
// above, its encrypted scoped PDU is decrypted into the caller's buffer.
int decrypt_scoped(incoming* m) {
  if (m->level() != SNMP_SEC_LEVEL_AUTHPRIV) return SNMPERR_SUCCESS;
  // Starts as everything after the privacy parameters and becomes the length of the ciphertext
  // once the header has been read.
  std::size_t left = m->scoped_length;
  unsigned char type = 0;
  DUMP_SECTION_BEGIN("recv", "encrypted sPDU");
  const unsigned char* cipher = asn_parse_header(m->data, &left, &type);
  DUMP_SECTION_END();
  if (cipher == nullptr || type != ASN_OCTET_STR) {
    DEBUG_TRACE("usm", "%s\n", "Failed while parsing encrypted sPDU.");
    count(STAT_SNMPINASNPARSEERRS);
    return SNMPERR_USM_PARSEERROR;
  }
  // The plaintext goes into the buffer the caller supplied through scoped_pdu, with
  // scoped_pdu_length as its room, so the message keeps its ciphertext. A null buffer is reported
  // like a failed decryption.
  unsigned char* plain = *m->p->scoped_pdu;
  std::size_t plain_length = *m->p->scoped_pdu_length;
  const usm_user* user = m->user;
  if (plain == nullptr ||
      usm_priv_decrypt(user->priv_protocol, user->priv_protocol_length, user->priv_key,
                       user->priv_key_length, m->boots, m->time, m->priv_params, m->priv_length,
                       cipher, left, plain, &plain_length) != SNMPERR_SUCCESS) {
    count(STAT_USMSTATSDECRYPTIONERRORS);
    return SNMPERR_USM_DECRYPTIONERROR;
  }
  // From now on the scoped PDU means the plaintext; usm_decode passes these two values on.
  m->scoped = plain;
  m->scoped_length = plain_length;
  return SNMPERR_SUCCESS;
}

// Steps 2 to 12 in order; the first failure ends them.
int check_incoming(incoming* m) {
  using step = int (*)(incoming*);
  // The order carries the rules: the user is looked up by the engine ID and name just read, keys
  // are cached from a user whose MAC has been verified, the clock moves only for such a message,
  // and nothing is decrypted before it has been found timely.
  static constexpr step kSteps[] = {read_incoming, cache_identity, check_engine,  check_user,
                                    cache_keys,    check_time,     decrypt_scoped};
  for (step next : kSteps) {
    const int result = next(m);
    if (result != SNMPERR_SUCCESS) return result;
  }
  return SNMPERR_SUCCESS;
}

}  // namespace

// Checks an incoming message and yields its scoped PDU, the sender's engine ID and name, and the
// state reference for the answer. At authPriv the caller must supply a buffer for the plaintext.
// The message itself is modified: its MAC field is zeroed.
int usm_decode(secmod_incoming_params* p) {
  DEBUG_TRACE("usm", "USM processing begun...\n");
  // The parameters must lie within the message, since offsets are computed from the two pointers.
  // A position right at the end passes here but fails while parsing, with no bytes left to read.
  if (p == nullptr || p->security_params == nullptr || p->whole_message == nullptr ||
      p->security_engine_id == nullptr || p->security_engine_id_length == nullptr ||
      p->security_name == nullptr || p->security_name_length == nullptr ||
      p->scoped_pdu == nullptr || p->scoped_pdu_length == nullptr ||
      p->security_params < p->whole_message ||
      p->security_params > p->whole_message + p->whole_message_length) {
    return SNMPERR_USM_GENERICERROR;
  }
  incoming m{p};
  const int result = check_incoming(&m);
  if (result != SNMPERR_SUCCESS) {
    // The one way out of a refusal: the state reference goes, and an
    // authPriv message leaves no scoped PDU to be read.
    if (p->security_state_ref != nullptr) {
      // Takes the cached keys with it; the slot is cleared so that the caller cannot release the
      // reference a second time.
      usm_free_state_ref(*p->security_state_ref);
      *p->security_state_ref = nullptr;
    }
    if (p->security_level == SNMP_SEC_LEVEL_AUTHPRIV) *p->scoped_pdu = nullptr;
    return result;
  }
  *p->scoped_pdu = m.scoped;
  *p->scoped_pdu_length = static_cast<std::uint32_t>(m.scoped_length);
  // What is left of the peer's maximum size once a header as long as this one is taken off: 1500
  // with the scoped PDU at offset 100 gives 1400. A maximum smaller than the header gives 0
  // instead of wrapping around.
  if (p->max_size_response != nullptr) {
    *p->max_size_response = p->max_message_size > m.scoped_offset
                                ? p->max_message_size - static_cast<std::uint32_t>(m.scoped_offset)
                                : 0;
  }
  DEBUG_TRACE("usm", "USM processing completed.\n");
  return SNMPERR_SUCCESS;
}

// Answers a refused request with a report that names the reason. Reports and responses are not
// among the commands answered, so two engines cannot keep reporting to each other.
void usm_report_failure(session_handle* handle, transport_endpoint* /*transport*/,
                        agent_session* session, int result, pdu_record* pdu) {
  if (pdu == nullptr) return;
  // Released even if no report follows, and before the copy is made, so the report is not secured
  // with the state of a refused message.
  usm_free_state_ref(pdu->security_state_ref);
  pdu->security_state_ref = nullptr;
  // A message that failed authentication is not handed to any request: it
  // could be anyone's, and it must not end a wait that a genuine answer may
  // still end.
  switch (result) {
    // These six results are told to the sender. Others, such as parse or memory failures, end
    // without a report.
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
    case SNMPERR_USM_UNKNOWNENGINEID:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
    case SNMPERR_USM_NOTINTIMEWINDOW:
    case SNMPERR_USM_DECRYPTIONERROR:
      break;
    default:
      return;
  }
  if (handle == nullptr || session == nullptr) return;
  const int command = pdu->command;
  const bool confirmed = command == SNMP_MSG_GET || command == SNMP_MSG_GETNEXT ||
                         command == SNMP_MSG_GETBULK || command == SNMP_MSG_SET ||
                         command == SNMP_MSG_INFORM;
  // A command of 0 means that no PDU type is known, as when the data stayed encrypted. The
  // reportable flag then has to tell whether the sender expects an answer.
  if (!confirmed && !(command == 0 && (pdu->flags & PDU_FLAG_REPORTABLE) != 0)) return;
  // A copy is sent because the original still belongs to the caller.
  pdu_record* report = snmp_pdu_copy(pdu);
  if (report == nullptr) return;
  // A successful send takes the report over. If it could not be built or was not accepted, it is
  // still owned here and has to be released.
  if (snmpv3_report_for(report, result) != 0 || snmp_sess_send_pdu(handle, report) == 0) {
    snmp_pdu_release(report);
  }
}

// ---- Directives and start-up ------------------------------------------------

void usm_parse_user_key_line(const char* token, char* line) {
  // Reads a line of user name, engine ID or "*", and the key value. Keys are set on users already
  // in the list; the line does not create any.
  char name[256] = {};
  char* rest = line != nullptr ? read_config_copy_word(line, name, sizeof name) : nullptr;
  if (name[0] == '\0') {
    read_config_error("invalid name specifier");
    return;
  }
  if (debug_is_enabled()) {
    // The rest of the line ends with a pass phrase or key: only the engine
    // part is shown.
    char engine_word[256] = {};
    // Parsed a second time just for the trace; `rest` is not moved by it. Whether a value follows
    // is shown by asterisks in place of its text.
    char* value =
        rest != nullptr ? read_config_copy_word(rest, engine_word, sizeof engine_word) : nullptr;
    DEBUG_TRACE("usm", "comparing: %s%s and %s\n", engine_word, value != nullptr ? " ********" : "",
                "*");
  }
  // A star stands for every engine: all users with this security name get the key, localized for
  // the engine ID of each. The explicit form below matches the user name instead and changes one
  // user.
  if (rest != nullptr && rest[0] == '*') {
    rest = read_config_skip_token(rest);
    for (usm_user* user = g_user_list; user != nullptr; user = user->next) {
      if (user->security_name != nullptr && std::strcmp(user->security_name, name) == 0) {
        set_user_key(token, user, rest);
      }
    }
    return;
  }
  unsigned char* engine_id = nullptr;
  std::size_t engine_id_length = 0;
  // The remainder after the engine ID holds the key. It may be null at the end of the line, which
  // store_user_key reports as a missing or invalid value.
  char* value = rest != nullptr ? read_config_read_octet_string(rest, &engine_id, &engine_id_length)
                                : nullptr;
  if (engine_id == nullptr) {
    read_config_error("invalid engineID specifier");
    return;
  }
  usm_user* user = usm_user_lookup(engine_id, engine_id_length, name);
  // The ID was needed just for the lookup, so freeing it here covers the error return below as
  // well.
  std::free(engine_id);
  if (user == nullptr) {
    read_config_error("not a valid user/engineID pair");
    return;
  }
  set_user_key(token, user, value);
}

// Run once at start-up, before the configuration is read. Seeding and clock recording do not
// happen here but in the callbacks, which wait for values that the configuration can still change.
void init_usm(const char* type) {
  DEBUG_TRACE("init_usm", "unit_usm: %lu %lu\n", static_cast<unsigned long>(usmNoPrivProtocol[0]),
              static_cast<unsigned long>(usmNoPrivProtocol[1]));
  sc_setup();
  // Registered once per start-up; without memory for the registrations the model is not found and
  // its messages are refused.
  (void)register_security_module(SNMP_SEC_MODEL_USM, "usm", &g_usm_module);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG,
                          usm_post_config, nullptr);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG,
                          usm_post_read_config, nullptr);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, usm_shutdown, nullptr);
  // Gives sessions access to the user store, so that they can add users and set engine clocks.
  snmp_set_session_usm_operations(&kSessionOperations);
  const char* config_type = type != nullptr ? type : "__snmpapp__";
  // All six directives share one handler, which passes the token on to store_user_key to tell them
  // apart.
  for (const char* token : {"userSetAuthPass", "userSetPrivPass", "userSetAuthKey",
                            "userSetPrivKey", "userSetAuthLocalKey", "userSetPrivLocalKey"}) {
    // A directive that could not be registered (memory is short) is reported as an unknown token
    // where it is used.
    (void)read_config_register_handler(config_type, token, usm_parse_user_key_line, nullptr,
                                       nullptr);
  }
}
