// Key derivation of the user-based security model: pass phrase to master key
// (Ku) and localisation of a master key to an engine (Kul).
#pragma once

#include <cstddef>

#include "snmplib/types.h"

// Shortest pass phrase accepted.
constexpr std::size_t USM_PASSWORD_MIN_LENGTH = 8;

// Derives Ku from a pass phrase: 1 MiB of the pass phrase repeated, hashed
// with MD5. *key_length in is the room (not 0), out the protocol's digest
// length. 0; -1 on a bad argument or a pass phrase below 8 characters (logged,
// with an error detail); -45 when hashing fails.
[[nodiscard]] int sc_genKu(const oid_subid* protocol, std::size_t protocol_length,
                           const unsigned char* passphrase, std::size_t passphrase_length,
                           unsigned char* key, std::size_t* key_length);

// Derives Kul = H(Ku | engine ID | Ku) with the first L bytes of Ku, L the
// protocol's digest length. *key_length in is the room, out the length
// written. 0, or -1.
[[nodiscard]] int generate_kul(const oid_subid* protocol, std::size_t protocol_length,
                               const unsigned char* engine_id, std::size_t engine_id_length,
                               const unsigned char* ku, std::size_t ku_length, unsigned char* key,
                               std::size_t* key_length);

// Derives a privacy key: Ku localised with the authentication protocol's
// hash (generate_kul), then, where the privacy protocol needs more key than
// the hash gives, extended by the protocol's rule (AES-192/256: Kul | H(Kul);
// 3DES, AES-192C/256C: Kul | the localised key derived from Kul as a pass
// phrase) and cut to the length it needs. *key_length in is the room
// (twice the key the cipher takes covers every extension), out the length
// written. 0, or -1.
[[nodiscard]] int generate_priv_kul(const oid_subid* auth_protocol,
                                    std::size_t auth_protocol_length,
                                    const oid_subid* priv_protocol,
                                    std::size_t priv_protocol_length,
                                    const unsigned char* engine_id, std::size_t engine_id_length,
                                    const unsigned char* ku, std::size_t ku_length,
                                    unsigned char* key, std::size_t* key_length);
