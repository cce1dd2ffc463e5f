/*
 * Computes and checks the digests, message authentication codes and ciphers of the SNMP user-based
 * security model, and supplies its pseudo-random bytes. Each cryptographic call first looks up a
 * protocol record by object identifier; that record gives the hash or cipher and the lengths that
 * the arguments are checked against. MD5 work runs on the md5 functions, while the other hashes
 * and the ciphers go through the evp wrappers. Verification recomputes the code through
 * sc_keyed_hash, which uses a prepared key if it matches and otherwise derives the HMAC state for
 * that one message. Local buffers that held digests or padded keys are overwritten before they go
 * out of scope.
 */
#include "snmplib/scapi.h"

#include <cstdlib>
#include <cstring>

#include "snmplib/crypto_evp.h"
#include "snmplib/md5.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"

namespace {

// The authentication protocol of an identifier of exactly 10 sub-identifiers.
const usm_auth_protocol* auth_protocol(const oid_subid* protocol, std::size_t protocol_length) {
  // The length is tested before the lookup because the lookup compares only the first 10
  // sub-identifiers; without the test, a longer identifier that starts with a known one would be
  // accepted.
  return protocol_length == USM_LENGTH_OID_TRANSFORM
             ? usm_auth_protocol_of(protocol, protocol_length)
             : nullptr;
}

}  // namespace

void sc_clear(void* bytes, std::size_t length) {
  bytes_clear(bytes, length);
}

// Uses the lookup directly rather than auth_protocol, so an identifier of 11 sub-identifiers that
// begins with a known protocol still gets a length here, while sc_mac_length gives 0 for it.
int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length) {
  DEBUG_TRACE_LOCATION();
  const usm_auth_protocol* known = usm_auth_protocol_of(protocol, protocol_length);
  return known != nullptr ? static_cast<int>(known->digest_length) : -1;
}

std::size_t sc_mac_length(const oid_subid* protocol, std::size_t protocol_length) {
  const usm_auth_protocol* known = auth_protocol(protocol, protocol_length);
  return known != nullptr ? known->mac_length : 0;
}

int sc_digest(const oid_subid* protocol, std::size_t protocol_length, const unsigned char* buffer,
              std::size_t buffer_length, unsigned char* digest, std::size_t* digest_length) {
  DEBUG_TRACE_LOCATION();
  if (protocol == nullptr || buffer == nullptr || digest == nullptr || digest_length == nullptr ||
      buffer_length == 0) {
    return -1;
  }
  const usm_auth_protocol* known = usm_auth_protocol_of(protocol, protocol_length);
  // The room is checked before any hashing, so a short buffer is left untouched. For HMAC-SHA, a
  // *digest_length of 16 is refused because 20 bytes are needed.
  if (known == nullptr || *digest_length < known->digest_length) return -1;
  if (known->hash == usm_hash::md5) {
    unsigned char result[MD5_DIGEST_BYTES];
    md5_buffer(buffer, buffer_length, result);
    std::memcpy(digest, result, MD5_DIGEST_BYTES);
    sc_clear(result, sizeof result);
  } else if (!evp_hash(known->hash, buffer, buffer_length, digest)) {
    return -1;
  }
  *digest_length = known->digest_length;
  return 0;
}

// std::srand sets the process-wide sequence that sc_random draws from through std::rand, so
// calling this again restarts that sequence from a new seed.
void sc_setup() {
  DEBUG_TRACE_LOCATION();
  time_value now;
  time_now(&now);
  std::srand(static_cast<unsigned>(now.seconds ^ now.microseconds));
}

