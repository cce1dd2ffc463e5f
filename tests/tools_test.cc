/*
 * Checks the buffer, number, hex and text helpers against fixed inputs, including what a failed
 * call leaves behind. The appending and converting helpers share one calling form: pointers to the
 * buffer, its size and its write offset, then a flag that allows growth. Where growth is allowed
 * the tests pass heap memory and release it with free; where it is not they pass a stack array and
 * check that the pointer still names it. Table rows run independently, each with its own fresh
 * outputs.
 */
#include "snmplib/tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Pairs with malloc: buffers held through this deleter must come from the C allocator, and plain
// delete would not match it.
struct free_deleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// A growable buffer owned by the test.
struct growable {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
  // Frees whatever block data names last, so a reallocation during the test needs no extra care. A
  // copy of the struct would free the same block twice.
  ~growable() { std::free(data); }
  // Covers only the bytes written up to offset, not the whole allocation. With nothing written,
  // null and 0 make an empty vector.
  std::vector<unsigned char> bytes() const { return {data, data + offset}; }
  // Reads up to the terminator rather than to offset, so it suits text appends and not raw bytes.
  std::string text() const { return data == nullptr ? "" : reinterpret_cast<const char*>(data); }
};

TEST(BufferGrow, FollowsTheGrowthSteps) {
  struct step {
    std::size_t from;
    std::size_t to;
  };
  // The pairs fit three steps: add 256 up to a size of 256, double up to 8192, add 8192 beyond
  // that. So 100 gives 356, 8191 gives 16382 and 10000 gives 18192.
  const step steps[] = {{0, 256},      {100, 356},    {256, 512},    {4096, 8192},
                        {8191, 16382}, {8192, 16384}, {10000, 18192}};
  for (const step& s : steps) {
    // The pointer starts null even where the size does not, so these rows check the size
    // arithmetic alone.
    unsigned char* buffer = nullptr;
    std::size_t size = s.from;
    ASSERT_EQ(buffer_grow(&buffer, &size), 1) << s.from;
    EXPECT_EQ(size, s.to) << s.from;
    std::free(buffer);
  }
}

TEST(BufferGrow, KeepsTheContentAndRefusesNullPlaces) {
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(4));
  std::memcpy(raw, "abc", 4);
  std::size_t size = 4;
  ASSERT_EQ(buffer_grow(&raw, &size), 1);
  // Ownership is taken only after the growth, because the block may have moved and the old address
  // would be stale.
  std::unique_ptr<unsigned char, free_deleter> owned(raw);
  EXPECT_EQ(size, 260u);
  EXPECT_STREQ(reinterpret_cast<char*>(raw), "abc");

  // Either missing place is refused with 0. The block stays with its owner, so raw must not be
  // replaced here.
  EXPECT_EQ(buffer_grow(nullptr, &size), 0);
  EXPECT_EQ(buffer_grow(&raw, nullptr), 0);
}

TEST(BufferAppend, AppendsAndGrowsWhenAllowed) {
  growable b;
  ASSERT_EQ(buffer_append(&b.data, &b.size, &b.offset, 1, "hello"), 1);
  ASSERT_EQ(buffer_append(&b.data, &b.size, &b.offset, 1, ", world"), 1);
  EXPECT_EQ(b.text(), "hello, world");
  // 5 + 7 characters; the offset leaves out the terminator, so the next append overwrites it.
  EXPECT_EQ(b.offset, 12u);

  const std::string big(300, 'x');
  ASSERT_EQ(buffer_append(&b.data, &b.size, &b.offset, 1, big.c_str()), 1);
  // 12 + 300 characters and a terminator need 313 bytes, which 256 cannot hold, so one doubling to
  // 512 is enough.
  EXPECT_EQ(b.size, 512u);
  EXPECT_EQ(b.text(), "hello, world" + big);

  // A null text changes nothing and succeeds.
  EXPECT_EQ(buffer_append(&b.data, &b.size, &b.offset, 1, nullptr), 1);
  EXPECT_EQ(b.offset, 312u);
}

