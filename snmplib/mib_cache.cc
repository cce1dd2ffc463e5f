// A copy on disk of what loading a MIB list leaves (see snmplib/mib_cache.h).
#include "snmplib/mib_cache.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "snmplib/mib_state.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"

namespace {

constexpr char kMagic[8] = {'T', 'V', 'M', 'I', 'B', 'C', '0', '3'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;  // magic, checksum
constexpr std::size_t kMaxCopySize = std::size_t{64} << 20;

using writer = mib_state_writer;
using reader = mib_state_reader;

// Four lanes that do not wait on one another, so that summing a copy runs
// at the speed of reading it.
std::uint64_t checksum(const char* data, std::size_t size) {
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ size, 0xC2B2AE3D27D4EB4Full,
                           0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, data + i + 8 * static_cast<std::size_t>(k), 8);
      lane[k] = (lane[k] ^ w) * 0xFF51AFD7ED558CCDull;
      lane[k] ^= lane[k] >> 33;
    }
  }
  std::uint64_t h = lane[0] ^ (lane[1] * 0x9E3779B97F4A7C15ull) ^
                    (lane[2] * 0xC4CEB9FE1A85EC53ull) ^ (lane[3] * 0xFF51AFD7ED558CCDull);
  for (; i < size; ++i) {
    h = (h ^ static_cast<unsigned char>(data[i])) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  return h;
}

// A kept file: an eight-byte magic, the checksum of the body, the body.
std::string seal(const char (&magic)[8], const std::string& body) {
  std::string bytes(magic, sizeof magic);
  writer sum;
  sum.u64(checksum(body.data(), body.size()));
  bytes += sum.out();
  bytes += body;
  return bytes;
}

// The body of a kept file's bytes; false when the magic or the checksum
// differ.
bool unseal(const char (&magic)[8], const char* data, std::size_t size, std::string_view& body) {
  if (size <= kHeaderSize || std::memcmp(data, magic, sizeof magic) != 0) return false;
  reader header(data + sizeof magic, 8);
  std::uint64_t sum = 0;
  if (!header.u64(sum)) return false;
  body = std::string_view(data + kHeaderSize, size - kHeaderSize);
  return sum == checksum(body.data(), body.size());
}

// ---- The key ---------------------------------------------------------------------------

// The parts of the state, in the order a copy holds them.
std::vector<mib_state_part*>& state_parts() {
  static std::vector<mib_state_part*> parts;
  return parts;
}

// Everything besides the files that decides what loading `modules` leaves:
// who reads the files, every part's settings and its records before the
// load; *named is the length of the part that names the copy's file. False
// when a part is not as a scan leaves it.
bool load_key(const std::string& modules, std::string& key, std::size_t* named) {
  writer w;
  w.text(std::string_view("tavrik MIB load 2"));
  w.text(std::string_view(modules));
  w.u32(static_cast<std::uint32_t>(::geteuid()));
  w.u32(static_cast<std::uint32_t>(::getegid()));
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  w.i32(count);
  for (int i = 0; i < count; ++i) w.u32(static_cast<std::uint32_t>(groups[i]));
  // Everything so far, with the directories scanned among the settings,
  // names the copy's file: a later load of the same list from the same
  // directories replaces it.
  for (const mib_state_part* part : state_parts()) part->put_settings(w);
  *named = w.out().size();
  for (mib_state_part* part : state_parts()) {
    if (!part->put_start(w)) return false;
  }
  key = std::move(w.out());
  return true;
}

// Every part's state as a copy holds it; false when one cannot be kept.
bool put_state(writer& w, bool whole) {
  for (const mib_state_part* part : state_parts()) {
    if (!part->put_state(w, whole)) return false;
  }
  return true;
}

// What every part read, in part order; empty when one was not well formed.
std::vector<std::unique_ptr<mib_state_pending>> get_state(reader& r) {
  std::vector<std::unique_ptr<mib_state_pending>> pending;
  pending.reserve(state_parts().size());
  for (const mib_state_part* part : state_parts()) {
    pending.push_back(part->get_state(r));
    if (pending.back() == nullptr) return {};
  }
  return pending;
}

// ---- Files ------------------------------------------------------------------------------

struct file_stamp {
  std::string path;
  struct stat status;
};

