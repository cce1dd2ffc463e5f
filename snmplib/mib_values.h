// Value formatting: one formatter per value type, refined by the MIB
// node's enumerations, DISPLAY-HINT and UNITS; the binding line the tools
// print; hexadecimal-line and escaped-text helpers shared with the traces.
//
// Every formatter appends to a growable text buffer (see snmplib/tools.h):
// *buffer holds *size bytes of which *offset are used; with allow_growth set
// the buffer is enlarged (std::realloc, buffer_grow's rule) when a piece
// does not fit. A piece of n bytes fits when *offset + n + 1 < *size. The
// text stays NUL-terminated, and what was appended before a failure stays.
// Each gives 1 on success, 0 when the text did not fit.
//
// The formatters all have the shape of `value_formatter` (snmplib/parse.h):
// (buffer, size, offset, allow_growth, binding, enumerations or null,
// display hint or null, units or null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "snmplib/types.h"

struct varbind;
struct mib_enum_item;

// ---- The binding line -------------------------------------------------------

// Name (rendered in the current OID output format), separator and value,
// or the exception text of a missing object. 1, or 0 when it did not fit.
[[nodiscard]] int format_varbind(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                 int allow_growth, const oid_subid* name, std::size_t name_length,
                                 const varbind* binding);
// Builds the line in a buffer of its own and writes it with a newline;
// a line that could not be built whole ends in " [TRUNCATED]".
void fprint_varbind(std::FILE* stream, const oid_subid* name, std::size_t name_length,
                    const varbind* binding);
// fprint_varbind to standard output.
void print_varbind(const oid_subid* name, std::size_t name_length, const varbind* binding);

// ---- Formatters ---------------------------------------------------------------

// Chooses the formatter by the value's own type.
[[nodiscard]] int sprint_by_type(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                 int allow_growth, const varbind* binding,
                                 const mib_enum_item* enums, const char* hint, const char* units);

[[nodiscard]] int format_integer(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                 int allow_growth, const varbind* binding,
                                 const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_unsigned(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                  int allow_growth, const varbind* binding,
                                  const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_gauge(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                               int allow_growth, const varbind* binding, const mib_enum_item* enums,
                               const char* hint, const char* units);
[[nodiscard]] int format_counter(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                 int allow_growth, const varbind* binding,
                                 const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_counter64(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                   int allow_growth, const varbind* binding,
                                   const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_float(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                               int allow_growth, const varbind* binding, const mib_enum_item* enums,
                               const char* hint, const char* units);
[[nodiscard]] int format_double(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                int allow_growth, const varbind* binding,
                                const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_opaque(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                int allow_growth, const varbind* binding,
                                const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_object_id(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                   int allow_growth, const varbind* binding,
                                   const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_timeticks(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                   int allow_growth, const varbind* binding,
                                   const mib_enum_item* enums, const char* hint, const char* units);
[[nodiscard]] int format_ip_address(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                    int allow_growth, const varbind* binding,
                                    const mib_enum_item* enums, const char* hint,
                                    const char* units);
[[nodiscard]] int format_network_address(unsigned char** buffer, std::size_t* size,
                                         std::size_t* offset, int allow_growth,
                                         const varbind* binding, const mib_enum_item* enums,
                                         const char* hint, const char* units);
[[nodiscard]] int format_null(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                              int allow_growth, const varbind* binding, const mib_enum_item* enums,
                              const char* hint, const char* units);
[[nodiscard]] int format_nsap_address(unsigned char** buffer, std::size_t* size,
                                      std::size_t* offset, int allow_growth, const varbind* binding,
                                      const mib_enum_item* enums, const char* hint,
                                      const char* units);
[[nodiscard]] int format_bits(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                              int allow_growth, const varbind* binding, const mib_enum_item* enums,
                              const char* hint, const char* units);
[[nodiscard]] int format_octet_string(unsigned char** buffer, std::size_t* size,
                                      std::size_t* offset, int allow_growth, const varbind* binding,
                                      const mib_enum_item* enums, const char* hint,
                                      const char* units);
// "Variable has bad type".
[[nodiscard]] int format_bad_type(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                  int allow_growth, const varbind* binding,
                                  const mib_enum_item* enums, const char* hint, const char* units);

// ---- Helpers --------------------------------------------------------------------

// Hexadecimal lines of "%02X " per byte, "hexOutputLength" bytes a line
// (0: one line), with the bracketed text when "printHexText" is on. Has the
// shape of the debug layer's hex printer.
[[nodiscard]] int format_hex_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                   int allow_growth, const unsigned char* bytes, std::size_t count);
// Printable and white-space bytes as they are (a backslash before every
// backslash and double quote), every other byte as ".".
[[nodiscard]] int format_ascii_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                     int allow_growth, const unsigned char* bytes,
                                     std::size_t count);
// An integer under an integer DISPLAY-HINT such as "d-2", "x" or "o";
// default_letter ('d' or 'u') is the conversion for a "d" hint.
[[nodiscard]] int format_hinted_integer(unsigned char** buffer, std::size_t* size,
                                        std::size_t* offset, int allow_growth, long value,
                                        char default_letter, const char* hint);
// Uptime text of time ticks ("1 day, 0:00:01.00"; "%lu" with
// "numericTimeticks" on) in text[0..text_size); gives text.
[[nodiscard]] char* format_uptime(std::uint32_t ticks, char* text, std::size_t text_size);

// Makes the debug layer's hexadecimal dumps use format_hex_bytes. Part of
// the MIB layer's start-up.
void mib_values_init();

// Hands the MIB layers below what they take from this one: the formatter
// the tree gives a node of each type, the formatter of hinted string
// indexes in names, and the debug printers of bytes and
// OIDs (mib_values_init, mib_output_init) that init_mib installs at its
// end. Runs before the MIB preparation: the library start-up runs it, and
// so must a program that starts the MIB itself.
void register_mib_printers();
