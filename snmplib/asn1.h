// ASN.1 Basic Encoding Rules for the SNMP data types.
//
// Decoders take a pointer to an element's tag octet and a counter holding the
// number of valid bytes from that pointer to the end of the received data.
// They never read outside [data, data + *remaining). On success they return
// the position just past the element and reduce *remaining by the element's
// size (asn_parse_header and asn_parse_sequence instead return the content
// and set *remaining to the content length). On failure they return null and
// leave a one-line reason as the library's error detail.
//
// Forward encoders write front to back at `data` into at most *remaining
// bytes, return the position past what they wrote and reduce *remaining.
//
// Reverse encoders (asn_realloc_rbuild_*) prepend one element to the tail of
// a growable buffer: *buffer holds *size bytes, of which the last *used bytes
// are the encoding built so far. With allow_realloc set they grow the buffer
// when it is full (asn_realloc); otherwise lack of room fails. The buffer is
// allocated with std::malloc and released with std::free by its owner, also
// after a failure. They give 1 on success, 0 on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/types.h"

// Tag octets, class and form bits included, as they appear on the wire.
constexpr unsigned char ASN_BOOLEAN = 0x01;
constexpr unsigned char ASN_INTEGER = 0x02;
constexpr unsigned char ASN_BIT_STR = 0x03;
constexpr unsigned char ASN_OCTET_STR = 0x04;
constexpr unsigned char ASN_NULL = 0x05;
constexpr unsigned char ASN_OBJECT_ID = 0x06;
constexpr unsigned char ASN_SEQUENCE = 0x30;

constexpr unsigned char ASN_IPADDRESS = 0x40;
constexpr unsigned char ASN_COUNTER = 0x41;
constexpr unsigned char ASN_GAUGE = 0x42;
constexpr unsigned char ASN_UNSIGNED = 0x42;
constexpr unsigned char ASN_TIMETICKS = 0x43;
constexpr unsigned char ASN_OPAQUE = 0x44;
constexpr unsigned char ASN_NSAP = 0x45;
constexpr unsigned char ASN_COUNTER64 = 0x46;
constexpr unsigned char ASN_UINTEGER = 0x47;

// Exception values of SNMPv2 responses (empty elements).
constexpr unsigned char SNMP_NOSUCHOBJECT = 0x80;
constexpr unsigned char SNMP_NOSUCHINSTANCE = 0x81;
constexpr unsigned char SNMP_ENDOFMIBVIEW = 0x82;

// Opaque-wrapped special values: an Opaque whose content starts with
// ASN_OPAQUE_TAG1 followed by one of the special tags below. The special tag
// is reported as the element's type.
constexpr unsigned char ASN_OPAQUE_TAG1 = 0x9F;
constexpr unsigned char ASN_OPAQUE_COUNTER64 = 0x76;
constexpr unsigned char ASN_OPAQUE_FLOAT = 0x78;
constexpr unsigned char ASN_OPAQUE_DOUBLE = 0x79;
constexpr unsigned char ASN_OPAQUE_I64 = 0x7A;
constexpr unsigned char ASN_OPAQUE_U64 = 0x7B;

// Bit rules.
constexpr unsigned char ASN_EXTENSION_ID = 0x1F;  // low tag bits announcing a multi-octet tag
constexpr unsigned char ASN_LONG_LEN = 0x80;      // long form of a length octet
constexpr unsigned char ASN_BIT8 = 0x80;          // continuation bit of a sub-identifier octet

// Largest length the forward length and sequence encoders can write.
constexpr std::size_t ASN_MAX_FORWARD_LENGTH = 0xFFFF;

// 64-bit value: two 32-bit words, high first. Signed 64-bit values use the
// same layout in two's complement.
struct counter64 {
  std::uint32_t high;
  std::uint32_t low;
};

// Size of a text buffer for u64_print / i64_print.
constexpr std::size_t U64_TEXT_SIZE = 22;

// ---- Decoding ----------------------------------------------------------

// Length of the message at the start of a stream: 0 when more bytes are
// needed, -1 when it is not a SEQUENCE or its length cannot be decoded,
// otherwise the total size including tag and length octets.
[[nodiscard]] long asn_packet_length(const unsigned char* packet, std::size_t available);

// Decodes the length field at data, of which `available` bytes are readable.
[[nodiscard]] const unsigned char* asn_parse_length(const unsigned char* data,
                                                    std::size_t available, std::uint32_t* length);

