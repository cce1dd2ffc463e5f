// Logging: one entry point that formats a message and hands it, with a
// syslog-style priority, to the ordered list of log handlers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <ctime>

// Priorities, most severe first.
constexpr int LOG_EMERG = 0;
constexpr int LOG_ALERT = 1;
constexpr int LOG_CRIT = 2;
constexpr int LOG_ERR = 3;
constexpr int LOG_WARNING = 4;
constexpr int LOG_NOTICE = 5;
constexpr int LOG_INFO = 6;
constexpr int LOG_DEBUG = 7;

// Handler kinds.
constexpr int LOG_KIND_STDOUT = 1;
constexpr int LOG_KIND_STDERR = 2;
constexpr int LOG_KIND_FILE = 3;
constexpr int LOG_KIND_SYSLOG = 4;
constexpr int LOG_KIND_CALLBACK = 5;
constexpr int LOG_KIND_DISCARD = 6;

struct log_handler;
using log_output_fn = int (*)(log_handler* handler, int priority, const char* text);

// One log destination. `token` is owned (std::malloc'd; freed by
// log_remove_handler). `flag`: for standard output/error handlers whether
// the output goes to stdout; for a file whether the next text starts a line;
// for the event log whether it is open.
struct log_handler {
  int enabled = 0;
  int priority = LOG_DEBUG;
  int lowest_number = 0;
  int kind = 0;
  char* token = nullptr;
  log_output_fn output = nullptr;
  int flag = 0;
  void* target = nullptr;
  log_handler* next = nullptr;
  log_handler* prev = nullptr;
};

// Record handed to the logging callbacks (callback major 0, minor 4).
struct log_callback_message {
  int priority;
  const char* text;
};

// Their result tells only whether the text could be formatted, which no
// caller can act on: it may be dropped.
int log_message(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_vmessage(int priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void log_dispatch(int priority, const char* text);
void log_perror(const char* prefix);

// Sees every message handed to log_dispatch from outside the logging code
// (not the ones it gives itself while dispatching), before the handlers do,
// so that a caller can dispatch the same messages again later.
using log_capture_fn = void (*)(void* context, int priority, const char* text);
// Installs the capture (null removes it).
void log_set_capture(log_capture_fn capture, void* context);

// A new enabled handler inserted in the list (token none), or null for an
// unknown kind or when memory is short.
[[nodiscard]] log_handler* log_register_handler(int kind, int priority);
// Unlinks the handler, closes its target and frees it.
void log_remove_handler(log_handler* handler);
// Closes every target and removes every handler (the list becomes empty).
void log_remove_all_handlers();
void log_enable_stderr();
void log_disable_all();
[[nodiscard]] int log_enable_file(log_handler* handler, int append);
void log_open_event_log(const char* identity);
// Copies at most 63 characters of a given name into the identity; gives the
// identity (initially "tavrik").
// The result is no status (nothing failed when it is dropped).
const char* log_identity(const char* name);

// The -L option parser; `optind` is advanced when an operand is consumed
// from the next argument.
[[nodiscard]] int log_options(const char* option_text, int argc, char* const* argv);
void log_options_usage(const char* prefix, FILE* stream);

// Size of the buffer log_timestamp writes into.
constexpr int LOG_TIMESTAMP_SIZE = 40;
// Writes "YYYY-MM-DD hh:mm:ss " (local time) into a 40-byte buffer; null
// time means now.
void log_timestamp(const std::time_t* when, char* buffer);

// Where the callback handlers (LOG_KIND_CALLBACK) hand their messages: the
// callback table, which sits above logging, installs its call of the
// logging callbacks (major 0, minor 4) when it is set up. Before that no
// callback can have been registered, and such a handler calls none.
using log_callback_output_fn = void (*)(log_callback_message* message);
void log_set_callback_output(log_callback_output_fn output);

// 1 while a log callback runs: debug output is off meanwhile, so that a
// callback cannot recurse into it.
[[nodiscard]] int log_callback_running();
