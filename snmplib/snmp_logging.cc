// Logging: formatting, the ordered handler list and its destinations, and
// the -L option parser.

#include "snmplib/snmp_logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "snmplib/ds_slots.h"
#include "snmplib/log_syslog.h"
#include "snmplib/tools.h"

namespace {

// Log callbacks running now (they may nest).
int g_callback_depth = 0;
// The callback table's call of the logging callbacks, once it is set up.
constinit log_callback_output_fn g_callback_output = nullptr;

// Priorities 0 to 7 index g_index directly; a priority outside that range has to walk the list
// instead.
constexpr int kLevels = 8;
// Messages of up to 1023 characters are formatted on the stack; longer ones need an allocation in
// log_vmessage.
constexpr std::size_t kFormatBufferSize = 1024;
constexpr std::size_t kIdentitySize = 64;

// The list is kept in ascending priority. Both g_index and the scan in log_dispatch depend on that
// order, so handlers are linked in through log_register_handler alone.
log_handler* g_head = nullptr;
log_capture_fn g_capture = nullptr;
void* g_capture_context = nullptr;
// Above 0 while log_dispatch is running, which is how a message given from inside a dispatch is
// told from one that came from outside.
int g_dispatch_depth = 0;
// g_index[L]: the first handler whose priority is L or greater.
log_handler* g_index[kLevels] = {};
// At-line-start flag shared by the standard-output and standard-error handlers.
bool g_stdio_line_start = true;
char g_identity[kIdentitySize] = "tavrik";
// Facility letter of the last -L s / S; the event log opens with it.
char g_facility = 'u';
// Stands for the event-log handle: syslog(3) has one implicit connection.
int g_event_log_handle = 0;

// An empty text does not end a line, so after one the next text counts as a continuation and gets
// no time stamp.
bool ends_line(const char* text) {
  std::size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\n';
}

// The time stamp to put in front of a text, or "" when none is due.
void stamp_for(bool at_line_start, char* stamp) {
  // The stamp buffer must hold LOG_TIMESTAMP_SIZE bytes. It is emptied first because callers print
  // it whether or not a stamp was due.
  stamp[0] = '\0';
  if (at_line_start && tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_LOG_TIMESTAMP) == 1) {
    log_timestamp(nullptr, stamp);
  }
}

// Messages can carry text an agent sent (names, trace dumps): on standard
// output and standard error its control bytes are written escaped.
void write_terminal_text(std::FILE* stream, const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t length = std::strlen(text);
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < length) {
    // A result of 0 marks a byte that has to be escaped; otherwise it is the length of a unit that
    // can go out unchanged, which joins the pending run from start to i. For "ab", byte 0x01, "c",
    // the run "ab" is written, then the escape, and the "c" follows after the loop.
    const std::size_t unit = text_raw_unit(bytes + i, length - i);
    if (unit != 0) {
      i += unit;
      continue;
    }
    char piece[TEXT_ESCAPE_SIZE];
    text_escape_byte(bytes[i], piece);
    std::fwrite(text + start, 1, i - start, stream);
    // The piece is written by its full size, not as a terminated string.
    std::fwrite(piece, 1, sizeof piece, stream);
    start = ++i;
  }
  std::fwrite(text + start, 1, length - start, stream);
}

int output_stdio(log_handler* handler, int, const char* text) {
  char stamp[LOG_TIMESTAMP_SIZE];
  stamp_for(g_stdio_line_start, stamp);
  // Updated only after the stamp was decided. A line logged in two parts, "a" and then "b\n", is
  // therefore stamped once, in front of "a".
  g_stdio_line_start = ends_line(text);
  std::FILE* stream = handler->flag ? stdout : stderr;
  std::fputs(stamp, stream);
  write_terminal_text(stream, text);
  return 1;
}

int output_file(log_handler* handler, int, const char* text) {
  char stamp[LOG_TIMESTAMP_SIZE];
  stamp_for(handler->flag != 0, stamp);
  // A handler that has a token but no open file opens it at its first message, in append mode.
  // Without a token, or when the open fails, 0 is returned and the message is not written here.
  if (handler->target == nullptr) {
    if (handler->token == nullptr) return 0;
    handler->target = std::fopen(handler->token, "a+");
    if (handler->target == nullptr) return 0;
  }
  FILE* file = static_cast<FILE*>(handler->target);
  std::fprintf(file, "%s%s", stamp, text);
  // A file opened just above is buffered by stdio, unlike one from log_enable_file, so the flush
  // puts each message in the file before the call returns.
  std::fflush(file);
  handler->flag = ends_line(text) ? 1 : 0;
  return 1;
}