// Tag and length; returns the content and sets *remaining to its length.
// An Opaque holding a special value is unwrapped (type = the special tag).
[[nodiscard]] const unsigned char* asn_parse_header(const unsigned char* data,
                                                    std::size_t* remaining, unsigned char* type);
// asn_parse_header that also requires the tag to be `expected`.
[[nodiscard]] const unsigned char* asn_parse_sequence(const unsigned char* data,
                                                      std::size_t* remaining, unsigned char* type,
                                                      unsigned char expected, const char* label);

// Integers: width must be 4.
[[nodiscard]] const unsigned char* asn_parse_int(const unsigned char* data, std::size_t* remaining,
                                                 unsigned char* type, std::int32_t* value,
                                                 std::size_t width);
[[nodiscard]] const unsigned char* asn_parse_uint(const unsigned char* data, std::size_t* remaining,
                                                  unsigned char* type, std::uint32_t* value,
                                                  std::size_t width);

// *length: the buffer's capacity in, the content length out. A zero byte is
// stored after the content when it is shorter than the capacity.
[[nodiscard]] const unsigned char* asn_parse_string(const unsigned char* data,
                                                    std::size_t* remaining, unsigned char* type,
                                                    unsigned char* buffer, std::size_t* length);

// *count: the capacity in sub-identifiers in, the count out (restored on
// failure).
[[nodiscard]] const unsigned char* asn_parse_objid(const unsigned char* data,
                                                   std::size_t* remaining, unsigned char* type,
                                                   oid_subid* buffer, std::size_t* count);

// The content including its unused-bits octet; no terminator.
[[nodiscard]] const unsigned char* asn_parse_bitstring(const unsigned char* data,
                                                       std::size_t* remaining, unsigned char* type,
                                                       unsigned char* buffer, std::size_t* length);

// 64-bit kinds (width 8), float (width 4), double (width 8).
[[nodiscard]] const unsigned char* asn_parse_uint64(const unsigned char* data,
                                                    std::size_t* remaining, unsigned char* type,
                                                    counter64* value, std::size_t width);
[[nodiscard]] const unsigned char* asn_parse_int64(const unsigned char* data,
                                                   std::size_t* remaining, unsigned char* type,
                                                   counter64* value, std::size_t width);
[[nodiscard]] const unsigned char* asn_parse_float(const unsigned char* data,
                                                   std::size_t* remaining, unsigned char* type,
                                                   float* value, std::size_t width);
[[nodiscard]] const unsigned char* asn_parse_double(const unsigned char* data,
                                                    std::size_t* remaining, unsigned char* type,
                                                    double* value, std::size_t width);

// ---- Forward encoding --------------------------------------------------

[[nodiscard]] unsigned char* asn_build_length(unsigned char* data, std::size_t* remaining,
                                              std::size_t length);
[[nodiscard]] unsigned char* asn_build_header(unsigned char* data, std::size_t* remaining,
                                              unsigned char type, std::size_t length);
// Always four octets: tag, 0x82 and the 16-bit length.
[[nodiscard]] unsigned char* asn_build_seq(unsigned char* data, std::size_t* remaining,
                                           unsigned char type, std::size_t length);

[[nodiscard]] unsigned char* asn_build_int(unsigned char* data, std::size_t* remaining,
                                           unsigned char type, const std::int32_t* value,
                                           std::size_t width);
[[nodiscard]] unsigned char* asn_build_uint(unsigned char* data, std::size_t* remaining,
                                            unsigned char type, const std::uint32_t* value,
                                            std::size_t width);
// A null source with a non-zero length writes that many zero bytes.
[[nodiscard]] unsigned char* asn_build_string(unsigned char* data, std::size_t* remaining,
                                              unsigned char type, const unsigned char* bytes,
                                              std::size_t length);
[[nodiscard]] unsigned char* asn_build_objid(unsigned char* data, std::size_t* remaining,
                                             unsigned char type, const oid_subid* subids,
                                             std::size_t count);
[[nodiscard]] unsigned char* asn_build_null(unsigned char* data, std::size_t* remaining,
                                            unsigned char type);
[[nodiscard]] unsigned char* asn_build_bitstring(unsigned char* data, std::size_t* remaining,
                                                 unsigned char type, const unsigned char* bytes,
                                                 std::size_t length);

[[nodiscard]] unsigned char* asn_build_uint64(unsigned char* data, std::size_t* remaining,
                                              unsigned char type, const counter64* value,
                                              std::size_t width);
