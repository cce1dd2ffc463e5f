// Configuration files: directive registration, the two reading passes,
// command-line directives, persistent lines and directive-syntax helpers.
#include "snmplib/read_config.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "snmplib/build_config.h"
#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"

namespace {

constexpr std::size_t kLineSize = 1024;       // 1023 characters and a NUL
constexpr std::size_t kMaxFileName = 299;     // configuration file names
constexpr std::size_t kMaxStoreName = 511;    // persistent file name
constexpr std::size_t kMaxSearchPath = 2559;  // built default search path
constexpr std::size_t kMaxOctetWord = 4096;   // 4095 characters and a NUL
// This is the highest number tried, inclusive, so the loop in read_config_path can look for eleven
// numbered files, 0 to 10.
constexpr int kMaxOldConfigFiles = 10;
constexpr const char kNotFromFile[] = "command line";
constexpr const char kMask[] = "********";

struct remembered_line {
  std::string text;
  int ordinal;
};

// Types form a linked list in registration order, and that order decides which type's files are
// read first and which type wins when several know the same token. Nothing here unlinks or frees
// an entry once it is in the list, so handler pointers already given out stay valid. There is no
// locking around this or the other globals.
config_type* g_types = nullptr;
// Lines wait here until a normal pass has replayed them. A premib pass replays them too but keeps
// them, since each parser runs in one pass only.
std::vector<remembered_line> g_memory;
int g_directive_count = 0;  // command-line directives seen so far
// Name and line number together form the location that read_config_error and read_config_warn
// print. They change through location_scope, apart from the line count that read_config_file
// advances.
std::string g_file_name = kNotFromFile;
int g_line_number = 0;
int g_error_count = 0;

// Puts the current location back when a file or a command-line line is done.
class location_scope {
 public:
  location_scope(const char* name, int line)
      : saved_name_(g_file_name), saved_line_(g_line_number) {
    g_file_name = name;
    g_line_number = line;
  }
  ~location_scope() {
    g_file_name = saved_name_;
    g_line_number = saved_line_;
  }
  // A copy would restore the location a second time, perhaps after another scope had set its own.
  location_scope(const location_scope&) = delete;
  location_scope& operator=(const location_scope&) = delete;