int output_event_log(log_handler*, int priority, const char* text) {
  unsigned error = 0;
  if (log_syslog_report(priority, text, &error) != 0) {
    std::fprintf(stderr, "Could not report event.  Last error: 0x%x\n", error);
    return 0;
  }
  return 1;
}

int output_callback(log_handler*, int priority, const char* text) {
  log_callback_message record{priority, text};
  // Callbacks must not recurse into debug output: the debug layer stays
  // quiet while this count is above 0 (log_callback_running).
  ++g_callback_depth;
  if (g_callback_output != nullptr) g_callback_output(&record);
  --g_callback_depth;
  return 1;
}

int output_discard(log_handler*, int, const char*) {
  return 1;
}

// Null for an unknown kind, which makes log_register_handler refuse it before anything is
// allocated.
log_output_fn output_for(int kind) {
  switch (kind) {
    case LOG_KIND_STDOUT:
    case LOG_KIND_STDERR:
      return output_stdio;
    case LOG_KIND_FILE:
      return output_file;
    case LOG_KIND_SYSLOG:
      return output_event_log;
    case LOG_KIND_CALLBACK:
      return output_callback;
    case LOG_KIND_DISCARD:
      return output_discard;
    default:
      return nullptr;
  }
}

// Has to follow each insertion and removal, or log_dispatch would start at a stale or freed
// handler. With handlers of priority 3 and 7, levels 0 to 3 point at the first and 4 to 7 at the
// second; a level above the highest handler priority gets null.
void rebuild_index() {
  for (int level = 0; level < kLevels; ++level) {
    log_handler* handler = g_head;
    while (handler != nullptr && handler->priority < level) handler = handler->next;
    g_index[level] = handler;
  }
}

// Closes a file or event-log target; a file gets a final line end.
void close_target(log_handler* handler, bool end_line) {
  // A null target means closed, so closing twice does nothing. Clearing the pointer is what lets a
  // file be opened again later.
  if (handler->kind == LOG_KIND_FILE && handler->target != nullptr) {
    FILE* file = static_cast<FILE*>(handler->target);
    if (end_line) std::fputs("\n", file);
    std::fclose(file);
    handler->target = nullptr;
  } else if (handler->kind == LOG_KIND_SYSLOG && handler->target != nullptr) {
    log_syslog_close();
    handler->target = nullptr;
    handler->flag = 0;
  }
}

char* copy_text(const char* text) {
  return text != nullptr ? strdup(text) : nullptr;
}

// The old token is freed before the copy is made, so text must not point into it. The token ends
// up null when text is null or memory is short.
void set_token(log_handler* handler, const char* text) {
  std::free(handler->token);
  handler->token = copy_text(text);
}

// Decodes one priority character; -1 for anything else.
int decode_priority(char c) {
  switch (c) {
    case '!':
    case '0':
      return LOG_EMERG;
    case '1':
    case 'A':
    case 'a':
      return LOG_ALERT;
    case '2':
    case 'C':
    case 'c':
      return LOG_CRIT;
    case '3':
    case 'E':
    case 'e':
      return LOG_ERR;
    case '4':
    case 'W':
    case 'w':
      return LOG_WARNING;
    case '5':
    case 'N':
    case 'n':
      return LOG_NOTICE;
    case '6':
    case 'I':
    case 'i':
      return LOG_INFO;
    case '7':
    case 'D':
    case 'd':
      return LOG_DEBUG;
    default:
      return -1;
  }
}

// Prints a complaint about one character; an absent character is left out
// rather than written as a NUL byte.
void complain(const char* prefix, char c) {
  if (c == '\0') {
    std::fprintf(stderr, "%s\n", prefix);
  } else {
    std::fprintf(stderr, "%s%c\n", prefix, c);
  }
}

