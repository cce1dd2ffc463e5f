// MIB modules, imports, directories and the MIB start-up.
#include "snmplib/mib_modules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "snmplib/build_config.h"
#include "snmplib/default_store.h"
#include "snmplib/mib_cache.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_state.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"

namespace {

constexpr const char kDefaultMibList[] =
    "IP-MIB;IF-MIB;TCP-MIB;UDP-MIB;HOST-RESOURCES-MIB;SNMPv2-MIB;RFC1213-MIB;"
    "NOTIFICATION-LOG-MIB;OXA-SNMP-MIB;OXA-DEMO-MIB;SNMP-TARGET-MIB;TAVRIK-AGENT-MIB;"
    "DISMAN-EVENT-MIB;SNMP-VIEW-BASED-ACM-MIB;SNMP-COMMUNITY-MIB;OXA-DLMOD-MIB;"
    "SNMP-FRAMEWORK-MIB;SNMP-MPD-MIB;SNMP-USER-BASED-SM-MIB;SNMP-NOTIFICATION-MIB;SNMPv2-TM";
constexpr const char kDefaultPrefix[] = ".1.3.6.1.2.1";
// Entries of directory, module and file lists are separated by ";" or, as
// elsewhere on this platform, ":". Lists are stored and shown as written.
constexpr const char kSeparators[] = ";:";
// Integer slot 4 value for numeric OID output.
constexpr int kNumericOidFormat = 4;

mib_replacement g_replacements[] = {
    {"RFC1065-SMI", "RFC1155-SMI", nullptr, 0, nullptr},
    {"RFC1066-MIB", "RFC1156-MIB", nullptr, 0, nullptr},
    {"RFC1156-MIB", "RFC1158-MIB", nullptr, 0, nullptr},
    {"RFC1158-MIB", "RFC1213-MIB", nullptr, 0, nullptr},
    {"RFC1155-SMI", "SNMPv2-SMI", nullptr, 0, nullptr},
    {"RFC1213-MIB", "SNMPv2-SMI", "mib-2", 0, nullptr},
    {"RFC1213-MIB", "SNMPv2-MIB", "sys", 3, nullptr},
    {"RFC1213-MIB", "IF-MIB", "if", 2, nullptr},
    {"RFC1213-MIB", "IP-MIB", "ip", 2, nullptr},
    {"RFC1213-MIB", "IP-MIB", "icmp", 4, nullptr},
    {"RFC1213-MIB", "TCP-MIB", "tcp", 3, nullptr},
    {"RFC1213-MIB", "UDP-MIB", "udp", 3, nullptr},
    {"RFC1213-MIB", "SNMPv2-SMI", "transmission", 0, nullptr},
    {"RFC1213-MIB", "SNMPv2-MIB", "snmp", 4, nullptr},
    {"RFC1231-MIB", "TOKENRING-MIB", nullptr, 0, nullptr},
    {"RFC1271-MIB", "RMON-MIB", nullptr, 0, nullptr},
    {"RFC1286-MIB", "SOURCE-ROUTING-MIB", "dot1dSr", 7, nullptr},
    {"RFC1286-MIB", "BRIDGE-MIB", nullptr, 0, nullptr},
    {"RFC1315-MIB", "FRAME-RELAY-DTE-MIB", nullptr, 0, nullptr},
    {"RFC1316-MIB", "CHARACTER-MIB", nullptr, 0, nullptr},
    {"RFC1406-MIB", "DS1-MIB", nullptr, 0, nullptr},
    {"RFC-1213", "RFC1213-MIB", nullptr, 0, nullptr},
};
const mib_replacement* g_replacement_chain = nullptr;

void chain_replacements() {
  const std::size_t count = sizeof g_replacements / sizeof g_replacements[0];
  for (std::size_t i = 0; i < count; ++i) {
    g_replacements[i].next = i + 1 < count ? &g_replacements[i + 1] : nullptr;
  }
  g_replacement_chain = g_replacements;
}

// The module list (newest first) with its indexes by name and by id.
mib_module* g_modules = nullptr;
std::unordered_map<std::string_view, mib_module*>& modules_by_name() {
  static std::unordered_map<std::string_view, mib_module*> index;
  return index;
}
std::vector<mib_module*>& modules_by_id() {
  static std::vector<mib_module*> index;
  return index;
}

// The values last given by the "mibdirs" and "mibs" directives, and the
// module last reported missing; none until there is one.
std::optional<std::string> g_mibdirs_value;
std::optional<std::string> g_mibs_value;
// The copy that records the load of the MIB list, while it runs.
mib_load_cache* g_recording = nullptr;
std::optional<std::string> g_last_missing;
bool g_init_done = false;
// The start-up found no SNMPv2-SMI for the default list and loaded nothing;
// and whether that has been told.
bool g_standard_missing = false;
bool g_standard_missing_told = false;
mib_tree_node* g_top = nullptr;

std::string g_prefix = kDefaultPrefix;
mib_prefix g_prefixes[] = {
    {kDefaultPrefix, sizeof kDefaultPrefix - 1},
    {".iso.org.dod.internet.mgmt.mib-2", 0},
    {".iso.org.dod.internet.experimental", 0},
    {".iso.org.dod.internet.private", 0},
    {".iso.org.dod.internet.snmpParties", 0},
    {".iso.org.dod.internet.snmpSecrets", 0},
    {nullptr, 0},
};

void compute_prefix_lengths() {
  for (mib_prefix& entry : g_prefixes) {
    if (entry.text != nullptr) entry.length = static_cast<int>(std::strlen(entry.text));
  }
}

int warning_level() {
  return tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS);
}

bool starts_with_sign(const char* text) {
  return text != nullptr && (*text == '+' || *text == '-');
}

// "+rest" appends to, "-rest" prepends to and anything else replaces `old`.
std::string combine_list(const std::string& old, const char* text) {
  if (*text == '+') return old + ";" + (text + 1);
  if (*text == '-') return std::string(text + 1) + ";" + old;
  return text;
}

// Calls `take` for every non-empty entry of a list.
template <typename F>
void for_each_entry(const char* list, F take) {
  std::string work = list;
  char* state = nullptr;
  for (char* entry = text_tokenize(work.data(), kSeparators, &state); entry != nullptr;
       entry = text_tokenize(nullptr, kSeparators, &state)) {
    take(entry);
  }
}

// A module file opened for reading with a buffer large enough that most
// modules come in a read or two (the stream's own would take a read per 4
// KiB). The stream is closed before its buffer goes.
class module_stream {
 public:
  explicit module_stream(const char* path) : stream_(std::fopen(path, "r")) {
    if (stream_ == nullptr) return;
    buffer_.reset(new (std::nothrow) char[kBufferSize]);
    if (buffer_ != nullptr) setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
  }
  ~module_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  module_stream(const module_stream&) = delete;
  module_stream& operator=(const module_stream&) = delete;
  std::FILE* get() const { return stream_; }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
  std::FILE* stream_;
  std::unique_ptr<char[]> buffer_;
};

// Tells the copy that records the load of every module file it opens.
void note_opened_file(const char* path, std::FILE* stream) {
  if (g_recording == nullptr) return;
  const int error = errno;
  g_recording->note_file(path, stream);
  errno = error;
}

void log_open_failure(const char* path) {
  log_message(LOG_ERR, "%s: %s\n", path, std::strerror(errno));
}