 private:
  std::string saved_name_;
  int saved_line_;
};

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct file_closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Owns one descriptor and closes it on every return path. A negative value from a failed open may
// be held and is not closed.
class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_space(char c) {
  // The cast matters because isspace is undefined for negative values, which bytes above 127 have
  // where char is signed.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool has_value(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// Copy of an environment variable, empty when it has no value.
std::string env_value(const char* name) {
  const char* value = tavrik_getenv(name);
  return has_value(value) ? std::string(value) : std::string();
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool file_exists(const std::string& name) {
  struct stat st;
  // On failure errno is left as stat set it, and read_optional_files relies on that for its
  // message.
  return ::stat(name.c_str(), &st) == 0;
}

bool directory_exists(const std::string& name) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as a directory.
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Formats the message and hands it to read_config_error or read_config_warn.
void report_formatted(void (*report)(const char*), const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void report_formatted(void (*report)(const char*), const char* format, va_list args) {
  // Two line lengths leave room for a token of up to 1023 characters together with the wording
  // around it.
  char message[2 * kLineSize];
  std::size_t used = 0;
  text_append_vformat(message, sizeof message, &used, format, args);
  report(message);
}

void config_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void config_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_formatted(read_config_error, format, args);
  va_end(args);
}

void config_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void config_warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_formatted(read_config_warn, format, args);
  va_end(args);
}

// The line as it may be shown in a trace or a message.
std::string masked(const char* line) {
  if (line == nullptr) return "(null)";
  const char* p = line;
  while (*p && is_space(*p)) ++p;
  // A leading "[type]" context is skipped so that the directive behind it is the one tested.
  // "[snmp] defCommunity abc" is judged by defCommunity and shown as "[snmp] defCommunity
  // ********".
  if (*p == '[') {
    while (*p && !is_space(*p)) ++p;
    while (*p && is_space(*p)) ++p;
  }
  // Stopping at "=" as well as at white space catches the "token=value" form, where the value
  // would otherwise count as part of the token and keep it from matching.
  const char* token_start = p;
  while (*p && !is_space(*p) && *p != '=') ++p;
  // Quotes and escapes vanish when a token is read, so they must not hide one.
  std::string token;
  for (const char* c = token_start; c < p; ++c) {
    if (*c != '"' && *c != '\'' && *c != '\\') token.push_back(*c);
  }
  if (!read_config_is_secret_token(token.c_str())) return line;
  while (*p && (is_space(*p) || *p == '=')) ++p;
  // A secret token with nothing after it has no value to hide, so the line is shown as it is.
  if (*p == '\0') return line;
  return std::string(line, static_cast<std::size_t>(p - line)) + kMask;
}

const char* app_type() {
  return tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE);
}

// Null comes back both for null input and when memory is short. A caller for whom null is a valid
// input has to tell the two apart, as register_one does for the help text.
char* duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

config_type* find_type(const char* name) {
  for (config_type* t = g_types; t != nullptr; t = t->next) {
    // Type names are compared with case, unlike tokens in find_handler, so a "[type]" context must
    // be spelled exactly as it was registered.
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

config_type* find_or_add_type(const char* name) {
  if (config_type* t = find_type(name)) return t;
  // calloc leaves the handler list and the next pointer null, so the new entry can be linked as
  // the tail without further setup.
  auto* t = static_cast<config_type*>(std::calloc(1, sizeof(config_type)));
  if (t == nullptr) return nullptr;
  t->name = duplicate(name);
  if (t->name == nullptr) {
    std::free(t);
    return nullptr;
  }
  // Walking a pointer to the link rather than to the entry lets an empty list and a non-empty one
  // be extended by the same assignment.
  config_type** tail = &g_types;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = t;
  return t;
}

config_handler* register_one(const char* type_name, const char* token, config_parser_fn parser,
                             config_release_fn release, const char* help, unsigned char pass) {
  config_type* type = find_or_add_type(type_name);
  if (type == nullptr) return nullptr;
  config_handler** tail = &type->handlers;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    // Registering a token again replaces its parser and release function in place. Its position,
    // help text and pass stay those of the first registration.
    if (std::strcmp((*tail)->token, token) == 0) {
      (*tail)->parser = parser;
      (*tail)->release = release;
      return *tail;
    }
  }
  auto* handler = static_cast<config_handler*>(std::calloc(1, sizeof(config_handler)));
  if (handler == nullptr) return nullptr;
  handler->token = duplicate(token);
  handler->help = duplicate(help);
  // A null help text is allowed and means there is none. A null copy of a real help text means
  // memory ran out, and the unlinked handler is then taken apart again.
  if (handler->token == nullptr || (help != nullptr && handler->help == nullptr)) {
    std::free(handler->token);
    std::free(handler->help);
    std::free(handler);
    return nullptr;
  }
  handler->parser = parser;
  handler->release = release;
  handler->pass = pass;
  *tail = handler;
  return handler;
}

// Registers one token under each type of a colon-separated list. For "snmp:snmpd" the first colon
// is at 4, giving "snmp", and the next piece starts at 5, giving "snmpd". The result is the
// handler of the last piece, or null if one of the pieces failed; the pieces that succeeded remain
// registered even then.
config_handler* register_split(const char* type, const char* token, config_parser_fn parser,
                               config_release_fn release, const char* help, unsigned char pass) {
  if (token == nullptr) return nullptr;
  std::string_view types = type != nullptr ? type : "";
  config_handler* last = nullptr;
  bool failed = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = types.find(':', start);
    std::string piece(types.substr(start, colon == std::string_view::npos ? colon : colon - start));
    // An empty piece stands for the application's own type, and so does a null type, which is
    // turned into one empty piece. The piece fails if no application type has been set.
    const char* name = piece.empty() ? app_type() : piece.c_str();
    config_handler* handler =
        has_value(name) ? register_one(name, token, parser, release, help, pass) : nullptr;
    if (handler == nullptr) failed = true;
    last = handler;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return failed ? nullptr : last;
}

config_handler* find_handler(config_handler* list, const char* token) {
  for (config_handler* h = list; h != nullptr; h = h->next) {
    // Case is ignored here but not in register_one. Two tokens that differ only in case can both
    // be registered, and the earlier one is then found for either spelling.
    if (strcasecmp(h->token, token) == 0) return h;
  }
  return nullptr;
}

// Works in place, so the text must be writable. Text made up of white space alone becomes empty.
void remove_trailing_white(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && is_space(text[n - 1])) text[--n] = '\0';
}

// Finds the token in the list and calls its parser when it belongs to this
// pass. Gives -1 after an unknown-token warning.
int run_handler(config_handler* list, char* token, char* value, int pass) {
  config_handler* handler = find_handler(list, token);
  if (handler == nullptr) {
    // An unknown token is reported in the normal pass alone. The same lines are read in both
    // passes, so a warning in each would show up twice.
    if (pass == CONFIG_PASS_NORMAL &&
        tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_NO_TOKEN_WARNINGS) != 1) {
      config_warn("Unknown token: %s.", masked(token).c_str());
      return -1;
    }
    return 0;
  }
  // The token is known but belongs to the other pass, which is no error. This is how both passes
  // can read the same files while each parser sees its directive in one of them.
  if (handler->pass != pass) return 0;
  DEBUG_TRACE("read_config", "Found a parser.  Calling it: %s / %s\n", token,
              read_config_shown_value(token, value));
  remove_trailing_white(value);
  // Parsers return nothing, so a problem found by one shows up through read_config_error and not
  // in this function's result.
  if (handler->parser != nullptr) handler->parser(token, value);
  return 0;
}