// Reads "P" or "P-Q" into priority P and lowest number Q (default 0). Gives
// the number of characters used, or 0 after printing the complaint.
int decode_priority_range(const char* operand, int* priority, int* lowest) {
  // The first character gives the upper number and the one after '-' the lower. "i-e" yields
  // priority 6 and lowest 3, with 3 characters used, and the handler then takes messages 3 to 6.
  // "6u" yields 6 and 0 with 1 character used; the rest is left to the caller.
  int high = decode_priority(operand[0]);
  if (high < 0) {
    complain("invalid priority: ", operand[0]);
    return 0;
  }
  *priority = high;
  *lowest = 0;
  if (operand[1] != '-') return 1;
  int low = decode_priority(operand[2]);
  // An operand that stops after the '-' ends up here too, because its terminating NUL is no
  // priority character.
  if (low < 0) {
    complain("invalid priority: ", operand[2]);
    return 0;
  }
  *lowest = low;
  return 3;
}

bool valid_facility(char c) {
  return (c >= '0' && c <= '7') || c == 'u' || c == 'U' || c == 'd' || c == 'D';
}

// Both streams are registered under the standard-error kind; output_stdio picks the stream by the
// flag alone, so the flag must be set after registration, which leaves it 0 for this kind.
log_handler* add_stdio(int priority, int lowest, bool to_stdout) {
  log_handler* handler = log_register_handler(LOG_KIND_STDERR, priority);
  if (handler == nullptr) return nullptr;
  handler->lowest_number = lowest;
  handler->flag = to_stdout ? 1 : 0;
  set_token(handler, to_stdout ? "stdout" : "stderr");
  return handler;
}

void add_file(int priority, int lowest, const char* name) {
  log_handler* handler = log_register_handler(LOG_KIND_FILE, priority);
  if (handler == nullptr) return;
  handler->lowest_number = lowest;
  set_token(handler, name);
  // A file that cannot be opened has been reported, and the handler stays off.
  (void)log_enable_file(handler,
                        tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_APPEND_LOGFILES) == 1 ? 1 : 0);
}

// The handler is registered before the log is opened because log_open_event_log looks for existing
// event-log handlers to switch on; finding none, it would add one of its own at LOG_DEBUG. The
// facility is stored first since that call reads it.
void add_event_log(int priority, int lowest, char facility) {
  log_handler* handler = log_register_handler(LOG_KIND_SYSLOG, priority);
  if (handler == nullptr) return;
  handler->lowest_number = lowest;
  set_token(handler, g_identity);
  g_facility = facility;
  log_open_event_log(g_identity);
}

// The discard handler keeps the list from being empty, which would make log_dispatch turn on
// standard error. Disabling before removing gives open files their final line end, which removal
// alone does not write.
void replace_all_with_discard(int priority, int lowest) {
  log_disable_all();
  log_remove_all_handlers();
  log_handler* handler = log_register_handler(LOG_KIND_DISCARD, priority);
  if (handler != nullptr) handler->lowest_number = lowest;
}

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

int log_vmessage(int priority, const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  va_list again;
  // The first vsnprintf uses up args, so the second pass for a long message needs its own copy;
  // each way out has to release it with va_end.
  va_copy(again, args);
  int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (length < 0) {
    va_end(again);
    log_dispatch(LOG_ERR, "Could not format log-string\n");
    return -1;
  }
  if (length == 0) {
    va_end(again);
    return 0;
  }
  // The length excludes the terminating NUL: 1023 still fits the buffer, while 1024 goes on to an
  // allocation of 1025 bytes.
  if (static_cast<std::size_t>(length) < sizeof(buffer)) {
    va_end(again);
    log_dispatch(priority, buffer);
    return 0;
  }
  std::size_t size = static_cast<std::size_t>(length) + 1;
  std::unique_ptr<char, free_deleter> whole(static_cast<char*>(std::malloc(size)));
  if (!whole) {
    va_end(again);
    // The message is not lost when memory is short: its first 1023 characters are still dispatched
    // after the complaint, and -2 tells the caller that it was cut.
    log_dispatch(LOG_ERR, "Could not allocate memory for log-message\n");
    log_dispatch(priority, buffer);
    return -2;
  }
  std::vsnprintf(whole.get(), size, format, again);
  va_end(again);
  log_dispatch(priority, whole.get());
  return 0;
}

