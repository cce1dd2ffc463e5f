// The authentication and privacy protocols of the user-based security
// model: their identifiers, the names users give them and the sizes each
// one needs (digest, MAC, key, cipher block).
#pragma once

#include <cstddef>

#include "snmplib/types.h"

// Every authentication protocol identifier, and those of the standard
// privacy protocols, have this many sub-identifiers.
constexpr std::size_t USM_LENGTH_OID_TRANSFORM = 10;
// The longest protocol identifier of the table (the vendor privacy ones).
constexpr std::size_t USM_LENGTH_OID_MAX = 11;

extern const oid_subid usmNoAuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMACMD5AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMACSHAAuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMAC128SHA224AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMAC192SHA256AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMAC256SHA384AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmHMAC384SHA512AuthProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmNoPrivProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmDESPrivProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usm3DESEDEPrivProtocol[USM_LENGTH_OID_TRANSFORM];
extern const oid_subid usmAesCfb128Protocol[USM_LENGTH_OID_TRANSFORM];
// AES-192 and AES-256 with the localised key extended by hashing it
// (draft-blumenthal-aes-usm-04), under the identifiers vendors gave them.
extern const oid_subid usmAesCfb192Protocol[USM_LENGTH_OID_MAX];
extern const oid_subid usmAesCfb256Protocol[USM_LENGTH_OID_MAX];
// The same ciphers with the key extended by deriving a key from the key
// (the rule of draft-reeder-snmpv3-usm-3desede).
extern const oid_subid usmAesCfb192CProtocol[USM_LENGTH_OID_MAX];
extern const oid_subid usmAesCfb256CProtocol[USM_LENGTH_OID_MAX];

enum class usm_hash { md5, sha1, sha224, sha256, sha384, sha512 };

struct usm_auth_protocol {
  const char* name;   // as the usage text lists it
  const char* alias;  // another accepted name, or null
  const oid_subid* oid;
  usm_hash hash;
  std::size_t digest_length;  // the length of its keys, Ku and Kul
  std::size_t mac_length;     // msgAuthenticationParameters on the wire
};

enum class usm_cipher { des_cbc, des_ede3_cbc, aes_cfb };

// How a localised privacy key shorter than the cipher needs is extended.
enum class usm_key_extension {
  none,
  hash_chain,     // Kul | H(Kul): draft-blumenthal-aes-usm-04
  key_derivation  // Kul | Kul(Ku(Kul)): draft-reeder-snmpv3-usm-3desede
};

struct usm_priv_protocol {
  const char* name;
  const char* alias;
  const oid_subid* oid;
  std::size_t oid_length;
  usm_cipher cipher;
  std::size_t key_length;     // privacy key bytes used: the cipher key, then any pre-IV
  std::size_t cipher_key;     // the cipher key's own length
  std::size_t block;          // plaintext is padded to a multiple of this (1: no padding)
  std::size_t padding_limit;  // most bytes an agent may leave after a decrypted scoped PDU
  usm_key_extension extension;
};

// The protocol a name stands for (letters without regard to case, a hyphen
// between the letters and the digits optional: "SHA-256" and "sha256");
// null for any other name.
[[nodiscard]] const usm_auth_protocol* usm_auth_protocol_named(const char* name);
[[nodiscard]] const usm_priv_protocol* usm_priv_protocol_named(const char* name);

// The protocol of an identifier: for authentication the first 10
// sub-identifiers are compared (fewer name none), for privacy the whole
// identifier. Null when unknown (usmNoAuthProtocol and usmNoPrivProtocol
// are not in the tables).
[[nodiscard]] const usm_auth_protocol* usm_auth_protocol_of(const oid_subid* oid,
                                                            std::size_t length);
[[nodiscard]] const usm_priv_protocol* usm_priv_protocol_of(const oid_subid* oid,
                                                            std::size_t length);

// Every protocol name joined by "|", in table order ("MD5|SHA|...").
[[nodiscard]] const char* usm_auth_protocol_list();
[[nodiscard]] const char* usm_priv_protocol_list();

// Whether an identifier is exactly `known` (of known_length sub-identifiers).
[[nodiscard]] bool usm_same_protocol(const oid_subid* oid, std::size_t length,
                                     const oid_subid* known, std::size_t known_length);