// The whole-module replacement: true when a replacement was loaded.
bool load_replacement_module(const char* name) {
  for (const mib_replacement* entry = mib_replacement_chain(); entry != nullptr;
       entry = entry->next) {
    if (std::strcmp(entry->old_name, name) != 0) continue;
    if (warning_level() >= 1) {
      log_message(LOG_WARNING, "Loading replacement module %s for %s (%s)\n", entry->new_name, name,
                  mib_file_name());
    }
    load_mib_module(entry->new_name);
    return true;
  }
  return false;
}

// The import-level replacement for one symbol of a module that was not
// found: the first entry for the module whose tag matches the symbol.
const mib_replacement* symbol_replacement(const char* module, const char* symbol) {
  for (const mib_replacement* entry = mib_replacement_chain(); entry != nullptr;
       entry = entry->next) {
    if (std::strcmp(entry->old_name, module) != 0) continue;
    if (entry->tag == nullptr) return entry;
    if (entry->tag_length == 0
            ? std::strcmp(entry->tag, symbol) == 0
            : std::strncmp(entry->tag, symbol, static_cast<std::size_t>(entry->tag_length)) == 0) {
      return entry;
    }
  }
  return nullptr;
}

void free_imports(mib_module* module) {
  if (module->imports != nullptr && module->imports != mib_root_imports()) {
    for (int i = 0; i < module->import_count; ++i) std::free(module->imports[i].label);
    std::free(module->imports);
  }
  module->imports = nullptr;
}

// ---- The scan's index ----------------------------------------------------------
//
// A scan writes "<module> <file>\n" into the directory's ".index" for every
// module it finds, and dates the index (its modification time) to the moment
// the scan began. A later scan takes a file's module from the index instead
// of opening the file when the file's status has not changed since that
// moment: its change time, which no copy, archive or touch can set back, is
// older than the index. Every other file (changed, new, unlisted, or not
// readable for this user) is read as before, and the files are taken in the
// order of the directory listing, so the modules, their order and every
// message are what reading every file would give.

constexpr std::size_t kMaxIndexSize = std::size_t{1} << 22;

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Now, on the clock that file times are taken from (a change after this
// moment never gets an earlier time).
timespec file_clock_now() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// The index's lines are read with the lexer's defaults: the settings that
// change how a file's first two tokens read would make another scan's
// results wrong here.
bool default_lexer_settings() {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM) <= 0 &&
         tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL) <= 0;
}

// A module or file name that an index line can carry and give back as it is.
bool fits_index_line(std::string_view text, bool module) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || (!module && c == '/')) return false;
  }
  return true;
}

struct scan_index {
  struct line {
    std::string_view file;
    std::string_view module;
  };
  std::string text;         // as read
  std::vector<line> lines;  // in the order written, the listing order of that scan
  timespec written{};
  bool usable = false;
};

// The index of the directory, unusable when there is none or it is not a
// plain file of sound lines.
void read_scan_index(int directory, scan_index& index) {
  const int fd = ::openat(directory, ".index", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  bool whole = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
      static_cast<std::size_t>(status.st_size) <= kMaxIndexSize) {
    index.text.resize(static_cast<std::size_t>(status.st_size));
    std::size_t have = 0;
    while (have < index.text.size()) {
      const ssize_t got = ::read(fd, index.text.data() + have, index.text.size() - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    whole = have == index.text.size();
    index.written = status.st_mtim;
  }
  ::close(fd);
  if (!whole) return;
  std::string_view rest = index.text;
  index.lines.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A line cut short (a scan that did not finish writing) is no line.
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    const std::string_view module = line.substr(0, blank);
    const std::string_view file = line.substr(blank + 1);
    if (!fits_index_line(module, true) || !fits_index_line(file, false)) return;
    // A module name this long was cut by the lexer, with a message: such a
    // file is read.
    if (module.size() >= static_cast<std::size_t>(MIB_TOKEN_LIMIT - 1)) continue;
    index.lines.push_back({file, module});
  }
  index.usable = true;
}

// Directories whose index lists fewer modules are listed every time.
constexpr std::size_t kListingWorthKeeping = 32;

// Whether the scan looks at a directory entry of that name: not hidden, not
// an editor's backup or autosave file.
bool scanned_name(const char* name, std::size_t length) {
  return length != 0 && name[0] != '.' && name[0] != '#' && name[length - 1] != '#' &&
         name[length - 1] != '~';
}

// A kept listing whose names are all ones the scan looks at.
bool restore_listing(const char* path, const struct stat& status,
                     std::vector<mib_listed_entry>& entries, std::string& names) {
  if (!mib_listing_restore(path, status, entries, names)) return false;
  for (const mib_listed_entry& e : entries) {
    if (!scanned_name(names.data() + e.name, e.length)) {
      entries.clear();
      names.clear();
      return false;
    }
  }
  return true;
}

// The entries of the directory that the scan looks at, in listing order.
void list_directory(DIR* directory, const scan_index& index, std::vector<mib_listed_entry>& entries,
                    std::string& names) {
  if (index.usable) {
    names.reserve(index.text.size());
    entries.reserve(index.lines.size() + 8);
  }
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    const std::size_t length = std::strlen(name);
    if (!scanned_name(name, length)) continue;
    entries.push_back({names.size(), length, entry->d_type});
    names.append(name, length + 1);
  }
}

// Finds each entry's index line: the module, or an empty view when the
// index has none for it. An unchanged directory lists its files in the
// order the index was written in, so the lines are matched in turn; only
// when that leaves a line unmatched are they looked up by name, and then an
// index naming one file twice is not used at all.
std::vector<std::string_view> match_index_lines(scan_index& index, const std::string& names,
                                                const std::vector<mib_listed_entry>& entries) {
  std::vector<std::string_view> modules(entries.size());
  if (!index.usable) return modules;
  const auto name_of = [&](const mib_listed_entry& e) {
    return std::string_view(names.data() + e.name, e.length);
  };
  std::size_t next = 0;
  for (std::size_t i = 0; i < entries.size() && next < index.lines.size(); ++i) {
    if (index.lines[next].file == name_of(entries[i])) modules[i] = index.lines[next++].module;
  }
  // Every line matched a different entry (names in a directory are unique).
  if (next == index.lines.size()) return modules;
  std::unordered_map<std::string_view, std::string_view> by_file;
  by_file.reserve(index.lines.size());
  for (const scan_index::line& l : index.lines) {
    if (!by_file.emplace(l.file, l.module).second) {
      index.usable = false;
      return std::vector<std::string_view>(entries.size());
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto found = by_file.find(name_of(entries[i]));
    modules[i] = found != by_file.end() ? found->second : std::string_view();
  }
  return modules;
}

// Whether this process may open a file of that status for reading, by its
// permission bits (an access control list is not seen).
class read_permission {
 public:
  read_permission() : user_(::geteuid()), group_(::getegid()) {
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
      groups_.resize(static_cast<std::size_t>(count));
      groups_.resize(static_cast<std::size_t>(std::max(0, ::getgroups(count, groups_.data()))));
    }
  }
  bool allows(const struct stat& status) const {
    if (user_ == 0) return true;
    if (user_ == status.st_uid) return (status.st_mode & S_IRUSR) != 0;
    bool member = group_ == status.st_gid;
    for (std::size_t i = 0; i < groups_.size() && !member; ++i)
      member = groups_[i] == status.st_gid;
    return (status.st_mode & (member ? S_IRGRP : S_IROTH)) != 0;
  }

 private:
  uid_t user_;
  gid_t group_;
  std::vector<gid_t> groups_;
};