// Feeds one file line by line to run_handler. The handlers argument is the starting context; a
// "[type]" line changes it for the rest of the file, and the next file starts from its own type
// again.
void read_config_file(const char* name, config_handler* handlers, int pass) {
  location_scope location(name, 0);
  file_ptr file(std::fopen(name, "re"));
  if (!file) {
    // errno is saved at once because the trace and logging calls that follow may change it.
    int error = errno;
    // Most names tried along a search path need not exist, so a missing or unreadable file is only
    // traced, while other failures are logged.
    if (error == ENOENT || error == EACCES) {
      DEBUG_TRACE("read_config", "%s: %s\n", name, std::strerror(error));
    } else {
      log_perror(name);
    }
    return;
  }
  DEBUG_TRACE("read_config", "Reading configuration %s\n", name);

  char line[kLineSize];
  char token[kLineSize];
  // Two lists are kept: list is the context in force for the file, and line_list is the one for
  // the current line. "[snmp]" alone on a line moves list, while "[snmp] token value" changes
  // line_list and leaves the following lines as they were.
  config_handler* list = handlers;
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    ++g_line_number;
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    char* start = read_config_skip_white(line);
    // Null means the line is blank or starts with "#". It has already been counted, so reported
    // line numbers match the file.
    if (start == nullptr) continue;
    char* value = read_config_copy_word(start, token, sizeof token);
    config_handler* line_list = list;
    if (token[0] == '[') {
      std::size_t length = std::strlen(token);
      // The length test comes first because a lone "[" would otherwise be taken for a token with a
      // closing character.
      if (length < 2 || token[length - 1] != ']') {
        config_error("no matching ']' for type %s.", token + 1);
        continue;
      }
      token[length - 1] = '\0';
      config_handler* context = read_config_type_handlers(token + 1);
      if (context == nullptr) {
        config_error("No handlers regestered for type %s.", token + 1);
        continue;
      }
      DEBUG_TRACE("read_config", "Switching to new context: %s%s\n",
                  value != nullptr ? "(this line only) " : "", token + 1);
      if (value == nullptr) {
        list = context;
        continue;
      }
      line_list = context;
      // The word after the bracket is the real directive, so token is overwritten and value moves
      // on to the text behind it.
      value = read_config_copy_word(value, token, sizeof token);
    }
    if (value == nullptr) {
      // A "token=value" word is one token here; its value must not show.
      config_error("Blank line following %s token.", masked(token).c_str());
      continue;
    }
    DEBUG_TRACE("read_config", "%s:%d examining: %s\n", g_file_name.c_str(), g_line_number,
                masked(line).c_str());
    // The result is ignored on purpose of going on: one unknown token does not stop the rest of
    // the file.
    run_handler(line_list, token, value, pass);
  }
}

