/*
 * Computes and checks HMAC-MD5 message codes, and holds a plain MD5 digest, pseudo-random bytes
 * and two cipher calls that always fail. sc_verify_keyed_hash runs through sc_keyed_hash, which
 * validates its arguments, then starts from an sc_hmac_key made by sc_hmac_key_prepare if that
 * fits the key, or else derives the two padded key states itself. Both ways end in hmac_md5, which
 * works on copies, so one prepared key can serve many messages. sc_setup and sc_random share the
 * standard generator's state, so seeding has to come first. Local digests and key pads are wiped
 * before their function returns.
 */
#include "snmplib/scapi.h"

#include <cstdlib>
#include <cstring>

#include "snmplib/md5.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"

// The ninth sub-identifier separates authentication (1) from privacy (2) and the tenth picks the
// protocol, so a comparison that stopped before the end could not tell these five apart.
const oid_subid usmNoAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
const oid_subid usmHMACMD5AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid_subid usmHMACSHAAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid_subid usmNoPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
const oid_subid usmDESPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};

namespace {

// Reads ten sub-identifiers from both sides without a length check; the caller must already know
// that protocol is that long.
bool same_protocol(const oid_subid* protocol, const oid_subid* known) {
  return std::memcmp(protocol, known, USM_LENGTH_OID_TRANSFORM * sizeof(oid_subid)) == 0;
}

}  // namespace

void sc_clear(void* bytes, std::size_t length) {
  bytes_clear(bytes, length);
}

int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length) {
  DEBUG_TRACE_LOCATION();
  // A longer identifier passes here and its tail is ignored, whereas sc_keyed_hash insists on
  // exactly ten. A shorter one has to be refused, since same_protocol would read past its end.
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
  // *digest_length is only changed on success; too little room for the named protocol's digest
  // fails before anything is hashed.
  if (hash_length < 0 || *digest_length < static_cast<std::size_t>(hash_length)) return -1;
  // Hashing into a local means digest is not written until buffer has been read completely, so the
  // two may overlap.
  unsigned char result[MD5_DIGEST_BYTES];
  md5_buffer(buffer, buffer_length, result);
  std::memcpy(digest, result, MD5_DIGEST_BYTES);
  sc_clear(result, sizeof result);
  if (*digest_length > MD5_DIGEST_BYTES) *digest_length = MD5_DIGEST_BYTES;
  return 0;
}

void sc_setup() {
  DEBUG_TRACE_LOCATION();
  time_value now;
  time_now(&now);
  // The seed fixes the whole std::rand sequence, and that generator is shared by the process:
  // another call restarts it for every user of std::rand.
  std::srand(static_cast<unsigned>(now.seconds ^ now.microseconds));
}

int sc_random(unsigned char* buffer, std::size_t* length) {
  DEBUG_TRACE_LOCATION();
  if (buffer == nullptr || length == nullptr) return SNMPERR_SUCCESS;
  std::size_t i = 0;
  // Whole four-byte groups first, each from one std::rand call. For *length = 10 this runs at i =
  // 0 and 4 and leaves i = 8.
  for (; i + 4 <= *length; i += 4) {
    const auto value = static_cast<std::uint32_t>(std::rand());
    std::memcpy(buffer + i, &value, 4);
  }
  if (i < *length) {
    const auto value = static_cast<std::uint32_t>(std::rand());
    // One more draw covers the last one to three bytes, lowest byte first: with 10 bytes wanted,
    // buffer[8] gets bits 0-7 and buffer[9] bits 8-15.
    for (std::size_t k = 0; i < *length; ++i, ++k) {
      buffer[i] = static_cast<unsigned char>((value >> (8 * k)) & 0xff);
    }
  }
  return SNMPERR_SUCCESS;
}

