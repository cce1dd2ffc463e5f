// Security protocol identifiers and the hash operations of the user-based
// security model.
#pragma once

#include <cstddef>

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
int sc_hash_length(const oid_subid* protocol, std::size_t protocol_length);

// MD5 of a buffer into `digest`; *digest_length in is the room, out the
// length written (at most 16). 0, or -1 on a bad argument.
int sc_digest(const oid_subid* protocol, std::size_t protocol_length, const unsigned char* buffer,
              std::size_t buffer_length, unsigned char* digest, std::size_t* digest_length);

// Overwrites key material so the compiler cannot drop the stores.
void sc_clear(void* bytes, std::size_t length);
