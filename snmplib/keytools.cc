#include "snmplib/keytools.h"

#include <cstring>
#include <vector>

#include "snmplib/crypto_evp.h"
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
// Pieces of the expansion fed to libcrypto's hashes at a time.
constexpr std::size_t kExpansionPiece = 16384;

// MD5 over the pass phrase repeated to 1 MiB. The expansion repeats every
// lcm(64, length) bytes, a whole number of blocks that starts with the pass
// phrase again: those bytes are made once and hashed as often as the
// expansion needs them (a period longer than the expansion is cut to it).
int md5_of_expansion(const unsigned char* passphrase, std::size_t passphrase_length,
                     unsigned char* key) {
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
  if (result == SNMPERR_SUCCESS) md5_digest(&state, key, MD5_DIGEST_BYTES);
  sc_clear(pattern.data(), pattern.size());
  md5_clear(&state);
  return result;
}

// The same with one of libcrypto's hashes, which buffers partial blocks
// itself: the pass phrase is copied whole as often as fits a 16 KiB piece,
// and that piece fed until the expansion is complete.
int sha_of_expansion(usm_hash hash, const unsigned char* passphrase, std::size_t passphrase_length,
                     unsigned char* key) {
  std::size_t copies = kExpansionPiece / passphrase_length;
  if (copies == 0) copies = 1;
  std::vector<unsigned char> piece(copies * passphrase_length);
  for (std::size_t i = 0; i < piece.size(); i += passphrase_length) {
    std::memcpy(piece.data() + i, passphrase, passphrase_length);
  }
  const bool hashed = evp_hash_repeated(hash, piece.data(), piece.size(), kExpansionBytes, key);
  sc_clear(piece.data(), piece.size());
  return hashed ? SNMPERR_SUCCESS : SNMPERR_USM_ENCRYPTIONERROR;
}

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
  const usm_auth_protocol* known = usm_auth_protocol_of(protocol, protocol_length);
  if (known == nullptr || *key_length < known->digest_length) return SNMPERR_GENERR;
  const int result = known->hash == usm_hash::md5
                         ? md5_of_expansion(passphrase, passphrase_length, key)
                         : sha_of_expansion(known->hash, passphrase, passphrase_length, key);
  if (result == SNMPERR_SUCCESS) *key_length = known->digest_length;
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

int generate_priv_kul(const oid_subid* auth_protocol, std::size_t auth_protocol_length,
                      const oid_subid* priv_protocol, std::size_t priv_protocol_length,
                      const unsigned char* engine_id, std::size_t engine_id_length,
                      const unsigned char* ku, std::size_t ku_length, unsigned char* key,
                      std::size_t* key_length) {
  DEBUG_TRACE_LOCATION();
  if (key_length == nullptr) return SNMPERR_GENERR;
  const std::size_t room = *key_length;
  if (generate_kul(auth_protocol, auth_protocol_length, engine_id, engine_id_length, ku, ku_length,
                   key, key_length) != SNMPERR_SUCCESS) {
    return SNMPERR_GENERR;
  }
  const usm_priv_protocol* priv = usm_priv_protocol_of(priv_protocol, priv_protocol_length);
  if (priv == nullptr || *key_length >= priv->key_length) return SNMPERR_SUCCESS;
  if (priv->extension == usm_key_extension::none || room < 2 * priv->key_length) {
    return SNMPERR_GENERR;
  }
  // Each round appends one digest made from the key so far, until the
  // cipher's key (and pre-IV) is covered; then the key is cut to that.
  while (*key_length < priv->key_length) {
    const std::size_t have = *key_length;
    std::size_t added = room - have;
    int step;
    if (priv->extension == usm_key_extension::hash_chain) {
      step = sc_digest(auth_protocol, auth_protocol_length, key, have, key + have, &added);
    } else {
      unsigned char derived[USM_MAX_KEY_LENGTH];
      std::size_t derived_length = sizeof derived;
      step = sc_genKu(auth_protocol, auth_protocol_length, key, have, derived, &derived_length);
      if (step == SNMPERR_SUCCESS) {
        step = generate_kul(auth_protocol, auth_protocol_length, engine_id, engine_id_length,
                            derived, derived_length, key + have, &added);
      }
      sc_clear(derived, sizeof derived);
    }
    if (step != SNMPERR_SUCCESS) {
      sc_clear(key, room);
      *key_length = 0;
      return SNMPERR_GENERR;
    }
    *key_length = have + added;
  }
  sc_clear(key + priv->key_length, *key_length - priv->key_length);
  *key_length = priv->key_length;
  return SNMPERR_SUCCESS;
}