// Reads every configuration file of one type along a path whose directories
// are separated by ";" or ":".
void read_config_path(const config_type* type, const std::string& path, int pass) {
  // Held as a string for the whole walk, since a directive in one of the files may replace the
  // setting while later directories are still to be read.
  const std::string persistent_dir = read_config_get_persistent_dir();
  const std::string persistent_file = env_value("SNMP_PERSISTENT_FILE");
  DEBUG_TRACE("read_config", " config path used for %s:%s (persistent path:%s)\n", type->name,
              path.c_str(), persistent_dir.c_str());
  std::size_t start = 0;
  for (;;) {
    // Both separators split the path, so "/a;/b:/c" gives "/a", "/b" and "/c". An empty element
    // fails the directory test and is skipped.
    std::size_t end = path.find_first_of(";:", start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    DEBUG_TRACE("read_config", " config dir: %s\n", dir.c_str());
    if (!directory_exists(dir)) {
      DEBUG_TRACE("read_config", " Directory not present: %s\n", dir.c_str());
    } else {
      auto file_name = [&](const std::string& suffix, std::string* name) {
        *name = dir + "/" + type->name + suffix;
        if (name->size() <= kMaxFileName) return true;
        DEBUG_TRACE("read_config", "file name too long: %s\n", name->c_str());
        return false;
      };
      std::string name;
      if (starts_with(dir, persistent_dir) ||
          (!persistent_file.empty() && starts_with(dir, persistent_file))) {
        // Numbered files are read before the current one, from 0 upwards, and the search ends at
        // the first gap. With 0, 1 and 3 present, number 3 is not read.
        for (int i = 0; i <= kMaxOldConfigFiles; ++i) {
          // Built piecewise: g++ 12 at -O2 misreports a restrict overlap for "." + to_string(i).
          std::string suffix = ".";
          suffix += std::to_string(i);
          suffix += ".conf";
          if (!file_name(suffix, &name) || !file_exists(name)) break;
          DEBUG_TRACE("read_config_files", "old config file found: %s, parsing\n", name.c_str());
          read_config_file(name.c_str(), type->handlers, pass);
        }
      }
      if (file_name(".conf", &name)) read_config_file(name.c_str(), type->handlers, pass);
      // Read after the plain file, so when a directive appears in both, its parser sees the local
      // value last.
      if (file_name(".local.conf", &name)) read_config_file(name.c_str(), type->handlers, pass);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Reads a comma-separated list of files using the application type's handlers. These files were
// asked for by name, so a missing one is logged through log_perror, unlike a missing file on the
// search path. Empty list elements are skipped.
void read_optional_files(const std::string& list, int pass) {
  const std::string type = has_value(app_type()) ? app_type() : "";
  DEBUG_TRACE("read_configs_optional", "reading optional configuration tokens for %s\n",
              type.c_str());
  std::size_t start = 0;
  for (;;) {
    std::size_t end = list.find(',', start);
    std::string name = list.substr(start, end == std::string::npos ? end : end - start);
    if (!name.empty()) {
      if (!file_exists(name)) {
        // The trace call could change errno, so the value from stat is saved and put back for
        // log_perror.
        const int error = errno;
        DEBUG_TRACE("read_config", "Optional File \"%s\" does not exist.\n", name.c_str());
        errno = error;
        log_perror(name.c_str());
      } else {
        DEBUG_TRACE("read_config", "Reading optional config file: \"%s\"\n", name.c_str());
        config_handler* handlers = read_config_type_handlers(type.c_str());
        if (handlers == nullptr) {
          DEBUG_TRACE("read_config", "read_config: I have no registrations for type:%s,file:%s\n",
                      type.c_str(), name.c_str());
        } else {
          read_config_file(name.c_str(), handlers, pass);
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Runs a single directive that does not come from a file. Returns 0 when the line was handled, was
// empty or belongs to the other pass, and -1 for a null line, a bad context, a missing value or an
// unknown token in the normal pass.
int snmp_config_at(const char* line, int pass, int line_number) {
  location_scope location(kNotFromFile, line_number);
  if (line == nullptr) {
    read_config_error("snmp_config() called with a null string.");
    return -1;
  }
  char buffer[kLineSize];
  // Parsers take a writable value and run_handler trims it in place, so the work is done on a
  // copy, which holds at most 1023 characters of the line.
  std::snprintf(buffer, sizeof buffer, "%s", line);

  // Copies the next token (ending at a blank, tab or "=") and gives the text
  // after it with leading white space skipped, so an "=" stays in the value.
  auto next_token = [](char* text, char* token_out, std::size_t token_size) {
    while (*text && is_space(*text)) ++text;
    // For "name=5" the token is "name" and the rest is "=5". Files are split by
    // read_config_copy_word instead, where "name=5" is a single word.
    const std::size_t n = std::strcspn(text, " \t=");
    std::snprintf(token_out, token_size, "%.*s", static_cast<int>(n), text);
    char* rest = text + n;
    while (*rest && is_space(*rest)) ++rest;
    return rest;
  };

  char token[kLineSize];
  char* value = next_token(buffer, token, sizeof token);
  if (token[0] == '\0' && *value == '\0') return 0;  // nothing but white space

  config_handler* list = nullptr;
  if (token[0] == '[') {
    std::size_t length = std::strlen(token);
    if (length < 2 || token[length - 1] != ']') {
      config_error("no matching ']' for type %s.", token + 1);
      return -1;
    }
    token[length - 1] = '\0';
    list = read_config_type_handlers(token + 1);
    if (list == nullptr) {
      config_error("No handlers regestered for type %s.", token + 1);
      return -1;
    }
    // The bracket is put back so that the message below names the context as it was typed.
    token[length - 1] = ']';
    if (*value == '\0') {
      config_error("Blank line following %s token.", token);
      return -1;
    }
    value = next_token(value, token, sizeof token);
  } else {
    // Without a context the first type that knows the token supplies the handlers. If none does,
    // list stays null and run_handler treats the token as unknown.
    for (config_type* t = g_types; t != nullptr && list == nullptr; t = t->next) {
      if (find_handler(t->handlers, token) != nullptr) list = t->handlers;
    }
  }
  if (*value == '\0') {
    // A directive without a value reaches no parser.
    config_error("Blank line following %s token.", token);
    return -1;
  }
  return run_handler(list, token, value, pass);
}

// Order matters, as a later source reaches the parsers after an earlier one: optional files come
// last among the files unless their list starts with "-", and remembered command-line directives
// follow all files, so they can override them. The list "-a.conf,b.conf" has both files read ahead
// of the standard ones.
void run_pass(int pass) {
  if (pass == CONFIG_PASS_PREMIB) {
    DEBUG_TRACE("read_config", "reading premib configuration tokens\n");
  } else {
    DEBUG_TRACE("read_config", "reading normal configuration tokens\n");
  }
  const char* optional_setting = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OPTIONALCONFIG);
  const std::string optional = optional_setting != nullptr ? optional_setting : "";
  const bool optional_first = !optional.empty() && optional[0] == '-';
  if (optional_first) read_optional_files(optional.substr(1), pass);
  read_config_files(pass);
  if (!optional.empty() && !optional_first) read_optional_files(optional, pass);

  // Index-based: a parser may remember further lines while we replay.
  for (std::size_t i = 0; i < g_memory.size(); ++i) {
    // Taken by value, because a parser that remembers another line can make the vector reallocate
    // and would leave a reference dangling.
    const remembered_line entry = g_memory[i];
    DEBUG_TRACE("read_config", "processing memory: %s\n", masked(entry.text.c_str()).c_str());
    snmp_config_at(entry.text.c_str(), pass, entry.ordinal);
  }
  // Cleared only after the normal pass, because the premib pass normally comes first and the
  // normal directives among these lines are still to be run.
  if (pass == CONFIG_PASS_NORMAL) g_memory.clear();

  if (pass == CONFIG_PASS_PREMIB) {
    // The flag is set before the callbacks run, so a callback that checks it finds the pass marked
    // as done.
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_PREMIB_CONFIG, 1);
    // Fails only for numbers out of range, which these are not.
    (void)snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG,
                              nullptr);
  } else {
    tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG, 1);
    (void)snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, nullptr);
  }
}

// A write may take fewer bytes than asked. If 6 of 10 are written, the loop goes on with the
// remaining 4; an interrupted call is simply repeated.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool is_plain_text_byte(unsigned char c) {
  // Spelled out as ranges rather than isalnum, whose answer depends on the locale. Quotes and
  // backslashes are outside the set, so text that passes needs no escaping between quotes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// This reader's side of the directives the default store binds to slots.
void add_settings_handler(const char* file_type, const char* token, bool premib,
                          config_parser_fn handler, const char* help) {
  // A directive that could not be registered (memory is short) is reported
  // as an unknown token where it is used.
  if (premib) {
    (void)read_config_register_premib_handler(file_type, token, handler, nullptr, help);
  } else {
    (void)read_config_register_handler(file_type, token, handler, nullptr, help);
  }
}

void copy_settings_word(char* source, char* destination, std::size_t size) {
  // Only the word is wanted, not where the next one starts.
  (void)read_config_copy_word(source, destination, size);
}

// Its address is handed to the default store, so it needs static storage that lasts as long as the
// program.
constexpr ds_config_reader kSettingsReader{add_settings_handler, read_config_error,
                                           copy_settings_word};

// Debug directives are registered for the premib pass, so tracing can be switched on before the
// normal directives are read.
void add_debug_directive(const char* token, void (*parser)(const char*, char*), const char* help) {
  // A directive that could not be registered (memory is short) is reported
  // as an unknown token where it is used.
  (void)read_config_register_premib_handler("snmp", token, parser, nullptr, help);
}

// Installed when the program starts, before any start-up code registers a
// directive, so that every registration reaches the reader in its order.
[[maybe_unused]] const bool g_settings_reader_installed =
    (tavrik_ds_set_config_reader(&kSettingsReader), true);
[[maybe_unused]] const bool g_debug_registrar_installed =
    (debug_set_directive_registrar(add_debug_directive), true);

}  // namespace

config_handler* read_config_register_handler(const char* type, const char* token,
                                             config_parser_fn parser, config_release_fn release,
                                             const char* help) {
  return register_split(type, token, parser, release, help, CONFIG_PASS_NORMAL);
}

config_handler* read_config_register_premib_handler(const char* type, const char* token,
                                                    config_parser_fn parser,
                                                    config_release_fn release, const char* help) {
  return register_split(type, token, parser, release, help, CONFIG_PASS_PREMIB);
}

config_handler* read_config_type_handlers(const char* type) {
  if (type == nullptr) return nullptr;
  config_type* t = find_type(type);
  // Null can mean an unknown type or one that has no handlers yet; callers here treat the two
  // alike.
  return t != nullptr ? t->handlers : nullptr;
}

config_type* read_config_types() {
  return g_types;
}

void read_config_premib_pass() {
  run_pass(CONFIG_PASS_PREMIB);
}

void read_config_normal_pass() {
  run_pass(CONFIG_PASS_NORMAL);
}

// Reads the standard files of each registered type for one pass. When loading is disabled it
// returns early, but run_pass still goes on to optional files and remembered lines.
void read_config_files(int pass) {
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DISABLE_CONFIG_LOAD) == 1 ||
      tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DONT_READ_CONFIGS) == 1) {
    return;
  }
  g_error_count = 0;
  if (pass == CONFIG_PASS_PREMIB) {
    // A new round of reading starts with the premib pass, so the release functions run there, for
    // handlers of both passes, before the first file is opened. Running them again in the normal
    // pass would drop what premib parsers had just stored.
    for (config_type* t = g_types; t != nullptr; t = t->next) {
      for (config_handler* h = t->handlers; h != nullptr; h = h->next) {
        if (h->release != nullptr) h->release();
      }
    }
  }
  const std::string conf_path = env_value("SNMPCONFPATH");
  for (config_type* t = g_types; t != nullptr; t = t->next) {
    // A path from the environment replaces both the search path and the persistent directory, so
    // the latter is read only if that path names it.
    if (!conf_path.empty()) {
      read_config_path(t, conf_path, pass);
    } else {
      // Copies: a directive read on the way may replace either setting.
      read_config_path(t, std::string(read_config_get_search_path()), pass);
      read_config_path(t, std::string(read_config_get_persistent_dir()), pass);
    }
  }
  if (g_error_count > 0) {
    log_message(LOG_ERR, "tavrik: %d error(s) in config file(s)\n", g_error_count);
  }
}

