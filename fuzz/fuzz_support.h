// Pieces every fuzz target shares: a check that aborts with its text, and
// exactly sized heap copies for the address sanitizer to guard.
#ifndef TAVRIK_FUZZ_FUZZ_SUPPORT_H
#define TAVRIK_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// Bookkeeping of a target that gives the fuzzer nothing to learn from
// (hashing, look-ups) is left out of the coverage instrumentation.
#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

namespace fuzz_support {

using Bytes = std::vector<unsigned char>;

// Released blocks kept for reuse, by size, when a target asks for it
// (keep_blocks): a block handed out again still has exactly its size, so
// the address sanitizer guards its bounds as before, and a target that
// makes many short-lived copies spares the allocator most of its work
// (found by its size at once, not by a search).
class BlockStore {
 public:
  static BlockStore& get() {
    static BlockStore store;
    return store;
  }
  void keep_blocks(bool keep) { keep_ = keep; }
  FUZZ_NO_COVERAGE unsigned char* take(std::size_t size) {
    if (size < kSizes && !kept_[size].empty()) {
      unsigned char* block = kept_[size].back();
      kept_[size].pop_back();
      return block;
    }
    return new unsigned char[size];
  }
  FUZZ_NO_COVERAGE void give(unsigned char* block, std::size_t size) {
    if (keep_ && size < kSizes && kept_[size].size() < kMaxKept) {
      kept_[size].push_back(block);
    } else {
      delete[] block;
    }
  }

 private:
  // Blocks below this size are kept, at most kMaxKept of each size.
  static constexpr std::size_t kSizes = 4096;
  static constexpr std::size_t kMaxKept = 8;
  BlockStore() = default;
  ~BlockStore() {
    for (const std::vector<unsigned char*>& blocks : kept_) {
      for (unsigned char* block : blocks) delete[] block;
    }
  }
  bool keep_ = false;
  std::vector<unsigned char*> kept_[kSizes];
};

// A heap block of exactly `size` bytes, so that the address sanitizer sees
// any access past it (a zero-size block has no valid byte at all).
struct ExactBlock {
  explicit ExactBlock(std::size_t length) : block(BlockStore::get().take(length)), size(length) {}
  ExactBlock(const unsigned char* source, std::size_t length) : ExactBlock(length) {
    if (length > 0) std::memcpy(block, source, length);
  }
  ~ExactBlock() { BlockStore::get().give(block, size); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  unsigned char* get() const { return block; }
  unsigned char* block;
  std::size_t size;
};

}  // namespace fuzz_support

#endif  // TAVRIK_FUZZ_FUZZ_SUPPORT_H
