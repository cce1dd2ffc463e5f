// Reverse (back to front) BER encoding into growable buffers, and its
// agreement with the forward encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/snmp_errors.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;
using test_support::take_detail;
using test_support::to_hex;

// A growable buffer under the reverse encoders' contract.
struct rbuf {
  // Passed by address, since growth may replace the block; the destructor frees whatever it points
  // to last.
  unsigned char* data = nullptr;
  std::size_t size = 0;
  // Counts bytes from the end of the block: with size 257 and used 3 the content starts at index
  // 254.
  std::size_t used = 0;
  explicit rbuf(std::size_t initial = 0) {
    if (initial > 0) {
      data = static_cast<unsigned char*>(std::malloc(initial));
      // The 0xEE filling lets a test see whether a failed build touched the buffer.
      std::memset(data, 0xEE, initial);
      size = initial;
    }
  }
  ~rbuf() { std::free(data); }
  rbuf(const rbuf&) = delete;
  rbuf& operator=(const rbuf&) = delete;
  // Reverse encoders fill from the last byte toward the first, so the finished encoding is the
  // tail and already in wire order.
  std::string tail() const { return to_hex(data + size - used, used); }
  bytes tail_bytes() const { return bytes(data + size - used, data + size); }
};

class Reverse : public ::testing::Test {
 protected:
  // Drops a detail text left by an earlier test, because later checks compare the whole text.
  void SetUp() override { take_detail(); }
};

TEST_F(Reverse, GrowsByTheBufferRuleAndKeepsTheTail) {
  rbuf b(1);
  const std::int32_t zero = 0;
  ASSERT_EQ(asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, 0x02, &zero, 4), 1);
  // One byte cannot hold 02 01 00, so the size becomes 1 + 256 = 257 and the element sits at the
  // new end.
  EXPECT_EQ(b.size, 257u);
  EXPECT_EQ(b.used, 3u);
  EXPECT_EQ(b.tail(), "02 01 00");
  // The 257 - 3 = 254 bytes in front of the element are expected to be blanks after growth.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), 254), std::string(254, ' '));

  rbuf empty;  // no buffer at all: allocated on first need, then doubled
  const bytes text(300, 'x');
  ASSERT_EQ(asn_realloc_rbuild_string(&empty.data, &empty.size, &empty.used, 1, 0x04, text.data(),
                                      text.size()),
            1);
  // 300 content bytes plus the header 04 82 01 2C (300 is 0x012C) make 304, so 256 is too small
  // and the second growth gives 512.
  EXPECT_EQ(empty.size, 512u);
  EXPECT_EQ(empty.used, 304u);
  EXPECT_EQ(to_hex(empty.data + empty.size - empty.used, 4), "04 82 01 2C");
}

TEST_F(Reverse, WithoutGrowthLackOfRoomFailsCleanly) {
  rbuf b(2);
  const unsigned char text[] = "hello";
  // Growth is off and 7 bytes are needed where 2 exist, so the build must fail with used, size and
  // filling unchanged.
  EXPECT_EQ(asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 0, 0x04, text, 5), 0);
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(b.size, 2u);
  EXPECT_EQ(to_hex(b.data, 2), "EE EE");

  rbuf none(0);
  // The detail gives the room needed, the room left and the length being encoded.
  EXPECT_EQ(asn_realloc_rbuild_length(&none.data, &none.size, &none.used, 0, 5), 0);
  EXPECT_EQ(take_detail(), "build length: bad length < 1 :0, 5");
  // The length takes the only byte, so the type byte finds 0 left.
  rbuf one(1);
  EXPECT_EQ(asn_realloc_rbuild_header(&one.data, &one.size, &one.used, 0, 0x04, 5), 0);
  EXPECT_EQ(take_detail(), "bad header length < 1 :0, 5");

  rbuf exact_fit(3);  // an element that just fits needs no growth
  const std::int32_t v = 5;
  ASSERT_EQ(
      asn_realloc_rbuild_int(&exact_fit.data, &exact_fit.size, &exact_fit.used, 1, 0x02, &v, 4), 1);
  EXPECT_EQ(exact_fit.size, 3u);
  EXPECT_EQ(exact_fit.tail(), "02 01 05");
}