void put_stamp(writer& w, const file_stamp& f) {
  w.text(std::string_view(f.path));
  const struct stat& s = f.status;
  w.u64(static_cast<std::uint64_t>(s.st_dev));
  w.u64(static_cast<std::uint64_t>(s.st_ino));
  w.u64(static_cast<std::uint64_t>(s.st_mode));
  w.u64(static_cast<std::uint64_t>(s.st_size));
  w.u64(static_cast<std::uint64_t>(s.st_mtim.tv_sec));
  w.u64(static_cast<std::uint64_t>(s.st_mtim.tv_nsec));
  w.u64(static_cast<std::uint64_t>(s.st_ctim.tv_sec));
  w.u64(static_cast<std::uint64_t>(s.st_ctim.tv_nsec));
}

// Whether the file at the path is, by its status, the one read then.
bool stamp_holds(reader& r) {
  std::string_view path;
  std::uint64_t v[8];
  if (!r.view(path)) return false;
  for (std::uint64_t& x : v) {
    if (!r.u64(x)) return false;
  }
  struct stat s;
  if (::stat(std::string(path).c_str(), &s) != 0) return false;
  return v[0] == static_cast<std::uint64_t>(s.st_dev) &&
         v[1] == static_cast<std::uint64_t>(s.st_ino) &&
         v[2] == static_cast<std::uint64_t>(s.st_mode) &&
         v[3] == static_cast<std::uint64_t>(s.st_size) &&
         v[4] == static_cast<std::uint64_t>(s.st_mtim.tv_sec) &&
         v[5] == static_cast<std::uint64_t>(s.st_mtim.tv_nsec) &&
         v[6] == static_cast<std::uint64_t>(s.st_ctim.tv_sec) &&
         v[7] == static_cast<std::uint64_t>(s.st_ctim.tv_nsec);
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The user's directory for the copies, made (0700) when missing; empty when
// there is none or it is not the user's own alone.
std::string cache_directory(bool create) {
  std::string base;
  const char* xdg = tavrik_getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = tavrik_getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  const std::string directory = base + "/tavrik";
  struct stat s;
  if (::lstat(directory.c_str(), &s) != 0) {
    if (!create || errno != ENOENT) return {};
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::lstat(directory.c_str(), &s) != 0) return {};
  }
  if (!S_ISDIR(s.st_mode) || s.st_uid != ::geteuid() || (s.st_mode & 022) != 0) return {};
  return directory;
}

std::string copy_name(std::string_view key) {
  char name[32];
  std::snprintf(name, sizeof name, "/mibs-%016llx",
                static_cast<unsigned long long>(checksum(key.data(), key.size())));
  return name;
}

// A copy's bytes, mapped from its file: the file system's pages serve as
// they are, with nothing read into fresh (zeroed) memory. Copies are only
// replaced by a rename, never cut short in place (only their owner could),
// so the mapped bytes stay while they are read.
class copy_bytes {
 public:
  copy_bytes() = default;
  copy_bytes(const copy_bytes&) = delete;
  copy_bytes& operator=(const copy_bytes&) = delete;
  ~copy_bytes() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  bool map(int fd, std::size_t size) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* map = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<char*>(map);
    size_ = size;
    return true;
  }
  const char* data() const {
    return map_;
  }
  std::size_t size() const {
    return size_;
  }

 private:
  char* map_ = nullptr;
  std::size_t size_ = 0;
};

// The whole copy (into `bytes`), or nothing when it is not there or may not
// be trusted.
void read_copy(const std::string& path, copy_bytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat s;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
      (s.st_mode & 022) == 0 && s.st_size > 0 &&
      static_cast<std::uint64_t>(s.st_size) <= kMaxCopySize) {
    (void)bytes.map(fd, static_cast<std::size_t>(s.st_size));  // else no bytes
  }
  ::close(fd);
}

// Writes the bytes to fd, a new file at `temporary`, closes it and renames
// it to `target`, so that a reader sees the old file or the whole new one;
// on any failure the temporary file goes.
void put_in_place(int fd, const std::string& temporary, const std::string& target,
                  const std::string& bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || put != bytes.size() || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

int g_restored = 0;  // loads restored from a copy

void capture_message(void* context, int priority, const char* text);

}  // namespace

// What a load that may be kept records: its messages and the files it read.
struct mib_load_cache::recording {
  std::string key;
  std::string name;  // of the copy's file in the directory
  std::string directory;
  std::string temporary;  // the copy being written; its time dates the load
  int fd = -1;
  timespec began{};
  std::vector<std::pair<int, std::string>> messages;
  std::vector<file_stamp> files;
  bool usable = true;

  ~recording() {
    log_set_capture(nullptr, nullptr);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
  }
};

namespace {

void capture_message(void* context, int priority, const char* text) {
  auto* r = static_cast<mib_load_cache::recording*>(context);
  r->messages.emplace_back(priority, text);
}

}  // namespace

