/*
 * Computes MD5 by running each 64-byte block through four rounds of sixteen steps that update four
 * chaining words. A caller initialises the state, feeds whole blocks either singly or in bulk,
 * closes it with one update shorter than a block, and then reads the digest and clears the state.
 * Both update routes advance the same chaining words and the same bit counter, so they can be
 * mixed freely before closing. The one-shot buffer function runs this whole sequence itself.
 */
#include "snmplib/md5.h"

#include <cstring>

#include "snmplib/tools.h"

namespace {

// Starting values fixed by RFC 1321; with others the digests would no longer be MD5.
constexpr std::uint32_t kInitialA = 0x67452301;
constexpr std::uint32_t kInitialB = 0xefcdab89;
constexpr std::uint32_t kInitialC = 0x98badcfe;
constexpr std::uint32_t kInitialD = 0x10325476;

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The amount must lie between 1 and 31, as 0 would shift by the full 32 bits, which is undefined.
// The steps use 4 to 23.
inline std::uint32_t rotate_left(std::uint32_t value, unsigned amount) {
  return (value << amount) | (value >> (32 - amount));
}

// Building the word from bytes makes the result independent of the host's byte order and of the
// pointer's alignment. The casts come before the shifts so that a high top byte does not shift
// into the sign bit of an int.
inline std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The four round functions of RFC 1321 in forms with fewer operations.
inline std::uint32_t round_f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Selects bit by bit: where x has a 1 the result takes y, where it has a 0 it takes z.
  return z ^ (x & (y ^ z));
}
inline std::uint32_t round_h(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return x ^ y ^ z;
}
inline std::uint32_t round_i(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // The complement is taken on an unsigned 32-bit value, so no sign extension enters the sum.
  return y ^ (x | ~z);
}

// A step changes only the variable passed as a. The next step names the four variables in rotated
// order, which saves moving values between them. Arguments are pasted in, and b appears twice, so
// pass plain variables without side effects.
#define MD5_STEP(f, a, b, c, d, word, constant, shift) \
  a = b + rotate_left(a + f(b, c, d) + (word) + (constant), shift)

// Round 2: G(b, c, d) = (b & d) | (c & ~d) has no carries between its two
// parts, so they are added one after the other; the part without b, the
// value the previous step just made, is added first.
#define MD5_STEP_G(a, b, c, d, word, constant, shift) \
  a += (word) + (constant) + (c & ~d);                \
  a += b & d;                                         \
  a = b + rotate_left(a, shift)

