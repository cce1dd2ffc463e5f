// The stand-in security model the message, dispatch and session tests
// install as model 3 in place of the user-based security model: no keys,
// no clocks, just the engine ID and user name carried in the security
// parameters, OCTET STRING { SEQUENCE { OCTET STRING engine ID, OCTET STRING
// user name } }, and knobs for the outcomes the tests need.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_secmod.h"
#include "tests/test_support.h"

namespace test_support {

struct standin_state {
  int decode_result = 0;            // what decode gives after filling its outputs
  bool decode_gives_scoped = true;  // false: decode finds no scoped PDU
  bool make_state = false;          // decode leaves a state reference
  int state_frees = 0;
  int reports = 0;
  int report_result = 0;
  session_handle* report_handle = nullptr;
};

inline standin_state& standin() {
  static standin_state state;
  return state;
}

inline std::vector<unsigned char> standin_params(const std::string& engine_id,
                                                 const std::string& name) {
  using namespace ber;
  return tlv(0x04, tlv(0x30, cat({octets(engine_id), octets(name)})));
}

namespace standin_ops {

inline std::vector<unsigned char> params_of(const secmod_outgoing_params* p) {
  return standin_params(
      std::string(reinterpret_cast<const char*>(p->security_engine_id),
                  p->security_engine_id_length),
      std::string(reinterpret_cast<const char*>(p->security_name), p->security_name_length));
}

inline void free_state(void* state);

// The encoders release the state they are given, as every model does.
inline int encode_reverse(secmod_outgoing_params* p) {
  if (p->security_state_ref != nullptr) free_state(p->security_state_ref);
  return standin_reverse_wrap(p, params_of(p));
}

inline int encode_forward(secmod_outgoing_params* p) {
  if (p->security_state_ref != nullptr) free_state(p->security_state_ref);
  const std::vector<unsigned char> params = params_of(p);
  unsigned char* start = *p->whole_message;
  const std::size_t total = p->global_data_length + params.size() + p->scoped_pdu_length;
  if (total > *p->whole_message_length || p->security_params != start + p->global_data_length) {
    return SNMPERR_USM_GENERICERROR;
  }
  std::memcpy(p->security_params, params.data(), params.size());
  std::memcpy(p->security_params + params.size(), p->scoped_pdu, p->scoped_pdu_length);
  std::size_t room = 4;
  if (asn_build_seq(start, &room, 0x30, total - 4) == nullptr) return SNMPERR_TOO_LONG;
  *p->whole_message_length = total;
  return 0;
}

inline int decode(secmod_incoming_params* p) {
  std::size_t remaining =
      p->whole_message_length - static_cast<std::size_t>(p->security_params - p->whole_message);
  unsigned char type = 0;
  const unsigned char* content = asn_parse_header(p->security_params, &remaining, &type);
  if (content == nullptr) return SNMPERR_USM_PARSEERROR;
  const unsigned char* after = content + remaining;
  std::size_t inner = remaining;
  const unsigned char* q = asn_parse_sequence(content, &inner, &type, 0x30, "stand-in");
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  std::size_t engine_length = *p->security_engine_id_length;
  q = asn_parse_string(q, &inner, &type, p->security_engine_id, &engine_length);
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  *p->security_engine_id_length = static_cast<std::uint32_t>(engine_length);
  std::size_t name_length = *p->security_name_length - 1;
  q = asn_parse_string(q, &inner, &type, p->security_name, &name_length);
  if (q == nullptr) return SNMPERR_USM_PARSEERROR;
  *p->security_name_length = static_cast<std::uint32_t>(name_length);
  if (standin().make_state && p->security_state_ref != nullptr) {
    *p->security_state_ref = std::malloc(8);
  }
  if (standin().decode_gives_scoped) {
    *p->scoped_pdu = const_cast<unsigned char*>(after);
    *p->scoped_pdu_length =
        static_cast<std::uint32_t>(p->whole_message + p->whole_message_length - after);
  } else {
    *p->scoped_pdu = nullptr;
  }
  if (p->max_size_response != nullptr) *p->max_size_response = p->max_message_size;
  return standin().decode_result;
}

inline void free_state(void* state) {
  ++standin().state_frees;
  std::free(state);
}

inline void report(session_handle* handle, transport_endpoint*, agent_session*, int result,
                   pdu_record*) {
  ++standin().reports;
  standin().report_handle = handle;
  standin().report_result = result;
}

}  // namespace standin_ops

inline security_module* standin_operations() {
  static security_module ops = [] {
    security_module o{};
    o.free_state_ref = standin_ops::free_state;
    o.encode_reverse = standin_ops::encode_reverse;
    o.encode_forward = standin_ops::encode_forward;
    o.decode = standin_ops::decode;
    o.handle_report = standin_ops::report;
    return o;
  }();
  return &ops;
}

// Makes the stand-in model 3, in place of the user-based security model
// when the library start-up has registered it; the knobs start afresh.
inline void standin_install() {
  // The model replaced is the library's own, which stays registered for good.
  (void)secmod_replace_for_tests(3, "usm", standin_operations());
  standin() = standin_state{};
}

}  // namespace test_support