mib_load_cache::mib_load_cache(const char* modules) : modules_(modules != nullptr ? modules : "") {}

mib_load_cache::~mib_load_cache() = default;

bool mib_load_cache::restore() {
  // Traces cannot be given again from a copy.
  if (modules_.empty() || debug_is_enabled()) return false;
  std::size_t slot = 0;
  std::string key;
  if (!load_key(modules_, key, &slot)) return false;
  const std::string name = copy_name(std::string_view(key).substr(0, slot));
  const std::string directory = cache_directory(true);
  if (directory.empty()) return false;
  copy_bytes bytes;
  read_copy(directory + name, bytes);
  std::string_view body;
  if (unseal(kMagic, bytes.data(), bytes.size(), body)) {
    reader r(body.data(), body.size());
    std::string_view stored_key;
    std::uint32_t files = 0;
    bool fresh = r.bytes(stored_key) && stored_key == key && r.count(files, 68);
    for (std::uint32_t i = 0; fresh && i < files; ++i) fresh = stamp_holds(r);
    std::uint32_t messages = 0;
    std::vector<std::pair<int, std::string_view>> replay;
    if (fresh && r.count(messages, 8)) {
      for (std::uint32_t i = 0; fresh && i < messages; ++i) {
        int priority = 0;
        std::string_view text;
        fresh = r.integer(priority) && r.view(text);
        replay.emplace_back(priority, text);
      }
      const std::vector<std::unique_ptr<mib_state_pending>> state =
          fresh ? get_state(r) : std::vector<std::unique_ptr<mib_state_pending>>();
      if (!state.empty() && r.done()) {
        for (const auto& part : state) part->install();
        ++g_restored;
        std::string text;
        for (const auto& [priority, message] : replay) {
          text.assign(message);
          log_dispatch(priority, text.c_str());
        }
        return true;
      }
    }
  }

  // Record this load for a new copy. The copy's file is made first: its time
  // is earlier than anything that changes a file after this point, so a file
  // changed from then on never keeps the status recorded here.
  auto r = std::make_unique<recording>();
  r->key = key;
  r->name = name;
  r->directory = directory;
  r->temporary = directory + "/.mibs-XXXXXX";
  r->fd = ::mkostemp(r->temporary.data(), O_CLOEXEC);
  struct stat s;
  if (r->fd < 0) return false;
  if (::fstat(r->fd, &s) != 0) return false;
  r->began = s.st_mtim;
  recording_ = std::move(r);
  log_set_capture(capture_message, recording_.get());
  return false;
}

void mib_load_cache::note_file(const char* path, std::FILE* stream) {
  if (recording_ == nullptr) return;
  struct stat s;
  // A file that could not be read makes the load one not to keep: whether
  // it can be read next time is not told by its status alone.
  if (stream == nullptr || ::fstat(::fileno(stream), &s) != 0) {
    recording_->usable = false;
    return;
  }
  recording_->files.push_back({path, s});
}

void mib_load_cache::store() {
  if (recording_ == nullptr) return;
  recording& r = *recording_;
  log_set_capture(nullptr, nullptr);
  if (!r.usable || debug_is_enabled()) return;
  for (const file_stamp& f : r.files) {
    if (!earlier(f.status.st_ctim, r.began)) return;
  }
  writer w;
  w.text(std::string_view(r.key));
  w.u32(static_cast<std::uint32_t>(r.files.size()));
  for (const file_stamp& f : r.files) put_stamp(w, f);
  w.u32(static_cast<std::uint32_t>(r.messages.size()));
  for (const auto& [priority, text] : r.messages) {
    if (text.find('\0') != std::string::npos) return;
    w.i32(priority);
    w.text(std::string_view(text));
  }
  // Of the records from before the load, only what it changed is kept.
  if (!put_state(w, false)) return;
  const std::string bytes = seal(kMagic, w.out());
  if (bytes.size() > kMaxCopySize) return;
  put_in_place(std::exchange(r.fd, -1), r.temporary, r.directory + r.name, bytes);
}

std::string mib_cache_state_bytes() {
  writer w;
  if (!put_state(w, true)) return {};
  return std::move(w.out());
}

bool mib_cache_check_state(const std::string& bytes) {
  reader r(bytes.data(), bytes.size());
  return !get_state(r).empty() && r.done();
}

void set_mib_state_parts(std::span<mib_state_part* const> parts) {
  state_parts().assign(parts.begin(), parts.end());
}

int mib_cache_restored_count() {
  return g_restored;
}

// ---- Directory listings ------------------------------------------------------------