// One 64-byte block into the chaining words, fully unrolled.
void md5_block(std::uint32_t chain[4], const unsigned char block[64]) {
  // The words are read from the block where they lie: no copy of them (they
  // may be key material) is left on the stack.
  std::uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
  const std::uint32_t* k = kSine;

  // Round 1 reads the sixteen words in order. Step order matters throughout, since each step uses
  // the value the one before it produced.
  MD5_STEP(round_f, a, b, c, d, load_le32(block + 0), k[0], 7);
  MD5_STEP(round_f, d, a, b, c, load_le32(block + 4), k[1], 12);
  MD5_STEP(round_f, c, d, a, b, load_le32(block + 8), k[2], 17);
  MD5_STEP(round_f, b, c, d, a, load_le32(block + 12), k[3], 22);
  MD5_STEP(round_f, a, b, c, d, load_le32(block + 16), k[4], 7);
  MD5_STEP(round_f, d, a, b, c, load_le32(block + 20), k[5], 12);
  MD5_STEP(round_f, c, d, a, b, load_le32(block + 24), k[6], 17);
  MD5_STEP(round_f, b, c, d, a, load_le32(block + 28), k[7], 22);
  MD5_STEP(round_f, a, b, c, d, load_le32(block + 32), k[8], 7);
  MD5_STEP(round_f, d, a, b, c, load_le32(block + 36), k[9], 12);
  MD5_STEP(round_f, c, d, a, b, load_le32(block + 40), k[10], 17);
  MD5_STEP(round_f, b, c, d, a, load_le32(block + 44), k[11], 22);
  MD5_STEP(round_f, a, b, c, d, load_le32(block + 48), k[12], 7);
  MD5_STEP(round_f, d, a, b, c, load_le32(block + 52), k[13], 12);
  MD5_STEP(round_f, c, d, a, b, load_le32(block + 56), k[14], 17);
  MD5_STEP(round_f, b, c, d, a, load_le32(block + 60), k[15], 22);

  // Round 2 starts at word 1 and advances by 5 modulo 16: words 1, 6, 11, 0, which are byte
  // offsets 4, 24, 44, 0.
  MD5_STEP_G(a, b, c, d, load_le32(block + 4), k[16], 5);
  MD5_STEP_G(d, a, b, c, load_le32(block + 24), k[17], 9);
  MD5_STEP_G(c, d, a, b, load_le32(block + 44), k[18], 14);
  MD5_STEP_G(b, c, d, a, load_le32(block + 0), k[19], 20);
  MD5_STEP_G(a, b, c, d, load_le32(block + 20), k[20], 5);
  MD5_STEP_G(d, a, b, c, load_le32(block + 40), k[21], 9);
  MD5_STEP_G(c, d, a, b, load_le32(block + 60), k[22], 14);
  MD5_STEP_G(b, c, d, a, load_le32(block + 16), k[23], 20);
  MD5_STEP_G(a, b, c, d, load_le32(block + 36), k[24], 5);
  MD5_STEP_G(d, a, b, c, load_le32(block + 56), k[25], 9);
  MD5_STEP_G(c, d, a, b, load_le32(block + 12), k[26], 14);
  MD5_STEP_G(b, c, d, a, load_le32(block + 32), k[27], 20);
  MD5_STEP_G(a, b, c, d, load_le32(block + 52), k[28], 5);
  MD5_STEP_G(d, a, b, c, load_le32(block + 8), k[29], 9);
  MD5_STEP_G(c, d, a, b, load_le32(block + 28), k[30], 14);
  MD5_STEP_G(b, c, d, a, load_le32(block + 48), k[31], 20);

  // Round 3 starts at word 5 and advances by 3 modulo 16: words 5, 8, 11, 14, then 1.
  MD5_STEP(round_h, a, b, c, d, load_le32(block + 20), k[32], 4);
  MD5_STEP(round_h, d, a, b, c, load_le32(block + 32), k[33], 11);
  MD5_STEP(round_h, c, d, a, b, load_le32(block + 44), k[34], 16);
  MD5_STEP(round_h, b, c, d, a, load_le32(block + 56), k[35], 23);
  MD5_STEP(round_h, a, b, c, d, load_le32(block + 4), k[36], 4);
  MD5_STEP(round_h, d, a, b, c, load_le32(block + 16), k[37], 11);
  MD5_STEP(round_h, c, d, a, b, load_le32(block + 28), k[38], 16);
  MD5_STEP(round_h, b, c, d, a, load_le32(block + 40), k[39], 23);
  MD5_STEP(round_h, a, b, c, d, load_le32(block + 52), k[40], 4);
  MD5_STEP(round_h, d, a, b, c, load_le32(block + 0), k[41], 11);
  MD5_STEP(round_h, c, d, a, b, load_le32(block + 12), k[42], 16);
  MD5_STEP(round_h, b, c, d, a, load_le32(block + 24), k[43], 23);
  MD5_STEP(round_h, a, b, c, d, load_le32(block + 36), k[44], 4);
  MD5_STEP(round_h, d, a, b, c, load_le32(block + 48), k[45], 11);
  MD5_STEP(round_h, c, d, a, b, load_le32(block + 60), k[46], 16);
  MD5_STEP(round_h, b, c, d, a, load_le32(block + 8), k[47], 23);

  // Round 4 starts at word 0 and advances by 7 modulo 16: words 0, 7, 14, 5, then 12.
  MD5_STEP(round_i, a, b, c, d, load_le32(block + 0), k[48], 6);
  MD5_STEP(round_i, d, a, b, c, load_le32(block + 28), k[49], 10);
  MD5_STEP(round_i, c, d, a, b, load_le32(block + 56), k[50], 15);
  MD5_STEP(round_i, b, c, d, a, load_le32(block + 20), k[51], 21);
  MD5_STEP(round_i, a, b, c, d, load_le32(block + 48), k[52], 6);
  MD5_STEP(round_i, d, a, b, c, load_le32(block + 12), k[53], 10);
  MD5_STEP(round_i, c, d, a, b, load_le32(block + 40), k[54], 15);
  MD5_STEP(round_i, b, c, d, a, load_le32(block + 4), k[55], 21);
  MD5_STEP(round_i, a, b, c, d, load_le32(block + 32), k[56], 6);
  MD5_STEP(round_i, d, a, b, c, load_le32(block + 60), k[57], 10);
  MD5_STEP(round_i, c, d, a, b, load_le32(block + 24), k[58], 15);
  MD5_STEP(round_i, b, c, d, a, load_le32(block + 52), k[59], 21);
  MD5_STEP(round_i, a, b, c, d, load_le32(block + 16), k[60], 6);
  MD5_STEP(round_i, d, a, b, c, load_le32(block + 44), k[61], 10);
  MD5_STEP(round_i, c, d, a, b, load_le32(block + 8), k[62], 15);
  MD5_STEP(round_i, b, c, d, a, load_le32(block + 36), k[63], 21);

  // The block's result is added to the previous chaining words, modulo 2^32, rather than replacing
  // them; this links each block to those before it.
  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
}