TEST_F(Reverse, LengthsAndHeaders) {
  // Up to 127 the length is its own single byte. Above that a first byte of 0x80 plus the count of
  // length bytes comes before them, highest first: 65536 is 01 00 00, hence 83 01 00 00.
  struct Case {
    std::size_t length;
    const char* expected;
  } cases[] = {{0, "00"},
               {127, "7F"},
               {128, "81 80"},
               {255, "81 FF"},
               {256, "82 01 00"},
               {65535, "82 FF FF"},
               {65536, "83 01 00 00"},
               {0xFFFFFFFF, "84 FF FF FF FF"}};
  for (const Case& c : cases) {
    rbuf b(16);
    ASSERT_EQ(asn_realloc_rbuild_length(&b.data, &b.size, &b.used, 0, c.length), 1);
    EXPECT_EQ(b.tail(), c.expected);
  }
  rbuf seq(8);
  ASSERT_EQ(asn_realloc_rbuild_seq(&seq.data, &seq.size, &seq.used, 0, 0x30, 12), 1);
  // The reverse header uses the short form for 12, where the forward asn_build_seq spends four
  // bytes even on a length of 5.
  EXPECT_EQ(seq.tail(), "30 0C");
}

TEST_F(Reverse, ElementEncodings) {
  struct Case {
    const char* name;
    std::function<int(rbuf&)> build;
    const char* expected;
  };
  // The first two sub-identifiers share one value: 1 * 40 + 3 = 43 = 0x2B.
  const oid_subid mib2[] = {1, 3, 6, 1, 2, 1};
  // A lone first sub-identifier is written as it is, not multiplied by 40 as the forward encoder
  // does.
  const oid_subid two[] = {2};
  // 2 * 40 + 100 = 180 needs two groups of seven bits, 81 34; the 32-bit maximum needs five, 8F FF
  // FF FF 7F.
  const oid_subid big[] = {2, 100, 4294967295U};
  // One content byte covers -128..127, so -129 becomes FF 7F and 128 needs a leading 00 to stay
  // positive.
  const std::int32_t minus129 = -129, minus1 = -1, i128 = 128;
  // Unsigned values follow the same sign rule: 255 takes 00 FF and the 32-bit maximum takes five
  // content bytes.
  const std::uint32_t u128 = 128, u255 = 255, umax = 4294967295U, u0 = 0;
  // Members are the high half, then the low half: {1, 0} is 2^32 and encodes in five content
  // bytes.
  const counter64 c0{0, 0}, c32{1, 0}, cmax{0xFFFFFFFF, 0xFFFFFFFF}, one{0, 1};
  const counter64 s128{0, 128}, sminus1{0xFFFFFFFF, 0xFFFFFFFF}, smin{0x80000000, 0};
  const float f1 = 1.0f;
  const double d1 = 1.0;
  // The first content byte of a bit string counts the unused bits at the end; 7 leaves one bit of
  // 0x80.
  const unsigned char bits[] = {0x07, 0x80};
  const std::vector<Case> cases = {
      {"oid",
       [&](rbuf& b) { return asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, 6, mib2, 6); },
       "06 05 2B 06 01 02 01"},
      {"empty oid",
       [&](rbuf& b) {
         // No sub-identifiers give two zero content bytes, while forward encoding gives one; the
         // random comparison therefore starts at two sub-identifiers.
         return asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, 6, nullptr, 0);
       },
       "06 02 00 00"},
      {"oid 2",
       [&](rbuf& b) { return asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, 6, two, 1); },
       "06 01 02"},
      {"oid big",
       [&](rbuf& b) { return asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, 6, big, 3); },
       "06 07 81 34 8F FF FF FF 7F"},
      {"int -129",
       [&](rbuf& b) {
         return asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, 2, &minus129, 4);
       },
       "02 02 FF 7F"},
      {"int -1",
       [&](rbuf& b) { return asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, 2, &minus1, 4); },
       "02 01 FF"},
      {"int 128",
       [&](rbuf& b) { return asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, 2, &i128, 4); },
       "02 02 00 80"},
      {"uint 128",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint(&b.data, &b.size, &b.used, 1, 0x42, &u128, 4);
       },
       "42 02 00 80"},
      {"uint 255",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint(&b.data, &b.size, &b.used, 1, 0x42, &u255, 4);
       },
       "42 02 00 FF"},
      {"uint max",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint(&b.data, &b.size, &b.used, 1, 0x41, &umax, 4);
       },
       "41 05 00 FF FF FF FF"},
      {"uint 0",
       [&](rbuf& b) { return asn_realloc_rbuild_uint(&b.data, &b.size, &b.used, 1, 0x43, &u0, 4); },
       "43 01 00"},
      {"empty bits",
       [&](rbuf& b) {
         return asn_realloc_rbuild_bitstring(&b.data, &b.size, &b.used, 1, 3, nullptr, 0);
       },
       "03 00"},
      {"bits",
       [&](rbuf& b) {
         return asn_realloc_rbuild_bitstring(&b.data, &b.size, &b.used, 1, 3, bits, 2);
       },
       "03 02 07 80"},
      {"zero string",
       [&](rbuf& b) {
         // A null string with a length stands for that many zero bytes; a null bit string with a
         // length is refused in the Refusals test.
         return asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 1, 4, nullptr, 2);
       },
       "04 02 00 00"},
      {"null", [&](rbuf& b) { return asn_realloc_rbuild_null(&b.data, &b.size, &b.used, 1, 0x82); },
       "82 00"},
      {"c64 0",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint64(&b.data, &b.size, &b.used, 1, 0x46, &c0, 8);
       },
       "46 01 00"},
      {"c64 2^32",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint64(&b.data, &b.size, &b.used, 1, 0x46, &c32, 8);
       },
       "46 05 01 00 00 00 00"},
      {"c64 max",
       [&](rbuf& b) {
         return asn_realloc_rbuild_uint64(&b.data, &b.size, &b.used, 1, 0x46, &cmax, 8);
       },
       "46 09 00 FF FF FF FF FF FF FF FF"},
      {"opaque c64",
       [&](rbuf& b) {
         // Tag 0x76 travels inside an Opaque: 44, outer length, 9F 76, inner length, content. The
         // outer length is the inner one plus 3, here 1 + 3 = 4.
         return asn_realloc_rbuild_uint64(&b.data, &b.size, &b.used, 1, 0x76, &one, 8);
       },
       "44 04 9F 76 01 01"},
      {"opaque u64",
       [&](rbuf& b) {
         // The content is a leading 00 and eight FF, 9 bytes, so the outer length is 12 = 0C.
         return asn_realloc_rbuild_uint64(&b.data, &b.size, &b.used, 1, 0x7B, &cmax, 8);
       },
       "44 0C 9F 7B 09 00 FF FF FF FF FF FF FF FF"},
      {"i64 -1",
       [&](rbuf& b) {
         return asn_realloc_rbuild_int64(&b.data, &b.size, &b.used, 1, 0x7A, &sminus1, 8);
       },
       "44 04 9F 7A 01 FF"},
      {"i64 128",
       [&](rbuf& b) {
         return asn_realloc_rbuild_int64(&b.data, &b.size, &b.used, 1, 0x7A, &s128, 8);
       },
       "44 05 9F 7A 02 00 80"},
      {"i64 min",
       [&](rbuf& b) {
         // The lowest value needs no extra sign byte: 8 content bytes, outer length 11 = 0B.
         return asn_realloc_rbuild_int64(&b.data, &b.size, &b.used, 1, 0x7A, &smin, 8);
       },
       "44 0B 9F 7A 08 80 00 00 00 00 00 00 00"},
      {"float",
       [&](rbuf& b) {
         return asn_realloc_rbuild_float(&b.data, &b.size, &b.used, 1, 0x78, &f1, 4);
       },
       "44 07 9F 78 04 3F 80 00 00"},
      {"double",
       [&](rbuf& b) {
         return asn_realloc_rbuild_double(&b.data, &b.size, &b.used, 1, 0x79, &d1, 8);
       },
       "44 0B 9F 79 08 3F F0 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rbuf b;
    ASSERT_EQ(c.build(b), 1) << take_detail();
    EXPECT_EQ(b.tail(), c.expected);
  }
}

