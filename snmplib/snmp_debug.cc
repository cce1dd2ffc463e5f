// Debug tokens and tracing.

#include "snmplib/snmp_debug.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "snmplib/ds_slots.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/tools.h"

namespace {

// Decides which trace output reaches the log and formats identifiers and byte strings for it.
// Configuration directives or direct calls set the on/off value and fill a fixed table of token
// prefixes; each message passes through `debug_token_enabled`, which checks both, before it is
// logged at debug level. Identifiers and bytes are first turned into text by replaceable printers.
// All state is process-wide and changed here without locking, and table entries are added but not
// removed.
constexpr int kSelected = 1;
constexpr int kExcluded = 2;

// `text` is held without the leading '-' of an excluded token; `status` carries that instead.
struct token_entry {
  char text[DEBUG_MAX_TOKEN_LEN + 1];
  int status;
};

int g_enabled = 0;
token_entry g_tokens[DEBUG_MAX_TOKENS] = {};
int g_token_count = 0;
// Kept apart from the table, so "all" takes no slot and still works when the table is full.
bool g_select_all = false;
// Lets `debug_token_enabled` skip the table scan when everything is selected and nothing excluded.
int g_excluded_count = 0;
// Text of g_indent_length blanks; positions past the end are not kept blank.
char g_indent[DEBUG_INDENT_SIZE] = {};
int g_indent_length = 0;

// Writes each number after a dot, so 1.3.6 becomes ".1.3.6". Gives 0 as soon as an append fails,
// which `log_printed` shows as a truncated text.
int numeric_oid_printer(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                        int allow_growth, const oid_subid* name, std::size_t length) {
  if (name == nullptr) length = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char piece[16];
    std::snprintf(piece, sizeof(piece), ".%u", static_cast<unsigned>(name[i]));
    if (!buffer_append(buffer, size, offset, allow_growth, piece)) return 0;
  }
  // An empty identifier still needs a (NUL-terminated) buffer to print.
  return buffer_append(buffer, size, offset, allow_growth, "");
}

// Lines of "%02X " per byte, as many bytes per line as the hexadecimal
// output length says (0: one line).
int plain_hex_printer(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                      int allow_growth, const unsigned char* bytes, std::size_t length) {
  if (bytes == nullptr) length = 0;
  int line = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH);
  std::size_t per_line = line > 0 ? static_cast<std::size_t>(line) : 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The break goes before a byte, not after one, so the text has no trailing newline: with 16
    // per line, 18 bytes break once, before index 16.
    if (per_line != 0 && i != 0 && i % per_line == 0) {
      if (!buffer_append(buffer, size, offset, allow_growth, "\n")) return 0;
    }
    // Exactly two digits, the blank and the terminator.
    char piece[4];
    std::snprintf(piece, sizeof(piece), "%02X ", bytes[i]);
    if (!buffer_append(buffer, size, offset, allow_growth, piece)) return 0;
  }
  return buffer_append(buffer, size, offset, allow_growth, "");
}

debug_oid_printer_fn g_oid_printer = numeric_oid_printer;
constinit debug_directive_registrar g_registrar = nullptr;
debug_hex_printer_fn g_hex_printer = plain_hex_printer;

struct free_deleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// Prints a value with one of the printers and logs the text under the
// token, marking a text that stopped short.
template <typename Printer, typename Value>
void log_printed(const char* token, Printer printer, const Value* value, std::size_t length) {
  unsigned char* raw = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  const int whole = printer(&raw, &size, &offset, 1, value, length);
  // Ownership is taken after printing because the printer may allocate or move the buffer through
  // `raw`.
  std::unique_ptr<unsigned char, free_deleter> text(raw);
  const char* shown = text != nullptr ? reinterpret_cast<const char*>(text.get()) : "";
  if (whole) {
    debug_message(token, "%s", shown);
  } else {
    debug_message(token, "%s [TRUNCATED]", shown);
  }
}

// `piece` points into the caller's list and is not terminated at `length`, hence the explicit
// lengths here. The length limit counts a leading '-' too.
void register_piece(const char* piece, std::size_t length) {
  if (length > DEBUG_MAX_TOKEN_LEN) {
    log_message(LOG_NOTICE, "Debug token %.*s over length\n", static_cast<int>(length), piece);
    return;
  }
  if (length == 3 && strncasecmp(piece, "all", 3) == 0) {
    g_select_all = true;
    return;
  }
  if (g_token_count >= DEBUG_MAX_TOKENS) {
    log_message(LOG_NOTICE, "Unable to register debug token %.*s\n", static_cast<int>(length),
                piece);
    return;
  }
  token_entry& entry = g_tokens[g_token_count++];
  entry.status = kSelected;
  if (piece[0] == '-') {
    entry.status = kExcluded;
    ++piece;
    --length;
    ++g_excluded_count;
  }
  std::memcpy(entry.text, piece, length);
  entry.text[length] = '\0';
  log_message(LOG_NOTICE, "registered debug token %s, %d\n", entry.text, entry.status);
}