int snmp_config(const char* line, int pass) {
  return snmp_config_at(line, pass, 0);
}

void read_config_remember(const char* line) {
  if (line == nullptr) return;
  // The counter keeps rising when the remembered lines are cleared, so an ordinal is not reused.
  ++g_directive_count;
  g_memory.push_back(remembered_line{line, g_directive_count});
}

// Before the first normal pass has finished, the line is only stored and will be run by the
// replay. Afterwards it is also run at once, under the ordinal just given to it, and stays stored
// for any later pass.
void read_config_command_line_directive(const char* line) {
  if (line == nullptr) return;
  DEBUG_TRACE("snmp_config", "remembering line \"%s\"\n", masked(line).c_str());
  read_config_remember(line);
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_HAVE_READ_CONFIG) == 1) {
    DEBUG_TRACE("snmp_config", "  ... processing it now\n");
    snmp_config_at(line, CONFIG_PASS_NORMAL, g_directive_count);
  }
}

void read_config_list_directives(const char* prefix) {
  const char* lead = prefix != nullptr ? prefix : "";
  const bool show_all = debug_is_enabled() && debug_token_enabled("read_config_usage") == 0;
  for (config_type* t = g_types; t != nullptr; t = t->next) {
    log_message(LOG_INFO, "%sIn %s.conf and %s.local.conf:\n", lead, t->name, t->name);
    for (config_handler* h = t->handlers; h != nullptr; h = h->next) {
      if (show_all) {
        // An asterisk marks directives that are read in the premib pass.
        DEBUG_TRACE_CONT("read_config_usage", "%s", h->pass == CONFIG_PASS_PREMIB ? "*" : " ");
      }
      if (h->help != nullptr) {
        // The prefix is printed twice here and once for the type heading, which indents directives
        // below their type when the prefix is white space.
        log_message(LOG_INFO, "%s%s%-24s %s\n", lead, lead, h->token, h->help);
      } else if (show_all) {
        log_message(LOG_INFO, "%s%s%-24s [NO HELP]\n", lead, lead, h->token);
      }
    }
  }
}

