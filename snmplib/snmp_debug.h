// Debug tokens and tracing.
#pragma once

#include <cstddef>

#include "snmplib/types.h"

void debug_set_enabled(int value);
int debug_is_enabled();
void debug_add_tokens(const char* list);
// 0 when a line of this token is to be written, -1 otherwise.
int debug_token_enabled(const char* token);
int debug_message(const char* token, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_message_token(const char* token);
void debug_message_oid(const char* token, const oid_subid* name, std::size_t length);
void debug_message_hex(const char* token, const unsigned char* bytes, std::size_t length);
const char* debug_indent_text();
void debug_indent_move(int amount);
void debug_init();

// The one shape of every trace statement: a location line under "trace",
// then the token's prefix and the message under the statement's token.
#define DEBUG_TRACE(token, ...)                                     \
  do {                                                              \
    if (debug_is_enabled()) {                                       \
      debug_message_token("trace");                                 \
      debug_message("trace", " %s, %d:\n", __FILE__, __LINE__);     \
      debug_message_token(token);                                   \
      debug_message(token, __VA_ARGS__);                            \
    }                                                               \
  } while (0)

// Continuation of a trace line: the message alone, no prefix.
#define DEBUG_TRACE_CONT(token, ...)            \
  do {                                          \
    if (debug_is_enabled()) {                   \
      debug_message(token, __VA_ARGS__);        \
    }                                           \
  } while (0)
