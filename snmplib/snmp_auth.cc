// Outer header of an SNMPv1/v2c community message.
#include "snmplib/snmp_auth.h"

#include "snmplib/asn1.h"
#include "snmplib/snmp.h"
#include "snmplib/snmp_errors.h"

// Unwraps the outer SEQUENCE, then reads version and community in that order, each parse
// continuing where the last one stopped. Bytes left are counted in a local copy, so `*remaining`
// changes on success alone; `*version` and the community buffer may already be written when a
// later step gives null.
const unsigned char* snmp_parse_community_message(const unsigned char* data, std::size_t* remaining,
                                                  unsigned char* community,
                                                  std::size_t* community_length,
                                                  std::int32_t* version) {
  if (remaining == nullptr || community == nullptr || community_length == nullptr ||
      version == nullptr) {
    snmp_set_error_detail("auth message: NULL pointer");
    return nullptr;
  }
  std::size_t left = *remaining;
  unsigned char type = 0;
  const unsigned char* p = asn_parse_sequence(data, &left, &type, ASN_SEQUENCE, "auth message");
  if (p == nullptr) return nullptr;

  DUMP_SECTION_BEGIN("recv", "SNMP version");
  p = asn_parse_int(p, &left, &type, version, sizeof(*version));
  DUMP_SECTION_END();
  if (p == nullptr) {
    snmp_set_error_detail("bad parse of version");
    return nullptr;
  }

  // Saved first because the parse overwrites `*community_length` with the length it found.
  const std::size_t capacity = *community_length;
  DUMP_SECTION_BEGIN("recv", "community string");
  p = asn_parse_string(p, &left, &type, community, community_length);
  DUMP_SECTION_END();
  if (p == nullptr) {
    snmp_set_error_detail("bad parse of community");
    return nullptr;
  }
  // The buffer copy is always terminated, even when that costs its last byte.
  if (capacity > 0) {
    // With a capacity of 8, a 3-byte community gets its zero at index 3, an 8-byte one at index 7.
    // A capacity of 0 is kept out, as `capacity - 1` would wrap.
    const std::size_t end = *community_length < capacity - 1 ? *community_length : capacity - 1;
    community[end] = 0;
  }
  *remaining = left;
  return p;
}