TEST_F(Reverse, Refusals) {
  // The first sub-identifier must be 0, 1 or 2.
  const oid_subid bad_first[] = {3, 1};
  // Below 0 and 1 the second sub-identifier may go up to 40, so 41 is the first one refused.
  const oid_subid bad_second[] = {1, 41, 7};
  rbuf b(64);
  EXPECT_EQ(asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 0, 6, bad_first, 2), 0);
  EXPECT_EQ(take_detail(), "build objid: bad first subidentifier");
  EXPECT_EQ(b.used, 0u) << "nothing written before the first check";
  EXPECT_EQ(asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 0, 6, bad_second, 3), 0);
  EXPECT_EQ(take_detail(), "build objid: bad second subidentifier");

  rbuf c(64);
  // The width argument must match the type, 4 or 8 bytes; the values themselves would encode.
  const std::int32_t v = 1;
  EXPECT_EQ(asn_realloc_rbuild_int(&c.data, &c.size, &c.used, 0, 2, &v, 8), 0);
  EXPECT_EQ(take_detail(), "build int size 8: s/b 4");
  const std::uint32_t u = 1;
  EXPECT_EQ(asn_realloc_rbuild_uint(&c.data, &c.size, &c.used, 0, 0x41, &u, 2), 0);
  EXPECT_EQ(take_detail(), "build uint size 2: s/b 4");
  const counter64 w{0, 1};
  EXPECT_EQ(asn_realloc_rbuild_uint64(&c.data, &c.size, &c.used, 0, 0x46, &w, 4), 0);
  EXPECT_EQ(take_detail(), "build uint64 size 4: s/b 8");
  EXPECT_EQ(asn_realloc_rbuild_int64(&c.data, &c.size, &c.used, 0, 0x7A, &w, 4), 0);
  EXPECT_EQ(take_detail(), "build int64 size 4: s/b 8");
  const float f = 1;
  const double d = 1;
  EXPECT_EQ(asn_realloc_rbuild_float(&c.data, &c.size, &c.used, 0, 0x78, &f, 8), 0);
  EXPECT_EQ(asn_realloc_rbuild_double(&c.data, &c.size, &c.used, 0, 0x79, &d, 4), 0);
  // The float and double refusals above leave no detail, unlike the integer ones.
  EXPECT_EQ(take_detail(), "");
  EXPECT_EQ(asn_realloc_rbuild_bitstring(&c.data, &c.size, &c.used, 0, 3, nullptr, 3), 0);
  EXPECT_EQ(take_detail(), "no string passed into asn_build_bitstring\n");

  // Unlike the forward encoder there is no sub-identifier limit.
  std::vector<oid_subid> long_oid(300, 5);
  long_oid[0] = 1;
  rbuf l;
  EXPECT_EQ(
      asn_realloc_rbuild_objid(&l.data, &l.size, &l.used, 1, 6, long_oid.data(), long_oid.size()),
      1);
  // The first two merge into 45, so 299 content bytes remain; 299 needs the length 82 01 2B, which
  // with the type makes 4 header bytes.
  EXPECT_EQ(l.used, 4u + 299u);
}

