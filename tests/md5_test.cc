/*
 * Checks MD5 through the one-call md5_buffer against known digests, then through md5_init,
 * md5_update and md5_digest in turn for the rules of stepwise use. md5_update counts its input in
 * bits, at most 512 a call, while md5_buffer and md5_digest count bytes. An update of less than a
 * full block is the final one and closes the state, after which the digest can be read.
 */
#include "snmplib/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/test_support.h"

namespace {

using test_support::hex_digits;

// Feeds a message the way the key derivation does: whole blocks, then the
// rest as the final update.
std::string digest_of(const std::string& message) {
  unsigned char digest[16];
  md5_buffer(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return hex_digits(digest, sizeof digest);
}

struct digest_case {
  std::string message;
  const char* expected;
};

TEST(Md5, DigestsOfReferenceMessagesAndPaddingBoundaries) {
  // Padding adds at least one byte and then an eight-byte bit count. 55 + 1 + 8 = 64 fills one
  // block exactly, while 56 spills into a second; 119 and 120 repeat that edge one block later.
  const digest_case cases[] = {
      // The RFC 1321 test suite.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the point where the bit count no longer fits the
      // last block, and whole blocks.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const digest_case& c : cases) {
    EXPECT_EQ(digest_of(c.message), c.expected) << "length " << c.message.size();
  }
}

TEST(Md5, UpdateRefusesInputAfterCloseAndOverlongBlocks) {
  md5_state state;
  md5_init(&state);
  unsigned char block[64] = {};
  // One bit more than a block is refused without spoiling the state: the digest at the end is
  // still that of "abc" alone.
  EXPECT_EQ(md5_update(&state, block, 513), MD5_UPDATE_TOO_LONG);
  // 24 bits are the three bytes of "abc"; being less than 512, they close the state.
  EXPECT_EQ(md5_update(&state, reinterpret_cast<const unsigned char*>("abc"), 24), 0);
  EXPECT_EQ(state.done, 1);
  // An empty update after the close does nothing; anything else fails.
  EXPECT_EQ(md5_update(&state, nullptr, 0), 0);
  EXPECT_EQ(md5_update(&state, block, 8), MD5_UPDATE_CLOSED);
  EXPECT_EQ(md5_update(&state, block, 512), MD5_UPDATE_CLOSED);
  unsigned char digest[16];
  md5_digest(&state, digest, sizeof digest);
  EXPECT_EQ(hex_digits(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, FinalUpdateUsesOnlyTheLeadingBitsOfAPartialByte) {
  // 0x61 and 0x60 differ only in their lowest bit. MD5 takes bits from the high end, so seven bits
  // of either are the same message, while all eight bits of 0x61 are the letter "a".
  const unsigned char with_low_bit[] = {0x61};
  const unsigned char without_low_bit[] = {0x60};
  md5_state first;
  md5_state second;
  md5_state whole;
  md5_init(&first);
  md5_init(&second);
  md5_init(&whole);
  EXPECT_EQ(md5_update(&first, with_low_bit, 7), 0);
  EXPECT_EQ(md5_update(&second, without_low_bit, 7), 0);
  EXPECT_EQ(md5_update(&whole, with_low_bit, 8), 0);
  unsigned char a[16], b[16], c[16];
  md5_digest(&first, a, 16);
  md5_digest(&second, b, 16);
  md5_digest(&whole, c, 16);
  EXPECT_EQ(hex_digits(a, 16), hex_digits(b, 16));
  EXPECT_NE(hex_digits(a, 16), hex_digits(c, 16));
  EXPECT_EQ(hex_digits(c, 16), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, DigestCopiesAtMostSixteenBytes) {
  md5_state state;
  md5_init(&state);
  EXPECT_EQ(md5_update(&state, nullptr, 0), 0);
  unsigned char digest[20];
  // The filler shows any write past the sixteenth byte: the last four must still read ee.
  std::memset(digest, 0xEE, sizeof digest);
  md5_digest(&state, digest, sizeof digest);
  EXPECT_EQ(hex_digits(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex_digits(digest + 16, 4), "eeeeeeee");

  unsigned char short_digest[5];
  std::memset(short_digest, 0, sizeof short_digest);
  // Reading the same state a second time gives the same digest, here cut to its first four bytes.
  // The fifth byte keeps its zero, hence the trailing 00.
  md5_digest(&state, short_digest, 4);
  EXPECT_EQ(hex_digits(short_digest, 5), "d41d8cd900");
}

}  // namespace