[[nodiscard]] unsigned char* asn_build_int64(unsigned char* data, std::size_t* remaining,
                                             unsigned char type, const counter64* value,
                                             std::size_t width);
[[nodiscard]] unsigned char* asn_build_float(unsigned char* data, std::size_t* remaining,
                                             unsigned char type, const float* value,
                                             std::size_t width);
[[nodiscard]] unsigned char* asn_build_double(unsigned char* data, std::size_t* remaining,
                                              unsigned char type, const double* value,
                                              std::size_t width);

// ---- Reverse encoding --------------------------------------------------

// Grows the buffer, keeping the encoded tail at the tail; the new space in
// front is filled with blanks.
[[nodiscard]] int asn_realloc(unsigned char** buffer, std::size_t* size);

[[nodiscard]] int asn_realloc_rbuild_length(unsigned char** buffer, std::size_t* size,
                                            std::size_t* used, int allow_realloc,
                                            std::size_t length);
[[nodiscard]] int asn_realloc_rbuild_header(unsigned char** buffer, std::size_t* size,
                                            std::size_t* used, int allow_realloc,
                                            unsigned char type, std::size_t length);
[[nodiscard]] int asn_realloc_rbuild_seq(unsigned char** buffer, std::size_t* size,
                                         std::size_t* used, int allow_realloc, unsigned char type,
                                         std::size_t length);
[[nodiscard]] int asn_realloc_rbuild_int(unsigned char** buffer, std::size_t* size,
                                         std::size_t* used, int allow_realloc, unsigned char type,
                                         const std::int32_t* value, std::size_t width);
[[nodiscard]] int asn_realloc_rbuild_uint(unsigned char** buffer, std::size_t* size,
                                          std::size_t* used, int allow_realloc, unsigned char type,
                                          const std::uint32_t* value, std::size_t width);
[[nodiscard]] int asn_realloc_rbuild_string(unsigned char** buffer, std::size_t* size,
                                            std::size_t* used, int allow_realloc,
                                            unsigned char type, const unsigned char* bytes,
                                            std::size_t length);
[[nodiscard]] int asn_realloc_rbuild_bitstring(unsigned char** buffer, std::size_t* size,
                                               std::size_t* used, int allow_realloc,
                                               unsigned char type, const unsigned char* bytes,
                                               std::size_t length);
[[nodiscard]] int asn_realloc_rbuild_objid(unsigned char** buffer, std::size_t* size,
                                           std::size_t* used, int allow_realloc, unsigned char type,
                                           const oid_subid* subids, std::size_t count);
[[nodiscard]] int asn_realloc_rbuild_null(unsigned char** buffer, std::size_t* size,
                                          std::size_t* used, int allow_realloc, unsigned char type);

[[nodiscard]] int asn_realloc_rbuild_uint64(unsigned char** buffer, std::size_t* size,
                                            std::size_t* used, int allow_realloc,
                                            unsigned char type, const counter64* value,
                                            std::size_t width);
[[nodiscard]] int asn_realloc_rbuild_int64(unsigned char** buffer, std::size_t* size,
                                           std::size_t* used, int allow_realloc, unsigned char type,
                                           const counter64* value, std::size_t width);
[[nodiscard]] int asn_realloc_rbuild_float(unsigned char** buffer, std::size_t* size,
                                           std::size_t* used, int allow_realloc, unsigned char type,
                                           const float* value, std::size_t width);
[[nodiscard]] int asn_realloc_rbuild_double(unsigned char** buffer, std::size_t* size,
                                            std::size_t* used, int allow_realloc,
                                            unsigned char type, const double* value,
                                            std::size_t width);

// ---- 64-bit helpers ----------------------------------------------------

// quotient may be the same record as value.
void u64_div10(const counter64* value, counter64* quotient, std::uint32_t* remainder);
// product may be the same record as value.
void u64_mul10(const counter64* value, counter64* product);
// addend below 65536.
void u64_add16(counter64* value, std::uint32_t addend);
void u64_add32(counter64* value, std::uint32_t addend);
void u64_zero(counter64* value);
[[nodiscard]] int u64_is_zero(const counter64* value);
// text must hold U64_TEXT_SIZE bytes.
void u64_print(char* text, const counter64* value);
void i64_print(char* text, const counter64* value);
// Decimal text (optionally with a leading "-") to value, modulo 2^64. Gives
// 1 when at least one digit was read, else 0.
[[nodiscard]] int u64_read(counter64* value, const char* text);
