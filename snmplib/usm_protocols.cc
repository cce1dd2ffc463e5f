/*
 * Maps protocol names and identifiers to fixed rows that say which hash or cipher to use and how
 * long its digests, keys and padding are. Both name lookups go through one template that walks a
 * table comparing spellings, while the identifier lookups compare sub-identifiers. A successful
 * lookup returns a pointer into a constant table, so callers must not free it. Nothing here
 * changes at run time, so no set-up call is needed.
 */
#include "snmplib/usm_protocols.h"

#include <cctype>
#include <cstring>

const oid_subid usmNoAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
const oid_subid usmHMACMD5AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid_subid usmHMACSHAAuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid_subid usmHMAC128SHA224AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3,  6, 1, 6,
                                                                          3, 10, 1, 1, 4};
const oid_subid usmHMAC192SHA256AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3,  6, 1, 6,
                                                                          3, 10, 1, 1, 5};
const oid_subid usmHMAC256SHA384AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3,  6, 1, 6,
                                                                          3, 10, 1, 1, 6};
const oid_subid usmHMAC384SHA512AuthProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3,  6, 1, 6,
                                                                          3, 10, 1, 1, 7};
const oid_subid usmNoPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 1};
const oid_subid usmDESPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
const oid_subid usm3DESEDEPrivProtocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 3};
const oid_subid usmAesCfb128Protocol[USM_LENGTH_OID_TRANSFORM] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};
// The four vendor identifiers share their first ten sub-identifiers and differ only in the
// eleventh, so they can be told apart only by comparing the full length.
const oid_subid usmAesCfb192Protocol[USM_LENGTH_OID_MAX] = {1, 3, 6, 1, 4, 1, 9, 12, 6, 1, 1};
const oid_subid usmAesCfb256Protocol[USM_LENGTH_OID_MAX] = {1, 3, 6, 1, 4, 1, 9, 12, 6, 1, 2};
const oid_subid usmAesCfb192CProtocol[USM_LENGTH_OID_MAX] = {1, 3, 6, 1, 4, 1, 9, 12, 6, 1, 101};
const oid_subid usmAesCfb256CProtocol[USM_LENGTH_OID_MAX] = {1, 3, 6, 1, 4, 1, 9, 12, 6, 1, 102};