int sc_random(unsigned char* buffer, std::size_t* length) {
  DEBUG_TRACE_LOCATION();
  if (buffer == nullptr || length == nullptr) return SNMPERR_SUCCESS;
  std::size_t i = 0;
  // Whole four-byte groups are filled first, with memcpy because the buffer need not be aligned.
  // With *length 10, two passes fill bytes 0 to 7 and leave i at 8.
  for (; i + 4 <= *length; i += 4) {
    const auto value = static_cast<std::uint32_t>(std::rand());
    std::memcpy(buffer + i, &value, 4);
  }
  if (i < *length) {
    const auto value = static_cast<std::uint32_t>(std::rand());
    // One more draw covers the last one to three bytes, taken from its low end upwards. With
    // *length 10, bytes 8 and 9 get bits 0-7 and 8-15 of the value.
    for (std::size_t k = 0; i < *length; ++i, ++k) {
      buffer[i] = static_cast<unsigned char>((value >> (8 * k)) & 0xff);
    }
  }
  return SNMPERR_SUCCESS;
}

namespace {

// Feeds a whole message: 64-byte blocks, then the rest as the final update.
int md5_feed_final(md5_state* state, const unsigned char* data, std::size_t length) {
  // The division rounds down to a block boundary: 150 bytes give two blocks and an offset of 128.
  const std::size_t offset = length / MD5_BLOCK_BYTES * MD5_BLOCK_BYTES;
  if (md5_update_blocks(state, data, length / MD5_BLOCK_BYTES) != 0) return -1;
  // The final update counts in bits, so the 22 bytes left of 150 are passed as 176. It is made
  // even when nothing is left, as for 128 bytes, then with a null pointer and a count of 0.
  return md5_update(state, length > offset ? data + offset : nullptr,
                    static_cast<unsigned int>((length - offset) * 8));
}

// The states after the inner and outer padded blocks of a 16-byte key.
void start_hmac_md5(const unsigned char* key, md5_state* inner, md5_state* outer) {
  unsigned char pad[MD5_BLOCK_BYTES];
  std::memset(pad, 0x36, sizeof pad);
  // Only the first 16 bytes are mixed with the key. HMAC extends a short key with zeros to the
  // block size, and XOR with zero leaves the other 48 pad bytes as they are.
  for (std::size_t i = 0; i < MD5_DIGEST_BYTES; ++i) pad[i] ^= key[i];
  md5_init(inner);
  // A fresh state and one whole block: neither update can fail.
  (void)md5_update(inner, pad, 512);
  // The pad is refilled from scratch because the inner step has already mixed the key into it.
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
  // Works on a copy, so the started states stay unchanged and a prepared key can serve any number
  // of messages.
  md5_state state = inner_start;
  int result = md5_feed_final(&state, message, message_length) == 0 ? 0 : -1;
  md5_digest(&state, inner, sizeof inner);
  if (result == 0) {
    state = outer_start;
    // The outer hash covers only the 16-byte inner digest, which goes in as a final update of 128
    // bits after zero whole blocks.
    if (md5_feed_final(&state, inner, sizeof inner) != 0) result = -1;
    md5_digest(&state, digest, MD5_DIGEST_BYTES);
  }
  sc_clear(inner, sizeof inner);
  md5_clear(&state);
  return result;
}

// Compares every byte, so that the time taken tells nothing of where two
// secrets or MACs first differ.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t length) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < length; ++i) {
    difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

// Whether `prepared` was made ready from this protocol and key.
bool prepared_for(const sc_hmac_key* prepared, const usm_auth_protocol* protocol,
                  const unsigned char* key, std::size_t key_length) {
  // The protocol is compared by pointer, which works because sc_hmac_key_prepare stored the oid of
  // the same lookup record and not the caller's array. The key length is compared before the
  // bytes, so same_bytes stays within the stored key.
  return prepared != nullptr && prepared->ready != 0 && prepared->protocol == protocol->oid &&
         prepared->key_length == key_length && same_bytes(prepared->key, key, key_length);
}

// The keyed hash of a message (the whole digest) with a key of the
// protocol's digest length; 0 or -1.
int keyed_digest(const usm_auth_protocol* protocol, const unsigned char* key,
                 std::size_t key_length, const unsigned char* message, std::size_t message_length,
                 unsigned char* digest, const sc_hmac_key* prepared) {
  // A prepared key that is missing, not ready or made from another key is no error: the code below
  // derives the state from the given key, with the same result but more work.
  const bool ready = prepared_for(prepared, protocol, key, key_length);
  if (protocol->hash == usm_hash::md5) {
    if (ready) return hmac_md5(prepared->inner, prepared->outer, message, message_length, digest);
    md5_state inner;
    md5_state outer;
    start_hmac_md5(key, &inner, &outer);
    const int hashed = hmac_md5(inner, outer, message, message_length, digest);
    md5_clear(&inner);
    md5_clear(&outer);
    return hashed;
  }
  if (ready) return evp_hmac(prepared->evp, message, message_length, digest) ? 0 : -1;
  // The temporary key lives for this one message and is released whether or not the hash
  // succeeded.
  evp_hmac_key* once = evp_hmac_key_new(protocol->hash, key, key_length);
  const bool hashed = once != nullptr && evp_hmac(once, message, message_length, digest);
  evp_hmac_key_free(once);
  return hashed ? 0 : -1;
}

}  // namespace

