// The state a MIB load leaves, as its owners keep it in a copy on disk
// (snmplib/mib_cache.h): the byte encoding of records and the part each
// owner (lexer, grammar, tree, module loader) writes and reads of it. The
// copy knows the parts only through this interface; each part encodes its
// own records.
//
// Encoding: little-endian 32- and 64-bit words; a text is its length and its
// bytes (the length kMibStateNone for no text); a list is its count and its
// items. Reading checks every length against the bytes left and fails for
// good once one does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "snmplib/mib_storage.h"

// A text's length for no text, and a link to no record.
constexpr std::uint32_t kMibStateNone = 0xFFFFFFFFu;
// Most items a count may announce (bounds a damaged copy's work).
constexpr std::uint32_t kMibStateMaxCount = 1u << 24;

class mib_state_writer {
 public:
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v);
  // A text or none (null).
  void text(const char* t);
  void text(std::string_view t);
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class mib_state_reader {
 public:
  mib_state_reader(const char* data, std::size_t size)
      : p_(reinterpret_cast<const unsigned char*>(data)), left_(size) {}
  [[nodiscard]] bool u32(std::uint32_t& v);
  [[nodiscard]] bool i32(std::int32_t& v);
  [[nodiscard]] bool integer(int& v);
  [[nodiscard]] bool u64(std::uint64_t& v);
  // A text that is present, without NUL bytes, as a view of the bytes.
  [[nodiscard]] bool view(std::string_view& v);
  // Bytes of any value.
  [[nodiscard]] bool bytes(std::string_view& v);
  // A text or none, as a copy (std::malloc'd, or from the bulk blocks while
  // bulk reading is on).
  [[nodiscard]] bool text(char** out);
  // A count of items of at least min_size bytes each.
  [[nodiscard]] bool count(std::uint32_t& n, std::size_t min_size);
  // A failure found by the caller: every later read fails too.
  bool fail() { return ok_ = false; }
  [[nodiscard]] bool done() const { return ok_ && left_ == 0; }
  [[nodiscard]] std::size_t left() const { return left_; }

  // Zeroed memory for `count` records: calloc'd, or from the bulk blocks
  // while bulk reading is on (such records are released with mib_release).
  template <typename Record>
  [[nodiscard]] Record* record(std::size_t count = 1) {
    return static_cast<Record*>(zeroed(sizeof(Record), count, alignof(Record)));
  }
  void set_bulk(bool bulk) { bulk_ = bulk; }

 private:
  void* zeroed(std::size_t each, std::size_t count, std::size_t align) const;

  const unsigned char* p_;
  std::size_t left_;
  bool ok_ = true;
  bool bulk_ = false;
};

// Inline: a restore reads every field of thousands of records through these.
inline bool mib_state_reader::u32(std::uint32_t& v) {
  if (!ok_ || left_ < 4) return ok_ = false;
  v = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
      static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
  p_ += 4;
  left_ -= 4;
  return true;
}

inline bool mib_state_reader::i32(std::int32_t& v) {
  std::uint32_t u = 0;
  if (!u32(u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}

inline bool mib_state_reader::integer(int& v) {
  std::int32_t w = 0;
  if (!i32(w)) return false;
  v = w;
  return true;
}

inline bool mib_state_reader::u64(std::uint64_t& v) {
  std::uint32_t low = 0, high = 0;
  if (!u32(low) || !u32(high)) return false;
  v = static_cast<std::uint64_t>(high) << 32 | low;
  return true;
}

inline bool mib_state_reader::view(std::string_view& v) {
  return bytes(v) && (v.find('\0') == std::string_view::npos || (ok_ = false));
}

inline bool mib_state_reader::bytes(std::string_view& v) {
  std::uint32_t length = 0;
  if (!u32(length) || length == kMibStateNone || length > left_) return ok_ = false;
  v = std::string_view(reinterpret_cast<const char*>(p_), length);
  p_ += length;
  left_ -= length;
  return true;
}

inline bool mib_state_reader::text(char** out) {
  *out = nullptr;
  std::uint32_t length = 0;
  if (!u32(length)) return false;
  if (length == kMibStateNone) return true;
  if (length > left_ || std::memchr(p_, 0, length) != nullptr) return ok_ = false;
  const char* from = reinterpret_cast<const char*>(p_);
  char* copy = bulk_ ? mib_bulk_copy(from, length)
                     : static_cast<char*>(std::malloc(std::size_t{length} + 1));
  if (copy == nullptr) return ok_ = false;
  if (!bulk_) {
    std::memcpy(copy, from, length);
    copy[length] = '\0';
  }
  p_ += length;
  left_ -= length;
  *out = copy;
  return true;
}

inline bool mib_state_reader::count(std::uint32_t& n, std::size_t min_size) {
  if (!u32(n) || n > kMibStateMaxCount || std::size_t{n} * min_size > left_) return ok_ = false;
  return true;
}

// Appends a zeroed item at *tail of a list linked through next (which the
// caller releases, whole or in part); null when memory is short.
template <typename Item>
Item* append_state_item(mib_state_reader& r, Item*** tail) {
  auto* item = r.record<Item>();
  if (item == nullptr) return nullptr;
  **tail = item;
  *tail = &item->next;
  return item;
}

// Number of items of a list linked through next.
template <typename Item>
std::uint32_t state_list_length(const Item* list) {
  std::uint32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// What one part read from a copy and has not put in place yet: released
// with everything it holds unless installed.
class mib_state_pending {
 public:
  virtual ~mib_state_pending() = default;
  // Makes what was read the running state of the part's owner.
  virtual void install() = 0;
};

// One owner's part of the state. A copy holds, in the order the parts are
// registered, every part's settings and start in its key, then every part's
// state.
class mib_state_part {
 public:
  // Writes the settings the owner reads while loading.
  virtual void put_settings(mib_state_writer& w) const = 0;
  // Writes the owner's records as they are before a load; false when they
  // are not those that a scan of the MIB directories leaves (nothing
  // loaded), which no copy stands for. A load recorded for a copy begins
  // with this call.
  [[nodiscard]] virtual bool put_start(mib_state_writer& w) = 0;
  // Writes the owner's records after a load: only what changed since
  // put_start, or with `whole` everything, as a restore over nothing needs;
  // false when they cannot be kept.
  [[nodiscard]] virtual bool put_state(mib_state_writer& w, bool whole) const = 0;
  // Reads what put_state wrote, checking every bound and link; null when it
  // is not well formed.
  [[nodiscard]] virtual std::unique_ptr<mib_state_pending> get_state(mib_state_reader& r) const = 0;

 protected:
  ~mib_state_part() = default;
};