// Writes the index: the lines, dated to `began` when they may be trusted,
// else to the epoch (which no file is older than). The file is created
// without following a symbolic link and only as a regular file; failures
// are ignored (the next scan reads the files again).
void write_scan_index(const std::string& directory, const std::string& lines, timespec began,
                      bool trusted) {
  const std::string path = directory + "/.index";
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return;
  }
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t put = ::write(fd, lines.data() + done, lines.size() - done);
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  if (trusted && done == lines.size()) times[1] = began;
  // Only the owner may date a file; an index that cannot be dated keeps no
  // lines, so that no scan takes anything from it.
  if (::futimens(fd, times) != 0 && ::ftruncate(fd, 0) != 0) {
    // Nothing more can be done: the file is left as written.
  }
  ::close(fd);
}

// One trace statement for both ways of taking a file, so that a trace reads
// the same (its location line too) whichever way it was taken.
void trace_checking_file(const char* path) {
  DEBUG_TRACE("parse-mibs", "Checking file: %s...\n", path);
}

// Reads the first two tokens of a file: MIB_FILE_HOLDS_MODULE and the module
// name when the second is DEFINITIONS, else MIB_FILE_HOLDS_NONE; an
// unreadable file is logged.
int read_module_header(const char* path, std::string* module_name) {
  std::FILE* stream = std::fopen(path, "r");
  if (stream == nullptr) {
    log_open_failure(path);
    return MIB_FILE_HOLDS_NONE;
  }
  // The module name is at the start: a small buffer saves reading (and
  // sizing) a whole block per file.
  char buffer[512];
  setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  trace_checking_file(path);
  set_mib_line(1);
  set_mib_file_name(path);
  char module[MIB_TOKEN_LIMIT];
  char token[MIB_TOKEN_LIMIT];
  next_mib_token(stream, module, MIB_TOKEN_LIMIT);
  const int kind = next_mib_token(stream, token, MIB_TOKEN_LIMIT);
  std::fclose(stream);
  if (kind != MIB_TOK_DEFINITIONS) return MIB_FILE_HOLDS_NONE;
  note_module(module, path);
  *module_name = module;
  return MIB_FILE_HOLDS_MODULE;
}

// The directory of the running program, resolved; empty when unknown.
std::string program_directory() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool is_directory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The same directory by its resolved name; the name itself when it cannot
// be resolved.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// ---- Directive handlers ---------------------------------------------------------

void handle_mibdirs(const char*, char* value) {
  if (value == nullptr) return;
  g_mibdirs_value = g_mibdirs_value ? combine_list(*g_mibdirs_value, value) : std::string(value);
  DEBUG_TRACE("read_config:initmib", "using mibdirs: %s\n", g_mibdirs_value->c_str());
}

void handle_mibs(const char*, char* value) {
  if (value == nullptr) return;
  g_mibs_value = g_mibs_value ? combine_list(*g_mibs_value, value) : std::string(value);
  DEBUG_TRACE("read_config:initmib", "using mibs: %s\n", g_mibs_value->c_str());
}

void handle_mibfile(const char*, char* value) {
  if (value == nullptr) return;
  DEBUG_TRACE("read_config:initmib", "reading mibfile: %s\n", value);
  // A file that cannot be opened has been reported.
  for_each_entry(value, [](const char* file) { (void)load_mib_file(file); });
}

void handle_print_numeric_oids(const char*, char* value) {
  if (value == nullptr) return;
  std::string work = value;
  char* state = nullptr;
  const char* word = text_tokenize(work.data(), " \t\n", &state);
  if (word == nullptr) return;
  if (text_case_compare(word, "yes") == 0 || text_case_compare(word, "true") == 0 ||
      word[0] == '1') {
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, kNumericOidFormat);
  }
}

struct slot_directive {
  const char* token;
  int type;
  int slot;
};

constexpr slot_directive kSlotDirectivesBefore[] = {
    {"showMibErrors", DS_TYPE_BOOLEAN, DS_LIB_MIB_ERRORS},
    {"strictCommentTerm", DS_TYPE_BOOLEAN, DS_LIB_MIB_COMMENT_TERM},
    {"mibAllowUnderline", DS_TYPE_BOOLEAN, DS_LIB_MIB_PARSE_LABEL},
    {"mibWarningLevel", DS_TYPE_INTEGER, DS_LIB_MIB_WARNINGS},
    {"mibReplaceWithLatest", DS_TYPE_BOOLEAN, DS_LIB_MIB_REPLACE},
    {"printNumericEnums", DS_TYPE_BOOLEAN, DS_LIB_PRINT_NUMERIC_ENUM},
};
constexpr slot_directive kSlotDirectivesAfter[] = {
    {"escapeQuotes", DS_TYPE_BOOLEAN, DS_LIB_ESCAPE_QUOTES},
    {"dontBreakdownOids", DS_TYPE_BOOLEAN, DS_LIB_DONT_BREAKDOWN_OIDS},
    {"quickPrinting", DS_TYPE_BOOLEAN, DS_LIB_QUICK_PRINT},
    {"numericTimeticks", DS_TYPE_BOOLEAN, DS_LIB_NUMERIC_TIMETICKS},
    {"oidOutputFormat", DS_TYPE_INTEGER, DS_LIB_OID_OUTPUT_FORMAT},
    {"suffixPrinting", DS_TYPE_INTEGER, DS_LIB_OID_OUTPUT_FORMAT},
    {"extendedIndex", DS_TYPE_BOOLEAN, DS_LIB_EXTENDED_INDEX},
    {"printHexText", DS_TYPE_BOOLEAN, DS_LIB_PRINT_HEX_TEXT},
    {"printValueOnly", DS_TYPE_BOOLEAN, DS_LIB_PRINT_BARE_VALUE},
    {"dontPrintUnits", DS_TYPE_BOOLEAN, DS_LIB_DONT_PRINT_UNITS},
    {"hexOutputLength", DS_TYPE_INTEGER, DS_LIB_HEX_OUTPUT_LENGTH},
};

// How the tree names modules: from this module list.
const char* listed_module_name(int id) {
  const mib_module* module = find_mib_module_by_id(id);
  return module != nullptr ? module->name : nullptr;
}

mib_startup_hook g_startup_hook = nullptr;

// ---- The module list's part of the load's copy ----------------------------------

// Whether a load of the list may be restored from or kept in a copy: not
// an empty list, nor one with file paths in it, nor with MIBFILES (whose
// files are read besides).
bool list_may_be_kept(const std::string& modules) {
  if (modules.empty() || tavrik_getenv("MIBFILES") != nullptr) return false;
  std::size_t start = 0;
  while (start <= modules.size()) {
    std::size_t end = modules.find(';', start);
    if (end == std::string::npos) end = modules.size();
    if (modules.find('/', start) < end) return false;
    start = end + 1;
  }
  return true;
}

// A module's imports in the copy: none, the root imports, or its own.
constexpr std::uint32_t kNoImports = 0;
constexpr std::uint32_t kRootImports = 1;
constexpr std::uint32_t kOwnImports = 2;

bool put_imports(mib_state_writer& w, const mib_module& m) {
  w.i32(m.import_count);
  if (m.imports == nullptr) {
    w.u32(kNoImports);
  } else if (m.imports == mib_root_imports()) {
    w.u32(kRootImports);
  } else {
    if (m.import_count < 0) return false;
    w.u32(kOwnImports);
    for (int i = 0; i < m.import_count; ++i) {
      w.text(m.imports[i].label);
      w.i32(m.imports[i].module_id);
    }
  }
  return true;
}