void sc_hmac_key_prepare(sc_hmac_key* prepared, const oid_subid* protocol,
                         std::size_t protocol_length, const unsigned char* key,
                         std::size_t key_length) {
  if (prepared == nullptr) return;
  // Clearing first releases the state of an earlier key, so the record must be zeroed or
  // previously prepared on entry; an uninitialised one would hand a stray evp pointer to the
  // release function.
  sc_hmac_key_clear(prepared);
  const usm_auth_protocol* known = auth_protocol(protocol, protocol_length);
  if (known == nullptr || key == nullptr || key_length != known->digest_length) return;
  if (known->hash == usm_hash::md5) {
    start_hmac_md5(key, &prepared->inner, &prepared->outer);
  } else {
    prepared->evp = evp_hmac_key_new(known->hash, key, key_length);
    if (prepared->evp == nullptr) return;
  }
  // The key is kept so that prepared_for can tell whether a later call uses the same one. The
  // length check above also keeps the copy within the array.
  std::memcpy(prepared->key, key, key_length);
  prepared->key_length = key_length;
  prepared->protocol = known->oid;
  // Set last, so each early return above leaves the record not ready.
  prepared->ready = 1;
}

void sc_hmac_key_clear(sc_hmac_key* prepared) {
  if (prepared == nullptr) return;
  // Must come before the overwrite, which destroys the only pointer to this state. The record owns
  // it, so a plain copy of the struct must not be cleared as well.
  evp_hmac_key_free(prepared->evp);
  sc_clear(prepared, sizeof *prepared);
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
  const usm_auth_protocol* known = auth_protocol(protocol, protocol_length);
  if (known == nullptr) return SNMPERR_GENERR;
  if (key_length < known->digest_length) return SNMPERR_SC_GENERAL_FAILURE;
  // Asking for more than the digest is allowed and lowered: for HMAC-SHA a request for 512 becomes
  // 20, while 12 stays 12 and yields a truncated code.
  if (*mac_length > known->digest_length) *mac_length = known->digest_length;
  // The key is exactly one digest long, as localisation makes it.
  if (key_length != known->digest_length) return SNMPERR_GENERR;
  // The longest key length also bounds the digest, since a key here is exactly one digest long;
  // the whole digest is written before it is cut to *mac_length.
  unsigned char digest[USM_MAX_KEY_LENGTH];
  if (keyed_digest(known, key, key_length, message, message_length, digest, prepared) != 0) {
    sc_clear(digest, sizeof digest);
    return SNMPERR_GENERR;
  }
  std::memcpy(mac, digest, *mac_length);
  sc_clear(digest, sizeof digest);
  return SNMPERR_SUCCESS;
}