int log_message(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = log_vmessage(priority, format, args);
  va_end(args);
  return result;
}

void log_dispatch(int priority, const char* text) {
  if (text == nullptr) return;
  // Runs before the depth is raised and only for the outermost call, so messages logged by
  // handlers, or the warning below, do not reach the capture.
  if (g_capture != nullptr && g_dispatch_depth == 0) g_capture(g_capture_context, priority, text);
  const struct depth_guard {
    depth_guard() { ++g_dispatch_depth; }
    ~depth_guard() { --g_dispatch_depth; }
  } depth;
  // Only an empty list triggers the fallback. Handlers that are registered but disabled keep it
  // from happening, and the message then goes nowhere.
  if (g_head == nullptr) {
    log_enable_stderr();
    log_dispatch(LOG_WARNING, "No log handling enabled - turning on stderr logging\n");
  }
  log_handler* handler = g_head;
  // A priority outside 0 to 7 has no index entry. A negative one skips no handler whose priority
  // is 0 or more, while 9 needs a handler registered with 9 or higher.
  if (priority >= 0 && priority < kLevels) {
    handler = g_index[priority];
  } else {
    while (handler != nullptr && handler->priority < priority) handler = handler->next;
  }
  // From the starting point on, each handler has a priority number at or above the message's, so
  // only the lower bound remains to be checked. A handler with priority 6 and lowest 3 is passed
  // over by the start for message 7, rejected here for message 2, and takes 3 to 6.
  for (; handler != nullptr; handler = handler->next) {
    if (handler->enabled && handler->lowest_number <= priority && handler->output != nullptr) {
      handler->output(handler, priority, text);
    }
  }
}

void log_set_capture(log_capture_fn capture, void* context) {
  g_capture = capture;
  g_capture_context = context;
}

void log_perror(const char* prefix) {
  // Saved first because the calls that follow may change errno. strerrordesc_np gives null for a
  // number it does not know, hence the numeric variants.
  int number = errno;
  const char* text = strerrordesc_np(number);
  if (prefix != nullptr) {
    if (text != nullptr) {
      log_message(LOG_ERR, "%s: %s\n", prefix, text);
    } else {
      log_message(LOG_ERR, "%s: Error %d out-of-range\n", prefix, number);
    }
  } else if (text != nullptr) {
    log_message(LOG_ERR, "%s\n", text);
  } else {
    log_message(LOG_ERR, "Error %d out-of-range\n", number);
  }
}

log_handler* log_register_handler(int kind, int priority) {
  log_output_fn output = output_for(kind);
  if (output == nullptr) return nullptr;
  log_handler* handler = new (std::nothrow) log_handler;
  if (handler == nullptr) return nullptr;
  handler->enabled = 1;
  handler->priority = priority;
  handler->kind = kind;
  handler->output = output;
  // Standard output always writes to stdout; a file starts at a line start.
  handler->flag = (kind == LOG_KIND_STDOUT || kind == LOG_KIND_FILE) ? 1 : 0;

  // The strict comparison puts a new handler in front of those with the same priority: adding a 7
  // to the list 3, 7 gives 3, new 7, old 7, and output follows that order.
  log_handler* before = g_head;
  log_handler* after = nullptr;
  while (before != nullptr && before->priority < priority) {
    after = before;
    before = before->next;
  }
  handler->next = before;
  handler->prev = after;
  if (before != nullptr) before->prev = handler;
  if (after != nullptr) {
    after->next = handler;
  } else {
    g_head = handler;
  }
  rebuild_index();
  return handler;
}

void log_remove_handler(log_handler* handler) {
  if (handler == nullptr) return;
  if (handler->prev != nullptr) {
    handler->prev->next = handler->next;
  } else if (g_head == handler) {
    g_head = handler->next;
  }
  if (handler->next != nullptr) handler->next->prev = handler->prev;
  // The index is rebuilt while the handler still exists, so no entry points at it once it is
  // deleted.
  rebuild_index();
  close_target(handler, false);
  std::free(handler->token);
  delete handler;
}

void log_remove_all_handlers() {
  while (g_head != nullptr) log_remove_handler(g_head);
}

