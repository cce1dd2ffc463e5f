// Fuzz target for the variable-binding decoder and the community-message
// header decoder.
//
// The input is taken three ways: as a run of bindings, as the binding list
// of a PDU (when it is a PDU), and as an SNMPv1/v2c message whose header is
// decoded and whose PDU is walked down to its bindings. Each binding's value
// is decoded with the primitive for its kind; a binding that decodes is
// encoded again in both directions, and both encodings must decode to the
// same name, type and value. The input is also shown with the packet dump.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_auth.h"
#include "snmplib/snmp_logging.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Bytes;
using fuzz_support::ExactBlock;

// Most bindings walked in one list.
constexpr int kMaxBindings = 64;

// One decoded binding with its value in the representation the encoders take.
struct Binding {
  oid_subid name[MAX_OID_LEN];
  std::size_t name_length = 0;
  unsigned char type = 0;
  bool value_ok = false;
  std::int32_t integer = 0;
  std::uint32_t unsigned_integer = 0;
  counter64 wide{};
  float single = 0;
  double twice = 0;
  Bytes bytes;
  oid_subid identifier[MAX_OID_LEN];
  std::size_t identifier_length = 0;

  // Pointer and length for snmp_build_var_op / snmp_realloc_rbuild_var_op.
  const void* value() const {
    switch (type) {
      case ASN_INTEGER:
        return &integer;
      case ASN_COUNTER:
      case ASN_GAUGE:
      case ASN_TIMETICKS:
      case ASN_UINTEGER:
        return &unsigned_integer;
      case ASN_COUNTER64:
      case ASN_OPAQUE_COUNTER64:
      case ASN_OPAQUE_U64:
      case ASN_OPAQUE_I64:
        return &wide;
      case ASN_OPAQUE_FLOAT:
        return &single;
      case ASN_OPAQUE_DOUBLE:
        return &twice;
      case ASN_OBJECT_ID:
        return identifier;
      default:
        return bytes.data();
    }
  }
  std::size_t value_length() const {
    switch (type) {
      case ASN_INTEGER:
      case ASN_COUNTER:
      case ASN_GAUGE:
      case ASN_TIMETICKS:
      case ASN_UINTEGER:
      case ASN_OPAQUE_FLOAT:
        return 4;
      case ASN_COUNTER64:
      case ASN_OPAQUE_COUNTER64:
      case ASN_OPAQUE_U64:
      case ASN_OPAQUE_I64:
      case ASN_OPAQUE_DOUBLE:
        return 8;
      case ASN_OBJECT_ID:
        return identifier_length * sizeof(oid_subid);
      case ASN_NULL:
      case SNMP_NOSUCHOBJECT:
      case SNMP_NOSUCHINSTANCE:
      case SNMP_ENDOFMIBVIEW:
        return 0;
      default:
        return bytes.size();
    }
  }
};

bool same_value(const Binding& a, const Binding& b) {
  if (a.type != b.type || a.value_ok != b.value_ok) return false;
  switch (a.type) {
    case ASN_INTEGER:
      return a.integer == b.integer;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      return a.unsigned_integer == b.unsigned_integer;
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
    case ASN_OPAQUE_I64:
      return a.wide.high == b.wide.high && a.wide.low == b.wide.low;
    case ASN_OPAQUE_FLOAT:
      return std::memcmp(&a.single, &b.single, sizeof a.single) == 0;
    case ASN_OPAQUE_DOUBLE:
      return std::memcmp(&a.twice, &b.twice, sizeof a.twice) == 0;
    case ASN_OBJECT_ID:
      return a.identifier_length == b.identifier_length &&
             std::memcmp(a.identifier, b.identifier, a.identifier_length * sizeof(oid_subid)) == 0;
    default:
      return a.bytes == b.bytes;
  }
}

// Decodes the value element [value, end) by the binding's type, as the PDU
// decoder does. Gives false for a kind the binding encoders do not know.
bool decode_value(Binding* binding, const unsigned char* value, const unsigned char* end,
                  std::size_t declared) {
  std::size_t room = static_cast<std::size_t>(end - value);
  unsigned char type = 0;
  const unsigned char* next = nullptr;
  switch (binding->type) {
    case ASN_INTEGER:
      next = asn_parse_int(value, &room, &type, &binding->integer, 4);
      break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      next = asn_parse_uint(value, &room, &type, &binding->unsigned_integer, 4);
      break;
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
      next = asn_parse_uint64(value, &room, &type, &binding->wide, 8);
      break;
    case ASN_OPAQUE_I64:
      next = asn_parse_int64(value, &room, &type, &binding->wide, 8);
      break;
    case ASN_OPAQUE_FLOAT:
      next = asn_parse_float(value, &room, &type, &binding->single, 4);
      break;
    case ASN_OPAQUE_DOUBLE:
      next = asn_parse_double(value, &room, &type, &binding->twice, 8);
      break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
    case ASN_BIT_STR: {
      ExactBlock storage(declared);
      std::size_t length = storage.size;
      next = binding->type == ASN_BIT_STR
                 ? asn_parse_bitstring(value, &room, &type, storage.get(), &length)
                 : asn_parse_string(value, &room, &type, storage.get(), &length);
      if (next != nullptr) {
        FUZZ_CHECK(length == declared);
        binding->bytes.assign(storage.get(), storage.get() + length);
      }
      break;
    }
    case ASN_OBJECT_ID:
      binding->identifier_length = MAX_OID_LEN;
      next = asn_parse_objid(value, &room, &type, binding->identifier, &binding->identifier_length);
      break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW:
      binding->value_ok = true;
      return true;
    default:
      return false;
  }
  binding->value_ok = next != nullptr;
  if (next != nullptr) FUZZ_CHECK(next > value && next <= end);
  return true;
}