// Forward and reverse encodings of the same value are identical (apart from
// the identifiers with fewer than two sub-identifiers).
TEST_F(Reverse, AgreesWithForwardOnRandomValues) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // The random shift spreads values over many widths, so short encodings turn up as well as full
    // ones.
    const std::uint64_t raw = rng() >> (rng() % 64);
    unsigned char out[1024];
    std::size_t remaining = sizeof out;
    // A null end is reported and replaced by an empty vector, since a range from out to null is
    // not valid.
    const auto forward = [&](unsigned char* end) {
      EXPECT_NE(end, nullptr);
      return end ? bytes(out, end) : bytes();
    };

    const std::int32_t i = static_cast<std::int32_t>(raw);
    rbuf bi;
    ASSERT_EQ(asn_realloc_rbuild_int(&bi.data, &bi.size, &bi.used, 1, 2, &i, 4), 1);
    // The forward builder lowers remaining, so it is set back before each call.
    remaining = sizeof out;
    EXPECT_EQ(bi.tail_bytes(), forward(asn_build_int(out, &remaining, 2, &i, 4)));

    const std::uint32_t u = static_cast<std::uint32_t>(raw);
    rbuf bu;
    ASSERT_EQ(asn_realloc_rbuild_uint(&bu.data, &bu.size, &bu.used, 1, 0x42, &u, 4), 1);
    remaining = sizeof out;
    EXPECT_EQ(bu.tail_bytes(), forward(asn_build_uint(out, &remaining, 0x42, &u, 4)));

    const counter64 c{static_cast<std::uint32_t>(raw >> 32), static_cast<std::uint32_t>(raw)};
    for (unsigned char tag : std::initializer_list<unsigned char>{0x46, 0x76, 0x7B}) {
      rbuf bc;
      ASSERT_EQ(asn_realloc_rbuild_uint64(&bc.data, &bc.size, &bc.used, 1, tag, &c, 8), 1);
      remaining = sizeof out;
      EXPECT_EQ(bc.tail_bytes(), forward(asn_build_uint64(out, &remaining, tag, &c, 8)));
    }
    rbuf bs;
    ASSERT_EQ(asn_realloc_rbuild_int64(&bs.data, &bs.size, &bs.used, 1, 0x7A, &c, 8), 1);
    remaining = sizeof out;
    EXPECT_EQ(bs.tail_bytes(), forward(asn_build_int64(out, &remaining, 0x7A, &c, 8)));

    float f;
    double d;
    const std::uint32_t fbits = static_cast<std::uint32_t>(raw);
    // Copying the bits can reach NaNs and infinities; the check compares encoded bytes, so a NaN
    // does not upset it.
    std::memcpy(&f, &fbits, 4);
    std::memcpy(&d, &raw, 8);
    rbuf bf, bd;
    ASSERT_EQ(asn_realloc_rbuild_float(&bf.data, &bf.size, &bf.used, 1, 0x78, &f, 4), 1);
    remaining = sizeof out;
    EXPECT_EQ(bf.tail_bytes(), forward(asn_build_float(out, &remaining, 0x78, &f, 4)));
    ASSERT_EQ(asn_realloc_rbuild_double(&bd.data, &bd.size, &bd.used, 1, 0x79, &d, 8), 1);
    remaining = sizeof out;
    EXPECT_EQ(bd.tail_bytes(), forward(asn_build_double(out, &remaining, 0x79, &d, 8)));

    // Lengths 0..199 cross 127, so one-byte and two-byte length fields both occur.
    bytes text(rng() % 200);
    for (auto& b : text) b = static_cast<unsigned char>(rng());
    rbuf bt;
    ASSERT_EQ(
        asn_realloc_rbuild_string(&bt.data, &bt.size, &bt.used, 1, 0x04, text.data(), text.size()),
        1);
    remaining = sizeof out;
    EXPECT_EQ(bt.tail_bytes(),
              forward(asn_build_string(out, &remaining, 0x04, text.data(), text.size())));

    std::vector<oid_subid> oid(2 + rng() % 30);
    oid[0] = static_cast<oid_subid>(rng() % 3);
    // With 0 or 1 in front the second stays in 0..40, which both encoders accept; with 2 it may be
    // any 32-bit value.
    oid[1] = static_cast<oid_subid>(oid[0] < 2 ? rng() % 41 : rng() >> (rng() % 64));
    for (std::size_t k = 2; k < oid.size(); ++k)
      oid[k] = static_cast<oid_subid>(rng() >> (rng() % 64));
    rbuf bo;
    ASSERT_EQ(asn_realloc_rbuild_objid(&bo.data, &bo.size, &bo.used, 1, 6, oid.data(), oid.size()),
              1);
    remaining = sizeof out;
    EXPECT_EQ(bo.tail_bytes(),
              forward(asn_build_objid(out, &remaining, 6, oid.data(), oid.size())));
  }
}