// Appends one line to the persistent file. SNMP_PERSISTENT_FILE takes precedence over the type,
// and without it the file is named after the type or, if that is empty, after the application
// type. Failures are logged, not returned.
void read_config_store(const char* type, const char* line) {
  if (line == nullptr) return;
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DISABLE_CONFIG_LOAD) == 1 ||
      tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DISABLE_PERSISTENT_LOAD) == 1) {
    return;
  }
  std::string file = env_value("SNMP_PERSISTENT_FILE");
  if (file.empty()) {
    const char* name = has_value(type) ? type : app_type();
    if (!has_value(name)) return;
    file = std::string(read_config_get_persistent_dir()) + "/" + name + ".conf";
    // The type names a file inside the persistent directory, nothing else.
    if (std::strchr(name, '/') != nullptr || name[0] == '.') {
      log_message(LOG_ERR, "read_config_store open failure on %s\n", file.c_str());
      return;
    }
  }
  if (file.size() > kMaxStoreName) {
    log_message(LOG_ERR, "read_config_store open failure on %s\n", file.c_str());
    return;
  }
  // A failure here is logged but does not end the call; whether the file can be opened decides
  // that below.
  if (make_directory_path(file.c_str(), 0700, 1) != 0) {
    log_message(LOG_ERR, "Failed to create the persistent directory for %s\n", file.c_str());
  }
  // Never through a symbolic link, never world-readable, never a FIFO that
  // would block the open.
  unique_fd fd(::open(file.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat st;
  // The checks rely on their order: fstat needs a valid descriptor, and st has a meaning only
  // after fstat succeeds. Testing the open descriptor rather than the name means the file examined
  // is the one written to.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log_message(LOG_ERR, "read_config_store open failure on %s\n", file.c_str());
    return;
  }
  std::size_t length = std::strlen(line);
  bool ok = write_all(fd.get(), line, length);
  // The zero test must come first, or an empty line would be indexed before its start. Each stored
  // line ends in exactly one added newline unless it already had its own.
  if (ok && (length == 0 || line[length - 1] != '\n')) ok = write_all(fd.get(), "\n", 1);
  if (!ok) log_perror(file.c_str());
  DEBUG_TRACE("read_config", "storing: %s\n", masked(line).c_str());
}

