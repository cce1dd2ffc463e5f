// Bulk blocks for MIB records.
#include "snmplib/mib_storage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAVRIK_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TAVRIK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// A gap after every record keeps an overrun from one record into the next
// visible to the address sanitizer, as between separate allocations.
constexpr std::size_t kGap = 16;
#else
#define TAVRIK_POISON(p, n) ((void)(p), (void)(n))
#define TAVRIK_UNPOISON(p, n) ((void)(p), (void)(n))
constexpr std::size_t kGap = 0;
#endif

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kBlockSize = std::size_t{64} << 10;

// Bytes from `used` up to `size` are free and still zero, and mib_bulk_take relies on that for the
// zeroed memory it promises. Records are handed out from the last block in the list alone.
struct block {
  char* base;
  std::size_t size;
  std::size_t used;
};

std::vector<block>& blocks() {
  static std::vector<block> list;
  return list;
}

bool add_block(std::size_t size) {
  // calloc: a fresh mapping is zero already and is not written over again.
  auto* base = static_cast<char*>(std::calloc(1, size));
  if (base == nullptr) return false;
  TAVRIK_POISON(base, size);
  blocks().push_back({base, size, 0});
  return true;
}

// Compares integers because ordering pointers into different allocations is unspecified in C++.
// Testing the difference against the size needs no end address that could overflow.
bool inside(const block& b, const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto base = reinterpret_cast<std::uintptr_t>(b.base);
  return at >= base && at - base < b.size;
}

}  // namespace

void mib_release(void* p) {
  if (p == nullptr) return;
  for (const block& b : blocks()) {
    if (inside(b, p)) return;
  }
  std::free(p);
}

mib_bulk_mark mib_bulk_position() {
  const std::vector<block>& list = blocks();
  return {list.size(), list.empty() ? 0 : list.back().used};
}

// With a mark of 2 blocks and 100 bytes and three blocks now present, the third is freed and the
// second goes back to 100 used bytes.
void mib_bulk_return_to(const mib_bulk_mark& mark) {
  std::vector<block>& list = blocks();
  while (list.size() > mark.blocks) {
    TAVRIK_UNPOISON(list.back().base, list.back().size);
    std::free(list.back().base);
    list.pop_back();
  }
  if (!list.empty() && mark.blocks == list.size() && list.back().used > mark.used) {
    block& b = list.back();
    TAVRIK_UNPOISON(b.base + mark.used, b.used - mark.used);
    // Zeroing again keeps free bytes zero for the next mib_bulk_take. The range must be unpoisoned
    // first, or the sanitizer would report this write.
    std::memset(b.base + mark.used, 0, b.used - mark.used);
    TAVRIK_POISON(b.base + mark.used, b.used - mark.used);
    b.used = mark.used;
  }
}

// A failed allocation is ignored here, because mib_bulk_take adds a block itself when the last one
// lacks room.
void mib_bulk_reserve(std::size_t size) {
  const std::vector<block>& list = blocks();
  if (!list.empty() && list.back().size - list.back().used >= size) return;
  (void)add_block(size > kBlockSize ? size : kBlockSize);
}

// An alignment that is zero, too large or no power of two becomes kAlign. The offset is rounded
// up, so 13 used bytes and an alignment of 8 give a start of 16; calloc's own alignment then makes
// the address aligned too.
void* mib_bulk_take(std::size_t size, std::size_t align) {
  if (align == 0 || align > kAlign || (align & (align - 1)) != 0) align = kAlign;
  // A gap keeps records apart for the sanitizer; its own alignment keeps
  // the records after it aligned too.
  const std::size_t gap = kGap != 0 ? (kGap + align - 1) / align * align : 0;
  std::vector<block>& list = blocks();
  const auto fits = [&](const block& b) {
    const std::size_t start = (b.used + align - 1) / align * align;
    return start <= b.size && b.size - start >= size + gap;
  };
  if (list.empty() || !fits(list.back())) {
    if (!add_block(size + gap + kAlign > kBlockSize ? size + gap + kAlign : kBlockSize)) {
      return nullptr;
    }
  }
  block& b = list.back();
  const std::size_t start = (b.used + align - 1) / align * align;
  char* p = b.base + start;
  b.used = start + size + gap;
  TAVRIK_UNPOISON(p, size);
  return p;
}

// Alignment 1 packs texts without padding, and the extra byte holds the terminator.
char* mib_bulk_copy(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(mib_bulk_take(length + 1, 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void mib_storage_reset() {
  std::vector<block>& list = blocks();
  for (block& b : list) {
    TAVRIK_UNPOISON(b.base, b.size);
    std::free(b.base);
  }
  list.clear();
}
