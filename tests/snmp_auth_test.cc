// Outer header of SNMPv1/v2c community messages.
#include "snmplib/snmp_auth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/snmp_errors.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;
using test_support::exact;
using test_support::from_hex;
using test_support::take_detail;

// SNMPv2c GET of 1.3.6.1.2.1.1.1.0 with community "public", followed by two
// bytes that do not belong to the message.
const char* const kGet =
    "30 26 02 01 01 04 06 70 75 62 6C 69 63 A0 19 02 01 01 02 01 00 02 01 00 30 0E 30 0C 06 08 "
    "2B 06 01 02 01 01 01 00 05 00 EE EE";

class Community : public ::testing::Test {
 protected:
  // The returned text is dropped; the call is there for its side effect, so that detail text left
  // by an earlier test cannot be taken for the result of this one.
  void SetUp() override { take_detail(); }
};

// The header takes 13 bytes: 2 for the sequence tag and length, 3 for the version and 8 for the
// community. The PDU pointer is therefore at offset 13, and of the 0x26 = 38 content bytes 38 - 11
// = 27 remain, which is the PDU's 2 + 25. The two trailing EE bytes are not counted.
TEST_F(Community, DecodesVersionCommunityAndFindsThePdu) {
  exact in(from_hex(kGet));
  std::size_t remaining = in.size;
  unsigned char community[32];
  std::size_t length = sizeof community;
  std::int32_t version = -1;
  const unsigned char* pdu =
      snmp_parse_community_message(in.data(), &remaining, community, &length, &version);
  ASSERT_NE(pdu, nullptr) << take_detail();
  EXPECT_EQ(version, 1);
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(reinterpret_cast<char*>(community), "public");
  EXPECT_EQ(pdu - in.data(), 13);
  EXPECT_EQ(pdu[0], 0xA0);
  EXPECT_EQ(remaining, 0x26u - 11) << "what is left of the message, not of the buffer";
}

// With a buffer of exactly six bytes the terminator takes the place of the "c". The length handed
// back still counts the six bytes of the community on the wire, so here it is one more than strlen
// of the buffer.
TEST_F(Community, CommunityFillingTheBufferLosesItsLastByte) {
  exact in(from_hex(kGet));
  std::size_t remaining = in.size;
  unsigned char community[6];
  std::size_t length = sizeof community;
  std::int32_t version = -1;
  ASSERT_NE(snmp_parse_community_message(in.data(), &remaining, community, &length, &version),
            nullptr);
  EXPECT_EQ(length, 6u);
  EXPECT_STREQ(reinterpret_cast<char*>(community), "publi");
}

TEST_F(Community, RefusesMalformedHeaders) {
  struct Case {
    const char* input;
    // Handed in through the length argument, so it may be smaller than the real 16-byte array; the
    // row with 3 makes a four-byte community too long.
    std::size_t capacity;
    const char* detail;
  } cases[] = {
      {"31 03 02 01 00", 16, "auth message header type 31: s/b 30"},
      {"30 0A 02 01 00 04 04 61 62 63 64", 16,
       "parse header: message overflow: 10 len + 2 delta > 11 len"},
      {"30 07 02 05 00 00 00 00 00", 16, "bad parse of version"},
      {"30 02 02 00", 16, "bad parse of version"},
      {"30 09 02 01 00 04 04 61 62 63 64", 3, "bad parse of community"},
      {"30 05 02 01 00 04 04", 16, "bad parse of community"},
      {"30 84 00 00 00 03 02 01 00", 16, "bad parse of community"},
      {"30 85 00 00 00 00 03 02 01 00", 16, "parse length: data length 5 > 4 not supported"},
      {"", 16, "parse header: message overflow: 0 len + 1 delta > 0 len"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    std::size_t remaining = in.size;
    unsigned char community[16];
    std::size_t length = c.capacity;
    std::int32_t version = 0;
    EXPECT_EQ(snmp_parse_community_message(in.data(), &remaining, community, &length, &version),
              nullptr);
    EXPECT_EQ(take_detail(), c.detail);
  }
}

// The outer length stays 38 in every prefix that holds it, so from n = 2 on the header claims 38 +
// 2 = 40 bytes and fewer are there. The shorter prefixes end before the length byte.
TEST_F(Community, EveryTruncationIsRefused) {
  const bytes whole = from_hex(kGet);
  // Up to the end of the community: the PDU itself is not read here.
  for (std::size_t n = 0; n < 13; ++n) {
    exact in(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    std::size_t remaining = n;
    unsigned char community[16];
    std::size_t length = sizeof community;
    std::int32_t version = 0;
    EXPECT_EQ(snmp_parse_community_message(in.data(), &remaining, community, &length, &version),
              nullptr)
        << n;
  }
}

}  // namespace