// Copies one word and returns the start of the next, or null when the line ends or a comment
// follows. The source "a b" c written with its quotes gives the word a b and returns c. A null
// destination just skips the word. A word that does not fit is cut to size - 1 characters, yet the
// whole word is still consumed.
char* read_config_copy_word(char* source, char* destination, std::size_t size) {
  if (destination != nullptr && size > 0) destination[0] = '\0';
  if (source == nullptr) return nullptr;
  while (*source && is_space(*source)) ++source;
  std::size_t stored = 0;
  auto put = [&](char c) {
    // Testing stored + 1 keeps the last byte free for the NUL, and holds for a size of 0 as well,
    // where size - 1 would wrap around.
    if (destination != nullptr && stored + 1 < size) destination[stored++] = c;
  };
  if (*source == '"' || *source == '\'') {
    const char quote = *source++;
    bool closed = false;
    while (*source) {
      if (*source == quote) {
        ++source;
        closed = true;
        break;
      }
      // A backslash is dropped and the next character taken literally, so an escaped quote does
      // not end the word. A backslash at the very end of the text has nothing to escape and is
      // kept.
      if (*source == '\\' && source[1] != '\0') ++source;
      put(*source++);
    }
    if (!closed) {
      DEBUG_TRACE("read_config_copy_word", "no end quote found in config string\n");
    }
  } else {
    while (*source && !is_space(*source)) {
      if (*source == '\\' && source[1] != '\0') ++source;
      put(*source++);
    }
  }
  if (destination != nullptr && size > 0) destination[stored] = '\0';
  return read_config_skip_white(source);
}

char* read_config_skip_white(char* text) {
  if (text == nullptr) return nullptr;
  while (*text && is_space(*text)) ++text;
  // A "#" starts a comment only where a word could begin: "a #b" ends after a, while in "a#b" it
  // is part of the word.
  return (*text == '\0' || *text == '#') ? nullptr : text;
}

char* read_config_skip_not_white(char* text) {
  if (text == nullptr) return nullptr;
  while (*text && !is_space(*text)) ++text;
  return *text == '\0' ? nullptr : text;
}

// Each step passes null through, so the chain needs no checks: "a b c" gives "b c", and "a" gives
// null. Words are split at white space alone, and quotes carry no meaning here, unlike in
// read_config_copy_word.
char* read_config_skip_token(char* text) {
  return read_config_skip_white(read_config_skip_not_white(read_config_skip_white(text)));
}

// Reads hex after "0x" or otherwise a plain or quoted word. If *buffer is null, memory is
// allocated with malloc and belongs to the caller; if not, *length must hold the size of the
// caller's buffer on entry. On success *length is the number of bytes read.
char* read_config_read_octet_string(char* text, unsigned char** buffer, std::size_t* length) {
  if (text == nullptr || buffer == nullptr || length == nullptr) return nullptr;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* digits = text + 2;
    std::size_t count = 0;
    while (digits[count] != '\0' && !is_space(digits[count])) ++count;
    if (count % 2 != 0) {
      log_message(LOG_WARNING, "invalid hex string: wrong length\n");
      return nullptr;
    }
    // Every digit is checked before anything is allocated or written, so a bad digit near the end
    // leaves the caller's buffer and length untouched.
    for (std::size_t i = 0; i < count; ++i) {
      if (hex_digit_value(digits[i]) < 0) {
        log_message(LOG_WARNING, "invalid hex string: bad digit\n");
        return nullptr;
      }
    }
    const std::size_t bytes = count / 2;
    if (*buffer != nullptr && *length < bytes) {
      log_message(LOG_WARNING, "buffer too small to read octet string (%d < %d)\n",
                  static_cast<int>(*length), static_cast<int>(bytes));
      return read_config_skip_white(digits + count);
    }
    unsigned char* out = *buffer;
    if (out == nullptr) {
      // The extra byte holds a NUL after the data and keeps the request above zero when "0x" has
      // no digits behind it.
      out = static_cast<unsigned char*>(std::malloc(bytes + 1));
      if (out == nullptr) return nullptr;
      out[bytes] = 0;
      *buffer = out;
    }
    for (std::size_t i = 0; i < bytes; ++i) {
      // Two digits make a byte: "0x1aff" has 4 digits and so 2 bytes, 1 * 16 + 10 = 26 and 15 * 16
      // + 15 = 255.
      out[i] = static_cast<unsigned char>(hex_digit_value(digits[2 * i]) * 16 +
                                          hex_digit_value(digits[2 * i + 1]));
    }
    *length = bytes;
    return read_config_skip_white(digits + count);
  }
  if (*buffer != nullptr) {
    char* into = reinterpret_cast<char*>(*buffer);
    const std::size_t size = *length;
    // With a size of 0 there is no room even for a NUL, so the word is skipped through a null
    // destination and the length reported as 0.
    char* next = read_config_copy_word(text, size > 0 ? into : nullptr, size);
    *length = size > 0 ? std::strlen(into) : 0;
    return next;
  }
  // The word is read into a local buffer first so that the allocation can match its real length.
  char word[kMaxOctetWord];
  char* next = read_config_copy_word(text, word, sizeof word);
  const std::size_t n = std::strlen(word);
  auto* out = static_cast<unsigned char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, word, n + 1);
  *buffer = out;
  *length = n;
  return next;
}