// Turns on each standard-output and standard-error handler already in the list, and adds one for
// standard error at all levels only if there is none.
void log_enable_stderr() {
  bool found = false;
  for (log_handler* handler = g_head; handler != nullptr; handler = handler->next) {
    if (handler->kind == LOG_KIND_STDOUT || handler->kind == LOG_KIND_STDERR) {
      handler->enabled = 1;
      found = true;
    }
  }
  if (!found) add_stdio(LOG_DEBUG, 0, false);
}

// The handlers stay in the list with their tokens, so a file can be opened again with
// log_enable_file.
void log_disable_all() {
  for (log_handler* handler = g_head; handler != nullptr; handler = handler->next) {
    close_target(handler, true);
    handler->enabled = 0;
  }
}

// A file that is already open is kept as it is, and append then has no effect. Otherwise append
// chooses between adding to the file and emptying it.
int log_enable_file(log_handler* handler, int append) {
  if (handler == nullptr || handler->kind != LOG_KIND_FILE) return -1;
  if (handler->target == nullptr) {
    if (handler->token == nullptr) return -1;
    FILE* file = std::fopen(handler->token, append ? "a" : "w");
    if (file == nullptr) return -1;
    // Buffering can be changed only before the first operation on the stream, so this comes right
    // after the open.
    std::setvbuf(file, nullptr, _IONBF, 0);
    handler->target = file;
  }
  handler->enabled = 1;
  return 0;
}

void log_open_event_log(const char* identity) {
  const char* name = identity != nullptr ? identity : g_identity;
  for (log_handler* handler = g_head; handler != nullptr; handler = handler->next) {
    if (handler->kind == LOG_KIND_SYSLOG && handler->target != nullptr) {
      close_target(handler, false);
      handler->enabled = 0;
    }
  }
  unsigned error = 0;
  bool opened = log_syslog_open(name, g_facility, &error) == 0;
  if (!opened) {
    std::fprintf(stderr, "Could not open event log for %s. Last error: 0x%x\n", name, error);
  }
  bool found = false;
  for (log_handler* handler = g_head; handler != nullptr; handler = handler->next) {
    if (handler->kind != LOG_KIND_SYSLOG) continue;
    found = true;
    handler->target = opened ? &g_event_log_handle : nullptr;
    handler->flag = opened ? 1 : 0;
    handler->enabled = opened ? 1 : 0;
  }
  if (!found) {
    log_handler* handler = log_register_handler(LOG_KIND_SYSLOG, LOG_DEBUG);
    if (handler == nullptr) return;
    set_token(handler, name);
    handler->target = opened ? &g_event_log_handle : nullptr;
    handler->flag = opened ? 1 : 0;
    handler->enabled = opened ? 1 : 0;
  }
}

const char* log_identity(const char* name) {
  // A null name only asks for the current identity. Event-log handlers that are already open keep
  // their old name until log_open_event_log runs again.
  if (name != nullptr) std::snprintf(g_identity, sizeof(g_identity), "%s", name);
  return g_identity;
}

