// Privacy of the user-based security model: the salts of outgoing messages,
// the IV each privacy protocol makes of its salt, and the encryption and
// decryption of a scoped PDU (RFC 3414 section 8 for DES, RFC 3826 for AES,
// draft-reeder-snmpv3-usm-3desede for 3DES).
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/types.h"

// Length of every salt (msgPrivacyParameters).
constexpr std::size_t USM_SALT_LENGTH = 8;

// Starts the two salt counters: the 32-bit one of DES and 3DES and the
// 64-bit one of AES. Called once, after the pre-MIB configuration pass.
void usm_privacy_seed(std::uint32_t des_counter, std::uint64_t aes_counter);

// The 8-byte DES salt: the local engine boots and the salt counter, both in
// network byte order; the counter then goes up by 1. A copy of the salt goes
// to `copy` when it is not null; then `salt` is XORed with the first 8 bytes
// of `source` (the pre-IV), which makes it the IV. 0, or -1 when the salt
// length is not 8 or the source shorter than 8.
[[nodiscard]] int usm_make_salt(unsigned char* salt, std::size_t* salt_length,
                                const unsigned char* source, std::size_t source_length,
                                unsigned char* copy);

// The size of the encrypted form of `length` plaintext bytes: rounded up to
// the cipher's block (DES, 3DES), or unchanged (AES). For an unknown
// protocol the DES rule.
[[nodiscard]] std::size_t usm_priv_encrypted_length(const oid_subid* priv_protocol,
                                                    std::size_t priv_protocol_length,
                                                    std::size_t length);

// Encrypts a scoped PDU for a message that carries `boots` and `time` as its
// authoritative engine's: `cipher` (*cipher_length in: its room, out: the
// ciphertext's length) and the salt to send. 0; -42 (USM generic error) when
// there is no privacy key; -45 (USM encryption error) when the protocol is
// unknown, the key too short or the cipher fails. Traces under "usm".
[[nodiscard]] int usm_priv_encrypt(const oid_subid* priv_protocol, std::size_t priv_protocol_length,
                                   const unsigned char* key, std::size_t key_length,
                                   std::uint32_t boots, std::uint32_t time,
                                   const unsigned char* plain, std::size_t plain_length,
                                   unsigned char* cipher, std::size_t* cipher_length,
                                   unsigned char salt[USM_SALT_LENGTH]);

// Decrypts the encrypted scoped PDU of a received, authenticated message
// (boots and time as that message gave them) into `plain` (*plain_length in:
// its room, out: the length of the scoped PDU found, without padding). The
// plaintext must be one SEQUENCE followed by no more padding than the
// protocol allows. 0, or -50 (USM decryption error) with the trace; on
// failure nothing decrypted is left in `plain`.
[[nodiscard]] int usm_priv_decrypt(const oid_subid* priv_protocol, std::size_t priv_protocol_length,
                                   const unsigned char* key, std::size_t key_length,
                                   std::uint32_t boots, std::uint32_t time,
                                   const unsigned char* salt, std::size_t salt_length,
                                   const unsigned char* cipher, std::size_t cipher_length,
                                   unsigned char* plain, std::size_t* plain_length);