void handle_do_debugging(const char*, char* value) {
  if (value == nullptr) return;
  errno = 0;
  long number = std::strtol(value, nullptr, 10);
  // Out-of-range numbers count as on: a plain cast could turn a non-zero value such as 4294967296
  // into 0. Text without a number gives 0, which is off.
  if (errno == ERANGE || number > INT_MAX || number < INT_MIN) number = 1;
  debug_set_enabled(static_cast<int>(number));
}

void handle_debug_tokens(const char*, char* value) {
  debug_add_tokens(value);
}

}  // namespace

void debug_set_oid_printer(debug_oid_printer_fn printer) {
  g_oid_printer = printer != nullptr ? printer : numeric_oid_printer;
}

void debug_set_hex_printer(debug_hex_printer_fn printer) {
  g_hex_printer = printer != nullptr ? printer : plain_hex_printer;
}

void debug_set_enabled(int value) {
  g_enabled = value;
}

int debug_is_enabled() {
  // Off (the usual case) answers without asking the log layer.
  if (g_enabled == 0) return 0;
  // Reports off while a log callback runs, so tracing from inside one produces nothing.
  return log_callback_running() != 0 ? 0 : g_enabled;
}

void debug_add_tokens(const char* list) {
  if (list == nullptr) return;
  // Walks the list in place: no copy, so nothing can fail half-way.
  const char* piece = list;
  // Empty pieces are skipped, so "a,,b" registers two tokens. Blanks are not trimmed and become
  // part of the token.
  while (*piece != '\0') {
    std::size_t length = std::strcspn(piece, ",");
    if (length != 0) register_piece(piece, length);
    piece += length;
    if (*piece == ',') ++piece;
  }
}

// Gives 0 when the token is to be traced, -1 when not.
int debug_token_enabled(const char* token) {
  if (debug_is_enabled() == 0 || token == nullptr) return -1;
  const bool everything = g_token_count == 0 || g_select_all;
  if (everything && g_excluded_count == 0) return 0;
  for (int i = 0; i < g_token_count; ++i) {
    const token_entry& entry = g_tokens[i];
    // Entries match as prefixes and the first match decides, so order matters: "snmp,-snmp_api"
    // still traces "snmp_api", while "-snmp_api,snmp" leaves it out.
    if (std::strncmp(entry.text, token, std::strlen(entry.text)) == 0) {
      return entry.status == kSelected ? 0 : -1;
    }
  }
  // Unmatched tokens pass only under "all": "all,-asn" traces whatever does not start with "asn",
  // but "-asn" alone traces nothing.
  return everything ? 0 : -1;
}

int debug_message(const char* token, const char* format, ...) {
  int found = debug_token_enabled(token);
  if (found != 0) return found;
  va_list args;
  va_start(args, format);
  log_vmessage(LOG_DEBUG, format, args);
  va_end(args);
  return 0;
}

void debug_message_token(const char* token) {
  debug_message(token, "%s: ", token);
}

void debug_message_oid(const char* token, const oid_subid* name, std::size_t length) {
  // Checked before printing to spare the formatting work for a token that is off; `debug_message`
  // checks again.
  if (debug_token_enabled(token) != 0) return;
  log_printed(token, g_oid_printer, name, length);
}

void debug_message_hex(const char* token, const unsigned char* bytes, std::size_t length) {
  if (debug_token_enabled(token) != 0) return;
  log_printed(token, g_hex_printer, bytes, length);
}

const char* debug_indent_text() {
  return g_indent;
}

void debug_indent_move(int amount) {
  long target = static_cast<long>(g_indent_length) + amount;
  // A move that would leave the buffer is ignored whole, not clamped; the last byte is reserved
  // for the terminator.
  if (target < 0 || target >= DEBUG_INDENT_SIZE) return;
  // Runs only when growing, and overwrites the old terminator. Going from 4 to 2 just ends the
  // text at 2; going back to 4 blanks positions 2 and 3 again.
  for (long i = g_indent_length; i < target; ++i) g_indent[i] = ' ';
  g_indent[target] = '\0';
  g_indent_length = static_cast<int>(target);
}

void debug_init() {
  g_indent[0] = '\0';
  g_indent_length = 0;
  if (g_registrar == nullptr) return;
  g_registrar("doDebugging", handle_do_debugging, "(1|0)");
  g_registrar("debugTokens", handle_debug_tokens, "token[,token...]");
}

void debug_set_directive_registrar(debug_directive_registrar registrar) {
  g_registrar = registrar;
}