TEST(BufferAppend, FixedBufferNeedsRoomForTheTerminator) {
  unsigned char fixed[6] = {};
  unsigned char* data = fixed;
  std::size_t size = sizeof fixed;
  std::size_t offset = 0;
  // Five characters and the terminator fill the six bytes exactly. One more character would need a
  // seventh, so the next append fails and must leave text and offset as they were.
  EXPECT_EQ(buffer_append(&data, &size, &offset, 0, "abcde"), 1);
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(buffer_append(&data, &size, &offset, 0, "f"), 0);
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(data, fixed);
  EXPECT_STREQ(reinterpret_cast<char*>(fixed), "abcde");
}

TEST(BytesDuplicate, CopiesOrGivesNone) {
  unsigned char* copy = nullptr;
  // The zero in the middle shows that the copy goes by length and does not stop as a string copy
  // would.
  const unsigned char source[] = {1, 0, 2, 255};
  // Success is 0 here, unlike the append and convert helpers, which return 1.
  ASSERT_EQ(bytes_duplicate(&copy, source, sizeof source), 0);
  std::unique_ptr<unsigned char, free_deleter> owned(copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);

  // Starts as some non-null address, never read through, so that the null seen afterwards must
  // have been written by the call.
  unsigned char* none = reinterpret_cast<unsigned char*>(&copy);
  EXPECT_EQ(bytes_duplicate(&none, nullptr, 4), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(DecimalTextToBytes, ConvertsOrFails) {
  struct conversion {
    const char* text;
    int result;
    std::vector<unsigned char> bytes;  // kept in the buffer, even on failure
  };
  // Runs of separators count as one and may stand at either end. A bad number stops the conversion
  // but keeps the bytes before it: "10.20.300" leaves 10 and 20, since 300 does not fit a byte.
  const conversion cases[] = {
      {"1.2.3", 1, {1, 2, 3}},
      {"0 255\t7", 1, {0, 255, 7}},
      {"..4..", 1, {4}},
      {"", 1, {}},
      {"10.20.300", 0, {10, 20}},
      {"1.2.256", 0, {1, 2}},
      {"1.a", 0, {1}},
      {"-1", 0, {}},
      {"99999999999999999999", 0, {}},
  };
  for (const conversion& c : cases) {
    growable b;
    EXPECT_EQ(decimal_text_to_bytes(&b.data, &b.size, &b.offset, 1, c.text), c.result) << c.text;
    EXPECT_EQ(b.bytes(), c.bytes) << c.text;
  }
}

TEST(HexTextToBytes, ConvertsPairsWithPrefixAndDelimiters) {
  struct conversion {
    const char* text;
    const char* delimiters;
    int result;
    std::vector<unsigned char> bytes;
  };
  // Delimiters may stand between pairs but not inside one, so "0 1" fails at once. A lone last
  // digit fails too: "0x012" keeps 0x01 and then has only the 2. With null delimiters a space is a
  // bad character.
  const conversion cases[] = {
      {"0x01 02", " ", 1, {0x01, 0x02}},
      {"0XaBcD", " ", 1, {0xab, 0xcd}},
      {"8000", nullptr, 1, {0x80, 0x00}},
      {"0x", " ", 1, {}},
      {"de:ad:be:ef", ":", 1, {0xde, 0xad, 0xbe, 0xef}},
      {"0x012", " ", 0, {0x01}},
      {"0 1", " ", 0, {}},
      {"01 02", nullptr, 0, {0x01}},
      {"zz", " ", 0, {}},
      {"0x0g", " ", 0, {}},
  };
  for (const conversion& c : cases) {
    growable b;
    EXPECT_EQ(hex_text_to_bytes(&b.data, &b.size, &b.offset, 1, c.text, c.delimiters), c.result)
        << c.text;
    EXPECT_EQ(b.bytes(), c.bytes) << c.text;
  }
}

TEST(HexTextToBytes, BlankFormAndFixedBuffer) {
  growable b;
  EXPECT_EQ(hex_text_to_bytes_blank(&b.data, &b.size, &b.offset, 1, "0x80 00 1f 88"), 1);
  EXPECT_EQ(b.bytes(), (std::vector<unsigned char>{0x80, 0x00, 0x1f, 0x88}));

  // A fixed two-byte buffer without growth takes two bytes and then fails.
  unsigned char fixed[2] = {};
  unsigned char* data = fixed;
  std::size_t size = sizeof fixed;
  std::size_t offset = 0;
  // Raw bytes need no terminator, so both places are used before the third pair is refused.
  EXPECT_EQ(hex_text_to_bytes_blank(&data, &size, &offset, 0, "aabbcc"), 0);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(data, fixed);
  EXPECT_EQ(fixed[0], 0xaa);
  EXPECT_EQ(fixed[1], 0xbb);
}

TEST(HexTextToNewBuffer, GrowsFromTheGivenSizeAndLeavesTheTargetOnFailure) {
  const struct {
    const char* text;
    int result;
    std::size_t length;
  } cases[] = {
      {"0x80 00 1F 88 04", 0, 5},      {"", 0, 0},
      {"aabbccddeeff", 0, 6},  // past the starting size of two bytes
      {"0x8", HEX_BUFFER_BAD_TEXT, 0}, {"zz", HEX_BUFFER_BAD_TEXT, 0},
  };
  for (const auto& c : cases) {
    // The sentinel's address and the length 99 are values no success would give, so a failure that
    // touches either output shows up.
    unsigned char sentinel = 0;
    unsigned char* buffer = &sentinel;
    std::size_t length = 99;
    ASSERT_EQ(hex_text_to_new_buffer(c.text, 2, &buffer, &length), c.result) << c.text;
    if (c.result != 0) {
      EXPECT_EQ(buffer, &sentinel) << c.text;
      EXPECT_EQ(length, 99u) << c.text;
      // Must skip the owner below: buffer still points at the stack byte, which must not reach
      // free.
      continue;
    }
    std::unique_ptr<unsigned char, free_deleter> owned(buffer);
    EXPECT_EQ(length, c.length) << c.text;
  }
  unsigned char* buffer = nullptr;
  std::size_t length = 0;
  // Three bytes from a starting size of two, so this also checks that the content survives growth.
  ASSERT_EQ(hex_text_to_new_buffer("0102ff", 2, &buffer, &length), 0);
  std::unique_ptr<unsigned char, free_deleter> owned(buffer);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + length),
            (std::vector<unsigned char>{0x01, 0x02, 0xff}));
}