// Decodes one binding at data; checks the decoder's outputs.
const unsigned char* decode_binding(const unsigned char* data, std::size_t* remaining,
                                    Binding* binding, bool* known) {
  const std::size_t before = *remaining;
  const unsigned char* value = nullptr;
  std::size_t declared = 0;
  binding->name_length = MAX_OID_LEN;
  const unsigned char* next = snmp_var_op_decode(data, binding->name, &binding->name_length,
                                                 &binding->type, &declared, &value, remaining);
  if (next == nullptr) return nullptr;
  FUZZ_CHECK(next > data && next <= data + before);
  FUZZ_CHECK(*remaining <= before && static_cast<std::size_t>(next - data) == before - *remaining);
  FUZZ_CHECK(binding->name_length >= 1 && binding->name_length <= MAX_OID_LEN);
  FUZZ_CHECK(value > data && value < next);
  // An Opaque holding a special value reports the special tag.
  const bool special = binding->type == ASN_OPAQUE_COUNTER64 || binding->type == ASN_OPAQUE_FLOAT ||
                       binding->type == ASN_OPAQUE_DOUBLE || binding->type == ASN_OPAQUE_I64 ||
                       binding->type == ASN_OPAQUE_U64;
  FUZZ_CHECK(*value == binding->type || (special && *value == ASN_OPAQUE));
  FUZZ_CHECK(declared <= static_cast<std::size_t>(next - value));
  *known = decode_value(binding, value, next, declared);
  return next;
}

// Encodes a decoded binding forward and back to front; both must decode to
// the same binding.
void round_trip(const Binding& binding) {
  if (!binding.value_ok || binding.name_length < 2) return;
  // Identifiers of one sub-identifier are written differently by the two
  // encoders; bit strings need content for the forward encoder.
  if (binding.type == ASN_OBJECT_ID && binding.identifier_length < 2) return;

  const std::size_t room = 64 + 5 * MAX_OID_LEN * 2 + binding.bytes.size();
  ExactBlock forward(room);
  std::size_t forward_room = forward.size;
  const unsigned char* forward_end =
      snmp_build_var_op(forward.get(), binding.name, binding.name_length, binding.type,
                        binding.value_length(), binding.value(), &forward_room);
  FUZZ_CHECK(forward_end != nullptr);
  const Bytes forward_bytes(static_cast<const unsigned char*>(forward.get()), forward_end);

  std::size_t size = 1;
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  FUZZ_CHECK(buffer != nullptr);
  std::size_t used = 0;
  const int built =
      snmp_realloc_rbuild_var_op(&buffer, &size, &used, 1, binding.name, binding.name_length,
                                 binding.type, binding.value(), binding.value_length());
  const Bytes reverse_bytes(buffer + size - used, buffer + size);
  std::free(buffer);
  FUZZ_CHECK(built == 1);

  // Only the SEQUENCE header differs: four octets forward, minimal back to front.
  FUZZ_CHECK(forward_bytes.size() >= 4 && reverse_bytes.size() >= 2);
  const std::size_t content = forward_bytes.size() - 4;
  FUZZ_CHECK(reverse_bytes.size() > content);
  FUZZ_CHECK(std::memcmp(forward_bytes.data() + 4,
                         reverse_bytes.data() + (reverse_bytes.size() - content), content) == 0);

  for (const Bytes* encoded : {&forward_bytes, &reverse_bytes}) {
    ExactBlock copy(encoded->data(), encoded->size());
    std::size_t remaining = copy.size;
    Binding again;
    bool known = false;
    const unsigned char* end = decode_binding(copy.get(), &remaining, &again, &known);
    FUZZ_CHECK(end == copy.get() + copy.size && known);
    FUZZ_CHECK(again.name_length == binding.name_length &&
               std::memcmp(again.name, binding.name, binding.name_length * sizeof(oid_subid)) == 0);
    FUZZ_CHECK(same_value(again, binding));
  }
}

// Decodes bindings one after the other until one fails.
void binding_run(const unsigned char* data, std::size_t size) {
  std::size_t remaining = size;
  const unsigned char* position = data;
  for (int i = 0; i < kMaxBindings && remaining > 0; ++i) {
    Binding binding;
    bool known = false;
    position = decode_binding(position, &remaining, &binding, &known);
    if (position == nullptr) return;
    if (known) round_trip(binding);
  }
}

