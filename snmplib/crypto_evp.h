// The hashes and ciphers the user-based security model takes from OpenSSL's
// libcrypto (the EVP interfaces): SHA-1 and SHA-2, HMAC over them, DES,
// 3DES-EDE and AES. MD5 is the library's own (md5.h) and is not here.
#pragma once

#include <cstddef>

#include "snmplib/usm_protocols.h"

// The longest digest (SHA-512) and the widest hash block (SHA-384/512).
constexpr std::size_t EVP_CRYPTO_MAX_DIGEST = 64;
constexpr std::size_t EVP_CRYPTO_MAX_BLOCK = 128;

// The digest length of a hash, and its block length.
[[nodiscard]] std::size_t evp_digest_length(usm_hash hash);
[[nodiscard]] std::size_t evp_block_length(usm_hash hash);

// The hash of `length` bytes into `digest` (evp_digest_length bytes). False
// when libcrypto fails (or for MD5, which is not taken from it).
[[nodiscard]] bool evp_hash(usm_hash hash, const unsigned char* data, std::size_t length,
                            unsigned char* digest);

// The hash of `pattern` repeated until `total` bytes have been fed (the
// last copy cut short); pattern_length is not 0.
[[nodiscard]] bool evp_hash_repeated(usm_hash hash, const unsigned char* pattern,
                                     std::size_t pattern_length, std::size_t total,
                                     unsigned char* digest);

// An HMAC key made ready once: the hash states after the inner and the outer
// padded key blocks. Owned by its creator; released (its states cleared) by
// evp_hmac_key_free.
struct evp_hmac_key;
// Null when libcrypto fails or the key is longer than the hash's block.
[[nodiscard]] evp_hmac_key* evp_hmac_key_new(usm_hash hash, const unsigned char* key,
                                             std::size_t key_length);
void evp_hmac_key_free(evp_hmac_key* key);
// HMAC of a message with a prepared key into `mac` (the digest length).
[[nodiscard]] bool evp_hmac(const evp_hmac_key* key, const unsigned char* message,
                            std::size_t length, unsigned char* mac);

// Runs one cipher over `length` bytes, no padding (the caller pads CBC input
// to whole blocks): DES-CBC (8-byte key), DES-EDE3-CBC (24), AES-CFB128 (16,
// 24 or 32), each with a 16-byte (AES) or 8-byte IV. `output` has `length`
// bytes of room. False when libcrypto fails or refuses the sizes; single DES
// comes from OpenSSL's legacy provider, loaded the first time it is needed.
[[nodiscard]] bool evp_cipher_run(usm_cipher cipher, bool encrypt, const unsigned char* key,
                                  std::size_t key_length, const unsigned char* iv,
                                  const unsigned char* input, std::size_t length,
                                  unsigned char* output);
