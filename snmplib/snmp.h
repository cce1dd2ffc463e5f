// Variable-binding framing, the packet dump section headers and the
// hexadecimal packet dump.
#pragma once

#include <cstddef>

#include "snmplib/snmp_debug.h"
#include "snmplib/types.h"

// Forward-encodes one binding (SEQUENCE with a four-octet header, the name,
// the value) at data into at most *remaining bytes. The value is read by its
// type: a std::int32_t / std::uint32_t for the integer kinds (value_length
// 4), bytes for the string kinds, an oid_subid array for identifiers
// (value_length = 4 x count), a counter64 for the 64-bit kinds, a float or a
// double. The value need not be aligned. Returns the position past the
// binding and reduces *remaining, or null.
[[nodiscard]] unsigned char* snmp_build_var_op(unsigned char* data, const oid_subid* name,
                                               std::size_t name_length, unsigned char type,
                                               std::size_t value_length, const void* value,
                                               std::size_t* remaining);

// Prepends one binding with the reverse encoders (asn1.h buffer contract).
// Gives 1 on success, 0 on failure.
[[nodiscard]] int snmp_realloc_rbuild_var_op(unsigned char** buffer, std::size_t* size,
                                             std::size_t* used, int allow_realloc,
                                             const oid_subid* name, std::size_t name_length,
                                             unsigned char type, const void* value,
                                             std::size_t value_length);

// Decodes one binding. *name_length: capacity in, count out. *value points at
// the value element's tag octet, *type is its tag and *value_length its
// content length; the caller decodes the value with the primitive for its
// kind. Returns the position past the binding and reduces *remaining by the
// binding's size, or null.
[[nodiscard]] const unsigned char* snmp_var_op_decode(const unsigned char* data, oid_subid* name,
                                                      std::size_t* name_length, unsigned char* type,
                                                      std::size_t* value_length,
                                                      const unsigned char** value,
                                                      std::size_t* remaining);

// Hexadecimal and character dump of a byte range, logged at LOG_DEBUG.
void xdump(const void* data, std::size_t length, const char* prefix);

// ---- Packet dump section headers ---------------------------------------
//
// Before each named field the packet encoders and decoders print a section
// header under "dumph_send" / "dumph_recv" and indent the field's own dump
// by two; the field ends with DUMP_SECTION_END. `direction` is "send" or
// "recv". Nothing is formatted when tracing is off.

// "dumph_send" or "dumph_recv" for the direction.
[[nodiscard]] const char* snmp_dump_header_token(const char* direction);
// The end of the header line (newline, or two spaces when the field's hex
// dump is to continue on the same line), then the indentation grows.
void snmp_dump_header_finish(const char* direction);

#define DUMP_SECTION_BEGIN(direction, name)                                                \
  do {                                                                                     \
    if (debug_is_enabled()) {                                                              \
      DEBUG_TRACE(snmp_dump_header_token(direction), "%s%s", debug_indent_text(), (name)); \
      snmp_dump_header_finish(direction);                                                  \
    }                                                                                      \
  } while (0)

#define DUMP_SECTION_END()                         \
  do {                                             \
    if (debug_is_enabled()) debug_indent_move(-2); \
  } while (0)