// The name capacity is honoured: a binding decodes into exactly as many
// sub-identifiers as its name has, and not into one fewer.
void name_capacity(const unsigned char* data, std::size_t size) {
  Binding binding;
  bool known = false;
  std::size_t remaining = size;
  const unsigned char* end = decode_binding(data, &remaining, &binding, &known);
  if (end == nullptr) return;
  // The decoder needs room for two sub-identifiers even for a one-part name.
  const std::size_t exact = binding.name_length < 2 ? 2 : binding.name_length;
  for (const std::size_t capacity : {exact, binding.name_length - 1}) {
    std::unique_ptr<oid_subid[]> name(new oid_subid[capacity]);
    std::size_t name_length = capacity;
    unsigned char type = 0;
    std::size_t declared = 0;
    const unsigned char* value = nullptr;
    remaining = size;
    const unsigned char* next =
        snmp_var_op_decode(data, name.get(), &name_length, &type, &declared, &value, &remaining);
    if (capacity == exact) {
      FUZZ_CHECK(next == end && name_length == binding.name_length);
    } else {
      FUZZ_CHECK(next == nullptr);
    }
  }
}

// A PDU: header, request ID, error status and index (or the SNMPv1 trap
// fields), then the binding list.
void pdu_bindings(const unsigned char* data, std::size_t size) {
  unsigned char type = 0;
  std::size_t remaining = size;
  const unsigned char* position = asn_parse_header(data, &remaining, &type);
  if (position == nullptr || type < 0xA0 || type > 0xA8) return;
  std::int32_t number = 0;
  if (type == 0xA4) {
    oid_subid enterprise[MAX_OID_LEN];
    std::size_t count = MAX_OID_LEN;
    position = asn_parse_objid(position, &remaining, &type, enterprise, &count);
    unsigned char address[4];
    std::size_t address_length = sizeof address;
    if (position != nullptr) {
      position = asn_parse_string(position, &remaining, &type, address, &address_length);
    }
    for (int i = 0; i < 2 && position != nullptr; ++i) {
      position = asn_parse_int(position, &remaining, &type, &number, 4);
    }
    std::uint32_t time = 0;
    if (position != nullptr) position = asn_parse_uint(position, &remaining, &type, &time, 4);
  } else {
    for (int i = 0; i < 3 && position != nullptr; ++i) {
      position = asn_parse_int(position, &remaining, &type, &number, 4);
    }
  }
  if (position == nullptr) return;
  position = asn_parse_sequence(position, &remaining, &type, ASN_SEQUENCE, "varbinds");
  if (position == nullptr) return;
  binding_run(position, remaining);
}

// The SNMPv1/v2c message header, with the community buffer exactly as big
// as the community and one byte smaller.
void community_message(const unsigned char* data, std::size_t size) {
  // Room for any community the input can hold, so this copy is never cut.
  ExactBlock community(size + 1);
  std::size_t community_length = community.size;
  std::int32_t version = -1;
  std::size_t remaining = size;
  const unsigned char* pdu =
      snmp_parse_community_message(data, &remaining, community.get(), &community_length, &version);
  if (pdu == nullptr) return;
  FUZZ_CHECK(pdu > data && pdu <= data + size);
  FUZZ_CHECK(remaining <= static_cast<std::size_t>(data + size - pdu));
  FUZZ_CHECK(community_length <= community.size);
  if (community_length < community.size) FUZZ_CHECK(community.get()[community_length] == 0);
  const Bytes whole(community.get(), community.get() + community_length);

  if (community_length > 0) {
    // The room the message decoder gives, the exact room, and one byte more.
    for (const std::size_t capacity : {std::size_t{256}, community_length, community_length + 1}) {
      if (capacity < community_length) continue;
      ExactBlock tight(capacity);
      std::size_t tight_length = tight.size;
      std::int32_t tight_version = -1;
      std::size_t tight_remaining = size;
      const unsigned char* again = snmp_parse_community_message(data, &tight_remaining, tight.get(),
                                                                &tight_length, &tight_version);
      FUZZ_CHECK(again == pdu && tight_remaining == remaining && tight_version == version);
      // The reported length is the whole community; the copy always ends in
      // a zero byte, so a community that fills the buffer loses its last byte.
      FUZZ_CHECK(tight_length == community_length);
      const std::size_t kept = capacity == community_length ? capacity - 1 : community_length;
      FUZZ_CHECK(std::memcmp(tight.get(), whole.data(), kept) == 0 && tight.get()[kept] == 0);
    }
  }
  pdu_bindings(pdu, remaining);
}

int setup() {
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  ExactBlock input(data, size);
  name_capacity(input.get(), input.size);
  binding_run(input.get(), input.size);
  pdu_bindings(input.get(), input.size);
  community_message(input.get(), input.size);
  // The packet dump of what was received (its lines go to the discarding log).
  xdump(input.get(), input.size, "");
  return 0;
}