int log_options(const char* option_text, int argc, char* const* argv) {
  const char* text = option_text != nullptr ? option_text : "";
  // An empty option means 'e'. The operand may be attached, with or without '=' or blanks, so
  // "fx", "f=x" and "f x" all name x; if nothing is attached, the next argument is taken as a
  // candidate.
  char letter = text[0] != '\0' ? text[0] : 'e';
  const char* operand = text[0] != '\0' ? text + 1 : text;
  if (*operand == '=') ++operand;
  while (*operand == ' ' || *operand == '\t') ++operand;
  bool from_next = false;
  // This only looks ahead. optind moves later, in the cases that use the operand, so after a plain
  // "e", "o" or "n" the next argument is left for the caller.
  if (*operand == '\0' && argv != nullptr && optind >= 0 && optind < argc &&
      argv[optind] != nullptr) {
    operand = argv[optind];
    from_next = true;
  }
  int priority = LOG_DEBUG;
  int lowest = 0;

  switch (letter) {
    case 'e':
      add_stdio(LOG_DEBUG, 0, false);
      break;
    case 'o':
      add_stdio(LOG_DEBUG, 0, true);
      break;
    case 'E':
    case 'O':
      if (decode_priority_range(operand, &priority, &lowest) == 0) return -1;
      if (from_next) ++optind;
      add_stdio(priority, lowest, letter == 'O');
      break;
    case 'n':
      replace_all_with_discard(LOG_DEBUG, 0);
      break;
    case 'N':
      if (decode_priority_range(operand, &priority, &lowest) == 0) return -1;
      if (from_next) ++optind;
      replace_all_with_discard(priority, lowest);
      break;
    case 'f':
      if (*operand == '\0') {
        std::fprintf(stderr, "Missing log file\n");
        return -1;
      }
      if (from_next) ++optind;
      add_file(LOG_DEBUG, 0, operand);
      break;
    case 'F': {
      if (decode_priority_range(operand, &priority, &lowest) == 0) return -1;
      if (argv == nullptr) return -1;
      // The file name follows the argument that holds the priority.
      int index = from_next ? optind + 1 : optind;
      // With "F6 name" the file is at optind, with "F 6 name" one further on. Setting optind to
      // index + 1 passes both arguments in the second form, and it stays put when the name is
      // missing.
      if (index < 0 || index >= argc || argv[index] == nullptr || argv[index][0] == '\0') {
        std::fprintf(stderr, "Missing log file\n");
        return -1;
      }
      optind = index + 1;
      add_file(priority, lowest, argv[index]);
      break;
    }
    case 's': {
      if (*operand == '\0') {
        std::fprintf(stderr, "Missing syslog facility\n");
        return -1;
      }
      if (!valid_facility(operand[0])) {
        complain("invalid syslog facility: ", operand[0]);
        return -1;
      }
      if (from_next) ++optind;
      add_event_log(LOG_DEBUG, 0, operand[0]);
      break;
    }
    case 'S': {
      int used = decode_priority_range(operand, &priority, &lowest);
      if (used == 0) return -1;
      if (argv == nullptr) return -1;
      // The facility comes right after the priority (or the range).
      char facility = operand[used];
      // The facility must share the argument with the priority: in "6-3u" 3 characters are used
      // and 'u' is at index 3. For a bare "6" the terminating NUL is found here and refused.
      if (!valid_facility(facility)) {
        complain("invalid syslog facility: ", facility);
        return -1;
      }
      if (from_next) ++optind;
      add_event_log(priority, lowest, facility);
      break;
    }
    default:
      std::fprintf(stderr, "Unknown logging option passed to -L: %c.\n", letter);
      return -1;
  }
  return 0;
}

void log_options_usage(const char* prefix, FILE* stream) {
  const char* p = prefix != nullptr ? prefix : "";
  if (stream == nullptr) return;
  std::fprintf(stream, "%se:           log to standard error\n", p);
  std::fprintf(stream, "%so:           log to standard output\n", p);
  std::fprintf(stream, "%sn:           don't log at all\n", p);
  std::fprintf(stream, "%sf file:      log to the specified file\n", p);
  std::fprintf(stream, "%ss facility:  log to syslog (via the specified facility)\n", p);
  std::fprintf(stream, "\n%s(variants)\n", p);
  std::fprintf(stream, "%s[EON] pri:   log to standard error, output or /dev/null%s\n", p,
               " for level 'pri' and above");
  std::fprintf(stream, "%s[EON] p1-p2: log to standard error, output or /dev/null%s\n", p,
               " for levels 'p1' to 'p2'");
  std::fprintf(stream, "%s[FS] pri token:    log to file/syslog%s\n", p,
               " for level 'pri' and above");
  std::fprintf(stream, "%s[FS] p1-p2 token:  log to file/syslog%s\n", p,
               " for levels 'p1' to 'p2'");
}

void log_timestamp(const std::time_t* when, char* buffer) {
  if (buffer == nullptr) return;
  std::time_t now = when != nullptr ? *when : std::time(nullptr);
  struct tm local {};
  // A time that cannot be converted gives an empty stamp, so the message is still written, just
  // without one.
  if (localtime_r(&now, &local) == nullptr) {
    buffer[0] = '\0';
    return;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01". The trailing
  // blank separates the stamp from the text.
  std::snprintf(buffer, LOG_TIMESTAMP_SIZE, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void log_set_callback_output(log_callback_output_fn output) {
  g_callback_output = output;
}

// A count rather than a flag, so when a nested callback ends, the outer one is still reported as
// running.
int log_callback_running() {
  return g_callback_depth > 0 ? 1 : 0;
}
