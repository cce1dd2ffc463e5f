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
// makes many short-lived copies spares the allocator most of its work.
class BlockStore {
 public:
  static BlockStore& get() {
    static BlockStore store;
    return store;
  }
  void keep_blocks(bool keep) { keep_ = keep; }
  FUZZ_NO_COVERAGE unsigned char* take(std::size_t size) {
    for (std::size_t i = kept_.size(); i-- > 0;) {
      if (kept_[i].size == size) {
        unsigned char* block = kept_[i].block;
        kept_[i] = kept_.back();
        kept_.pop_back();
        return block;
      }
    }
    return new unsigned char[size];
  }
  FUZZ_NO_COVERAGE void give(unsigned char* block, std::size_t size) {
    if (keep_ && kept_.size() < kMaxKept) {
      kept_.push_back({block, size});
    } else {
      delete[] block;
    }
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  struct kept_block {
    unsigned char* block;
    std::size_t size;
  };
  BlockStore() = default;
  ~BlockStore() {
    for (const kept_block& k : kept_) delete[] k.block;
  }
  bool keep_ = false;
  std::vector<kept_block> kept_;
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
