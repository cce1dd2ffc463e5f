#include "snmplib/keytools.h"

#include <cstring>
#include <vector>

#include "snmplib/md5.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"

namespace {

// The pass phrase is repeated over this many bytes before hashing.
constexpr std::size_t kExpansionBytes = 1048576;
// Key, engine ID and key again are assembled in a work area of this size.
constexpr std::size_t kLocalizeWorkBytes = 4096;

}  // namespace

int sc_genKu(const oid_subid* protocol, std::size_t protocol_length,
             const unsigned char* passphrase, std::size_t passphrase_length, unsigned char* key,
             std::size_t* key_length) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || passphrase == nullptr || key == nullptr || key_length == nullptr ||
      *key_length == 0 || protocol_length != USM_LENGTH_OID_TRANSFORM) {
    return SNMPERR_GENERR;
  }
  if (passphrase_length < USM_PASSWORD_MIN_LENGTH) {
    log_message(LOG_ERR,
                "Error: passphrase chosen is below the length requirements of the USM (min=%d).\n",
                static_cast<int>(USM_PASSWORD_MIN_LENGTH));
    snmp_set_error_detail("The supplied password length is too short.");
    return SNMPERR_GENERR;
  }
  // A protocol without a digest, or a key buffer that cannot take the key
  // length the protocol reports, cannot receive a key.
  const int hash_length = sc_hash_length(protocol, protocol_length);
  if (hash_length < 0 || *key_length < static_cast<std::size_t>(hash_length)) {
    return SNMPERR_GENERR;
  }

  // The expansion repeats every lcm(64, length) bytes, a whole number of
  // blocks that starts with the pass phrase again: those bytes are made once
  // and hashed as often as the expansion needs them (a period longer than
  // the expansion is cut to it).
  std::size_t a = MD5_BLOCK_BYTES;
  std::size_t b = passphrase_length;
  while (b != 0) {
    const std::size_t r = a % b;
    a = b;
    b = r;
  }
  std::size_t period = MD5_BLOCK_BYTES / a * passphrase_length;
  if (period > kExpansionBytes) period = kExpansionBytes;
  std::vector<unsigned char> pattern(period);
  for (std::size_t i = 0; i < period; ++i) pattern[i] = passphrase[i % passphrase_length];
  md5_state state;
  md5_init(&state);
  int result = SNMPERR_SUCCESS;
  for (std::size_t done = 0; done < kExpansionBytes;) {
    std::size_t bytes = kExpansionBytes - done < period ? kExpansionBytes - done : period;
    bytes -= bytes % MD5_BLOCK_BYTES;
    if (md5_update_blocks(&state, pattern.data(), bytes / MD5_BLOCK_BYTES) != 0) {
      result = SNMPERR_USM_ENCRYPTIONERROR;
      break;
    }
    done += bytes;
  }
  if (result == SNMPERR_SUCCESS && md5_update(&state, nullptr, 0) != 0) {
    result = SNMPERR_USM_ENCRYPTIONERROR;
  }
  if (result == SNMPERR_SUCCESS) {
    // The digest is MD5 whatever the protocol; an SHA key reports 20 bytes of
    // which the first 16 are written.
    *key_length = static_cast<std::size_t>(hash_length);
    md5_digest(&state, key, MD5_DIGEST_BYTES);
  }
  sc_clear(pattern.data(), pattern.size());
  md5_clear(&state);
  return result;
}

int generate_kul(const oid_subid* protocol, std::size_t protocol_length,
                 const unsigned char* engine_id, std::size_t engine_id_length,
                 const unsigned char* ku, std::size_t ku_length, unsigned char* key,
                 std::size_t* key_length) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || engine_id == nullptr || ku == nullptr || key == nullptr ||
      key_length == nullptr || engine_id_length == 0 || ku_length == 0 || *key_length == 0 ||
      protocol_length != USM_LENGTH_OID_TRANSFORM) {
    return SNMPERR_GENERR;
  }
  const int hash_length = sc_hash_length(protocol, protocol_length);
  if (hash_length < 0) return SNMPERR_GENERR;
  const std::size_t digest_length = static_cast<std::size_t>(hash_length);
  if (*key_length < digest_length || ku_length < digest_length ||
      engine_id_length > kLocalizeWorkBytes - 2 * digest_length) {
    return SNMPERR_GENERR;
  }
  unsigned char work[kLocalizeWorkBytes];
  std::memcpy(work, ku, digest_length);
  std::memcpy(work + digest_length, engine_id, engine_id_length);
  std::memcpy(work + digest_length + engine_id_length, ku, digest_length);
  const std::size_t total = 2 * digest_length + engine_id_length;
  const int result = sc_digest(protocol, protocol_length, work, total, key, key_length);
  sc_clear(work, total);
  return result == 0 ? SNMPERR_SUCCESS : SNMPERR_GENERR;
}
