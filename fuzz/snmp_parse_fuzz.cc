// Fuzz target for message decoding (snmp_parse) of SNMPv1, SNMPv2c and
// SNMPv3 messages, SNMPv3 through the real user-based security model.
//
// Input: one mode byte, then the message.
//   bits 0-1  the receiving session's version: any (-1), 0, 1 or 3
//   bits 2-4  SNMPv1/v2c: the community authenticator hook (none, accept,
//             reject, skip bytes, skip bytes without counting them, none);
//             SNMPv3: bits 2-3 the session's is_authoritative (0, 1 or 2),
//             or 3: is_authoritative 0 and the remote engine's clock unknown
//   bit 5     SNMPv3: the harness signs the message with the "md5" user's
//             key first, when its authentication parameters have 12 bytes,
//             so that the paths past the MAC check are reached
//   bit 6     SNMPv3: the message arrives on an open session's handle, so a
//             refused request is answered with a REPORT, sent through a
//             transport of the target's own that checks and drops it
//   bit 7     every trace token is on
//
// The user table, all of engine 80 00 00 01 01 02 03 04 (the remote engine,
// whose clock the cache holds as boots 5, time 1000, authenticated):
//   "noauth"  no authentication, no privacy
//   "md5"     HMAC-MD5 with the key 16 x 0x11
//   "des"     HMAC-MD5 with the key 16 x 0x22 and DES with 16 x 0x33
// The local engine is the library's own (configuration type "fuzz").
//
// Every binding is formatted, without a hint and under a few octet-string
// hints: the text must be whole, hold no control byte but TAB, LF and the
// CR of a CR LF (agent bytes never drive a terminal), and a value that did
// not decode must say so.
//
// A decoded PDU is copied and its body (and for SNMPv1/v2c the whole
// message) encoded again both ways; the copy and everything decoded again
// must hold the same bindings. Every PDU is
// released, so the leak checker sees anything decoding leaves behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/snmpusm.h"
#include "snmplib/lcd_time.h"
#include "snmplib/scapi.h"
#include "snmplib/mib_values.h"
#include "snmplib/tools.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/library_start.h"
#include "fuzz/usm_fixture.h"

