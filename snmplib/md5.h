// MD5 message digest (RFC 1321), fed one 64-byte block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_state {
  // Chaining words A, B, C, D.
  std::uint32_t buffer[4];
  // Bits hashed so far, least significant byte first.
  unsigned char count[8];
  // Set once the final update has padded and closed the digest.
  int done;
};

// Result codes of md5_update.
constexpr int MD5_UPDATE_CLOSED = -1;
constexpr int MD5_UPDATE_TOO_LONG = -2;

constexpr std::size_t MD5_BLOCK_BYTES = 64;
constexpr std::size_t MD5_DIGEST_BYTES = 16;

void md5_init(md5_state* state);

// Feeds `bit_count` bits of `data`: exactly 512 bits (one block) per call,
// then one final call with fewer (possibly 0) that pads and closes the
// digest. Bits of a partial last byte are its most significant ones. Gives 0;
// MD5_UPDATE_CLOSED for input after the digest was closed (an empty update
// then does nothing and gives 0); MD5_UPDATE_TOO_LONG above 512 bits.
[[nodiscard]] int md5_update(md5_state* state, const unsigned char* data, unsigned int bit_count);

// Feeds `blocks` whole 64-byte blocks at once, as that many 512-bit updates
// would; the chaining words stay in registers between blocks. Gives 0, or
// MD5_UPDATE_CLOSED when the digest was closed (no blocks: 0).
[[nodiscard]] int md5_update_blocks(md5_state* state, const unsigned char* data,
                                    std::size_t blocks);

// Copies min(length, 16) digest bytes into `digest`; bytes beyond 16 are left
// untouched.
void md5_digest(const md5_state* state, unsigned char* digest, std::size_t length);

// Digest of a whole buffer: 64-byte blocks, then the rest as the final update.
void md5_buffer(const unsigned char* data, std::size_t length, unsigned char digest[16]);

// Overwrites the state so no intermediate value survives.
void md5_clear(md5_state* state);
