// Debug tokens and tracing.
#pragma once

#include <cstddef>

#include "snmplib/types.h"

// Renders an object identifier or a byte string by appending to a growable
// buffer (see snmplib/tools.h); 1 when the text is whole, 0 when it stopped
// short. The MIB layer installs its printers in place of the numeric
// defaults (dotted OIDs, "%02X " hexadecimal lines).
using debug_oid_printer_fn = int (*)(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                     int allow_growth, const oid_subid* name, std::size_t length);
using debug_hex_printer_fn = int (*)(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                     int allow_growth, const unsigned char* bytes,
                                     std::size_t length);
// A null printer restores the default.
void debug_set_oid_printer(debug_oid_printer_fn printer);
void debug_set_hex_printer(debug_hex_printer_fn printer);

// Most tokens kept, and the longest token text accepted.
constexpr int DEBUG_MAX_TOKENS = 256;
constexpr int DEBUG_MAX_TOKEN_LEN = 127;
// Size of the indent buffer; the indent is 0 to 79 blanks.
constexpr int DEBUG_INDENT_SIZE = 80;

void debug_set_enabled(int value);
[[nodiscard]] int debug_is_enabled();
void debug_add_tokens(const char* list);
// 0 when a line of this token is to be written, -1 otherwise.
[[nodiscard]] int debug_token_enabled(const char* token);
// Logs the formatted text at LOG_DEBUG when the token is selected; gives 0,
// or the lookup result when it is not 0 (a trace that is not written is no
// failure of the caller's, so the result may be dropped).
int debug_message(const char* token, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_message_token(const char* token);
void debug_message_oid(const char* token, const oid_subid* name, std::size_t length);
void debug_message_hex(const char* token, const unsigned char* bytes, std::size_t length);
[[nodiscard]] const char* debug_indent_text();
void debug_indent_move(int amount);
// Empties the indent and registers the pre-MIB directives "doDebugging"
// and "debugTokens" (library start-up).
void debug_init();
// How debug_init registers a pre-MIB directive of file type "snmp": the
// configuration reader, which sits above this module, installs it when the
// program starts.
using debug_directive_registrar = void (*)(const char* token,
                                           void (*parser)(const char* token, char* value),
                                           const char* help);
void debug_set_directive_registrar(debug_directive_registrar registrar);

// The one shape of every trace statement: a location line under "trace",
// then the token's prefix and the message under the statement's token.
#define DEBUG_TRACE(token, ...)                                 \
  do {                                                          \
    if (debug_is_enabled()) {                                   \
      debug_message_token("trace");                             \
      debug_message("trace", " %s, %d:\n", __FILE__, __LINE__); \
      debug_message_token(token);                               \
      debug_message(token, __VA_ARGS__);                        \
    }                                                           \
  } while (0)

// The location line alone, for operations that trace where they run but
// have nothing to add.
#define DEBUG_TRACE_LOCATION()                                  \
  do {                                                          \
    if (debug_is_enabled()) {                                   \
      debug_message_token("trace");                             \
      debug_message("trace", " %s, %d:\n", __FILE__, __LINE__); \
    }                                                           \
  } while (0)

// Continuation of a trace line: the message alone, no prefix.
#define DEBUG_TRACE_CONT(token, ...)     \
  do {                                   \
    if (debug_is_enabled()) {            \
      debug_message(token, __VA_ARGS__); \
    }                                    \
  } while (0)
