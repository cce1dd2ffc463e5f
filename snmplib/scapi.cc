#include "snmplib/scapi.h"

#include <cstring>

#include "snmplib/md5.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/tools.h"

const oid_subid usmNoAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
const oid_subid usmHMACMD5AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid_subid usmHMACSHAAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid_subid usmNoPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
const oid_subid usmDESPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};

namespace {

bool same_protocol(const oid_subid* protocol, const oid_subid* known) {
  return std::memcmp(protocol, known, USM_LENGTH_OID_TRANSFORM * sizeof(oid_subid)) == 0;
}

}  // namespace

void sc_clear(void* bytes, std::size_t length) {
  bytes_clear(bytes, length);
}

int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || protocol_length < USM_LENGTH_OID_TRANSFORM) return -1;
  if (same_protocol(protocol, usmHMACMD5AuthProtocol)) return USM_MD5_DIGEST_LENGTH;
  if (same_protocol(protocol, usmHMACSHAAuthProtocol)) return USM_SHA_DIGEST_LENGTH;
  return -1;
}

int sc_digest(const oid_subid* protocol, std::size_t protocol_length, const unsigned char* buffer,
              std::size_t buffer_length, unsigned char* digest, std::size_t* digest_length) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || buffer == nullptr || digest == nullptr || digest_length == nullptr ||
      buffer_length == 0) {
    return -1;
  }
  const int hash_length = sc_hash_length(protocol, protocol_length);
  if (hash_length < 0 || *digest_length < static_cast<std::size_t>(hash_length)) return -1;
  unsigned char result[MD5_DIGEST_BYTES];
  md5_buffer(buffer, buffer_length, result);
  std::memcpy(digest, result, MD5_DIGEST_BYTES);
  sc_clear(result, sizeof result);
  if (*digest_length > MD5_DIGEST_BYTES) *digest_length = MD5_DIGEST_BYTES;
  return 0;
}
