// BER primitives: decoding, forward encoding, the 64-bit/float/opaque kinds
// and the 64-bit helpers.
#include "snmplib/asn1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "snmplib/callback.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;
using test_support::command_output;
using test_support::exact;
using test_support::from_hex;
using test_support::run_command;
using test_support::take_detail;
using test_support::to_hex;

class Asn1 : public ::testing::Test {
 protected:
  // Clears a detail text left by an earlier test, so that a case expecting an empty detail starts
  // from one.
  void SetUp() override { take_detail(); }
};

// ---- Lengths, headers, stream lengths ----------------------------------

TEST_F(Asn1, ParseLengthForms) {
  // A byte below 0x80 is the length itself. 81 to 84 tell how many length bytes follow, highest
  // first, and the form need not be the shortest: 82 00 05 is 5. 80 (indefinite) and counts above
  // 4 are refused.
  struct Case {
    const char* input;
    long length;  // -1: fails
    // Counts only the length field: 81 7F takes 2 bytes, and the 127 content bytes need not be
    // present.
    std::size_t consumed;
    // Compared in full, and empty for a success. For 82 01 it says that 1 + 2 = 3 bytes are needed
    // where 2 exist.
    const char* detail;
  } cases[] = {
      {"05", 5, 1, ""},
      {"81 7F", 127, 2, ""},
      {"82 00 05", 5, 3, ""},
      {"84 7F FF FF FF", 0x7FFFFFFF, 5, ""},
      {"80", -1, 0, "parse length: indefinite length not supported"},
      {"85 01 02 03 04 05", -1, 0, "parse length: data length 5 > 4 not supported"},
      {"84 80 00 00 00", -1, 0, "parse length: negative data length 2147483648\n"},
      {"82 01", -1, 0, "parse length: message overflow: 0 len + 3 delta > 2 len"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::uint32_t length = 0;
    const unsigned char* end = asn_parse_length(in.data(), in.size, &length);
    if (c.length < 0) {
      EXPECT_EQ(end, nullptr);
    } else {
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(length, static_cast<std::uint32_t>(c.length));
      EXPECT_EQ(end - in.data(), static_cast<long>(c.consumed));
    }
    EXPECT_EQ(take_detail(), c.detail);
  }
}

TEST_F(Asn1, PacketLength) {
  // The packet length is worked out from the first bytes: type, length field and content together.
  // 30 82 01 00 gives 1 + 3 + 256 = 260, and 30 81 80 gives 1 + 2 + 128 = 131.
  struct Case {
    const char* input;
    // 0 means that more bytes must arrive before the length is known, -1 that the start can never
    // become a packet, as with type 31 or an indefinite length.
    long expected;
  } cases[] = {
      {"30", 0},
      {"31 05", -1},
      {"30 05", 7},
      {"30 82 01", 0},
      {"30 82 01 00", 260},
      {"30 80", -1},
      {"30 85 00 00 00 00 01", -1},
      {"30 84 80 00 00 00", -1},
      {"30 81 80", 131},
  };
  for (const Case& c : cases) {
    exact in(from_hex(c.input));
    EXPECT_EQ(asn_packet_length(in.data(), in.size), c.expected) << c.input;
  }
}

TEST_F(Asn1, HeaderRefusesBadInput) {
  // 1F, 3F and BF have their low five bits set, which in BER announces a tag number in further
  // bytes; these are refused whatever the class bits say.
  struct Case {
    const char* input;
    // Numbers in the overflow texts are content length, header bytes and bytes present: 04 03 41
    // 42 needs 3 + 2 = 5 of 4. The last case checks the inner length of a wrapped value: 9 + 5 of
    // 7.
    const char* detail;
  } cases[] = {
      {"1F 01 00", "can't process ID >= 30"},
      {"3F 01 00", "can't process ID >= 30"},
      {"BF 01 00", "can't process ID >= 30"},
      {"04 03 41 42", "parse header: message overflow: 3 len + 2 delta > 4 len"},
      {"04 85 00 00 00 00 01", "parse length: data length 5 > 4 not supported"},
      {"", "parse header: message overflow: 0 len + 1 delta > 0 len"},
      {"44 05 9F 78 09 00 00", "parse opaque header: message overflow: 9 len + 5 delta > 7 len"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::size_t remaining = in.size;
    unsigned char type = 0;
    EXPECT_EQ(asn_parse_header(in.data(), &remaining, &type), nullptr);
    EXPECT_EQ(take_detail(), c.detail);
  }
}

TEST_F(Asn1, HeaderUnwrapsOpaqueSpecials) {
  // A value wrapped as 44, length, 9F, tag, length is opened in one step, so the caller gets the
  // inner tag and a pointer 5 bytes in. It stays a plain Opaque when 9F is followed by no special
  // tag or by nothing.
  struct Case {
    const char* input;
    unsigned char type;
    // Where the content starts, and the content length that remaining must hold afterwards in
    // place of the buffer size.
    std::size_t offset, length;
  } cases[] = {
      {"44 07 9F 78 04 3F 80 00 00", 0x78, 5, 4},
      {"44 04 9F 76 01 01", 0x76, 5, 1},
      {"44 04 9F 7A 01 FF", 0x7A, 5, 1},
      {"44 02 9F 10", 0x44, 2, 2},  // not a special tag: a plain Opaque
      {"44 01 9F", 0x44, 2, 1},
      {"30 82 00 02 05 00", 0x30, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::size_t remaining = in.size;
    unsigned char type = 0;
    const unsigned char* content = asn_parse_header(in.data(), &remaining, &type);
    ASSERT_NE(content, nullptr) << take_detail();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(static_cast<std::size_t>(content - in.data()), c.offset);
    EXPECT_EQ(remaining, c.length);
  }
}

TEST_F(Asn1, SequenceChecksTag) {
  exact in(from_hex("31 02 05 00"));
  std::size_t remaining = in.size;
  unsigned char type = 0;
  EXPECT_EQ(asn_parse_sequence(in.data(), &remaining, &type, 0x30, "var_op"), nullptr);
  EXPECT_EQ(take_detail(), "var_op header type 31: s/b 30");
}

TEST_F(Asn1, BuildLengthAndSequenceHeaders) {
  // The shortest form is chosen: 127 fits one byte, 128 takes 81 80 and 256 takes 82 01 00.
  struct Case {
    std::size_t length;
    const char* expected;
  } cases[] = {{0, "00"},      {127, "7F"},       {128, "81 80"},
               {255, "81 FF"}, {256, "82 01 00"}, {65535, "82 FF FF"}};
  for (const Case& c : cases) {
    unsigned char out[8];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_length(out, &remaining, c.length);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.expected);
    // remaining goes down by exactly the bytes written, which lets builders be chained.
    EXPECT_EQ(remaining, sizeof out - static_cast<std::size_t>(end - out));
  }
  unsigned char out[8];
  std::size_t remaining = sizeof out;
  // The forward builder stops at two length bytes, so 65535 is its limit; the reverse one goes
  // further.
  EXPECT_EQ(asn_build_length(out, &remaining, 65536), nullptr);
  EXPECT_EQ(take_detail(), "build length length 65536 too large: exceeds 65535");
  remaining = 1;
  EXPECT_EQ(asn_build_length(out, &remaining, 200), nullptr);
  EXPECT_EQ(take_detail(), "build length: bad length < 2 :1, 200");
  remaining = 0;
  EXPECT_EQ(asn_build_header(out, &remaining, 0x04, 1), nullptr);
  EXPECT_EQ(take_detail(), "bad header length < 1 :0, 1");

  remaining = sizeof out;
  // The sequence header takes four bytes even for a length of 5, so a caller must allow for more
  // than the short form.
  unsigned char* end = asn_build_seq(out, &remaining, 0x30, 5);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(to_hex(out, 4), "30 82 00 05");
  EXPECT_EQ(remaining, sizeof out - 4);
  // Three bytes would do for a short header but not for the fixed four.
  remaining = 3;
  EXPECT_EQ(asn_build_seq(out, &remaining, 0x30, 5), nullptr);
  EXPECT_EQ(take_detail(), "build seq: length 3 < 4: PUNT");
  remaining = sizeof out;
  EXPECT_EQ(asn_build_seq(out, &remaining, 0x30, 70000), nullptr);
  EXPECT_EQ(take_detail(), "build seq length 70000 too large: exceeds 65535");
}

// ---- Integers ----------------------------------------------------------

TEST_F(Asn1, SignedIntegerBothWays) {
  // Each value uses the fewest bytes that keep its sign. -128 fits one byte and 128 does not;
  // -8388609 is one below the three-byte range and takes FF 7F FF FF.
  struct Case {
    std::int32_t value;
    const char* encoding;
  } cases[] = {
      {0, "02 01 00"},
      {-1, "02 01 FF"},
      {127, "02 01 7F"},
      {128, "02 02 00 80"},
      {-128, "02 01 80"},
      {-129, "02 02 FF 7F"},
      {32767, "02 02 7F FF"},
      {32768, "02 03 00 80 00"},
      {-8388609, "02 04 FF 7F FF FF"},
      {std::numeric_limits<std::int32_t>::max(), "02 04 7F FF FF FF"},
      {std::numeric_limits<std::int32_t>::min(), "02 04 80 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char out[16];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_int(out, &remaining, 0x02, &c.value, 4);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.encoding);

    // Decoding starts from the expected text and not from out, so an encoder error cannot hide a
    // matching decoder error.
    exact in(from_hex(c.encoding));
    remaining = in.size;
    unsigned char type = 0;
    // No case has this value, so a decoder that stores nothing is noticed.
    std::int32_t value = 12345;
    const unsigned char* after = asn_parse_int(in.data(), &remaining, &type, &value, 4);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after, in.data() + in.size);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(type, 0x02);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(Asn1, UnsignedIntegerBothWays) {
  // A set top bit would read as a sign, so 128 becomes 00 80 and 0x80000000 needs five content
  // bytes for four bytes of value.
  struct Case {
    std::uint32_t value;
    const char* encoding;
  } cases[] = {
      {0, "41 01 00"},
      {127, "41 01 7F"},
      {128, "41 02 00 80"},
      {255, "41 02 00 FF"},
      {256, "41 02 01 00"},
      {0x7FFFFFFF, "41 04 7F FF FF FF"},
      {0x80000000U, "41 05 00 80 00 00 00"},
      {4294967295U, "41 05 00 FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char out[16];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_uint(out, &remaining, 0x41, &c.value, 4);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.encoding);

    exact in(from_hex(c.encoding));
    remaining = in.size;
    unsigned char type = 0;
    std::uint32_t value = 12345;
    ASSERT_NE(asn_parse_uint(in.data(), &remaining, &type, &value, 4), nullptr);
    EXPECT_EQ(type, 0x41);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(Asn1, IntegerDecodingEdges) {
  // Five content bytes pass for an unsigned value only with 00 in front, so 42 05 01 00 00 00 00
  // is refused. The signed decoder stops at four: 02 05 00 00 00 00 01 is refused although it
  // amounts to 1.
  struct Case {
    bool is_signed;
    const char* input;
    // Wide enough for both decoders. 42 01 80 shows that the unsigned one extends the sign too:
    // 0x80 becomes 0xFFFFFF80 = 4294967168.
    std::int64_t value;  // compared as the decoder's own type
    const char* detail;  // non-empty: the decoder fails with it
  } cases[] = {
      {true, "02 01 FF", -1, ""},
      {true, "02 02 00 80", 128, ""},
      {true, "02 01 80", -128, ""},
      {true, "02 05 00 00 00 00 01", 0, "parse int length 5 too large: exceeds 4"},
      {true, "02 00", 0, "parse int: length 0 too small"},
      {true, "02 02 00", 0, "parse int: message overflow: 2 len + 2 delta > 3 len"},
      {false, "42 05 00 FF FF FF FF", 4294967295LL, ""},
      {false, "42 05 01 00 00 00 00", 0, "parse uint length 5 too large: exceeds 4"},
      {false, "42 06 00 00 00 00 00 01", 0, "parse uint length 6 too large: exceeds 4"},
      {false, "42 01 80", 4294967168LL, ""},
      {false, "42 00", 0, "parse uint: length 0 too small"},
      {false, "42 84 00 00 00 01", 0, "parse uint: message overflow: 1 len + 6 delta > 6 len"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::size_t remaining = in.size;
    unsigned char type = 0;
    const unsigned char* end;
    std::int64_t got;
    if (c.is_signed) {
      std::int32_t v = 0;
      end = asn_parse_int(in.data(), &remaining, &type, &v, 4);
      got = v;
    } else {
      std::uint32_t v = 0;
      end = asn_parse_uint(in.data(), &remaining, &type, &v, 4);
      got = v;
    }
    if (*c.detail) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(take_detail(), c.detail);
    } else {
      ASSERT_NE(end, nullptr) << take_detail();
      EXPECT_EQ(got, c.value);
    }
  }
}

TEST_F(Asn1, WidthAndSpaceChecks) {
  unsigned char out[16];
  std::size_t remaining = sizeof out;
  std::int32_t v = 1;
  EXPECT_EQ(asn_build_int(out, &remaining, 0x02, &v, 8), nullptr);
  EXPECT_EQ(take_detail(), "build int size 8: s/b 4");
  std::uint32_t u = 1;
  EXPECT_EQ(asn_build_uint(out, &remaining, 0x41, &u, 2), nullptr);
  EXPECT_EQ(take_detail(), "build uint size 2: s/b 4");
  exact in(from_hex("02 01 01"));
  remaining = in.size;
  unsigned char type;
  EXPECT_EQ(asn_parse_int(in.data(), &remaining, &type, &v, 2), nullptr);
  EXPECT_EQ(take_detail(), "parse int size 2: s/b 4");

  remaining = 2;  // room for the header only
  EXPECT_EQ(asn_build_int(out, &remaining, 0x02, &v, 4), nullptr);
  EXPECT_EQ(take_detail(), "build int: bad header, length too short: 0 < 1");
  remaining = 4;
  const unsigned char text[] = "hello";
  EXPECT_EQ(asn_build_string(out, &remaining, 0x04, text, 5), nullptr);
  EXPECT_EQ(take_detail(), "build string: bad header, length too short: 2 < 5");
}

// ---- Strings and bit strings --------------------------------------------

TEST_F(Asn1, OctetStringTerminatorAndCapacity) {
  exact in(from_hex("04 03 61 62 63"));
  // One byte more than the content, so that a terminator written beyond the stated capacity would
  // show.
  unsigned char buffer[4];
  unsigned char type = 0;

  std::memset(buffer, 0xEE, sizeof buffer);
  // length carries the capacity in and the content length out.
  std::size_t remaining = in.size, length = 3;  // exactly the content
  ASSERT_NE(asn_parse_string(in.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[3], 0xEE) << "no terminator when the content fills the buffer";

  std::memset(buffer, 0xEE, sizeof buffer);
  remaining = in.size;
  length = 4;
  ASSERT_NE(asn_parse_string(in.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "abc");

  remaining = in.size;
  // A capacity below the content length is refused rather than filled with a cut string.
  length = 2;
  EXPECT_EQ(asn_parse_string(in.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(take_detail(), "parse string length 3 too large: exceeds 2");
}

TEST_F(Asn1, OctetStringEncoding) {
  unsigned char out[16];
  std::size_t remaining = sizeof out;
  // The tag is written as given, so an address goes out as a string of four bytes under tag 0x40.
  const unsigned char ip[] = {10, 0, 0, 1};
  unsigned char* end = asn_build_string(out, &remaining, 0x40, ip, 4);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), "40 04 0A 00 00 01");
  remaining = sizeof out;
  // Null data with length 3 is encoded as three zero bytes; with length 0 the element is just its
  // header.
  end = asn_build_string(out, &remaining, 0x04, nullptr, 3);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), "04 03 00 00 00");
  remaining = sizeof out;
  end = asn_build_string(out, &remaining, 0x04, nullptr, 0);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), "04 00");
}

TEST_F(Asn1, BitString) {
  unsigned char out[16];
  std::size_t remaining = sizeof out;
  // 0x07 is the count of unused bits in the last byte, so only the top bit of 0x80 belongs to the
  // value.
  const unsigned char bits[] = {0x07, 0x80};
  unsigned char* end = asn_build_bitstring(out, &remaining, 0x03, bits, 2);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), "03 02 07 80");

  exact in(from_hex("03 02 07 80"));
  unsigned char buffer[2];
  // Capacity equal to the content is enough; the parser hands back both bytes, the unused-bit
  // count included.
  std::size_t length = sizeof buffer;
  unsigned char type = 0;
  remaining = in.size;
  ASSERT_NE(asn_parse_bitstring(in.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(to_hex(buffer, length), "07 80");

  remaining = sizeof out;
  // A bit string needs at least its unused-bit count, so length 0 is refused here and, further
  // down, by the parser; the reverse builder does accept it.
  EXPECT_EQ(asn_build_bitstring(out, &remaining, 0x03, bits, 0), nullptr);
  EXPECT_EQ(take_detail(), "build bitstring: length 0 too small");
  remaining = sizeof out;
  // Null data is not replaced by zeros here as it is for octet strings.
  EXPECT_EQ(asn_build_bitstring(out, &remaining, 0x03, nullptr, 2), nullptr);
  EXPECT_EQ(take_detail(), "no string passed into asn_build_bitstring\n");

  exact empty(from_hex("03 00"));
  remaining = empty.size;
  length = sizeof buffer;
  EXPECT_EQ(asn_parse_bitstring(empty.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(take_detail(), "parse bitstring: length 0 too small");
  remaining = in.size;
  length = 1;
  EXPECT_EQ(asn_parse_bitstring(in.data(), &remaining, &type, buffer, &length), nullptr);
  EXPECT_EQ(take_detail(), "parse bitstring length 2 too large: exceeds 1");
}

TEST_F(Asn1, NullAndExceptions) {
  // Null and the exception tags differ only in the tag byte; the length is 0 for each, so two
  // bytes are written.
  for (unsigned char tag : std::initializer_list<unsigned char>{0x05, 0x80, 0x81, 0x82}) {
    unsigned char out[4];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_null(out, &remaining, tag);
    ASSERT_EQ(end, out + 2);
    EXPECT_EQ(out[0], tag);
    EXPECT_EQ(out[1], 0);
  }
}

// ---- Object identifiers -------------------------------------------------

TEST_F(Asn1, ObjectIdentifierEncoding) {
  // The first two sub-identifiers merge into first * 40 + second, so {1, 3} is 2B and {1} alone
  // counts as {1, 0}, 28. The rest go in groups of seven bits with the top bit set on all but the
  // last: 16384 is 81 80 00.
  struct Case {
    // {2, 4294967295} merges into 4294967375, which no longer fits 32 bits, so the carry must
    // survive: 90 80 80 80 4F.
    std::vector<oid_subid> oid;
    const char* encoding;  // null: fails with detail
    const char* detail;
  } cases[] = {
      {{1, 3, 6, 1}, "06 03 2B 06 01", ""},
      {{}, "06 01 00", ""},
      {{1}, "06 01 28", ""},
      {{2, 100}, "06 02 81 34", ""},
      {{1, 40}, "06 01 50", ""},
      {{1, 3, 127, 128, 16383, 16384}, "06 09 2B 7F 81 00 FF 7F 81 80 00", ""},
      {{1, 3, 4294967295U}, "06 06 2B 8F FF FF FF 7F", ""},
      {{2, 4294967295U}, "06 05 90 80 80 80 4F", ""},
      {{3, 1}, nullptr, "build objid: bad first subidentifier"},
      {{1, 41}, nullptr, "build objid: bad second subidentifier"},
      {std::vector<oid_subid>(129, 1), nullptr, ""},  // over the limit, no detail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding ? c.encoding : c.detail);
    unsigned char out[1024];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_objid(out, &remaining, 0x06, c.oid.data(), c.oid.size());
    if (c.encoding == nullptr) {
      EXPECT_EQ(end, nullptr);
    } else {
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.encoding);
    }
    EXPECT_EQ(take_detail(), c.detail);
  }
}

TEST_F(Asn1, ObjectIdentifierDecoding) {
  // A first value of 80 is read as 2 and the rest, so 50 gives {2, 0}. {1, 40} encodes to the same
  // byte and cannot be read back as it was, which limits the random round trips further down.
  struct Case {
    const char* input;
    // Empty content yields the single sub-identifier 0. In 9F FF FF FF 7F the top group has one
    // bit too many for 32 bits. In 2B 86 the last byte announces a further one that is absent, and
    // its seven bits count as 6.
    std::vector<oid_subid> oid;
  } cases[] = {
      {"06 03 2B 06 01", {1, 3, 6, 1}},
      {"06 01 50", {2, 0}},
      {"06 00", {0}},
      {"06 01 27", {0, 39}},
      {"06 01 28", {1, 0}},
      {"06 02 81 34", {2, 100}},
      {"06 06 2B 8F FF FF FF 7F", {1, 3, 4294967295U}},
      {"06 06 2B 9F FF FF FF 7F", {1, 3, 4294967295U}},  // wider than 32 bits: low bits kept
      {"06 02 2B 86", {1, 3, 6}},                        // last one cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    oid_subid buffer[MAX_OID_LEN];
    std::size_t count = MAX_OID_LEN, remaining = in.size;
    unsigned char type = 0;
    ASSERT_NE(asn_parse_objid(in.data(), &remaining, &type, buffer, &count), nullptr)
        << take_detail();
    EXPECT_EQ(std::vector<oid_subid>(buffer, buffer + count), c.oid);
    EXPECT_EQ(remaining, 0u);
  }
}

TEST_F(Asn1, ObjectIdentifierCapacity) {
  exact in(from_hex("06 03 2B 06 01"));  // four sub-identifiers
  oid_subid buffer[4];
  unsigned char type = 0;
  // Three content bytes give four sub-identifiers because the first byte gives two, so capacity 4
  // is an exact fit.
  std::size_t count = 4, remaining = in.size;
  ASSERT_NE(asn_parse_objid(in.data(), &remaining, &type, buffer, &count), nullptr);
  EXPECT_EQ(count, 4u);
  // 3 is one short, 1 cannot take the pair from the first byte, and 0 takes nothing.
  for (std::size_t capacity : {3, 1, 0}) {
    count = capacity;
    remaining = in.size;
    EXPECT_EQ(asn_parse_objid(in.data(), &remaining, &type, buffer, &count), nullptr);
    EXPECT_EQ(take_detail(), "OID length exceeds buffer size");
    // A refused parse leaves the capacity as it was.
    EXPECT_EQ(count, capacity);
  }
}

// ---- 64-bit, float, double ----------------------------------------------

TEST_F(Asn1, Unsigned64BothWays) {
  // Content is the shortest with a clear top bit: 0x80 becomes 00 80, and eight bytes grow to nine
  // when the top bit is set, as for the maximum but not for {0x7FFFFFFF, 0xFFFFFFFF}.
  struct Case {
    // 0x46 stands alone, while 0x76 and 0x7B are placed inside an Opaque, whose length adds 3 for
    // 9F, tag and inner length: 9 + 3 = 12 = 0C.
    unsigned char tag;
    counter64 value;
    const char* encoding;
  } cases[] = {
      {0x46, {0, 0}, "46 01 00"},
      {0x46, {1, 0}, "46 05 01 00 00 00 00"},
      {0x46, {0xFFFFFFFF, 0xFFFFFFFF}, "46 09 00 FF FF FF FF FF FF FF FF"},
      {0x46, {0x7FFFFFFF, 0xFFFFFFFF}, "46 08 7F FF FF FF FF FF FF FF"},
      {0x46, {0, 0x80}, "46 02 00 80"},
      {0x76, {0, 1}, "44 04 9F 76 01 01"},
      {0x7B, {0, 1}, "44 04 9F 7B 01 01"},
      {0x7B, {0x80000000, 0}, "44 0C 9F 7B 09 00 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    unsigned char out[32];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_uint64(out, &remaining, c.tag, &c.value, 8);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.encoding);
    EXPECT_EQ(remaining, sizeof out - static_cast<std::size_t>(end - out));

    exact in(from_hex(c.encoding));
    remaining = in.size;
    unsigned char type = 0;
    // Starts with both halves at 1, so a decoder that left a half alone would fail the zero cases.
    counter64 value{1, 1};
    const unsigned char* after = asn_parse_uint64(in.data(), &remaining, &type, &value, 8);
    ASSERT_NE(after, nullptr) << take_detail();
    EXPECT_EQ(after, in.data() + in.size);
    EXPECT_EQ(remaining, 0u);
    // For a wrapped value the decoder reports the inner tag, not 0x44.
    EXPECT_EQ(type, c.tag);
    EXPECT_EQ(value.high, c.value.high);
    EXPECT_EQ(value.low, c.value.low);
  }
}

TEST_F(Asn1, Signed64BothWays) {
  struct Case {
    // Shortest two's complement form: -1 is FF, -129 is FF 7F, and both 64-bit limits fit eight
    // bytes without a sign byte, which makes the outer length 8 + 3 = 11 = 0B.
    std::int64_t value;
    const char* encoding;
  } cases[] = {
      {-1, "44 04 9F 7A 01 FF"},
      {0, "44 04 9F 7A 01 00"},
      {128, "44 05 9F 7A 02 00 80"},
      {-129, "44 05 9F 7A 02 FF 7F"},
      {std::numeric_limits<std::int64_t>::min(), "44 0B 9F 7A 08 80 00 00 00 00 00 00 00"},
      {std::numeric_limits<std::int64_t>::max(), "44 0B 9F 7A 08 7F FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // Splitting works on the unsigned form, so the shift brings in zeros for a negative value too.
    const std::uint64_t bits = static_cast<std::uint64_t>(c.value);
    counter64 in_value{static_cast<std::uint32_t>(bits >> 32), static_cast<std::uint32_t>(bits)};
    unsigned char out[32];
    std::size_t remaining = sizeof out;
    unsigned char* end = asn_build_int64(out, &remaining, 0x7A, &in_value, 8);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), c.encoding);

    exact in(from_hex(c.encoding));
    remaining = in.size;
    unsigned char type = 0;
    counter64 value{};
    ASSERT_NE(asn_parse_int64(in.data(), &remaining, &type, &value, 8), nullptr) << take_detail();
    EXPECT_EQ(type, 0x7A);
    EXPECT_EQ(value.high, in_value.high);
    EXPECT_EQ(value.low, in_value.low);
  }
}

TEST_F(Asn1, SixtyFourBitRefusals) {
  // Nine unsigned content bytes are accepted only with 00 in front, which is why a length of 9 can
  // be called too large with a limit of 9. The signed decoder wants the wrapped tag 7A and names
  // the type it met in decimal: 70 is 0x46, 68 is 0x44.
  struct Case {
    bool is_signed;
    const char* input;
    // In the wrong-type text the two bytes are the first content bytes; ones beyond the content
    // show as 00, as in (05,00) for length 1.
    const char* detail;
  } cases[] = {
      {false, "46 0A 00 00 00 00 00 00 00 00 00 01", "parse uint64 length 10 too large: exceeds 9"},
      {false, "46 09 01 00 00 00 00 00 00 00 00", "parse uint64 length 9 too large: exceeds 9"},
      {false, "46 00", "parse uint64: length 0 too small"},
      {false, "44 04 9F 76 05 01",
       "parse opaque uint64: message overflow: 5 len + 5 delta > 6 len"},
      {true, "46 01 05", "parse int64: wrong type: 70, len 1, buf bytes (05,00)"},
      {true, "44 04 9F 76 01 01", "parse int64: wrong type: 68, len 4, buf bytes (9F,76)"},
      {true, "44 00", "parse int64: wrong type: 68, len 0, buf bytes (00,00)"},
      {true, "44 04 9F 7A 00 00", "parse int64: length 0 too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::size_t remaining = in.size;
    unsigned char type = 0;
    counter64 value{};
    const unsigned char* end = c.is_signed
                                   ? asn_parse_int64(in.data(), &remaining, &type, &value, 8)
                                   : asn_parse_uint64(in.data(), &remaining, &type, &value, 8);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(take_detail(), c.detail);
  }
  counter64 value{};
  unsigned char out[16];
  std::size_t remaining = sizeof out;
  EXPECT_EQ(asn_build_uint64(out, &remaining, 0x46, &value, 4), nullptr);
  EXPECT_EQ(take_detail(), "build uint64 size 4: s/b 8");
  EXPECT_EQ(asn_build_int64(out, &remaining, 0x7A, &value, 4), nullptr);
  EXPECT_EQ(take_detail(), "build int64 size 4: s/b 8");
}

TEST_F(Asn1, FloatAndDouble) {
  // 1.0 has an exact pattern in both widths, 3F 80 00 00 and 3F F0 with six zero bytes, so the
  // encodings can be compared as text.
  const float one_f = 1.0f;
  const double one_d = 1.0;
  unsigned char out[32];
  std::size_t remaining = sizeof out;
  unsigned char* end = asn_build_float(out, &remaining, 0x78, &one_f, 4);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)), "44 07 9F 78 04 3F 80 00 00");
  remaining = sizeof out;
  end = asn_build_double(out, &remaining, 0x79, &one_d, 8);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(end - out)),
            "44 0B 9F 79 08 3F F0 00 00 00 00 00 00");

  unsigned char type = 0;
  float f = 0;
  double d = 0;
  // C0 49 0F DB is the float nearest to minus pi; its first bit is the sign.
  exact wrapped_f(from_hex("44 07 9F 78 04 C0 49 0F DB"));
  remaining = wrapped_f.size;
  ASSERT_NE(asn_parse_float(wrapped_f.data(), &remaining, &type, &f, 4), nullptr);
  EXPECT_EQ(type, 0x78);
  EXPECT_FLOAT_EQ(f, -3.14159274f);
  EXPECT_EQ(remaining, 0u);
  // A plain Opaque of exactly four bytes is read as a float as well, and type then stays 0x44.
  exact plain_f(from_hex("44 04 3F 80 00 00"));
  remaining = plain_f.size;
  ASSERT_NE(asn_parse_float(plain_f.data(), &remaining, &type, &f, 4), nullptr);
  EXPECT_EQ(type, 0x44);
  EXPECT_EQ(f, 1.0f);
  exact wrapped_d(from_hex("44 0B 9F 79 08 3F F0 00 00 00 00 00 00"));
  remaining = wrapped_d.size;
  ASSERT_NE(asn_parse_double(wrapped_d.data(), &remaining, &type, &d, 8), nullptr);
  EXPECT_EQ(type, 0x79);
  EXPECT_EQ(d, 1.0);

  // Another inner tag is not unwrapped, so the 7 bytes of 9F 79 04 and the value count as the
  // float and fail the size test. With the right tag the inner length is tested, 3 in the third
  // case.
  struct Refusal {
    bool is_double;
    const char* input;
    // The caller's object size; 8 for a float is refused even though the input is valid.
    std::size_t width;
    const char* detail;
  } refusals[] = {
      {false, "44 07 9F 79 04 3F 80 00 00", 4, "parse seq float size 7: s/b 4"},
      {false, "44 05 3F 80 00 00 00", 4, "parse seq float size 5: s/b 4"},
      {false, "44 07 9F 78 03 3F 80 00 00", 4, "parse seq float size 3: s/b 4"},
      {false, "44 04 3F 80 00 00", 8, "parse float size 8: s/b 4"},
      {true, "44 0B 9F 78 08 3F F0 00 00 00 00 00 00", 8, "parse seq double size 11: s/b 8"},
      {true, "44 04 3F 80 00 00", 8, "parse seq double size 4: s/b 8"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.input);
    exact in(from_hex(r.input));
    remaining = in.size;
    const unsigned char* p = r.is_double
                                 ? asn_parse_double(in.data(), &remaining, &type, &d, r.width)
                                 : asn_parse_float(in.data(), &remaining, &type, &f, r.width);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(take_detail(), r.detail);
  }
  remaining = sizeof out;
  EXPECT_EQ(asn_build_float(out, &remaining, 0x78, &one_f, 8), nullptr);
  EXPECT_EQ(take_detail(), "build float size 8: s/b 4");
}

TEST_F(Asn1, SixtyFourBitHelpers) {
  counter64 v{};
  // A minus sign negates modulo 2^64, so -1 sets every bit.
  EXPECT_EQ(u64_read(&v, "-1"), 1);
  EXPECT_EQ(v.high, 0xFFFFFFFFu);
  EXPECT_EQ(v.low, 0xFFFFFFFFu);
  char text[U64_TEXT_SIZE];
  i64_print(text, &v);
  EXPECT_STREQ(text, "-1");
  u64_print(text, &v);
  EXPECT_STREQ(text, "18446744073709551615");

  // 2^64 wraps to 0 and still counts as read, so the result does not report overflow.
  EXPECT_EQ(u64_read(&v, "18446744073709551616"), 1);
  EXPECT_TRUE(u64_is_zero(&v));
  // Nonzero first, so that the failed read can be seen to set the value to zero.
  v = {7, 7};
  EXPECT_EQ(u64_read(&v, "x"), 0);
  EXPECT_TRUE(u64_is_zero(&v));
  // Reading stops at the first character that is no digit, and the digits before it count.
  EXPECT_EQ(u64_read(&v, "12345abc"), 1);
  EXPECT_EQ(v.low, 12345u);

  u64_zero(&v);
  u64_print(text, &v);
  EXPECT_STREQ(text, "0");
  // -2^63 has no positive counterpart in 64 signed bits, so printing must handle its magnitude as
  // unsigned.
  v = {0x80000000, 0};
  i64_print(text, &v);
  EXPECT_STREQ(text, "-9223372036854775808");

  // Adding 1 to a full low half must carry: {0, 0xFFFFFFFF} becomes {1, 0}.
  v = {0, 0xFFFFFFFF};
  u64_add16(&v, 1);
  EXPECT_EQ(v.high, 1u);
  EXPECT_EQ(v.low, 0u);
  u64_add32(&v, 0xFFFFFFFF);
  EXPECT_EQ(v.high, 1u);
  EXPECT_EQ(v.low, 0xFFFFFFFFu);
  counter64 q{};
  std::uint32_t r = 0;
  // 18446744073709551615 is 10 * 1844674407370955161 + 5.
  v = {0xFFFFFFFF, 0xFFFFFFFF};
  u64_div10(&v, &q, &r);
  EXPECT_EQ(r, 5u);
  u64_print(text, &q);
  EXPECT_STREQ(text, "1844674407370955161");
  // Source and target are the same object, which the multiplication must allow. The product is the
  // old maximum minus the remainder 5.
  u64_mul10(&q, &q);
  u64_print(text, &q);
  EXPECT_STREQ(text, "18446744073709551610");
}

// ---- Random round trips and truncation ----------------------------------

// Every proper prefix of a valid element must be refused by its decoder,
// reading only inside the prefix (checked by the address sanitizer).
template <typename Decode>
void expect_prefixes_refused(const bytes& encoding, Decode decode) {
  // Starts at the empty prefix and stops before the full length, which would be a valid element.
  for (std::size_t n = 0; n < encoding.size(); ++n) {
    // Each prefix is a copy with its own end; a pointer into encoding would let an overread find
    // valid bytes unnoticed.
    exact in(bytes(encoding.begin(), encoding.begin() + static_cast<long>(n)));
    std::size_t remaining = n;
    EXPECT_EQ(decode(in.data(), &remaining), nullptr)
        << "prefix " << n << " of " << to_hex(encoding);
  }
}

TEST_F(Asn1, RandomRoundTrips) {
  // A fixed seed repeats the same values in each run, so a reported round can be reproduced.
  std::mt19937_64 rng(20240501);
  unsigned char type = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    unsigned char out[2048];
    std::size_t remaining;
    // Values of every width, not only large ones.
    const std::uint64_t raw = rng() >> (rng() % 64);

    const std::int32_t i = static_cast<std::int32_t>(raw);
    remaining = sizeof out;
    unsigned char* end = asn_build_int(out, &remaining, 0x02, &i, 4);
    ASSERT_NE(end, nullptr);
    bytes enc(out, end);
    std::int32_t i_back = 0;
    exact ein(enc);
    remaining = ein.size;
    ASSERT_NE(asn_parse_int(ein.data(), &remaining, &type, &i_back, 4), nullptr);
    EXPECT_EQ(i_back, i);
    expect_prefixes_refused(enc, [&](const unsigned char* p, std::size_t* r) {
      return asn_parse_int(p, r, &type, &i_back, 4);
    });

    const std::uint32_t u = static_cast<std::uint32_t>(raw);
    remaining = sizeof out;
    end = asn_build_uint(out, &remaining, 0x43, &u, 4);
    ASSERT_NE(end, nullptr);
    std::uint32_t u_back = 0;
    exact uin(bytes(out, end));
    remaining = uin.size;
    ASSERT_NE(asn_parse_uint(uin.data(), &remaining, &type, &u_back, 4), nullptr);
    EXPECT_EQ(u_back, u);

    const counter64 c{static_cast<std::uint32_t>(raw >> 32), static_cast<std::uint32_t>(raw)};
    for (unsigned char tag : std::initializer_list<unsigned char>{0x46, 0x76, 0x7B}) {
      remaining = sizeof out;
      end = asn_build_uint64(out, &remaining, tag, &c, 8);
      ASSERT_NE(end, nullptr);
      bytes e64(out, end);
      exact cin(e64);
      counter64 c_back{};
      remaining = cin.size;
      ASSERT_NE(asn_parse_uint64(cin.data(), &remaining, &type, &c_back, 8), nullptr);
      EXPECT_EQ(type, tag);
      EXPECT_EQ(c_back.high, c.high);
      EXPECT_EQ(c_back.low, c.low);
      expect_prefixes_refused(e64, [&](const unsigned char* p, std::size_t* r) {
        return asn_parse_uint64(p, r, &type, &c_back, 8);
      });
    }
    remaining = sizeof out;
    end = asn_build_int64(out, &remaining, 0x7A, &c, 8);
    ASSERT_NE(end, nullptr);
    {
      exact sin(bytes(out, end));
      counter64 s_back{};
      remaining = sin.size;
      ASSERT_NE(asn_parse_int64(sin.data(), &remaining, &type, &s_back, 8), nullptr);
      EXPECT_EQ(s_back.high, c.high);
      EXPECT_EQ(s_back.low, c.low);
    }

    float f;
    double d;
    const std::uint32_t fbits = static_cast<std::uint32_t>(raw);
    // Copying the bits can reach NaNs, infinities and negative zero as well.
    std::memcpy(&f, &fbits, 4);
    std::memcpy(&d, &raw, 8);
    remaining = sizeof out;
    end = asn_build_float(out, &remaining, 0x78, &f, 4);
    ASSERT_NE(end, nullptr);
    {
      exact fin(bytes(out, end));
      float f_back;
      remaining = fin.size;
      ASSERT_NE(asn_parse_float(fin.data(), &remaining, &type, &f_back, 4), nullptr);
      // Compares bytes, because a NaN is not equal to itself and -0.0 equals 0.0.
      EXPECT_EQ(std::memcmp(&f_back, &f, 4), 0);
    }
    remaining = sizeof out;
    end = asn_build_double(out, &remaining, 0x79, &d, 8);
    ASSERT_NE(end, nullptr);
    {
      exact din(bytes(out, end));
      double d_back;
      remaining = din.size;
      ASSERT_NE(asn_parse_double(din.data(), &remaining, &type, &d_back, 8), nullptr);
      EXPECT_EQ(std::memcmp(&d_back, &d, 8), 0);
    }

    // 0 to 299 bytes cover the one, two and three byte length fields, which change at 128 and 256.
    bytes text(rng() % 300);
    for (auto& b : text) b = static_cast<unsigned char>(rng());
    remaining = sizeof out;
    end = asn_build_string(out, &remaining, 0x04, text.data(), text.size());
    ASSERT_NE(end, nullptr);
    bytes senc(out, end);
    exact sin(senc);
    unsigned char buffer[512];
    std::size_t length = sizeof buffer;
    remaining = sin.size;
    ASSERT_NE(asn_parse_string(sin.data(), &remaining, &type, buffer, &length), nullptr);
    EXPECT_EQ(bytes(buffer, buffer + length), text);
    expect_prefixes_refused(senc, [&](const unsigned char* p, std::size_t* r) {
      // The parser takes the capacity through this variable and writes the length back, so each
      // prefix gets a fresh one.
      std::size_t cap = sizeof buffer;
      return asn_parse_string(p, r, &type, buffer, &cap);
    });

    // 2 to 41 sub-identifiers, well under MAX_OID_LEN; fewer than two would not come back the
    // same, as {1} reads as {1, 0}.
    std::vector<oid_subid> oid(2 + rng() % 40);
    oid[0] = static_cast<oid_subid>(rng() % 3);
    // Below 0 and 1 the second stops at 39: {1, 40} would come back as {2, 0}.
    oid[1] = static_cast<oid_subid>(oid[0] < 2 ? rng() % 40 : rng() % 100000);
    for (std::size_t k = 2; k < oid.size(); ++k) {
      oid[k] = static_cast<oid_subid>(rng() >> (rng() % 64));
    }
    remaining = sizeof out;
    end = asn_build_objid(out, &remaining, 0x06, oid.data(), oid.size());
    ASSERT_NE(end, nullptr);
    exact oin(bytes(out, end));
    oid_subid ids[MAX_OID_LEN];
    std::size_t count = MAX_OID_LEN;
    remaining = oin.size;
    ASSERT_NE(asn_parse_objid(oin.data(), &remaining, &type, ids, &count), nullptr);
    EXPECT_EQ(std::vector<oid_subid>(ids, ids + count), oid);
  }
}

// ---- Independent codec (pyasn1, as shipped with Debian's pysnmp) ----------

const char* const kPython = "/usr/bin/python3";

std::string codec_script() {
  return std::string(TEST_DATA_DIR) + "/ber/pyasn1_codec.py";
}

bool codec_available() {
  // The cheap file check comes first, so no command is run without an interpreter. A failed import
  // gives false too, and the tests that need the codec then skip themselves.
  return access(kPython, X_OK) == 0 &&
         run_command(std::string(kPython) + " -c 'import pysnmp, pyasn1' 2>/dev/null").ok();
}

// Bytes as the script reads and writes them; "-" for none.
std::string hex_text(const unsigned char* p, std::size_t n) {
  // The mark keeps a field present in a line whose fields are split at blanks.
  return n == 0 ? "-" : test_support::hex_digits(p, n);
}

// Our decoding of one element of the given kind, as the script writes values.
std::string decode_kind(const std::string& kind, const bytes& wire) {
  // Several kinds share one decoder below because they differ only in the tag. The tag itself is
  // not compared here.
  exact in(wire);
  std::size_t remaining = in.size;
  unsigned char type = 0;
  const unsigned char* end = nullptr;
  std::string text;
  if (kind == "int") {
    std::int32_t v = 0;
    end = asn_parse_int(in.data(), &remaining, &type, &v, 4);
    text = std::to_string(v);
  } else if (kind == "counter" || kind == "gauge" || kind == "ticks") {
    std::uint32_t v = 0;
    end = asn_parse_uint(in.data(), &remaining, &type, &v, 4);
    text = std::to_string(v);
  } else if (kind == "counter64") {
    counter64 v{};
    end = asn_parse_uint64(in.data(), &remaining, &type, &v, 8);
    char digits[U64_TEXT_SIZE];
    u64_print(digits, &v);
    text = digits;
  } else if (kind == "octets" || kind == "ip" || kind == "opaque") {
    unsigned char buffer[512];
    std::size_t length = sizeof buffer;
    end = asn_parse_string(in.data(), &remaining, &type, buffer, &length);
    text = hex_text(buffer, length);
  } else if (kind == "oid") {
    oid_subid ids[MAX_OID_LEN];
    std::size_t count = MAX_OID_LEN;
    end = asn_parse_objid(in.data(), &remaining, &type, ids, &count);
    for (std::size_t i = 0; i < count; ++i) text += (i ? "." : "") + std::to_string(ids[i]);
  } else if (kind == "null") {
    // An empty element: only its header.
    end = asn_parse_header(in.data(), &remaining, &type);
    text = remaining == 0 ? "-" : "?";
  }
  // Checked once for all kinds, replacing any text made from a failed decode. An unknown kind
  // leaves end null and is refused as well.
  if (end == nullptr) return "refused: " + take_detail();
  return text;
}

TEST_F(Asn1, DecodesWhatTheIndependentCodecEncodes) {
  if (!codec_available()) GTEST_SKIP() << "Debian's python3-pysnmp4 is not installed";
  const command_output encoded =
      run_command(std::string(kPython) + " " + codec_script() + " encode 2024");
  ASSERT_TRUE(encoded.ok());
  const std::vector<std::string>& lines = encoded.lines;
  // A short list would otherwise pass with fewer cases, even none.
  ASSERT_EQ(lines.size(), 400u);
  for (const std::string& line : lines) {
    // A line is kind, value and hex, cut at the first and last blank. In "int -1 0201FF" a is 3
    // and b is 6, so value is "-1".
    const std::size_t a = line.find(' '), b = line.rfind(' ');
    const std::string kind = line.substr(0, a), value = line.substr(a + 1, b - a - 1);
    EXPECT_EQ(decode_kind(kind, from_hex(line.substr(b + 1).c_str())), value) << line;
  }
}

TEST_F(Asn1, IndependentCodecDecodesWhatWeEncode) {
  if (!codec_available()) GTEST_SKIP() << "Debian's python3-pysnmp4 is not installed";
  std::mt19937_64 rng(99);
  std::vector<std::string> input, expected;
  // Keeps both lists in step: line k of the input file must be answered by entry k of expected,
  // with the value in place of the hex.
  const auto add = [&](const char* kind, const unsigned char* p, std::size_t n, std::string value) {
    input.push_back(std::string(kind) + " " + hex_text(p, n));
    expected.push_back(std::string(kind) + " " + value);
  };
  for (int round = 0; round < 60; ++round) {
    const std::uint64_t raw = rng() >> (rng() % 64);
    unsigned char out[1024];
    std::size_t remaining = sizeof out;
    unsigned char* end;

    const std::int32_t i = static_cast<std::int32_t>(raw);
    end = asn_build_int(out, &remaining, 0x02, &i, 4);
    add("int", out, static_cast<std::size_t>(end - out), std::to_string(i));
    const std::uint32_t u = static_cast<std::uint32_t>(raw);
    // These two arrays run in parallel; round % 3 picks the kind and its tag together.
    const char* unsigned_kinds[] = {"counter", "gauge", "ticks"};
    const unsigned char unsigned_tags[] = {0x41, 0x42, 0x43};
    remaining = sizeof out;
    end = asn_build_uint(out, &remaining, unsigned_tags[round % 3], &u, 4);
    add(unsigned_kinds[round % 3], out, static_cast<std::size_t>(end - out), std::to_string(u));
    const counter64 c{static_cast<std::uint32_t>(raw >> 32), static_cast<std::uint32_t>(raw)};
    remaining = sizeof out;
    end = asn_build_uint64(out, &remaining, 0x46, &c, 8);
    add("counter64", out, static_cast<std::size_t>(end - out), std::to_string(raw));

    bytes text(rng() % 200);
    for (auto& b : text) b = static_cast<unsigned char>(rng());
    remaining = sizeof out;
    end = asn_build_string(out, &remaining, 0x04, text.data(), text.size());
    add("octets", out, static_cast<std::size_t>(end - out), hex_text(text.data(), text.size()));
    remaining = sizeof out;
    end = asn_build_string(out, &remaining, 0x40, text.data(), 4);
    if (text.size() >= 4) {
      add("ip", out, static_cast<std::size_t>(end - out), hex_text(text.data(), 4));
    }

    std::vector<oid_subid> oid(2 + rng() % 20);
    oid[0] = static_cast<oid_subid>(rng() % 3);
    // The second stops at 39 below 0 and 1, since {1, 40} and {2, 0} share one encoding.
    oid[1] = static_cast<oid_subid>(oid[0] < 2 ? rng() % 40 : rng() % 100000);
    for (std::size_t k = 2; k < oid.size(); ++k)
      oid[k] = static_cast<oid_subid>(rng() >> (rng() % 64));
    std::string dotted;
    for (std::size_t k = 0; k < oid.size(); ++k) dotted += (k ? "." : "") + std::to_string(oid[k]);
    remaining = sizeof out;
    end = asn_build_objid(out, &remaining, 0x06, oid.data(), oid.size());
    add("oid", out, static_cast<std::size_t>(end - out), dotted);

    // The same values built back to front.
    unsigned char* buffer = nullptr;
    // Zero size and a null pointer make the first build allocate; later ones reuse the block.
    std::size_t size = 0, used = 0;
    ASSERT_EQ(asn_realloc_rbuild_objid(&buffer, &size, &used, 1, 0x06, oid.data(), oid.size()), 1);
    add("oid", buffer + size - used, used, dotted);
    // Resetting used starts again at the end of the block. The bytes before are no longer needed,
    // as add has turned them into text.
    used = 0;
    ASSERT_EQ(asn_realloc_rbuild_int(&buffer, &size, &used, 1, 0x02, &i, 4), 1);
    add("int", buffer + size - used, used, std::to_string(i));
    used = 0;
    ASSERT_EQ(asn_realloc_rbuild_uint64(&buffer, &size, &used, 1, 0x46, &c, 8), 1);
    add("counter64", buffer + size - used, used, std::to_string(raw));
    used = 0;
    ASSERT_EQ(asn_realloc_rbuild_null(&buffer, &size, &used, 1, 0x05), 1);
    add("null", buffer + size - used, used, "-");
    std::free(buffer);
  }
  const std::string path = std::string(TEST_BINARY_DIR) + "/asn1_test_codec_input.txt";
  {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (const std::string& line : input) std::fprintf(file, "%s\n", line.c_str());
    // Closing writes out buffered lines before the script opens the file.
    std::fclose(file);
  }
  const command_output decoded =
      run_command(std::string(kPython) + " " + codec_script() + " decode " + path);
  ASSERT_TRUE(decoded.ok());
  // Reached only after a successful run, so the input of a failed one is kept for a look.
  std::remove(path.c_str());
  EXPECT_EQ(decoded.lines, expected);
}

// ---- Trace lines ---------------------------------------------------------

TEST_F(Asn1, ValueTraceLines) {
  test_support::sole_log_capture log;
  debug_add_tokens("dumpv_recv,dumpv_send");
  log.lines.clear();  // the registration notices
  // Enabled after the clearing, so log.lines holds just the lines of the calls below.
  debug_set_enabled(1);

  unsigned char type;
  exact i(from_hex("02 01 FF"));
  std::size_t remaining = i.size;
  std::int32_t v;
  EXPECT_NE(asn_parse_int(i.data(), &remaining, &type, &v, 4), nullptr);
  // The content is a letter, a quote, a backslash and the byte 01: the quote and the backslash get
  // a backslash in front and the last byte prints as a dot.
  exact s(from_hex("04 04 61 22 5C 01"));
  remaining = s.size;
  unsigned char buffer[8];
  std::size_t length = sizeof buffer;
  EXPECT_NE(asn_parse_string(s.data(), &remaining, &type, buffer, &length), nullptr);
  unsigned char out[32];
  remaining = sizeof out;
  EXPECT_NE(asn_build_null(out, &remaining, 0x05), nullptr);
  const counter64 big{0xFFFFFFFF, 0xFFFFFFFF};
  remaining = sizeof out;
  // The encoder's line for this value is the bare number, while the decoder's line below starts
  // with "Counter64: ".
  EXPECT_NE(asn_build_uint64(out, &remaining, 0x46, &big, 8), nullptr);
  exact c(from_hex("46 01 07"));
  remaining = c.size;
  counter64 back;
  EXPECT_NE(asn_parse_uint64(c.data(), &remaining, &type, &back, 8), nullptr);

  // Turned off before the comparison, so tracing does not run on into later tests.
  debug_set_enabled(0);
  const std::vector<std::string> expected = {"  Integer:\t-1 (0xFFFFFFFF)\n",
                                             "  String:\ta\\\"\\\\.\n", "  NULL\n",
                                             "18446744073709551615", "Counter64: 7"};
  EXPECT_EQ(log.lines, expected);
}

}  // namespace