namespace {

// Feeds a whole message: 64-byte blocks, then the rest as the final update.
int md5_feed_final(md5_state* state, const unsigned char* data, std::size_t length) {
  // Length rounded down to whole blocks: 150 bytes give offset 128, so two blocks go in first and
  // 22 bytes remain.
  const std::size_t offset = length / MD5_BLOCK_BYTES * MD5_BLOCK_BYTES;
  if (md5_update_blocks(state, data, length / MD5_BLOCK_BYTES) != 0) return -1;
  // md5_update counts in bits, hence the factor 8 (22 bytes become 176). The call is made even
  // when nothing remains, then with a null pointer and a count of 0, because the message still
  // needs its final update.
  return md5_update(state, length > offset ? data + offset : nullptr,
                    static_cast<unsigned int>((length - offset) * 8));
}

// The states after the inner and outer padded blocks of a 16-byte key.
void start_hmac_md5(const unsigned char* key, md5_state* inner, md5_state* outer) {
  unsigned char pad[MD5_BLOCK_BYTES];
  std::memset(pad, 0x36, sizeof pad);
  // HMAC extends a short key with zeros to a full block, and XOR with zero changes nothing, so
  // only the first 16 pad bytes need the key.
  for (std::size_t i = 0; i < MD5_DIGEST_BYTES; ++i) pad[i] ^= key[i];
  md5_init(inner);
  // A fresh state and one whole block: neither update can fail.
  (void)md5_update(inner, pad, 512);
  std::memset(pad, 0x5c, sizeof pad);
  for (std::size_t i = 0; i < MD5_DIGEST_BYTES; ++i) pad[i] ^= key[i];
  md5_init(outer);
  (void)md5_update(outer, pad, 512);
  sc_clear(pad, sizeof pad);
}

// HMAC-MD5 from the started inner and outer states into digest; 0 or -1.
int hmac_md5(const md5_state& inner_start, const md5_state& outer_start,
             const unsigned char* message, std::size_t message_length,
             unsigned char digest[MD5_DIGEST_BYTES]) {
  unsigned char inner[MD5_DIGEST_BYTES];
  // A copy, because feeding the message changes the state; the caller's starting states must stay
  // intact for the next message.
  md5_state state = inner_start;
  int result = md5_feed_final(&state, message, message_length) == 0 ? 0 : -1;
  md5_digest(&state, inner, sizeof inner);
  // If the inner hash failed, digest is never written, so callers may read it only after a 0
  // result.
  if (result == 0) {
    state = outer_start;
    if (md5_feed_final(&state, inner, sizeof inner) != 0) result = -1;
    md5_digest(&state, digest, MD5_DIGEST_BYTES);
  }
  sc_clear(inner, sizeof inner);
  md5_clear(&state);
  return result;
}

// Whether `prepared` was made ready from this 16-byte key; every byte is
// compared.
bool prepared_for(const sc_hmac_key* prepared, const unsigned char* key) {
  if (prepared == nullptr || prepared->ready == 0) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < MD5_DIGEST_BYTES; ++i) {
    // Differences are gathered with OR instead of leaving at the first one, so the loop's length
    // does not depend on the key bytes.
    difference = static_cast<unsigned char>(difference | (prepared->key[i] ^ key[i]));
  }
  return difference == 0;
}

}  // namespace

void sc_hmac_key_prepare(sc_hmac_key* prepared, const unsigned char* key, std::size_t key_length) {
  if (prepared == nullptr) return;
  // Clearing first means a refused key cannot leave an older one usable. It also means key must
  // not point into *prepared, as it would be wiped before being read.
  sc_hmac_key_clear(prepared);
  if (key == nullptr || key_length != MD5_DIGEST_BYTES) return;
  start_hmac_md5(key, &prepared->inner, &prepared->outer);
  std::memcpy(prepared->key, key, MD5_DIGEST_BYTES);
  // Set last, once both states and the key copy are in place, since prepared_for relies on this
  // flag before it looks at the key.
  prepared->ready = 1;
}

void sc_hmac_key_clear(sc_hmac_key* prepared) {
  if (prepared != nullptr) sc_clear(prepared, sizeof *prepared);
}

