// Library error codes and their messages.

#include "snmplib/snmp_errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmplib/snmp_logging.h"
#include "snmplib/tools.h"

namespace {

// Texts of the codes -1 .. -65; entry i belongs to code -(i + 1).
constexpr const char* kErrorTexts[] = {
    "Generic error",
    "Invalid local port",
    "Unknown host",
    "Unknown session",
    "Too long",
    "No socket",
    "Cannot send V2 PDU on V1 session",
    "Cannot send V1 PDU on V2 session",
    "Bad value for non-repeaters",
    "Bad value for max-repetitions",
    "Error building ASN.1 representation",
    "Failure in sendto",
    "Bad parse of ASN.1 type",
    "Bad version specified",
    "Bad source party specified",
    "Bad destination party specified",
    "Bad context specified",
    "Bad community specified",
    "Cannot send noAuth/Priv",
    "Bad ACL definition",
    "Bad Party definition",
    "Session abort failure",
    "Unknown PDU type",
    "Timeout",
    "Failure in recvfrom",
    "Unable to determine contextEngineID",
    "No securityName specified",
    "Unable to determine securityLevel",
    "ASN.1 parse error in message",
    "Unknown security model in message",
    "Invalid message (e.g. msgFlags)",
    "Unknown engine ID",
    "Unknown user name",
    "Unsupported security level",
    "Authentication failure (incorrect password, community or key)",
    "Not in time window",
    "Decryption error",
    "SCAPI general failure",
    "SCAPI sub-system not configured",
    "Key tools not available",
    "Unknown Report message",
    "USM generic error",
    "USM unknown security name (no such user exists)",
    // clang-format off
    "USM unsupported security level (this user has not been configured for that level of security)",
    // clang-format on
    "USM encryption error",
    "USM authentication failure (incorrect password or key)",
    "USM parse error",
    "USM unknown engineID",
    "USM not in time window",
    "USM decryption error",
    "MIB not initialized",
    "Value out of range",
    "Sub-id out of range",
    "Bad sub-id in object identifier",
    "Object identifier too long",
    "Bad value name",
    "Bad value notation",
    "Unknown Object Identifier",
    "No PDU in snmp_send",
    "Missing variables in PDU",
    "Bad variable type",
    "Out of memory (malloc failure)",
    "Kerberos related error",
    "Protocol error",
    "OID not increasing",
};
// SNMPERR_MAX is the most negative code, so its negation is the table's length. table_text bounds
// its index by the same constant, so a code added without its text stops the build here.
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == -SNMPERR_MAX,
              "one text per library error code");

// One value for the whole process, not one per session. Reading or reporting it does not clear it.
int g_library_error = 0;
char g_detail[SNMP_DETAIL_SIZE] = {};
// Kept apart from the text so that an empty detail still counts as set, and so that a used one is
// dropped without clearing the buffer.
bool g_detail_pending = false;
char g_message[SNMP_ERROR_TEXT_SIZE] = {};

// The table text of a code in -65..-1, or null for any other code.
const char* table_text(int code) {
  // The range is checked before the negation below, which keeps the index within the table: -1
  // reads entry 0 and -24 reads entry 23, "Timeout".
  if (code < SNMPERR_MAX || code >= 0) return nullptr;
  return kErrorTexts[-code - 1];
}

// Writes the base text into `out`, with the pending detail in parentheses
// (which consumes it).
void format_with_detail(char* out, std::size_t size, const char* base) {
  if (g_detail_pending) {
    std::snprintf(out, size, "%s (%s)", base, g_detail);
    g_detail_pending = false;
  } else {
    std::snprintf(out, size, "%s", base);
  }
}

// The platform's description of a system error number, or null when it has
// none (glibc's strerror would invent "Unknown error N").
const char* system_error_text(int number) {
  // The result is a constant string of the C library and must not be freed.
  return strerrordesc_np(number);
}

}  // namespace

// Copies the text, cut to the buffer's size, so the caller may release its own. A newer detail
// replaces one still pending, while null leaves the pending one in place.
void snmp_set_error_detail(const char* text) {
  if (text == nullptr) return;
  std::snprintf(g_detail, sizeof(g_detail), "%s", text);
  g_detail_pending = true;
}

// The result points to a shared buffer that the next call overwrites, including the call made by
// snmp_report_error. Copy it to keep it.
const char* snmp_error_text(int code) {
  if (code == 0) {
    // Code 0 has no text of its own: the result is empty, or " (detail)" when a detail is pending.
    format_with_detail(g_message, sizeof(g_message), "");
  } else if (const char* base = table_text(code)) {
    format_with_detail(g_message, sizeof(g_message), base);
  } else {
    // This branch does not consume a pending detail, which waits for the next message that can
    // carry it.
    std::snprintf(g_message, sizeof(g_message), "Unknown error: %d", code);
  }
  return g_message;
}

void snmp_report_error(const char* prefix) {
  // Fetching the text uses up the pending detail, so a second report of the same code prints only
  // the base text.
  log_message(LOG_ERR, "%s: %s\n", prefix != nullptr ? prefix : "",
              snmp_error_text(g_library_error));
}

void snmp_set_library_error(int code) {
  g_library_error = code;
}

int snmp_get_library_error() {
  return g_library_error;
}

// Builds the message in a local buffer, leaving the one behind snmp_error_text untouched. The
// caller owns the result and releases it with free; it is null when memory is short. Two zero
// codes give an empty string.
char* snmp_error_info_text(int system_error, int library_error) {
  char text[SNMP_ERROR_TEXT_SIZE] = {};
  if (const char* base = table_text(library_error)) {
    format_with_detail(text, sizeof(text), base);
  } else if (library_error != 0) {
    std::snprintf(text, sizeof(text), "Unknown Error %d", library_error);
  }
  if (system_error != 0) {
    const char* platform = system_error_text(system_error);
    // Appending starts at the end of the library text: -3 with ENOENT and no detail gives "Unknown
    // host (No such file or directory)".
    std::size_t used = std::strlen(text);
    text_append_format(text, sizeof(text), &used, " (%s)",
                       platform != nullptr ? platform : "Unknown Error");
  }
  return strdup(text);
}