TEST(DecimalTextToU32, ReadsLeadingDigitsOnly) {
  const struct {
    const char* text;
    bool result;
    std::uint32_t value;
    // Characters read, which is where end must point: "5,100" stops at the comma after 1.
    std::size_t used;
  } cases[] = {
      {"5,100", true, 5, 1},       {"4294967295", true, 4294967295u, 10},
      {"0", true, 0, 1},           {"007x", true, 7, 3},
      {"4294967296", false, 0, 0}, {"-1", false, 0, 0},
      {"+1", false, 0, 0},         {" 1", false, 0, 0},
      {"", false, 0, 0},           {"99999999999999999999999", false, 0, 0},
  };
  // The limit is exact: 4294967295 is the largest 32-bit value and one more fails. Signs and
  // leading blanks are refused, not skipped, and a failure must leave value at 0 and end null.
  for (const auto& c : cases) {
    std::uint32_t value = 0;
    const char* end = nullptr;
    ASSERT_EQ(decimal_text_to_u32(c.text, &end, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    if (c.result) {
      EXPECT_EQ(end, c.text + c.used) << c.text;
    } else {
      EXPECT_EQ(end, nullptr) << c.text;
    }
  }
  std::uint32_t value = 0;
  const char* end = nullptr;
  EXPECT_FALSE(decimal_text_to_u32(nullptr, &end, &value));
}

TEST(HexDigitValue, BothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // Mostly the direct neighbours of the valid ranges: '/' and ':' around the digits, '@' and '`'
  // before the letters, 'G' and 'g' after F and f.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) {
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
  }
}

TEST(TextCompare, CaseInsensitiveResults) {
  struct comparison {
    const char* a;
    const char* b;
    std::size_t n;
    int expected;
  };
  // Null sorts before text and equals null. A longer text gives plain 1, not a character
  // difference, while "abc" against "ABD" gives the difference of the letters. Only the first n
  // characters count, so "abd" equals "abc" for n = 2.
  const comparison cases[] = {
      {"MD5", "md5", 1000000, 0},
      {nullptr, "md5", 1000000, -1},
      {"md5", nullptr, 1000000, 1},
      {nullptr, nullptr, 1000000, 0},
      {"abc", "ab", 1000000, 1},
      {"ab", "abc", 1000000, -1},
      {"abc", "ABD", 1000000, 'c' - 'd'},
      {"abc", "abd", 2, 0},
      {"x", "y", 0, 0},
      {"", "", 5, 0},
  };
  for (const comparison& c : cases) {
    EXPECT_EQ(text_ncase_compare(c.a, c.b, c.n), c.expected)
        << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " / " << c.n;
  }
  EXPECT_EQ(text_case_compare("SHA", "sha"), 0);
  // Null sorts even before the empty text.
  EXPECT_LT(text_case_compare(nullptr, ""), 0);
  EXPECT_GT(text_case_compare("Sha1", "SHA"), 0);
}

TEST(TextCaseFind, FindsFirstOccurrence) {
  const char* haystack = "Hello World, world";
  // The later "world" at position 13 must not be chosen.
  EXPECT_EQ(text_case_find(haystack, "WORLD"), haystack + 6);
  EXPECT_EQ(text_case_find(haystack, "o w"), haystack + 4);
  EXPECT_EQ(text_case_find(haystack, "worlds"), nullptr);
  // A partial match must not hide the match that starts inside it.
  const char* repeated = "aaab";
  EXPECT_EQ(text_case_find(repeated, "AAB"), repeated + 1);
  EXPECT_EQ(text_case_find(static_cast<const char*>(nullptr), "x"), nullptr);
  EXPECT_EQ(text_case_find(haystack, ""), haystack);
  // An empty needle matches at the start of a text, but an empty haystack gives null even then.
  EXPECT_EQ(text_case_find("", ""), nullptr);
}

TEST(TextTokenize, SplitsAndKeepsState) {
  char text[] = "  one, two,,three  ";
  char* state = nullptr;
  std::vector<std::string> tokens;
  // Only the first call passes the text; the following ones pass null and go on from state. The
  // empty field between the two commas yields no token.
  for (char* token = text_tokenize(text, " ,", &state); token != nullptr;
       token = text_tokenize(nullptr, " ,", &state)) {
    tokens.emplace_back(token);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(text_tokenize(nullptr, " ,", &state), nullptr);

  char only_separators[] = ",,,";
  // Passing a text starts afresh, whatever state the finished run left.
  EXPECT_EQ(text_tokenize(only_separators, ",", &state), nullptr);
}

TEST(TextAppendFormat, AppendsInsideTheRoomAndCutsTheRest) {
  char text[12] = "ab";
  std::size_t used = 2;
  text_append_format(text, sizeof text, &used, "%d:%s", 42, "xy");
  EXPECT_STREQ(text, "ab42:xy");
  EXPECT_EQ(used, 7u);
  // The rest is cut at the last byte, which stays the terminator, and later
  // appends change nothing.
  text_append_format(text, sizeof text, &used, " %s", "overflowing");
  // Of the 12 bytes, 7 are used and one is kept for the terminator, so only the 4 characters "
  // ove" fit.
  EXPECT_STREQ(text, "ab42:xy ove");
  EXPECT_EQ(used, sizeof text - 1);
  text_append_format(text, sizeof text, &used, "%s", "z");
  EXPECT_STREQ(text, "ab42:xy ove");
  EXPECT_EQ(used, sizeof text - 1);
  // No room or no place: nothing is written.
  std::size_t outside = sizeof text;
  // An offset equal to the size is already past the last byte, so it must come back unchanged.
  text_append_format(text, sizeof text, &outside, "%s", "z");
  EXPECT_EQ(outside, sizeof text);
  text_append_format(text, 0, &used, "%s", "z");
  text_append_format(nullptr, sizeof text, &used, "%s", "z");
  text_append_format(text, sizeof text, nullptr, "%s", "z");
  EXPECT_STREQ(text, "ab42:xy ove");
  EXPECT_EQ(used, sizeof text - 1);
}

}  // namespace