namespace {

const unsigned char kRemoteEngine[] = {0x80, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
constexpr unsigned char kMd5Key = 0x11;

// Community authenticator hooks (mode bits 2-4 on SNMPv1/v2c messages).
unsigned char* accept_community(unsigned char* data, std::size_t*, unsigned char*, std::size_t) {
  return data;
}
unsigned char* reject_community(unsigned char*, std::size_t*, unsigned char*, std::size_t) {
  return nullptr;
}
// Takes the first community byte modulo 4 as the size of a header of its
// own in front of the PDU; `careless_community` moves past it without
// counting it, which the decoder must not follow past the message.
unsigned char* skip_community(unsigned char* data, std::size_t* length, unsigned char* community,
                              std::size_t community_length) {
  std::size_t skip = community_length > 0 ? community[0] % 4 : 0;
  if (skip > *length) skip = *length;
  *length -= skip;
  return data + skip;
}
unsigned char* careless_community(unsigned char* data, std::size_t* length,
                                  unsigned char* community, std::size_t community_length) {
  std::size_t skip = community_length > 0 ? community[0] % 4 : 0;
  if (skip > *length) skip = *length;
  return data + skip;
}

// ---- Comparison of decoded PDUs -------------------------------------------

bool same_bytes(const void* a, const void* b, std::size_t length) {
  return length == 0 || (a != nullptr && b != nullptr && std::memcmp(a, b, length) == 0);
}

// Whether a binding re-encodes to itself. Identifiers of fewer than two
// sub-identifiers are written differently by the two encoders, and values
// kept for damaged elements need not re-encode to the same length.
bool comparable_name(const varbind* v) {
  return v->name_length >= 2;
}
bool comparable_value(const varbind* v) {
  if (v->type != ASN_OBJECT_ID) return true;
  return v->value_length % sizeof(oid_subid) == 0 && v->value_length >= 2 * sizeof(oid_subid) &&
         v->value_length <= MAX_OID_LEN * sizeof(oid_subid);
}

void check_binding_storage(const varbind* v) {
  FUZZ_CHECK(v->name_length <= MAX_OID_LEN);
  FUZZ_CHECK(v->name_length == 0 || v->name != nullptr);
  FUZZ_CHECK(v->value_length == 0 || v->value != nullptr);
  // Touch every byte, so the address sanitizer checks the storage.
  volatile unsigned sum = 0;
  for (std::uint32_t i = 0; i < v->name_length; ++i) sum = sum + v->name[i];
  for (std::uint32_t i = 0; i < v->value_length; ++i) sum = sum + v->value[i];
}

void expect_same_bindings(const pdu_record* a, const pdu_record* b, bool strict) {
  const varbind* x = a->variables;
  const varbind* y = b->variables;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
    FUZZ_CHECK(x->type == y->type);
    if (strict || comparable_name(x)) {
      FUZZ_CHECK(x->name_length == y->name_length &&
                 same_bytes(x->name, y->name, x->name_length * sizeof(oid_subid)));
    }
    if (strict || comparable_value(x)) {
      FUZZ_CHECK(x->value_length == y->value_length &&
                 same_bytes(x->value, y->value, x->value_length));
    }
  }
  FUZZ_CHECK(x == nullptr && y == nullptr);
}

void expect_same_body(const pdu_record* a, const pdu_record* b) {
  FUZZ_CHECK(a->command == b->command);
  if (a->command == SNMP_MSG_TRAP) {
    if (a->enterprise_length >= 2) {
      FUZZ_CHECK(
          a->enterprise_length == b->enterprise_length &&
          same_bytes(a->enterprise, b->enterprise, a->enterprise_length * sizeof(oid_subid)));
    }
    FUZZ_CHECK(std::memcmp(a->agent_address, b->agent_address, sizeof a->agent_address) == 0);
    FUZZ_CHECK(a->trap_type == b->trap_type && a->specific_type == b->specific_type &&
               a->time == b->time);
  } else {
    FUZZ_CHECK(a->request_id == b->request_id && a->error_status == b->error_status &&
               a->error_index == b->error_index);
  }
  expect_same_bindings(a, b, false);
}

// Decodes a re-encoded body and compares it with the PDU it came from.
void decode_again(const pdu_record* original, const unsigned char* data, std::size_t length) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[length]);
  std::memcpy(copy.get(), data, length);
  pdu_record* again = snmp_pdu_new(0);
  FUZZ_CHECK(again != nullptr);
  std::size_t remaining = length;
  FUZZ_CHECK(pdu_body_parse(again, copy.get(), &remaining) == 0);
  FUZZ_CHECK(remaining == 0);
  expect_same_body(original, again);
  snmp_pdu_release(again);
}

void reencode_body(pdu_record* pdu) {
  // A decoded body never grows past a few times its size; this input is
  // at most the fuzzer's maximum length.
  constexpr std::size_t kRoom = 1 << 16;
  std::unique_ptr<unsigned char[]> forward(new unsigned char[kRoom]);
  std::size_t room = kRoom;
  const unsigned char* end = pdu_body_build(pdu, forward.get(), &room);
  if (end != nullptr) {
    FUZZ_CHECK(end > forward.get() && end <= forward.get() + kRoom);
    decode_again(pdu, forward.get(), static_cast<std::size_t>(end - forward.get()));
  }

  std::size_t size = 16;
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  FUZZ_CHECK(buffer != nullptr);
  std::size_t used = 0;
  if (snmp_pdu_realloc_rbuild(&buffer, &size, &used, pdu) == 1) {
    FUZZ_CHECK(used > 0 && used <= size);
    decode_again(pdu, buffer + size - used, used);
  }
  std::free(buffer);
}