void free_imports_of(int import_count, mib_import* imports) {
  if (imports == nullptr || imports == mib_root_imports()) return;
  for (int i = 0; i < import_count; ++i) std::free(imports[i].label);
  std::free(imports);
}

// Imports as put_imports wrote them; *imports is set (and owned by the
// caller) as soon as it is allocated.
bool get_imports(mib_state_reader& r, int* import_count, mib_import** imports) {
  std::uint32_t kind = 0;
  *imports = nullptr;
  *import_count = 0;
  int count = 0;
  if (!r.integer(count) || !r.u32(kind)) return false;
  if (kind == kNoImports) {
    *import_count = count;
  } else if (kind == kRootImports) {
    *import_count = count;
    *imports = mib_root_imports();
  } else if (kind == kOwnImports) {
    if (count < 0 || count > MAX_IMPORTED_SYMBOLS) return false;
    // Entries are freed up to import_count, so all of them exist.
    auto* array = static_cast<mib_import*>(
        std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(mib_import)));
    if (array == nullptr) return false;
    *imports = array;
    *import_count = count;
    for (int k = 0; k < count; ++k) {
      if (!r.text(&array[k].label) || !r.i32(array[k].module_id)) return false;
    }
  } else {
    return false;
  }
  return true;
}

// Puts `added` (newest first, their ids following the listed ones in order,
// names not listed) at the front of the list; takes the records.
void add_mib_modules(mib_module* added) {
  if (added == nullptr) return;
  std::vector<mib_module*> newest_first;
  for (mib_module* m = added; m != nullptr; m = m->next) newest_first.push_back(m);
  newest_first.back()->next = g_modules;
  g_modules = added;
  std::vector<mib_module*>& by_id = modules_by_id();
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    by_id.push_back(*it);
    modules_by_name().emplace((*it)->name, *it);
  }
}

// The modules a copy adds, the imports it gives modules listed before the
// load, and the module last reported missing, until installed.
class module_pending final : public mib_state_pending {
 public:
  // The imports the load gave a module listed before it.
  struct change {
    std::int32_t module_id;
    int import_count;
    mib_import* imports;
  };

  module_pending() = default;
  module_pending(const module_pending&) = delete;
  module_pending& operator=(const module_pending&) = delete;
  ~module_pending() override {
    for (const change& c : changes) free_imports_of(c.import_count, c.imports);
    while (modules != nullptr) {
      mib_module* next = modules->next;
      free_imports_of(modules->import_count, modules->imports);
      std::free(modules->name);
      std::free(modules->file);
      std::free(modules);
      modules = next;
    }
  }
  void install() override {
    for (change& c : changes) {
      mib_module* m = find_mib_module_by_id(c.module_id);
      m->import_count = c.import_count;
      m->imports = std::exchange(c.imports, nullptr);
    }
    changes.clear();
    add_mib_modules(std::exchange(modules, nullptr));
    g_last_missing = last_missing;
  }

  std::uint32_t base = 0;
  mib_module* modules = nullptr;  // the ones the load added, newest first
  std::vector<change> changes;
  std::optional<std::string> last_missing;
};

// The modules a copy adds over the `base` listed before (which must be the
// running list's, ids 0 to base - 1), and the imports it gives those.
bool get_modules(mib_state_reader& r, module_pending& s) {
  std::uint32_t total = 0;
  if (!r.u32(s.base) || !r.u32(total) || s.base > total || total - s.base > kMibStateMaxCount ||
      std::size_t{total - s.base} * 16 > r.left())
    return false;
  if (s.base > 0 && find_mib_module_by_id(static_cast<int>(s.base - 1)) == nullptr) return false;
  if (find_mib_module_by_id(static_cast<int>(s.base)) != nullptr) return false;
  std::unordered_set<std::string_view> names;
  mib_module** tail = &s.modules;
  for (std::uint32_t id = total; id > s.base; --id) {
    mib_module* m = append_state_item(r, &tail);
    if (m == nullptr) return false;
    m->module_id = static_cast<std::int32_t>(id - 1);
    if (!r.text(&m->name) || !r.text(&m->file) || !get_imports(r, &m->import_count, &m->imports))
      return false;
    if (m->name == nullptr || m->file == nullptr || !names.insert(m->name).second ||
        find_mib_module(m->name) != nullptr)
      return false;
  }
  std::uint32_t changes = 0;
  if (!r.count(changes, 12) || changes > s.base) return false;
  std::vector<bool> seen(s.base, false);
  s.changes.reserve(changes);
  for (std::uint32_t k = 0; k < changes; ++k) {
    std::int32_t id = 0;
    if (!r.i32(id) || id < 0 || static_cast<std::uint32_t>(id) >= s.base ||
        seen[static_cast<std::size_t>(id)])
      return false;
    seen[static_cast<std::size_t>(id)] = true;
    s.changes.push_back({id, 0, nullptr});
    module_pending::change& c = s.changes.back();
    if (!get_imports(r, &c.import_count, &c.imports)) return false;
  }
  return true;
}

class module_state_part final : public mib_state_part {
 public:
  void put_settings(mib_state_writer& w) const override {
    w.i32(tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE));
    const char* directories = get_mib_directory();
    w.text(directories != nullptr ? directories : "");
  }
  bool put_start(mib_state_writer& w) override {
    listed_.clear();
    for (const mib_module* m = g_modules; m != nullptr; m = m->next) {
      if (m->import_count != -1 || m->imports != nullptr) return false;
      w.text(m->name);
      w.text(m->file);
      w.i32(m->module_id);
      const auto id = static_cast<std::size_t>(m->module_id);
      if (listed_.size() <= id) listed_.resize(id + 1);
      listed_[id] = {m->name, m->file};
    }
    w.u32(kMibStateNone);
    w.text(g_last_missing ? std::string_view(*g_last_missing) : std::string_view("\n"));
    return true;
  }
  bool put_state(mib_state_writer& w, bool whole) const override {
    // Of the modules listed before the load only what it changed is kept
    // (they must still be those), the ones it added in full.
    const auto base = static_cast<std::uint32_t>(whole ? 0 : listed_.size());
    for (std::size_t id = 0; id < base; ++id) {
      const mib_module* m = find_mib_module_by_id(static_cast<int>(id));
      if (m == nullptr || listed_[id].first != m->name || listed_[id].second != m->file)
        return false;
    }
    // Newest first: ids count down to 0.
    std::uint32_t module_count = 0;
    for (const mib_module* m = g_modules; m != nullptr; m = m->next) ++module_count;
    if (base > module_count) return false;
    std::uint32_t expected = module_count;
    std::vector<const mib_module*> changed;
    w.u32(base);
    w.u32(module_count);
    for (const mib_module* m = g_modules; m != nullptr; m = m->next) {
      if (m->module_id != static_cast<std::int32_t>(--expected)) return false;
      if (static_cast<std::uint32_t>(m->module_id) < base) {
        if (m->import_count != -1 || m->imports != nullptr) changed.push_back(m);
        continue;
      }
      w.text(m->name);
      w.text(m->file);
      if (!put_imports(w, *m)) return false;
    }
    w.u32(static_cast<std::uint32_t>(changed.size()));
    for (const mib_module* m : changed) {
      w.i32(m->module_id);
      if (!put_imports(w, *m)) return false;
    }
    w.u32(g_last_missing ? 1 : 0);
    if (g_last_missing) w.text(std::string_view(*g_last_missing));
    return true;
  }
  std::unique_ptr<mib_state_pending> get_state(mib_state_reader& r) const override {
    auto pending = std::make_unique<module_pending>();
    std::uint32_t missing = 0;
    if (!get_modules(r, *pending) || !r.u32(missing) || missing > 1) return nullptr;
    std::string_view text;
    if (missing == 1) {
      if (!r.view(text)) return nullptr;
      pending->last_missing = std::string(text);
    }
    return pending;
  }

 private:
  // Name and file of every module listed before the load, by id.
  std::vector<std::pair<std::string, std::string>> listed_;
};

