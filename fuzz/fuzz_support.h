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

namespace fuzz_support {

using Bytes = std::vector<unsigned char>;

// A heap block of exactly `size` bytes, so that the address sanitizer sees
// any access past it (a zero-size block has no valid byte at all).
struct ExactBlock {
  explicit ExactBlock(std::size_t length) : bytes(new unsigned char[length]), size(length) {}
  ExactBlock(const unsigned char* source, std::size_t length) : ExactBlock(length) {
    if (length > 0) std::memcpy(bytes.get(), source, length);
  }
  unsigned char* get() const { return bytes.get(); }
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size;
};

}  // namespace fuzz_support

#endif  // TAVRIK_FUZZ_FUZZ_SUPPORT_H