// SNMPv1/v2c: the whole message encoded again from a copy in both modes
// must decode to that copy (as the encoder left it: it fills in defaults).
void reencode_message(const pdu_record* pdu) {
  if (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c) return;
  for (const bool reverse : {true, false}) {
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, reverse ? 1 : 0);
    pdu_record* copy = snmp_pdu_copy(pdu);
    FUZZ_CHECK(copy != nullptr);
    agent_session session{};
    session.version = pdu->version;
    session.security_model = SNMP_DEFAULT_SECMODEL;
    // Reverse building starts small so that the buffer has to grow.
    std::size_t size = reverse ? 32 : std::size_t{1} << 16;
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    FUZZ_CHECK(buffer != nullptr);
    std::size_t built = 0;
    if (snmp_build(&buffer, &size, &built, &session, copy) == 0) {
      FUZZ_CHECK(built > 0 && built <= size);
      const std::size_t length = built;
      std::unique_ptr<unsigned char[]> message(new unsigned char[length]);
      std::memcpy(message.get(), buffer + size - built, length);
      agent_session receiver{};
      receiver.version = SNMP_DEFAULT_VERSION;
      pdu_record* again = snmp_pdu_new(0);
      FUZZ_CHECK(again != nullptr);
      FUZZ_CHECK(snmp_parse(nullptr, &receiver, again, message.get(), length) == 0);
      FUZZ_CHECK(again->version == copy->version);
      FUZZ_CHECK(again->community_length == copy->community_length &&
                 same_bytes(again->community, copy->community, copy->community_length));
      expect_same_body(copy, again);
      snmp_pdu_release(again);
    }
    std::free(buffer);
    snmp_pdu_release(copy);
  }
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, 1);
}

// `position`: of the binding in its list, which chooses the output
// switches (text or hexadecimal by content, always text, always
// hexadecimal; with or without the text beside hexadecimal lines).
void check_formatting(const varbind* v, unsigned position) {
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT, static_cast<int>(position % 4));
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, (position / 4) % 2 != 0);
  static const char* const kHints[] = {nullptr, "255a", "1x:", "*1a2t"};
  for (const char* hint : kHints) {
    std::size_t size = 0;
    std::size_t used = 0;
    unsigned char* text = nullptr;
    const int whole = hint == nullptr
                          ? format_varbind(&text, &size, &used, 1, v->name, v->name_length, v)
                          : format_octet_string(&text, &size, &used, 1, v, nullptr, hint, nullptr);
    FUZZ_CHECK(whole == 1 && text != nullptr && used < size && text[used] == 0);
    for (std::size_t i = 0; i < used;) {
      const std::size_t unit = text_raw_unit(text + i, used - i);
      FUZZ_CHECK(unit > 0);
      i += unit;
    }
    if (v->damaged != 0 && v->type != SNMP_NOSUCHOBJECT && v->type != SNMP_NOSUCHINSTANCE &&
        v->type != SNMP_ENDOFMIBVIEW) {
      FUZZ_CHECK(std::strstr(reinterpret_cast<const char*>(text), "Damaged ") != nullptr);
    }
    std::free(text);
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT, 0);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT, 0);
}

void check_decoded(pdu_record* pdu) {
  unsigned position = 0;
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
    check_binding_storage(v);
    check_formatting(v, position++);
  }
  if (pdu->community_length > 0) FUZZ_CHECK(pdu->community != nullptr);
  if (pdu->version == SNMP_VERSION_3) {
    FUZZ_CHECK(pdu->security_engine_id_length <= 64 && pdu->security_name_length <= 256);
    FUZZ_CHECK(pdu->context_engine_id_length <= 32 && pdu->context_name_length <= 256);
  }

  if (pdu->command == SNMP_MSG_REPORT) {
    const int kind = snmpv3_report_type(pdu);
    FUZZ_CHECK(kind == SNMPERR_UNKNOWN_REPORT ||
               (kind <= SNMPERR_UNKNOWN_SEC_MODEL && kind >= SNMPERR_DECRYPTION_ERR));
  }

  pdu_record* copy = snmp_pdu_copy(pdu);
  FUZZ_CHECK(copy != nullptr);
  FUZZ_CHECK(copy->command == pdu->command && copy->request_id == pdu->request_id);
  FUZZ_CHECK(copy->community_length == pdu->community_length &&
             same_bytes(copy->community, pdu->community, pdu->community_length));
  expect_same_bindings(pdu, copy, true);
  snmp_pdu_release(copy);

  reencode_body(pdu);
  reencode_message(pdu);
}

// The REPORTs a refused request makes go out here.
int g_reports_sent = 0;