module_state_part g_module_state_part;

}  // namespace

// ---- Start-up and directives ------------------------------------------------------

void prepare_mib_tables() {
  if (mib_root_list() != nullptr) return;
  set_mib_module_naming({module_id_of, module_name_of, listed_module_name});
  static mib_state_part* const kStateParts[] = {&g_module_state_part, &mib_tree_state_part(),
                                                &mib_grammar_state_part(), &mib_lexer_state_part()};
  set_mib_state_parts(kStateParts);
  prepare_mib_keywords();
  chain_replacements();
  clear_tree_tables();
  clear_textual_conventions();
  prepare_node_type_table();
  create_tree_roots();
}

void init_mib() {
  if (g_init_done) return;
  prepare_mib_tables();
  fixup_mib_directory();

  const char* directories = get_mib_directory();
  const std::string list = directories != nullptr ? directories : "";
  DEBUG_TRACE("init_mib", "Seen MIBDIRS: Looking in '%s' for mib dirs ...\n", list.c_str());
  // A directory that cannot be listed adds no modules; those asked for are reported missing.
  for_each_entry(list.c_str(), [](const char* directory) { (void)scan_mib_directory(directory); });

  const char* files = tavrik_getenv("MIBFILES");
  const std::string file_list = files != nullptr ? files + (starts_with_sign(files) ? 1 : 0) : "";
  if (files != nullptr) {
    for_each_entry(file_list.c_str(),
                   // A file that holds no module adds none.
                   [](const char* file) { (void)register_mib_file(file, nullptr, nullptr); });
  }
  prepare_mib_tables();

  const char* chosen = tavrik_getenv("MIBS");
  if (chosen == nullptr && g_mibs_value) chosen = g_mibs_value->c_str();
  // Every module of the default list rests on SNMPv2-SMI. Without it (a
  // machine without the standard modules) loading the list would only report
  // each module and definition it misses; a name asked for says once what is
  // missing instead (report_standard_modules_missing).
  g_standard_missing = chosen == nullptr && find_mib_module("SNMPv2-SMI") == nullptr;
  if (chosen == nullptr) chosen = kDefaultMibList;
  std::string modules;
  if (*chosen == '+') {
    modules = std::string(kDefaultMibList) + ";" + (chosen + 1);
  } else if (*chosen == '-') {
    modules = std::string(chosen + 1) + ";" + kDefaultMibList;
  } else {
    modules = chosen;
  }
  DEBUG_TRACE("init_mib", "Seen MIBS: Looking in '%s' for mib files ...\n", modules.c_str());
  // A list loaded before with the same files and settings is restored from
  // the copy that load left (with its messages); otherwise it is loaded.
  mib_load_cache cache(modules.c_str());
  if (g_standard_missing) {
    DEBUG_TRACE("init_mib", "no SNMPv2-SMI in the MIB directories: default list not loaded\n");
  } else if (!list_may_be_kept(modules) || !cache.restore()) {
    g_recording = &cache;
    for_each_entry(modules.c_str(), [](const char* entry) {
      if (text_case_compare(entry, "ALL") == 0) {
        load_all_mib_modules();
      } else if (std::strchr(entry, '/') != nullptr) {
        // A file that cannot be opened has been reported.
        (void)load_mib_file(entry);
      } else {
        load_mib_module(entry);
      }
    });
    adopt_orphan_nodes();
    g_recording = nullptr;
    cache.store();
  }

  if (files != nullptr) {
    DEBUG_TRACE("init_mib", "Seen MIBFILES: Looking in '%s' for mib files ...\n",
                file_list.c_str());
    // A file that cannot be opened has been reported.
    for_each_entry(file_list.c_str(), [](const char* file) { (void)load_mib_file(file); });
  }

  const char* prefix = tavrik_getenv("PREFIX");
  g_prefix = prefix != nullptr ? prefix : kDefaultPrefix;
  DEBUG_TRACE("init_mib", "Seen PREFIX: Looking in '%s' for prefix ...\n", g_prefix.c_str());
  if (!g_prefix.empty() && g_prefix.back() == '.') g_prefix.pop_back();
  g_prefixes[0].text = g_prefix.c_str();
  compute_prefix_lengths();

  g_init_done = true;
  // Debug traces render packet bytes and object identifiers through the
  // layer above from now on.
  if (g_startup_hook != nullptr) g_startup_hook();
  if (g_top == nullptr) {
    g_top = static_cast<mib_tree_node*>(std::calloc(1, sizeof(mib_tree_node)));
    if (g_top != nullptr) {
      g_top->label = strdup("(top)");
      g_top->module_id = -1;
      g_top->module_count = 1;
      g_top->module_ids = &g_top->module_id;
      g_top->convention_index = -1;
      g_top->first_child = mib_root_list();
    }
  }
}

void set_mib_startup_hook(mib_startup_hook hook) {
  g_startup_hook = hook;
}

int mib_init_done() {
  return g_init_done ? 1 : 0;
}

void register_mib_directives() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // A directive that could not be registered (memory is short) is reported as an unknown token
  // where it is used.
  (void)read_config_register_premib_handler("snmp", "mibdirs", handle_mibdirs, nullptr,
                                            "[mib-dirs|+mib-dirs|-mib-dirs]");
  (void)read_config_register_premib_handler("snmp", "mibs", handle_mibs, nullptr,
                                            "[mib-tokens|+mib-tokens]");
  (void)read_config_register_handler("snmp", "mibfile", handle_mibfile, nullptr, "mibfile-to-read");
  for (const slot_directive& entry : kSlotDirectivesBefore) {
    // Fails only for a slot out of range or a missing token, which these are not.
    (void)tavrik_ds_register_premib_directive(entry.type, "snmp", entry.token, DS_LIBRARY_ID,
                                              entry.slot);
  }
  (void)read_config_register_premib_handler("snmp", "printNumericOids", handle_print_numeric_oids,
                                            nullptr, "(1|yes|true|0|no|false)");
  for (const slot_directive& entry : kSlotDirectivesAfter) {
    // Fails only for a slot out of range or a missing token, which these are not.
    (void)tavrik_ds_register_premib_directive(entry.type, "snmp", entry.token, DS_LIBRARY_ID,
                                              entry.slot);
  }
}

// ---- Directories --------------------------------------------------------------------

