// Security protocol identifiers and the hash operations of the user-based
// security model.
#pragma once

#include <cstddef>

#include "snmplib/md5.h"
#include "snmplib/types.h"

// Every security protocol identifier has this many sub-identifiers.
constexpr std::size_t USM_LENGTH_OID_TRANSFORM = 10;

extern const oid_subid usmNoAuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMACMD5AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMACSHAAuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmNoPrivProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmDESPrivProtocol[USM_LENGTH_OID_TRANSFORM];

// Digest lengths of the authentication protocols.
constexpr int USM_MD5_DIGEST_LENGTH = 16;
constexpr int USM_SHA_DIGEST_LENGTH = 20;

// 16 for HMAC-MD5, 20 for HMAC-SHA, -1 otherwise (only the first 10
// sub-identifiers are compared).
[[nodiscard]] int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length);

// MD5 of a buffer into `digest`; *digest_length in is the room, out the
// length written (at most 16). 0, or -1 on a bad argument.
[[nodiscard]] int sc_digest(const oid_subid* protocol, std::size_t protocol_length,
                            const unsigned char* buffer, std::size_t buffer_length,
                            unsigned char* digest, std::size_t* digest_length);

// Overwrites key material so the compiler cannot drop the stores.
void sc_clear(void* bytes, std::size_t length);

// Length of the authentication parameters on the wire (HMAC-MD5-96).
constexpr std::size_t USM_MD5_AND_SHA_AUTH_LEN = 12;

// Seeds the standard pseudo-random generator from the clock (seconds XOR
// microseconds). Called once when the user-based security model starts.
void sc_setup();

// Fills buffer with *length pseudo-random bytes; always 0.
[[nodiscard]] int sc_random(unsigned char* buffer, std::size_t* length);

// An HMAC-MD5 key made ready once: the MD5 states after its inner and
// outer padded key blocks (so each message hashes two blocks fewer) and the
// key they were made from. Key material, cleared by sc_hmac_key_clear.
struct sc_hmac_key {
  md5_state inner;
  md5_state outer;
  unsigned char key[MD5_DIGEST_BYTES];
  int ready;
};

// Makes `prepared` ready for a 16-byte key; any other key leaves it
// cleared and not ready.
void sc_hmac_key_prepare(sc_hmac_key* prepared, const unsigned char* key, std::size_t key_length);
// Overwrites a prepared key; it is then not ready.
void sc_hmac_key_clear(sc_hmac_key* prepared);

// HMAC (RFC 2104) of a message with a 16-byte HMAC-MD5 key. *mac_length in:
// the bytes wanted (lowered to the digest length), out: the bytes written.
// 0; -38 for bad arguments or a key shorter than the digest; -1 for a
// protocol without digest or a key that is not 16 bytes (so HMAC-SHA never
// works). A `prepared` key is used when it is ready and was made from this
// very key; the MAC is the same either way.
[[nodiscard]] int sc_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                                const unsigned char* key, std::size_t key_length,
                                const unsigned char* message, std::size_t message_length,
                                unsigned char* mac, std::size_t* mac_length,
                                const sc_hmac_key* prepared = nullptr);

// Checks a received 12-byte MAC against the keyed hash of the message. 0 when
// it matches, -38 otherwise (including any MAC length other than 12).
// `prepared` as for sc_keyed_hash.
[[nodiscard]] int sc_verify_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                                       const unsigned char* key, std::size_t key_length,
                                       const unsigned char* message, std::size_t message_length,
                                       const unsigned char* mac, std::size_t mac_length,
                                       const sc_hmac_key* prepared = nullptr);

// This system has no cipher: both fail with -38 (encryption also logs).
[[nodiscard]] int sc_cipher_encrypt(const oid_subid* protocol, std::size_t protocol_length,
                                    const unsigned char* key, std::size_t key_length,
                                    const unsigned char* iv, std::size_t iv_length,
                                    const unsigned char* input, std::size_t input_length,
                                    unsigned char* output, std::size_t* output_length);
[[nodiscard]] int sc_cipher_decrypt(const oid_subid* protocol, std::size_t protocol_length,
                                    const unsigned char* key, std::size_t key_length,
                                    const unsigned char* iv, std::size_t iv_length,
                                    const unsigned char* input, std::size_t input_length,
                                    unsigned char* output, std::size_t* output_length);