int report_send(transport_endpoint*, const void* bytes, std::size_t length, const void*,
                std::uint32_t) {
  FUZZ_CHECK(bytes != nullptr && length > 0);
  const auto* message = static_cast<const unsigned char*>(bytes);
  // Touch the message, so the address sanitizer checks it; it is one
  // SNMPv3 message of ours.
  volatile unsigned sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = sum + message[i];
  FUZZ_CHECK(message[0] == ASN_SEQUENCE);
  ++g_reports_sent;
  return static_cast<int>(length);
}

int report_close(transport_endpoint* transport) {
  transport->sock = -1;
  return 0;
}

session_handle* make_report_handle() {
  transport_endpoint* t = tavrik_transport_new();
  FUZZ_CHECK(t != nullptr);
  t->sock = -1;
  t->msg_max_size = 1472;
  t->send = report_send;
  t->close = report_close;
  agent_session in{};
  snmp_session_init(&in);
  in.version = SNMP_VERSION_3;
  session_handle* handle =
      snmp_sess_add(&in, t, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  FUZZ_CHECK(handle != nullptr);
  return handle;
}

session_handle* g_report_handle = nullptr;

int setup() {
  fuzz_support::start_library_without_files();
  FUZZ_CHECK(find_security_module(SNMP_SEC_MODEL_USM) != nullptr);
  for (const auto& [name, auth, priv] :
       {std::tuple<const char*, unsigned char, unsigned char>{"noauth", 0, 0},
        {"md5", kMd5Key, 0},
        {"des", 0x22, 0x33}}) {
    usm_user_insert(
        fuzz_support::fixed_key_user(name, kRemoteEngine, sizeof kRemoteEngine, auth, priv));
  }
  g_report_handle = make_report_handle();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 1) return 0;
  const unsigned mode = data[0];
  static const int versions[] = {SNMP_DEFAULT_VERSION, SNMP_VERSION_1, SNMP_VERSION_2c,
                                 SNMP_VERSION_3};
  const unsigned variant = (mode >> 2) & 7;

  debug_set_enabled((mode & 0x80) != 0 ? 1 : 0);
  lcd_clear_enginetime_for_tests();
  const unsigned authority = variant & 3;
  if (authority != 3) {
    FUZZ_CHECK(lcd_set_enginetime(kRemoteEngine, sizeof kRemoteEngine, 5, 1000, 1) == 0);
  }

  agent_session session{};
  session.version = versions[mode & 3];
  session.security_model = SNMP_DEFAULT_SECMODEL;
  session.receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  static const session_authenticator_fn hooks[] = {nullptr, accept_community, reject_community,
                                                   skip_community, careless_community};
  session.authenticator = variant < 5 ? hooks[variant] : nullptr;
  session.is_authoritative = static_cast<std::uint8_t>(authority == 3 ? 0 : authority);

  // The decoder may write into the message (a security model zeroes its
  // MAC while checking), so it gets its own exactly sized copy.
  const std::size_t length = size - 1;
  std::unique_ptr<unsigned char[]> message(new unsigned char[length]);
  if (length > 0) std::memcpy(message.get(), data + 1, length);
  if ((mode & 0x20) != 0) fuzz_support::sign_v3_message(message.get(), length, kMd5Key);

  // Without a session handle a failure is left in the session record.
  session_handle* handle = (mode & 0x40) != 0 ? g_report_handle : nullptr;
  pdu_record* pdu = snmp_pdu_new(0);
  FUZZ_CHECK(pdu != nullptr);
  const int result = snmp_parse(handle, &session, pdu, message.get(), length);
  if (result == 0) {
    FUZZ_CHECK(session.library_error == 0);
    FUZZ_CHECK(pdu->command >= SNMP_MSG_GET && pdu->command <= SNMP_MSG_REPORT);
    check_decoded(pdu);
  } else {
    FUZZ_CHECK(session.library_error < 0);
    // A failed SNMPv3 decode has given its state back.
    FUZZ_CHECK(pdu->security_state_ref == nullptr);
  }
  snmp_pdu_release(pdu);
  debug_set_enabled(0);
  return 0;
}