namespace {

// The prefix P of an installation moved away from the configured prefix
// whose program is in P/<bindir> and whose modules are in P/<datadir>/snmp/mibs;
// empty otherwise.
std::string moved_prefix(const std::string& program) {
  const std::string suffix = std::string("/") + TAVRIK_INSTALL_BINDIR;
  if (program.size() <= suffix.size() ||
      program.compare(program.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  const std::string prefix = program.substr(0, program.size() - suffix.size());
  const std::string moved = prefix + "/" + TAVRIK_INSTALL_MIB_DIR;
  return is_directory(moved) && resolved(moved) != resolved(TAVRIK_OWN_MIB_DIR) ? prefix
                                                                                : std::string();
}

bool in_build_directory(const std::string& program) {
  return !program.empty() && program == resolved(TAVRIK_BINARY_DIR);
}

}  // namespace

std::string default_mib_directories_for(const std::string& program_directory) {
  std::string own = TAVRIK_OWN_MIB_DIR;
  const std::string program = resolved(program_directory);
  if (in_build_directory(program)) {
    // Not installed: the build keeps a copy of our modules beside the
    // programs, as the scan writes its index into every directory it reads.
    own = std::string(TAVRIK_BINARY_DIR) + "/mibs";
  } else if (const std::string prefix = moved_prefix(program); !prefix.empty()) {
    // The configured directory keeps its own spelling.
    own = prefix + "/" + TAVRIK_INSTALL_MIB_DIR;
  }
  std::string list;
  for_each_entry(TAVRIK_MIB_DIRS, [&](const char* entry) {
    if (!list.empty()) list += ';';
    list += std::strcmp(entry, TAVRIK_OWN_MIB_DIR) == 0 ? own : std::string(entry);
  });
  return list;
}

std::string standard_mibs_script_for(const std::string& program_directory) {
  const std::string program = resolved(program_directory);
  if (in_build_directory(program)) {
    return std::string(TAVRIK_SOURCE_DIR) + "/scripts/get-standard-mibs";
  }
  if (const std::string prefix = moved_prefix(program); !prefix.empty()) {
    return prefix + "/" + TAVRIK_INSTALL_MIBS_SCRIPT;
  }
  return TAVRIK_MIBS_SCRIPT;
}

const char* default_mib_directories() {
  static const std::string list = default_mib_directories_for(program_directory());
  return list.c_str();
}

void set_mib_directory(const char* text) {
  DEBUG_TRACE("read_config:initmib", "set_mib_directory: %s\n", text != nullptr ? text : "(null)");
  if (text == nullptr) return;
  const char* stored = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS);
  std::string value;
  if (stored != nullptr) {
    value = combine_list(stored, text);
  } else {
    value = *text == '+' ? text + 1 : text;
  }
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS, value.c_str());
}

const char* get_mib_directory() {
  DEBUG_TRACE("get_mib_directory", "get_mib_directory called\n");
  const char* stored = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS);
  if (stored != nullptr) return stored;
  DEBUG_TRACE("get_mib_directory", "no mib directories set\n");
  const char* environment = tavrik_getenv("MIBDIRS");
  if (environment != nullptr) {
    if (starts_with_sign(environment)) {
      DEBUG_TRACE("get_mib_directory", "mib directories set by environment (but added)\n");
      set_mib_directory(default_mib_directories());
    } else {
      DEBUG_TRACE("get_mib_directory", "mib directories set by environment\n");
    }
    set_mib_directory(environment);
  } else {
    DEBUG_TRACE("get_mib_directory", "no mib directories set by environment\n");
    if (g_mibdirs_value) {
      // Copied: a directive may change the value while it is combined.
      const std::string value = *g_mibdirs_value;
      if (starts_with_sign(value.c_str())) {
        DEBUG_TRACE("get_mib_directory", "mib directories set by config (but added)\n");
        set_mib_directory(default_mib_directories());
      } else {
        DEBUG_TRACE("get_mib_directory", "mib directories set by config\n");
      }
      set_mib_directory(value.c_str());
    } else {
      DEBUG_TRACE("get_mib_directory", "no mib directories set by config\n");
      set_mib_directory(default_mib_directories());
    }
  }
  stored = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS);
  DEBUG_TRACE("get_mib_directory", "mib directories set '%s'\n",
              stored != nullptr ? stored : "(null)");
  return stored;
}

void fixup_mib_directory() {
  const char* home = tavrik_getenv("HOME");
  const char* list = get_mib_directory();
  if (home == nullptr || list == nullptr) return;
  DEBUG_TRACE("fixup_mib_directory", "mib directories '%s'\n", list);
  std::string fixed;
  constexpr std::string_view kHome = "$HOME";
  for (const char* p = list; *p != '\0';) {
    if (std::strncmp(p, kHome.data(), kHome.size()) == 0) {
      fixed += home;
      p += kHome.size();
    } else {
      fixed += *p++;
    }
  }
  set_mib_directory(fixed.c_str());
}

int scan_mib_directory(const char* path) {
  if (path == nullptr) return -1;
  const std::string saved_file = mib_file_name();
  DEBUG_TRACE("parse-mibs", "Scanning directory %s\n", path);
  DIR* directory = ::opendir(path);
  if (directory == nullptr) {
    DEBUG_TRACE("parse-mibs", "cannot open MIB directory %s\n", path);
    return -1;
  }
  const timespec began = file_clock_now();
  const int directory_fd = ::dirfd(directory);
  const bool trust_index = default_lexer_settings();
  scan_index index;
  if (trust_index) read_scan_index(directory_fd, index);

  // The listing, taken whole first so that the index lines can be matched
  // to it in order. A large directory unchanged since an earlier scan
  // listed it is not listed again (unless traces are on, which then read as
  // always); for a small one, listing it costs less than reading a copy.
  std::string names;
  std::vector<mib_listed_entry> entries;
  struct stat directory_status;
  const bool keep_listing = index.lines.size() >= kListingWorthKeeping && debug_is_enabled() == 0 &&
                            ::fstat(directory_fd, &directory_status) == 0;
  if (!keep_listing || !restore_listing(path, directory_status, entries, names)) {
    list_directory(directory, index, entries, names);
    if (keep_listing) mib_listing_store(path, directory_status, began, entries, names);
  }
  const std::vector<std::string_view> indexed = match_index_lines(index, names, entries);

  // The entries to look at, in listing order, each with its module when the
  // index holds it and the file has not changed since.
  struct candidate {
    const char* name;
    std::string_view module;  // empty: read the file
    int readable;             // -1 not known yet, else 0 or 1
  };
  std::vector<candidate> candidates;
  candidates.reserve(entries.size());
  const read_permission permission;
  bool index_current = index.usable;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char* name = names.data() + entries[i].name;
    const unsigned char type = entries[i].type;
    const bool in_index = !indexed[i].empty();
    if (type == DT_REG && !in_index) {
      candidates.push_back({name, {}, -1});
      continue;
    }
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
      if (in_index) index_current = false;
      continue;
    }
    // As the full scan: a link or an entry of unknown type counts only when
    // it leads to a regular file; a regular file is always opened.
    struct stat status;
    const bool have_status = ::fstatat(directory_fd, name, &status, 0) == 0;
    if (type != DT_REG && (!have_status || !S_ISREG(status.st_mode))) {
      if (in_index) index_current = false;
      continue;
    }
    if (!have_status || !S_ISREG(status.st_mode)) {
      index_current = false;
      candidates.push_back({name, {}, 0});
      continue;
    }
    const int readable = permission.allows(status) ? 1 : 0;
    bool fresh = in_index && earlier(status.st_ctim, index.written);
    if (fresh && type != DT_REG) {
      // A link made anew since may lead elsewhere.
      struct stat link;
      fresh = ::fstatat(directory_fd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
              earlier(link.st_ctim, index.written);
    }
    if (in_index && !fresh) index_current = false;
    candidates.push_back({name, fresh && readable ? indexed[i] : std::string_view(), readable});
  }

  // Reading a file leaves the lexer's line where its two tokens ended, and
  // later messages show it: the last file that a full scan would read is
  // read here too (every file after it is one that cannot be opened).
  std::size_t last_read = candidates.size();
  for (std::size_t i = candidates.size(); i > 0; --i) {
    candidate& c = candidates[i - 1];
    if (c.readable < 0) {
      struct stat status;
      c.readable =
          ::fstatat(directory_fd, c.name, &status, 0) == 0 && permission.allows(status) ? 1 : 0;
    }
    if (c.readable > 0) {
      last_read = i - 1;
      break;
    }
  }
  // Room for every module at once, rather than growing the module index
  // a few times over.
  modules_by_name().reserve(modules_by_name().size() + candidates.size());
  modules_by_id().reserve(modules_by_id().size() + candidates.size());
  int count = 0;
  std::string lines;
  lines.reserve(index.text.size());
  bool lines_fit = true;
  std::string module;
  std::string full;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const candidate& c = candidates[i];
    full.assign(path).append("/").append(c.name);
    if (!c.module.empty() && i < last_read) {
      trace_checking_file(full.c_str());
      module.assign(c.module);
      note_module(module.c_str(), full.c_str());
    } else if (read_module_header(full.c_str(), &module) != MIB_FILE_HOLDS_MODULE) {
      continue;
    }
    ++count;
    lines.append(module).append(" ").append(c.name).append("\n");
    lines_fit = lines_fit && fits_index_line(module, true) && fits_index_line(c.name, false);
  }
  ::closedir(directory);
  set_mib_file_name(saved_file.c_str());
  if (!index_current || lines != index.text) {
    write_scan_index(path, lines, began, trust_index && lines_fit);
  }
  return count;
}