int sc_keyed_hash(const oid_subid* protocol, std::size_t protocol_length, const unsigned char* key,
                  std::size_t key_length, const unsigned char* message, std::size_t message_length,
                  unsigned char* mac, std::size_t* mac_length, const sc_hmac_key* prepared) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || key == nullptr || message == nullptr || mac == nullptr ||
      mac_length == nullptr || key_length == 0 || message_length == 0 || *mac_length == 0 ||
      protocol_length != USM_LENGTH_OID_TRANSFORM) {
    return SNMPERR_SC_GENERAL_FAILURE;
  }
  const int hash_length = sc_hash_length(protocol, protocol_length);
  if (hash_length < 0) return SNMPERR_GENERR;
  // The order of the checks decides the error: a 16-byte key with HMAC-SHA fails here as shorter
  // than 20, while a 20-byte one passes and is turned away by the 16-byte test below. *mac_length
  // may already have been lowered by then.
  if (key_length < static_cast<std::size_t>(hash_length)) return SNMPERR_SC_GENERAL_FAILURE;
  if (*mac_length > static_cast<std::size_t>(hash_length)) {
    *mac_length = static_cast<std::size_t>(hash_length);
  }
  // Only HMAC-MD5 is carried: its key is exactly one digest long.
  if (key_length != MD5_DIGEST_BYTES) return SNMPERR_GENERR;
  unsigned char digest[MD5_DIGEST_BYTES];
  int hashed;
  // A missing, unready or mismatching prepared key is no error; the states are then built from key
  // for this call alone and wiped afterwards.
  if (prepared_for(prepared, key)) {
    hashed = hmac_md5(prepared->inner, prepared->outer, message, message_length, digest);
  } else {
    md5_state inner;
    md5_state outer;
    start_hmac_md5(key, &inner, &outer);
    hashed = hmac_md5(inner, outer, message, message_length, digest);
    md5_clear(&inner);
    md5_clear(&outer);
  }
  if (hashed != 0) {
    sc_clear(digest, sizeof digest);
    return SNMPERR_GENERR;
  }
  // A shorter request gets the leading bytes of the digest: 12 wanted means digest[0] to
  // digest[11].
  const std::size_t n = *mac_length < MD5_DIGEST_BYTES ? *mac_length : MD5_DIGEST_BYTES;
  std::memcpy(mac, digest, n);
  *mac_length = n;
  sc_clear(digest, sizeof digest);
  return SNMPERR_SUCCESS;
}

int sc_verify_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                         const unsigned char* key, std::size_t key_length,
                         const unsigned char* message, std::size_t message_length,
                         const unsigned char* mac, std::size_t mac_length,
                         const sc_hmac_key* prepared) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || key == nullptr || message == nullptr || mac == nullptr ||
      key_length == 0 || message_length == 0 || mac_length != USM_MD5_AND_SHA_AUTH_LEN ||
      protocol_length != USM_LENGTH_OID_TRANSFORM) {
    return SNMPERR_SC_GENERAL_FAILURE;
  }
  unsigned char computed[512];
  // Offers the full array as room; sc_keyed_hash lowers this to 16 on success, of which only the
  // first mac_length bytes are compared.
  std::size_t computed_length = sizeof computed;
  int result = sc_keyed_hash(protocol, protocol_length, key, key_length, message, message_length,
                             computed, &computed_length, prepared);
  // A message shorter than the 12-byte MAC is refused too, and every kind of failure is folded
  // into one code, so callers cannot tell a bad key from a mismatch.
  if (result != SNMPERR_SUCCESS || message_length < mac_length || computed_length < mac_length) {
    result = SNMPERR_SC_GENERAL_FAILURE;
  } else {
    // Every byte is compared, so the time taken tells nothing of where a
    // forged MAC first differs.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < mac_length; ++i) {
      difference = static_cast<unsigned char>(difference | (computed[i] ^ mac[i]));
    }
    result = difference == 0 ? SNMPERR_SUCCESS : SNMPERR_SC_GENERAL_FAILURE;
  }
  // After an early failure computed_length can still be 512, in which case the whole array is
  // wiped.
  sc_clear(computed, computed_length < sizeof computed ? computed_length : sizeof computed);
  return result;
}

int sc_cipher_encrypt(const oid_subid* /*protocol*/, std::size_t /*protocol_length*/,
                      const unsigned char* /*key*/, std::size_t /*key_length*/,
                      const unsigned char* /*iv*/, std::size_t /*iv_length*/,
                      const unsigned char* /*input*/, std::size_t /*input_length*/,
                      unsigned char* /*output*/, std::size_t* /*output_length*/) {
  // No parameter is read, and output and *output_length stay as the caller left them, so the
  // result must be checked before using either.
  DEBUG_TRACE_LOCATION();
  log_message(LOG_ERR, "Encryption support not enabled.\n");
  DEBUG_TRACE("scapi", "Encrypt function not defined.\n");
  return SNMPERR_SC_GENERAL_FAILURE;
}

int sc_cipher_decrypt(const oid_subid* /*protocol*/, std::size_t /*protocol_length*/,
                      const unsigned char* /*key*/, std::size_t /*key_length*/,
                      const unsigned char* /*iv*/, std::size_t /*iv_length*/,
                      const unsigned char* /*input*/, std::size_t /*input_length*/,
                      unsigned char* /*output*/, std::size_t* /*output_length*/) {
  // Unlike encryption this leaves only a debug trace, so a failed decryption is visible mainly
  // through the return value.
  DEBUG_TRACE_LOCATION();
  DEBUG_TRACE("scapi", "Decryption function not defined.\n");
  return SNMPERR_SC_GENERAL_FAILURE;
}
