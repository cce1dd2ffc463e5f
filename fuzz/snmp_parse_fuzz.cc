// Fuzz target for message decoding (snmp_parse) of SNMPv1, SNMPv2c and
// SNMPv3 messages.
//
// Input: one mode byte, then the message.
//   bits 0-1  the receiving session's version: any (-1), 0, 1 or 3
//   bits 2-4  SNMPv3: how the stand-in security model answers (see
//             standin_decode); SNMPv1/v2c: the community authenticator
//             hook (none, accept, reject, skip bytes, skip bytes without
//             counting them, none)
//   bit 5     the stand-in model keeps a state reference for the message
//   bit 6     a receiving session handle is given (failures go to the
//             model's report handler)
//   bit 7     every trace token is on
//
// SNMPv3 messages carry the stand-in's security parameters: an OCTET
// STRING holding SEQUENCE { OCTET STRING engine ID, OCTET STRING user }.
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

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_secmod.h"
#include "fuzz/fuzz_support.h"

namespace {

// How the stand-in model answers a message (mode bits 2-4).
enum class Answer {
  in_place,        // success; the scoped PDU is read where it lies in the message
  decrypted,       // success; the scoped PDU is copied into the plaintext buffer
  overstated,      // success; the scoped PDU length claims more than there is
  unknown_engine,  // failure that a REPORT answers, scoped PDU given
  not_in_time,     // the same with the authNoPriv report
  failed_blind,    // failure without a scoped PDU
  no_scoped,       // success without a scoped PDU
  parse_error,     // failure of the parameters themselves
};

struct StandIn {
  Answer answer = Answer::in_place;
  bool keep_state = false;
  int reports = 0;
};
StandIn g_standin;

// Releasing and cloning check that states come and go in pairs.
int g_live_states = 0;

void* new_state() {
  ++g_live_states;
  return std::malloc(8);
}

void standin_free_state(void* state) {
  if (state == nullptr) return;
  --g_live_states;
  std::free(state);
}

int standin_decode(secmod_incoming_params* p) {
  if (g_standin.answer == Answer::parse_error) return SNMPERR_USM_PARSEERROR;
  FUZZ_CHECK(p->security_params >= p->whole_message &&
             p->security_params <= p->whole_message + p->whole_message_length);
  std::size_t remaining =
      p->whole_message_length - static_cast<std::size_t>(p->security_params - p->whole_message);
  unsigned char type = 0;
  const unsigned char* content = asn_parse_header(p->security_params, &remaining, &type);
  if (content == nullptr || type != ASN_OCTET_STR) return SNMPERR_USM_PARSEERROR;
  const unsigned char* after = content + remaining;
  std::size_t inner = remaining;
  const unsigned char* q = asn_parse_sequence(content, &inner, &type, ASN_SEQUENCE, "stand-in");
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  std::size_t engine_length = *p->security_engine_id_length;
  q = asn_parse_string(q, &inner, &type, p->security_engine_id, &engine_length);
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  *p->security_engine_id_length = static_cast<std::uint32_t>(engine_length);
  std::size_t name_length = *p->security_name_length - 1;
  q = asn_parse_string(q, &inner, &type, p->security_name, &name_length);
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  *p->security_name_length = static_cast<std::uint32_t>(name_length);
  if (g_standin.keep_state && *p->security_state_ref == nullptr) {
    *p->security_state_ref = new_state();
  }
  *p->max_size_response = p->max_message_size;

  const std::uint32_t rest =
      static_cast<std::uint32_t>(p->whole_message + p->whole_message_length - after);
  switch (g_standin.answer) {
    case Answer::in_place:
      *p->scoped_pdu = const_cast<unsigned char*>(after);
      *p->scoped_pdu_length = rest;
      return SNMPERR_SUCCESS;
    case Answer::decrypted:
      if (rest > *p->scoped_pdu_length) return SNMPERR_USM_DECRYPTIONERROR;
      if (rest > 0) std::memcpy(*p->scoped_pdu, after, rest);
      *p->scoped_pdu_length = rest;
      return SNMPERR_SUCCESS;
    case Answer::overstated:
      *p->scoped_pdu = const_cast<unsigned char*>(after);
      *p->scoped_pdu_length = rest + 64;
      return SNMPERR_SUCCESS;
    case Answer::unknown_engine:
      *p->scoped_pdu = const_cast<unsigned char*>(after);
      *p->scoped_pdu_length = rest;
      return SNMPERR_USM_UNKNOWNENGINEID;
    case Answer::not_in_time:
      *p->scoped_pdu = const_cast<unsigned char*>(after);
      *p->scoped_pdu_length = rest;
      return SNMPERR_USM_NOTINTIMEWINDOW;
    case Answer::failed_blind:
      *p->scoped_pdu = nullptr;
      return SNMPERR_USM_AUTHENTICATIONFAILURE;
    case Answer::no_scoped:
      *p->scoped_pdu = nullptr;
      return SNMPERR_SUCCESS;
    case Answer::parse_error:
      break;
  }
  return SNMPERR_USM_PARSEERROR;
}

// Answers the failure as the user-based model would: a REPORT made from a
// copy of the request.
void standin_report(session_handle*, transport_endpoint*, agent_session*, int result,
                    pdu_record* pdu) {
  ++g_standin.reports;
  pdu_record* report = snmp_pdu_copy(pdu);
  if (report == nullptr) return;
  if (snmpv3_report_for(report, result) == 0) {
    FUZZ_CHECK(report->command == SNMP_MSG_REPORT && report->variables != nullptr);
    FUZZ_CHECK(report->security_state_ref == nullptr);
    FUZZ_CHECK(snmpv3_report_type(report) != SNMPERR_UNKNOWN_REPORT);
  }
  snmp_pdu_release(report);
}

void standin_pdu_free(pdu_record* pdu) {
  standin_free_state(pdu->security_state_ref);
  pdu->security_state_ref = nullptr;
}

int standin_pdu_clone(const pdu_record* source, pdu_record* copy) {
  copy->security_state_ref = source->security_state_ref != nullptr ? new_state() : nullptr;
  return 0;
}

security_module g_standin_ops = [] {
  security_module ops{};
  ops.pdu_free = standin_pdu_free;
  ops.pdu_clone = standin_pdu_clone;
  ops.free_state_ref = standin_free_state;
  ops.decode = standin_decode;
  ops.handle_report = standin_report;
  return ops;
}();

std::size_t local_engine(unsigned char* buffer, std::size_t capacity) {
  static const unsigned char id[] = {0x80, 0x00, 0x1F, 0x88, 0x04, 'f', 'u', 'z'};
  if (capacity < sizeof id) return 0;
  std::memcpy(buffer, id, sizeof id);
  return sizeof id;
}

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

void check_decoded(pdu_record* pdu) {
  for (const varbind* v = pdu->variables; v != nullptr; v = v->next) check_binding_storage(v);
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

int setup() {
  log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
  debug_add_tokens("ALL");
  snmp_api_init();
  FUZZ_CHECK(register_security_module(SNMP_SEC_MODEL_USM, "usm", &g_standin_ops) == 0);
  snmpv3_set_local_engine_id_source(local_engine);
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

  g_standin = StandIn{};
  g_standin.answer = static_cast<Answer>(variant);
  g_standin.keep_state = (mode & 0x20) != 0;
  g_live_states = 0;
  debug_set_enabled((mode & 0x80) != 0 ? 1 : 0);

  agent_session session{};
  session.version = versions[mode & 3];
  session.security_model = SNMP_DEFAULT_SECMODEL;
  session.receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  static const session_authenticator_fn hooks[] = {nullptr, accept_community, reject_community,
                                                   skip_community, careless_community};
  session.authenticator = variant < 5 ? hooks[variant] : nullptr;

  // The decoder may write into the message (a security model zeroes its
  // MAC while checking), so it gets its own exactly sized copy.
  const std::size_t length = size - 1;
  std::unique_ptr<unsigned char[]> message(new unsigned char[length]);
  if (length > 0) std::memcpy(message.get(), data + 1, length);

  int handle_stand_in = 0;
  auto* handle = (mode & 0x40) != 0 ? reinterpret_cast<session_handle*>(&handle_stand_in) : nullptr;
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
  FUZZ_CHECK(g_live_states == 0);
  debug_set_enabled(0);
  return 0;
}