int register_mib_file(const char* path, const char* name, std::FILE* index) {
  std::string module;
  if (read_module_header(path, &module) != MIB_FILE_HOLDS_MODULE) return MIB_FILE_HOLDS_NONE;
  if (index != nullptr && name != nullptr) std::fprintf(index, "%s %s\n", module.c_str(), name);
  return MIB_FILE_HOLDS_MODULE;
}

// ---- Module list ---------------------------------------------------------------------

void note_module(const char* name, const char* file) {
  if (name == nullptr || file == nullptr) return;
  if (mib_module* module = find_mib_module(name)) {
    DEBUG_TRACE("parse-mibs", "  Module %s already noted\n", name);
    if (std::strcmp(module->file, file) != 0) {
      DEBUG_TRACE("parse-mibs", "    %s is now in %s\n", name, file);
      if (warning_level() >= 1) {
        log_message(LOG_WARNING, "Warning: Module %s was in %s now is %s\n", name, module->file,
                    file);
      }
      char* copy = strdup(file);
      if (copy != nullptr) {
        std::free(module->file);
        module->file = copy;
      }
    }
    return;
  }
  auto* module = static_cast<mib_module*>(std::calloc(1, sizeof(mib_module)));
  char* name_copy = strdup(name);
  char* file_copy = strdup(file);
  if (module == nullptr || name_copy == nullptr || file_copy == nullptr) {
    std::free(module);
    std::free(name_copy);
    std::free(file_copy);
    return;
  }
  std::vector<mib_module*>& by_id = modules_by_id();
  module->name = name_copy;
  module->file = file_copy;
  module->import_count = -1;
  module->module_id = static_cast<std::int32_t>(by_id.size());
  module->next = g_modules;
  g_modules = module;
  by_id.push_back(module);
  modules_by_name().emplace(module->name, module);
  DEBUG_TRACE("parse-mibs", "  Module %d %s is in %s\n", module->module_id, name, file);
}

int module_id_of(const char* name) {
  if (const mib_module* module = find_mib_module(name)) return module->module_id;
  DEBUG_TRACE("parse-mibs", "Module %s not found\n", name != nullptr ? name : "(null)");
  return -1;
}

const char* module_name_of(int id, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  if (const mib_module* module = find_mib_module_by_id(id)) {
    std::snprintf(buffer, size, "%s", module->name);
    return buffer;
  }
  if (id != -1) DEBUG_TRACE("parse-mibs", "Module %d not found\n", id);
  std::snprintf(buffer, size, "#%d", id);
  return buffer;
}

mib_module* find_mib_module(const char* name) {
  if (name == nullptr) return nullptr;
  const auto& index = modules_by_name();
  const auto found = index.find(name);
  return found != index.end() ? found->second : nullptr;
}

mib_module* find_mib_module_by_id(int id) {
  const std::vector<mib_module*>& index = modules_by_id();
  if (id < 0 || static_cast<std::size_t>(id) >= index.size()) return nullptr;
  return index[static_cast<std::size_t>(id)];
}

mib_module* mib_module_list() {
  return g_modules;
}

void dump_module_list() {
  DEBUG_TRACE("parse-mibs", "Module list:\n");
  for (const mib_module* module = g_modules; module != nullptr; module = module->next) {
    DEBUG_TRACE("parse-mibs", "  %s %d %s %d\n", module->name, module->module_id, module->file,
                module->import_count);
  }
}

// ---- Loading ------------------------------------------------------------------------------

int load_module_file(const char* name) {
  prepare_mib_tables();
  mib_module* module = find_mib_module(name);
  if (module == nullptr) return MODULE_NOT_LOADED;
  if (module->import_count != -1) {
    DEBUG_TRACE("parse-mibs", "Module %s already loaded\n", name);
    return MODULE_LOADED_BEFORE;
  }
  const module_stream stream(module->file);
  note_opened_file(module->file, stream.get());
  if (stream.get() == nullptr) {
    log_open_failure(module->file);
    return MODULE_NOT_LOADED;
  }
  module->import_count = 0;
  const mib_module_file_scope position(module->file, module->module_id);
  // A fatal error has been reported and its module dropped; the file was read.
  (void)parse_mib_file(stream.get());
  return MODULE_LOADED_NOW;
}

mib_tree_node* load_mib_module(const char* name) {
  if (name != nullptr && load_module_file(name) == 0 && !load_replacement_module(name)) {
    report_missing_module(name);
  }
  return mib_root_list();
}

mib_tree_node* load_mib_file(const char* path) {
  if (path == nullptr) return nullptr;
  std::FILE* stream = std::fopen(path, "r");
  note_opened_file(path, stream);
  if (stream == nullptr) {
    log_open_failure(path);
    return nullptr;
  }
  set_mib_line(1);
  set_mib_file_name(path);
  DEBUG_TRACE("parse-mibs", "Parsing file: %s...\n", path);
  char module[MIB_TOKEN_LIMIT];
  next_mib_token(stream, module, MIB_TOKEN_LIMIT);
  std::fclose(stream);
  note_module(module, path);
  return load_mib_module(module);
}

mib_tree_node* load_all_mib_modules() {
  for (mib_module* module = g_modules; module != nullptr; module = module->next) {
    if (module->import_count == -1) load_mib_module(module->name);
  }
  adopt_orphan_nodes();
  return mib_root_list();
}

// ---- The grammar's host -------------------------------------------------------------------