// Writes bytes in a form that read_config_read_octet_string can read back, and returns the
// position of the closing NUL so that a caller can append there. Null means the text did not fit,
// and the destination is then an empty string.
char* read_config_write_octet_string(char* destination, std::size_t size,
                                     const unsigned char* bytes, std::size_t length) {
  if (destination == nullptr || size == 0) return nullptr;
  destination[0] = '\0';
  if (bytes == nullptr) length = 0;
  bool plain = true;
  // Plain text is quoted even when it looks like hex: the bytes 0x41 as four characters are
  // written with quotes, so the reader meets a quote first and does not decode them. No bytes at
  // all also count as plain and give an empty pair of quotes.
  for (std::size_t i = 0; i < length && plain; ++i) plain = is_plain_text_byte(bytes[i]);
  if (plain) {
    // Quotes around the bytes and a NUL.
    if (length > size - 1 || size - 1 - length < 2) return nullptr;
    char* out = destination;
    *out++ = '"';
    if (length > 0) std::memcpy(out, bytes, length);
    out += length;
    *out++ = '"';
    *out = '\0';
    return out;
  }
  // "0x", two digits a byte, and a NUL.
  if (size < 3 || length > (size - 3) / 2) return nullptr;
  static constexpr char kDigits[] = "0123456789abcdef";
  char* out = destination;
  *out++ = '0';
  *out++ = 'x';
  for (std::size_t i = 0; i < length; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0f];
  }
  *out = '\0';
  return out;
}

void read_config_error(const char* message) {
  log_message(LOG_ERR, "%s: line %d: Error: %s\n", g_file_name.c_str(), g_line_number,
              message != nullptr ? message : "");
  // The count feeds the summary that read_config_files logs at its end; warnings do not add to it.
  ++g_error_count;
}

void read_config_warn(const char* message) {
  log_message(LOG_WARNING, "%s: line %d: Warning: %s\n", g_file_name.c_str(), g_line_number,
              message != nullptr ? message : "");
}

// The default is built on the first call without a setting and then stored, so later changes to
// HOME have no effect on it.
const char* read_config_get_search_path() {
  if (const char* path = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CONFIGURATION_DIR)) {
    return path;
  }
  std::string path = TAVRIK_CONFIG_SEARCH_PATH;
  const std::string home = env_value("HOME");
  if (!home.empty()) {
    std::string extra = ";" + home + "/.snmp";
    // Left out rather than cut: half a directory name is a different directory.
    if (path.size() + extra.size() <= kMaxSearchPath) path += extra;
  }
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CONFIGURATION_DIR, path.c_str());
  // Returned from the store because the local string is destroyed when the function ends.
  return tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_CONFIGURATION_DIR);
}

void read_config_set_search_path(const char* text) {
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_CONFIGURATION_DIR, text);
}

// The stored setting comes first, then SNMP_PERSISTENT_DIR, then the built-in default. The choice
// is stored, so the environment is consulted only while no setting exists.
const char* read_config_get_persistent_dir() {
  if (const char* dir = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_PERSISTENT_DIR)) return dir;
  std::string dir = env_value("SNMP_PERSISTENT_DIR");
  if (dir.empty()) dir = TAVRIK_PERSISTENT_DIR;
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_PERSISTENT_DIR, dir.c_str());
  return tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_PERSISTENT_DIR);
}

void read_config_set_persistent_dir(const char* text) {
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_PERSISTENT_DIR, text);
}

// Decides what masked and read_config_shown_value hide. A new directive that carries a key or a
// passphrase has to be added here, or its value will appear in traces.
bool read_config_is_secret_token(const char* token) {
  if (token == nullptr) return false;
  static constexpr const char* kSecretTokens[] = {
      "defCommunity",     "defPassphrase",    "defAuthPassphrase",   "defPrivPassphrase",
      "defAuthMasterKey", "defPrivMasterKey", "defAuthLocalizedKey", "defPrivLocalizedKey",
  };
  for (const char* secret : kSecretTokens) {
    if (strcasecmp(token, secret) == 0) return true;
  }
  // Matches by prefix and without regard to case, so any token that starts with these seven
  // letters counts as secret, whatever follows.
  return strncasecmp(token, "userSet", 7) == 0;
}

const char* read_config_mask_line(const char* line, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // The line is masked before it is cut to the buffer size, so a small buffer shortens the masked
  // text and never exposes the hidden value.
  std::snprintf(buffer, size, "%s", masked(line).c_str());
  return buffer;
}

const char* read_config_shown_value(const char* token, const char* value) {
  if (read_config_is_secret_token(token)) return kMask;
  return value != nullptr ? value : "(null)";
}
