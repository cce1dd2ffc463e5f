// Security protocol identifiers and the hash operations of the user-based
// security model.
#pragma once

#include <cstddef>

#include "snmplib/md5.h"
#include "snmplib/types.h"
#include "snmplib/usm_protocols.h"

struct evp_hmac_key;

// Digest lengths of the authentication protocols.
constexpr int USM_MD5_DIGEST_LENGTH = 16;
constexpr int USM_SHA_DIGEST_LENGTH = 20;

// The digest length of an authentication protocol: 16 for HMAC-MD5, 20 for
// HMAC-SHA, 28 to 64 for the SHA-2 ones; -1 otherwise (only the first 10
// sub-identifiers are compared).
[[nodiscard]] int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length);

// The protocol's hash of a buffer into `digest`; *digest_length in is the
// room (at least the digest length), out the length written. 0, or -1 on a
// bad argument or when the hash fails.
[[nodiscard]] int sc_digest(const oid_subid* protocol, std::size_t protocol_length,
                            const unsigned char* buffer, std::size_t buffer_length,
                            unsigned char* digest, std::size_t* digest_length);

// Overwrites key material so the compiler cannot drop the stores.
void sc_clear(void* bytes, std::size_t length);

// Length of the authentication parameters on the wire of HMAC-MD5-96 and
// HMAC-SHA-96; the SHA-2 protocols send 16 to 48 bytes.
constexpr std::size_t USM_MD5_AND_SHA_AUTH_LEN = 12;
// The longest authentication parameters (HMAC-SHA-512 sends 48) and key.
constexpr std::size_t USM_MAX_AUTH_PARAMS = 48;
constexpr std::size_t USM_MAX_KEY_LENGTH = 64;

// msgAuthenticationParameters length of a protocol; 0 for none.
[[nodiscard]] std::size_t sc_mac_length(const oid_subid* protocol, std::size_t protocol_length);

// Seeds the standard pseudo-random generator from the clock (seconds XOR
// microseconds). Called once when the user-based security model starts.
void sc_setup();

// Fills buffer with *length pseudo-random bytes; always 0.
[[nodiscard]] int sc_random(unsigned char* buffer, std::size_t* length);

// An HMAC key made ready once: for HMAC-MD5 the MD5 states after its inner
// and outer padded key blocks (so each message hashes two blocks fewer), for
// the SHA hashes libcrypto's; and the protocol and key they were made from.
// Key material, cleared (and its libcrypto states released) by
// sc_hmac_key_clear; a zeroed record is a key that is not ready.
struct sc_hmac_key {
  md5_state inner;
  md5_state outer;
  evp_hmac_key* evp;
  const oid_subid* protocol;
  unsigned char key[USM_MAX_KEY_LENGTH];
  std::size_t key_length;
  int ready;
};

// Makes `prepared` ready for a key of the protocol's digest length; any
// other key or protocol leaves it cleared and not ready.
void sc_hmac_key_prepare(sc_hmac_key* prepared, const oid_subid* protocol,
                         std::size_t protocol_length, const unsigned char* key,
                         std::size_t key_length);
// Overwrites a prepared key; it is then not ready.
void sc_hmac_key_clear(sc_hmac_key* prepared);

// HMAC (RFC 2104) of a message with a key of the protocol's digest length.
// *mac_length in: the bytes wanted (lowered to the digest length), out: the
// bytes written. 0; -38 for bad arguments or a key shorter than the digest;
// -1 for a protocol without digest, a key of another length or a failing
// hash. A `prepared` key is used when it is ready and was made from this
// very protocol and key; the MAC is the same either way.
[[nodiscard]] int sc_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                                const unsigned char* key, std::size_t key_length,
                                const unsigned char* message, std::size_t message_length,
                                unsigned char* mac, std::size_t* mac_length,
                                const sc_hmac_key* prepared = nullptr);

// Checks a received MAC against the keyed hash of the message. 0 when it
// matches, -38 otherwise (including a MAC length other than the protocol's:
// 12 for HMAC-MD5-96 and HMAC-SHA-96). `prepared` as for sc_keyed_hash.
[[nodiscard]] int sc_verify_keyed_hash(const oid_subid* protocol, std::size_t protocol_length,
                                       const unsigned char* key, std::size_t key_length,
                                       const unsigned char* message, std::size_t message_length,
                                       const unsigned char* mac, std::size_t mac_length,
                                       const sc_hmac_key* prepared = nullptr);

// Runs the privacy protocol's cipher over the input: the first bytes of the
// privacy key that the cipher takes (at least that many are given), an IV of
// the cipher's size (8 for DES and 3DES, 16 for AES), input of whole blocks
// for the CBC ciphers. *output_length in is the room, out the bytes written
// (the input's length). 0, or -38 for anything the cipher cannot take.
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