int sc_verify_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                         const unsigned char* key, std::size_t key_length,
                         const unsigned char* message, std::size_t message_length,
                         const unsigned char* mac, std::size_t mac_length,
                         const sc_hmac_key* prepared) {
  DEBUG_TRACE_LOCATION();
  const std::size_t expected = sc_mac_length(protocol, protocol_length);
  if (protocol == nullptr || key == nullptr || message == nullptr || mac == nullptr ||
      key_length == 0 || message_length == 0 || expected == 0 || mac_length != expected) {
    return SNMPERR_SC_GENERAL_FAILURE;
  }
  // Larger than any digest, so sc_keyed_hash lowers computed_length to the full digest length. For
  // HMAC-MD5 that gives 16 bytes, of which the first 12 are compared with the received code.
  unsigned char computed[512];
  std::size_t computed_length = sizeof computed;
  int result = sc_keyed_hash(protocol, protocol_length, key, key_length, message, message_length,
                             computed, &computed_length, prepared);
  if (result != SNMPERR_SUCCESS || message_length < mac_length || computed_length < mac_length) {
    result = SNMPERR_SC_GENERAL_FAILURE;
  } else {
    result = same_bytes(computed, mac, mac_length) ? SNMPERR_SUCCESS : SNMPERR_SC_GENERAL_FAILURE;
  }
  // After an early refusal computed_length is still the full size and the whole buffer is cleared;
  // otherwise just the digest bytes that were written.
  sc_clear(computed, computed_length < sizeof computed ? computed_length : sizeof computed);
  return result;
}

namespace {

int run_cipher(bool encrypt, const oid_subid* protocol, std::size_t protocol_length,
               const unsigned char* key, std::size_t key_length, const unsigned char* iv,
               std::size_t iv_length, const unsigned char* input, std::size_t input_length,
               unsigned char* output, std::size_t* output_length) {
  const usm_priv_protocol* known = usm_priv_protocol_of(protocol, protocol_length);
  // An unknown protocol gets 8 here only to avoid reading a null record; the condition below then
  // refuses it.
  const std::size_t iv_size = known != nullptr && known->cipher == usm_cipher::aes_cfb ? 16 : 8;
  // The order matters: known is tested before its fields are read, and the cipher runs only after
  // every length has passed. A longer key is accepted, but only its first cipher_key bytes are
  // used. No padding is added, so with a block of 8 an input of 20 bytes is refused, and the
  // output is as long as the input.
  if (known == nullptr || key == nullptr || key_length < known->cipher_key || iv == nullptr ||
      iv_length != iv_size || input == nullptr || output == nullptr || output_length == nullptr ||
      *output_length < input_length || input_length % known->block != 0 ||
      !evp_cipher_run(known->cipher, encrypt, key, known->cipher_key, iv, input, input_length,
                      output)) {
    DEBUG_TRACE("scapi", "%s failed.\n", encrypt ? "Encryption" : "Decryption");
    return SNMPERR_SC_GENERAL_FAILURE;
  }
  *output_length = input_length;
  return SNMPERR_SUCCESS;
}

}  // namespace

int sc_cipher_encrypt(const oid_subid* protocol, std::size_t protocol_length,
                      const unsigned char* key, std::size_t key_length, const unsigned char* iv,
                      std::size_t iv_length, const unsigned char* input, std::size_t input_length,
                      unsigned char* output, std::size_t* output_length) {
  DEBUG_TRACE_LOCATION();
  return run_cipher(true, protocol, protocol_length, key, key_length, iv, iv_length, input,
                    input_length, output, output_length);
}

int sc_cipher_decrypt(const oid_subid* protocol, std::size_t protocol_length,
                      const unsigned char* key, std::size_t key_length, const unsigned char* iv,
                      std::size_t iv_length, const unsigned char* input, std::size_t input_length,
                      unsigned char* output, std::size_t* output_length) {
  DEBUG_TRACE_LOCATION();
  return run_cipher(false, protocol, protocol_length, key, key_length, iv, iv_length, input,
                    input_length, output, output_length);
}