#undef MD5_STEP
#undef MD5_STEP_G

// Adds a bit count (at most 512) to the eight-byte counter with carry.
void add_bits(unsigned char count[8], unsigned int bits) {
  // The carry variable holds the amount still to be added. For 512 bits on a zero counter, byte 0
  // stays 0 and a carry of 2 goes into byte 1. The loop ends as soon as nothing is left to carry.
  unsigned int carry = bits;
  for (int i = 0; i < 8 && carry != 0; ++i) {
    carry += count[i];
    count[i] = static_cast<unsigned char>(carry & 0xff);
    carry >>= 8;
  }
}

}  // namespace

// Must run before any update, also when a state is used again, because it resets the counter and
// reopens a closed digest.
void md5_init(md5_state* state) {
  state->buffer[0] = kInitialA;
  state->buffer[1] = kInitialB;
  state->buffer[2] = kInitialC;
  state->buffer[3] = kInitialD;
  std::memset(state->count, 0, sizeof state->count);
  state->done = 0;
}

int md5_update(md5_state* state, const unsigned char* data, unsigned int bit_count) {
  // Tested before the closed check so that a repeated empty final update is harmless instead of an
  // error.
  if (bit_count == 0 && state->done) return 0;
  if (state->done) return MD5_UPDATE_CLOSED;
  if (bit_count > 512) return MD5_UPDATE_TOO_LONG;
  // Counted before the padding is built, because the final block stores the total including these
  // last bits.
  add_bits(state->count, bit_count);
  // Exactly 512 bits leaves the digest open. A message that ends on a block boundary therefore
  // still needs an empty update to be padded.
  if (bit_count == 512) {
    md5_block(state->buffer, data);
    return 0;
  }
  // Final update: the remaining bits, a one bit, zeros, and the 64-bit count.
  unsigned char block[64] = {};
  const unsigned int whole_bytes = bit_count / 8;
  const unsigned int extra_bits = bit_count % 8;
  // A partial last byte is copied whole and trimmed below. For 11 bits, whole_bytes is 1 and
  // extra_bits is 3, so two bytes are copied.
  if (data != nullptr) std::memcpy(block, data, whole_bytes + (extra_bits ? 1 : 0));
  // With 3 extra bits this is 0x10, and the mask below clears the low five bits: a last byte of
  // 0xFF becomes 0xE0, then 0xF0 with the one bit. With no extra bits the byte is simply 0x80.
  const unsigned char one_bit = static_cast<unsigned char>(0x80u >> extra_bits);
  // Keep the extra bits (the most significant ones) and put the one bit after them.
  block[whole_bytes] =
      static_cast<unsigned char>((block[whole_bytes] & ~(one_bit * 2 - 1) & 0xff) | one_bit);
  // The count needs bytes 56 to 63. With 55 whole bytes the one bit falls in byte 55 and
  // everything fits in one block; with 56 it would land in the count's place, so this block is
  // hashed first and the count goes into a second, zeroed one.
  if (whole_bytes > 55) {
    md5_block(state->buffer, block);
    std::memset(block, 0, sizeof block);
  }
  std::memcpy(block + 56, state->count, 8);
  md5_block(state->buffer, block);
  // The block holds the end of the message, which may be key material.
  bytes_clear(block, sizeof block);
  state->done = 1;
  return 0;
}