// Several elements prepended in turn read back front to back.
TEST_F(Reverse, ComposedMessageDecodes) {
  rbuf b(4);
  const std::int32_t version = 1;
  const unsigned char community[] = "public";
  const oid_subid name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
  ASSERT_EQ(asn_realloc_rbuild_null(&b.data, &b.size, &b.used, 1, 0x05), 1);
  ASSERT_EQ(asn_realloc_rbuild_objid(&b.data, &b.size, &b.used, 1, 6, name, 9), 1);
  ASSERT_EQ(asn_realloc_rbuild_string(&b.data, &b.size, &b.used, 1, 4, community, 6), 1);
  ASSERT_EQ(asn_realloc_rbuild_int(&b.data, &b.size, &b.used, 1, 2, &version, 4), 1);
  // By now used is 2 + 10 + 8 + 3 = 23, exactly the content the sequence header must cover, so
  // this call has to come last.
  ASSERT_EQ(asn_realloc_rbuild_seq(&b.data, &b.size, &b.used, 1, 0x30, b.used), 1);

  const bytes wire = b.tail_bytes();
  std::size_t remaining = wire.size();
  unsigned char type = 0;
  const unsigned char* p = asn_parse_sequence(wire.data(), &remaining, &type, 0x30, "message");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(remaining, wire.size() - 2);
  std::int32_t v = 0;
  p = asn_parse_int(p, &remaining, &type, &v, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(v, 1);
  unsigned char text[16];
  // 16 bytes leave room behind the 6 characters, so the parser adds the NUL that the std::string
  // below relies on.
  std::size_t length = sizeof text;
  p = asn_parse_string(p, &remaining, &type, text, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "public");
  oid_subid ids[MAX_OID_LEN];
  std::size_t count = MAX_OID_LEN;
  p = asn_parse_objid(p, &remaining, &type, ids, &count);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<oid_subid>(ids, ids + count), std::vector<oid_subid>(name, name + 9));
  // The Null element, 05 00, is still unread.
  EXPECT_EQ(remaining, 2u);
}

}  // namespace