namespace {

constexpr char kListingMagic[8] = {'T', 'V', 'M', 'I', 'B', 'L', '0', '2'};
constexpr std::size_t kMaxListingSize = std::size_t{16} << 20;

std::string listing_name(const char* path) {
  char name[40];
  std::snprintf(name, sizeof name, "/listing-%016llx",
                static_cast<unsigned long long>(checksum(path, std::strlen(path))));
  return name;
}

void put_directory(writer& w, const char* path, const struct stat& directory) {
  w.text(path);
  for (const std::uint64_t v :
       {static_cast<std::uint64_t>(directory.st_dev), static_cast<std::uint64_t>(directory.st_ino),
        static_cast<std::uint64_t>(directory.st_mtim.tv_sec),
        static_cast<std::uint64_t>(directory.st_mtim.tv_nsec),
        static_cast<std::uint64_t>(directory.st_ctim.tv_sec),
        static_cast<std::uint64_t>(directory.st_ctim.tv_nsec)})
    w.u64(v);
}

// A name as a listing gives it and the scan takes it: one entry of this
// very directory.
bool plain_entry_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// The small file's bytes, when it is the user's own and no one else's to
// write.
bool read_own_file(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat s;
  bool whole = false;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
      (s.st_mode & 022) == 0 && s.st_size > 0 &&
      static_cast<std::uint64_t>(s.st_size) <= kMaxListingSize) {
    const auto size = static_cast<std::size_t>(s.st_size);
    bytes.resize(size + 1);
    std::size_t got = 0;
    while (got <= size) {
      const ssize_t n = ::read(fd, bytes.data() + got, size + 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    whole = got == size;
    bytes.resize(got);
  }
  ::close(fd);
  return whole;
}

// Writes the bytes under a temporary name in the directory and renames the
// file into place.
void write_own_file(const std::string& directory, const std::string& name,
                    const std::string& bytes) {
  std::string temporary = directory + "/.listing-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd >= 0) put_in_place(fd, temporary, directory + name, bytes);
}

}  // namespace

bool mib_listing_restore(const char* path, const struct stat& directory,
                         std::vector<mib_listed_entry>& entries, std::string& names) {
  const std::string folder = cache_directory(false);
  if (folder.empty()) return false;
  std::string bytes;
  std::string_view body;
  if (!read_own_file(folder + listing_name(path), bytes) ||
      !unseal(kListingMagic, bytes.data(), bytes.size(), body))
    return false;
  writer expected;
  put_directory(expected, path, directory);
  if (body.substr(0, expected.out().size()) != expected.out()) return false;
  body.remove_prefix(expected.out().size());
  reader r(body.data(), body.size());
  std::uint64_t sec = 0, nsec = 0;
  std::uint32_t count = 0;
  if (!r.u64(sec) || !r.u64(nsec) || !r.count(count, 8)) return false;
  // Only a listing taken after the directory's last change stands for it.
  const timespec taken{static_cast<time_t>(sec), static_cast<long>(nsec)};
  if (!earlier(directory.st_mtim, taken) || !earlier(directory.st_ctim, taken)) return false;
  std::vector<mib_listed_entry> read_entries;
  std::string read_names;
  read_entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t type = 0;
    std::string_view name;
    if (!r.u32(type) || type > 255 || !r.view(name) || !plain_entry_name(name)) return false;
    read_entries.push_back({read_names.size(), name.size(), static_cast<unsigned char>(type)});
    read_names.append(name).push_back('\0');
  }
  if (!r.done()) return false;
  entries = std::move(read_entries);
  names = std::move(read_names);
  return true;
}

void mib_listing_store(const char* path, const struct stat& directory, const timespec& taken,
                       const std::vector<mib_listed_entry>& entries, const std::string& names) {
  // A change in the clock tick the listing was taken in would not show.
  if (!earlier(directory.st_mtim, taken) || !earlier(directory.st_ctim, taken)) return;
  const std::string folder = cache_directory(true);
  if (folder.empty()) return;
  writer w;
  put_directory(w, path, directory);
  w.u64(static_cast<std::uint64_t>(taken.tv_sec));
  w.u64(static_cast<std::uint64_t>(taken.tv_nsec));
  w.u32(static_cast<std::uint32_t>(entries.size()));
  for (const mib_listed_entry& e : entries) {
    const std::string_view name(names.data() + e.name, e.length);
    if (!plain_entry_name(name) || name.find('\0') != std::string_view::npos) return;
    w.u32(e.type);
    w.text(name);
  }
  const std::string bytes = seal(kListingMagic, w.out());
  if (bytes.size() > kMaxListingSize) return;
  write_own_file(folder, listing_name(path), bytes);
}