namespace {

// One group of an IMPORTS clause, at its FROM: the symbols come from that
// module, loaded now; a module that is not there is replaced per symbol by
// the replacement table, or as a whole.
void load_import_group(const char* from, std::span<mib_imported_symbol> symbols) {
  const int id = module_id_of(from);
  for (mib_imported_symbol& symbol : symbols) symbol.module_id = id;
  if (load_module_file(from) != 0) return;
  bool placed = false;
  for (mib_imported_symbol& symbol : symbols) {
    const mib_replacement* entry = symbol_replacement(from, symbol.label.c_str());
    if (entry != nullptr) {
      if (warning_level() >= 1) {
        log_message(LOG_WARNING, "Importing %s from replacement module %s instead of %s (%s)\n",
                    symbol.label.c_str(), entry->new_name, from, mib_file_name());
      }
      load_mib_module(entry->new_name);
      symbol.module_id = module_id_of(entry->new_name);
      placed = true;
    } else if (load_replacement_module(from)) {
      placed = true;
    }
  }
  if (!placed) report_missing_module(from);
}

// The whole clause becomes the module's import list.
void store_imports(int module_id, std::span<const mib_imported_symbol> symbols) {
  mib_module* module = find_mib_module_by_id(module_id);
  if (module == nullptr) {
    char name[MIB_TOKEN_LIMIT];
    report_missing_module(module_name_of(module_id, name, sizeof name));
    return;
  }
  if (symbols.empty()) return;
  auto* imports = static_cast<mib_import*>(std::calloc(symbols.size(), sizeof(mib_import)));
  if (imports == nullptr) return;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    imports[i].label = strdup(symbols[i].label.c_str());
    imports[i].module_id = symbols[i].module_id;
    if (imports[i].label == nullptr) {
      for (std::size_t j = 0; j < i; ++j) std::free(imports[j].label);
      std::free(imports);
      return;
    }
  }
  if (module->imports != nullptr && module->imports != mib_root_imports()) {
    for (int i = 0; i < module->import_count; ++i) {
      DEBUG_TRACE("parse-mibs", "#### freeing Module %d '%s' %d\n", module_id,
                  module->imports[i].label, module->imports[i].module_id);
    }
  }
  free_imports(module);
  module->imports = imports;
  module->import_count = static_cast<int>(symbols.size());
  for (int i = 0; i < module->import_count; ++i) {
    DEBUG_TRACE("parse-mibs", "#### adding Module %d '%s' %d\n", module_id, imports[i].label,
                imports[i].module_id);
  }
}

// A finished module goes into the tree through its imports; one that
// imports nothing is linked as if it imported the roots.
void link_module(int module_id, mib_parse_node* nodes) {
  mib_module* module = find_mib_module_by_id(module_id);
  // "doDebugging 2" asks for the module list before every module is linked.
  if (debug_is_enabled() >= 2) dump_module_list();
  if (module == nullptr) {
    link_module_nodes(mib_root_imports(), MIB_ROOT_IMPORT_COUNT, nodes);
    return;
  }
  DEBUG_TRACE("parse-mibs", "Processing IMPORTS for module %d %s\n", module->module_id,
              module->name);
  if (module->import_count <= 0) {
    module->imports = mib_root_imports();
    module->import_count = MIB_ROOT_IMPORT_COUNT;
  }
  link_module_nodes(module->imports, module->import_count, nodes);
}

// The loader as the grammar sees it: every parse of a module file, nested
// ones included, goes through this one.
class module_loader final : public mib_grammar_host {
 public:
  void file_started() override { forget_missing_module(); }
  int module_started(const char* name) override {
    const mib_module* module = find_mib_module(name);
    if (module == nullptr) {
      note_module(name, mib_file_name());
      module = find_mib_module(name);
    }
    return module != nullptr ? module->module_id : -1;
  }
  void import_group(const char* from, std::span<mib_imported_symbol> symbols) override {
    load_import_group(from, symbols);
  }
  void imports_read(int module_id, std::span<const mib_imported_symbol> symbols) override {
    store_imports(module_id, symbols);
  }
  void module_finished(int module_id, mib_parse_node* nodes) override {
    link_module(module_id, nodes);
  }
  int imported_from(int module_id, const char* label, int otherwise) override {
    const mib_module* module = find_mib_module_by_id(module_id);
    if (module == nullptr || module->imports == nullptr) return otherwise;
    for (int i = 0; i < module->import_count; ++i) {
      const mib_import& import = module->imports[i];
      if (import.label != nullptr && std::strcmp(import.label, label) == 0) return import.module_id;
    }
    return otherwise;
  }
  [[nodiscard]] bool require_module(const char* name, int* module_id) override {
    if (load_module_file(name) == 0) return false;
    *module_id = module_id_of(name);
    return true;
  }
  const char* module_name(int module_id, char* buffer, std::size_t size) override {
    return module_name_of(module_id, buffer, size);
  }
  bool tree_has(const char* label, int module_id) override {
    return lookup_tree_label(label, module_id) != nullptr;
  }
  const char* root_label(std::uint32_t sub_identifier) override {
    for (const mib_tree_node* root = mib_root_list(); root != nullptr; root = root->next_sibling) {
      if (root->sub_identifier == sub_identifier) return root->label;
    }
    return nullptr;
  }
};

module_loader g_loader;

}  // namespace

int parse_mib_file(std::FILE* stream) {
  return parse_mib_stream(stream, g_loader);
}

bool mib_standard_modules_missing() {
  return g_standard_missing;
}

void report_standard_modules_missing() {
  if (!g_standard_missing || g_standard_missing_told) return;
  g_standard_missing_told = true;
  static const std::string script = standard_mibs_script_for(program_directory());
  const char* directories = get_mib_directory();
  log_message(LOG_ERR,
              "Object names need the standard MIB modules, and no SNMPv2-SMI is in %s: "
              "%s downloads them into $HOME/.snmp/mibs\n",
              directories != nullptr ? directories : "", script.c_str());
}

void report_missing_module(const char* name) {
  if (name == nullptr) return;
  if (g_last_missing == name) return;
  report_mib_error("Cannot find module", name, -1);
  g_last_missing = name;
}

void forget_missing_module() {
  g_last_missing.reset();
}

const mib_replacement* mib_replacement_chain() {
  if (g_replacement_chain == nullptr) chain_replacements();
  return g_replacement_chain;
}

// ---- Prefix table and top node ------------------------------------------------------------

const mib_prefix* mib_prefix_table() {
  if (g_prefixes[1].length == 0) compute_prefix_lengths();
  return g_prefixes;
}

mib_tree_node* mib_tree_top() {
  // The root list may have gained an alias at its head since the start-up.
  if (g_top != nullptr) g_top->first_child = mib_root_list();
  return g_top;
}

namespace {

void release_module_list() {
  modules_by_name().clear();
  modules_by_id().clear();
  while (g_modules != nullptr) {
    mib_module* next = g_modules->next;
    free_imports(g_modules);
    std::free(g_modules->name);
    std::free(g_modules->file);
    std::free(g_modules);
    g_modules = next;
  }
}

}  // namespace

void reset_mib_modules() {
  release_module_list();
  tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_MIBDIRS, nullptr);
  g_mibdirs_value.reset();
  g_mibs_value.reset();
  forget_missing_module();
  g_init_done = false;
  g_standard_missing = false;
  g_standard_missing_told = false;
  debug_set_hex_printer(nullptr);
  debug_set_oid_printer(nullptr);
  if (g_top != nullptr) {
    std::free(g_top->label);
    std::free(g_top);
    g_top = nullptr;
  }
  g_prefix = kDefaultPrefix;
  g_prefixes[0].text = kDefaultPrefix;
  compute_prefix_lengths();
  reset_mib_tree();
  clear_textual_conventions();
  reset_anonymous_counter();
  set_current_mib_module_id(-1);
}