namespace {

// Each MAC is shorter than its digest: SHA-256 gives 32 bytes, of which 24 go on the wire, the 192
// bits in the name of its identifier.
constexpr usm_auth_protocol kAuthProtocols[] = {
    {"MD5", nullptr, usmHMACMD5AuthProtocol, usm_hash::md5, 16, 12},
    {"SHA", "SHA-1", usmHMACSHAAuthProtocol, usm_hash::sha1, 20, 12},
    {"SHA-224", nullptr, usmHMAC128SHA224AuthProtocol, usm_hash::sha224, 28, 16},
    {"SHA-256", nullptr, usmHMAC192SHA256AuthProtocol, usm_hash::sha256, 32, 24},
    {"SHA-384", nullptr, usmHMAC256SHA384AuthProtocol, usm_hash::sha384, 48, 32},
    {"SHA-512", nullptr, usmHMAC384SHA512AuthProtocol, usm_hash::sha512, 64, 48},
};

// The key length exceeds the cipher key only where a pre-IV follows it: DES takes 8 + 8 = 16 bytes
// and 3DES 24 + 8 = 32. AES-192 and AES-192C run the same cipher but extend a short key
// differently, so the two are not interchangeable.
constexpr usm_priv_protocol kPrivProtocols[] = {
    {"DES", nullptr, usmDESPrivProtocol, USM_LENGTH_OID_TRANSFORM, usm_cipher::des_cbc, 16, 8, 8, 8,
     usm_key_extension::none},
    {"3DES", nullptr, usm3DESEDEPrivProtocol, USM_LENGTH_OID_TRANSFORM, usm_cipher::des_ede3_cbc,
     32, 24, 8, 8, usm_key_extension::key_derivation},
    {"AES", "AES-128", usmAesCfb128Protocol, USM_LENGTH_OID_TRANSFORM, usm_cipher::aes_cfb, 16, 16,
     1, 16, usm_key_extension::none},
    {"AES-192", nullptr, usmAesCfb192Protocol, USM_LENGTH_OID_MAX, usm_cipher::aes_cfb, 24, 24, 1,
     16, usm_key_extension::hash_chain},
    {"AES-256", nullptr, usmAesCfb256Protocol, USM_LENGTH_OID_MAX, usm_cipher::aes_cfb, 32, 32, 1,
     16, usm_key_extension::hash_chain},
    {"AES-192C", nullptr, usmAesCfb192CProtocol, USM_LENGTH_OID_MAX, usm_cipher::aes_cfb, 24, 24, 1,
     16, usm_key_extension::key_derivation},
    {"AES-256C", nullptr, usmAesCfb256CProtocol, USM_LENGTH_OID_MAX, usm_cipher::aes_cfb, 32, 32, 1,
     16, usm_key_extension::key_derivation},
};

// A hyphen that may be left out: between a letter and a digit.
bool optional_hyphen(const char* at, const char* start) {
  // The test against the start comes before the read of at[-1], and at[1] is at worst the
  // terminator because *at is a hyphen. The casts keep negative char values out of the ctype
  // functions, where they are undefined.
  return *at == '-' && at > start && std::isalpha(static_cast<unsigned char>(at[-1])) &&
         std::isdigit(static_cast<unsigned char>(at[1]));
}

// Whether `given` spells `name`: letters without regard to case, and each
// hyphen between letters and digits in either of them optional.
bool spells(const char* given, const char* name) {
  if (given == nullptr || name == nullptr) return false;
  const char* g = given;
  const char* n = name;
  // Runs until both strings have ended. When only one has, its next character is compared with the
  // other's terminator and fails, so neither pointer passes its end.
  while (*g != '\0' || *n != '\0') {
    // Each side skips its own hyphen, so "sha256" matches "SHA-256" and the reverse. "3-DES" does
    // not match "3DES", since there the hyphen follows a digit.
    if (optional_hyphen(g, given)) {
      ++g;
      continue;
    }
    if (optional_hyphen(n, name)) {
      ++n;
      continue;
    }
    if (std::toupper(static_cast<unsigned char>(*g)) !=
        std::toupper(static_cast<unsigned char>(*n))) {
      return false;
    }
    ++g;
    ++n;
  }
  return true;
}

template <typename Protocol, std::size_t N>
const Protocol* named(const Protocol (&table)[N], const char* name) {
  for (const Protocol& protocol : table) {
    // A row without an alias needs no check here, because spells() answers false for null; a null
    // name matches no row for the same reason.
    if (spells(name, protocol.name) || spells(name, protocol.alias)) return &protocol;
  }
  return nullptr;
}

}  // namespace

bool usm_same_protocol(const oid_subid* oid, std::size_t length, const oid_subid* known,
                       std::size_t known_length) {
  // Equal lengths are established before memcmp, which would otherwise read past the shorter
  // identifier.
  return oid != nullptr && known != nullptr && length == known_length &&
         std::memcmp(oid, known, length * sizeof(oid_subid)) == 0;
}

const usm_auth_protocol* usm_auth_protocol_named(const char* name) {
  return named(kAuthProtocols, name);
}

const usm_priv_protocol* usm_priv_protocol_named(const char* name) {
  return named(kPrivProtocols, name);
}

const usm_auth_protocol* usm_auth_protocol_of(const oid_subid* oid, std::size_t length) {
  // Keeps the fixed ten-element compare below inside the caller's array. A longer identifier is
  // accepted, and what follows its tenth sub-identifier is ignored.
  if (oid == nullptr || length < USM_LENGTH_OID_TRANSFORM) return nullptr;
  for (const usm_auth_protocol& protocol : kAuthProtocols) {
    if (std::memcmp(oid, protocol.oid, USM_LENGTH_OID_TRANSFORM * sizeof(oid_subid)) == 0) {
      return &protocol;
    }
  }
  return nullptr;
}

const usm_priv_protocol* usm_priv_protocol_of(const oid_subid* oid, std::size_t length) {
  for (const usm_priv_protocol& protocol : kPrivProtocols) {
    // Uses the row's own length, as the table mixes identifiers of 10 and 11 sub-identifiers.
    if (usm_same_protocol(oid, length, protocol.oid, protocol.oid_length)) return &protocol;
  }
  return nullptr;
}

const char* usm_auth_protocol_list() {
  // Written by hand, aliases included after their names, so a change to the table needs the same
  // change here.
  return "MD5|SHA|SHA-1|SHA-224|SHA-256|SHA-384|SHA-512";
}

const char* usm_priv_protocol_list() {
  return "DES|3DES|AES|AES-128|AES-192|AES-256|AES-192C|AES-256C";
}