int md5_update_blocks(md5_state* state, const unsigned char* data, std::size_t blocks) {
  if (blocks == 0) return 0;
  if (state->done) return MD5_UPDATE_CLOSED;
  // Working on a local copy lets the compiler keep the words in registers; the state is written
  // back once after the last block.
  std::uint32_t chain[4] = {state->buffer[0], state->buffer[1], state->buffer[2], state->buffer[3]};
  for (std::size_t i = 0; i < blocks; ++i) md5_block(chain, data + i * MD5_BLOCK_BYTES);
  std::memcpy(state->buffer, chain, sizeof chain);
  // The bit count grows by 512 per block, with carry through all eight bytes.
  std::uint64_t count = 0;
  // Assembled from the most significant byte down, as the counter is stored low byte first. Adding
  // 16384 blocks to a zero counter gives 8388608 bits, which is stored as 0x80 in byte 2 with
  // zeros elsewhere.
  for (int i = 7; i >= 0; --i) count = count << 8 | state->count[i];
  count += static_cast<std::uint64_t>(blocks) * 512u;
  for (int i = 0; i < 8; ++i) state->count[i] = static_cast<unsigned char>(count >> (8 * i));
  return 0;
}

// Reads the chaining words as they stand and does no padding, so the closing update must come
// first for the result to be the message's MD5.
void md5_digest(const md5_state* state, unsigned char* digest, std::size_t length) {
  const std::size_t n = length < MD5_DIGEST_BYTES ? length : MD5_DIGEST_BYTES;
  for (std::size_t i = 0; i < n; ++i) {
    // Each word is written low byte first: digest byte 5 is bits 8 to 15 of word 1.
    digest[i] = static_cast<unsigned char>((state->buffer[i / 4] >> (8 * (i % 4))) & 0xff);
  }
}

void md5_buffer(const unsigned char* data, std::size_t length, unsigned char digest[16]) {
  md5_state state;
  md5_init(&state);
  // Start of the tail. For 100 bytes it is 64, leaving 36 bytes or 288 bits for the final update;
  // for 128 bytes the tail is empty and the final update only pads.
  const std::size_t offset = length / MD5_BLOCK_BYTES * MD5_BLOCK_BYTES;
  // The state is open and the tail is shorter than a block: neither fails.
  (void)md5_update_blocks(&state, data, length / MD5_BLOCK_BYTES);
  (void)md5_update(&state, length > offset ? data + offset : nullptr,
                   static_cast<unsigned int>((length - offset) * 8));
  md5_digest(&state, digest, MD5_DIGEST_BYTES);
  md5_clear(&state);
}

// Call it after the digest has been copied out; the state needs md5_init before it can be used
// again.
void md5_clear(md5_state* state) {
  bytes_clear(state, sizeof *state);
}
