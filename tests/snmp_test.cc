// Variable-binding framing in both directions, its decoder, the packet dump
// section headers and the hexadecimal packet dump.
#include "snmplib/snmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/callback.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;
using test_support::exact;
using test_support::from_hex;
using test_support::sole_log_capture;
using test_support::take_detail;
using test_support::to_hex;

// Nine subidentifiers that encode to eight content octets, since the leading 1.3 shares the octet
// 2B. With its two header octets the name takes 10 octets on the wire.
const oid_subid sys_descr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};

// Encodes from the front of a fixed 512-octet buffer. The encoder returns the position after its
// last octet and lowers `remaining` by what it wrote, which is checked for each successful build.
// An empty result means a refusal; the recorded detail is left for the caller to take.
bytes build_forward(unsigned char type, const void* value, std::size_t length) {
  unsigned char out[512];
  std::size_t remaining = sizeof out;
  unsigned char* end = snmp_build_var_op(out, sys_descr, 9, type, length, value, &remaining);
  if (end == nullptr) return {};
  EXPECT_EQ(remaining, sizeof out - static_cast<std::size_t>(end - out));
  return bytes(out, end);
}

// Starts without a buffer, so the encoder has to allocate one and hand it back through the
// pointer. It fills the buffer from the end towards the front: the binding is the last `used`
// octets of `size`, not the first. The buffer is freed after success and failure alike, and a
// refusal gives an empty vector.
bytes build_reverse(unsigned char type, const void* value, std::size_t length) {
  unsigned char* buffer = nullptr;
  std::size_t size = 0, used = 0;
  const int ok =
      snmp_realloc_rbuild_var_op(&buffer, &size, &used, 1, sys_descr, 9, type, value, length);
  bytes out;
  if (ok) out.assign(buffer + size - used, buffer + size);
  std::free(buffer);
  return out;
}

class VarOp : public ::testing::Test {
 protected:
  // Taking the detail also clears it, so a message left by an earlier test can't be mistaken for
  // one of this test's.
  void SetUp() override { take_detail(); }
};

// The two encoders differ in the outer header: forward writes a long-form length, 82 00 0C, where
// reverse writes the single octet 0C. Both say 12: 10 octets of name and 2 of value. With two
// Opaque octets the value grows to 4 and the length to 14, which is 0E.
TEST_F(VarOp, NullBindingBothDirections) {
  EXPECT_EQ(to_hex(build_forward(0x05, nullptr, 0)),
            "30 82 00 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
  EXPECT_EQ(to_hex(build_reverse(0x05, nullptr, 0)), "30 0C 06 08 2B 06 01 02 01 01 01 00 05 00");
  const unsigned char opaque[] = {0xDE, 0xAD};
  EXPECT_EQ(to_hex(build_reverse(0x44, opaque, 2)),
            "30 0E 06 08 2B 06 01 02 01 01 01 00 44 02 DE AD");
}

TEST_F(VarOp, RefusesUnlistedTypesAndBadNames) {
  const std::int32_t v = 1;
  EXPECT_TRUE(build_forward(0x48, &v, 4).empty());
  EXPECT_EQ(take_detail(), "wrong type in snmp_build_var_op: 72");
  EXPECT_TRUE(build_reverse(0x48, &v, 4).empty());
  EXPECT_EQ(take_detail(), "wrong type in snmp_realloc_rbuild_var_op: 72");

  unsigned char out[64];
  // The forward header needs four octets, so with three left the build stops before the name.
  std::size_t remaining = 3;
  EXPECT_EQ(snmp_build_var_op(out, sys_descr, 9, 0x05, 0, nullptr, &remaining), nullptr);
  EXPECT_EQ(take_detail(), "") << "too little room for the header records nothing";

  // BER packs the first two subidentifiers into one value and allows just 0, 1 or 2 as the first,
  // so a name starting with 3 has no encoding.
  const oid_subid bad[] = {3, 1};
  remaining = sizeof out;
  EXPECT_EQ(snmp_build_var_op(out, bad, 2, 0x05, 0, nullptr, &remaining), nullptr);
  EXPECT_EQ(take_detail(), "Can't build OID for variable");
  unsigned char* buffer = nullptr;
  std::size_t size = 0, used = 0;
  EXPECT_EQ(snmp_realloc_rbuild_var_op(&buffer, &size, &used, 1, bad, 2, 0x05, nullptr, 0), 0);
  std::free(buffer);
  EXPECT_EQ(take_detail(), "Can't build OID for variable");

  remaining = sizeof out;
  EXPECT_EQ(snmp_build_var_op(out, sys_descr, 9, 0x02, 2, &v, &remaining), nullptr);
  EXPECT_EQ(take_detail(), "build int size 2: s/b 4");
  remaining = sizeof out;
  EXPECT_EQ(snmp_build_var_op(out, sys_descr, 9, 0x03, 0, &v, &remaining), nullptr);
  EXPECT_EQ(take_detail(), "build bitstring: length 0 too small");
}

// Every value kind, built in both directions from an unaligned source,
// decodes back to the same value; both encodings hold the same elements.
TEST_F(VarOp, EveryKindRoundTripsInBothDirections) {
  // These values reach encoding edges: -70000 needs three content octets, 4000000000 would turn
  // negative if read as signed, and the counter's unequal halves would show a swap. In the OID,
  // 2021 takes two base-128 octets and 4294967295, the largest subidentifier, takes five.
  const std::int32_t i = -70000;
  const std::uint32_t u = 4000000000U;
  const counter64 c{0x12345678, 0x9ABCDEF0};
  const float f = 2.5f;
  const double d = -1.0e300;
  const oid_subid oid[] = {1, 3, 6, 1, 4, 1, 2021, 4294967295U};
  const unsigned char text[] = "hello world";
  const unsigned char bits[] = {0x00, 0xA5};
  struct Case {
    unsigned char type;
    const void* value;
    std::size_t length;
  } cases[] = {
      {0x02, &i, 4},      {0x41, &u, 4},      {0x42, &u, 4},      {0x43, &u, 4},
      {0x47, &u, 4},      {0x03, bits, 2},    {0x04, text, 11},   {0x40, text, 4},
      {0x44, text, 3},    {0x45, text, 6},    {0x04, text, 0},    {0x05, nullptr, 0},
      {0x80, nullptr, 0}, {0x81, nullptr, 0}, {0x82, nullptr, 0}, {0x06, oid, sizeof oid},
      {0x46, &c, 8},      {0x76, &c, 8},      {0x7B, &c, 8},      {0x7A, &c, 8},
      {0x78, &f, 4},      {0x79, &d, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.type));
    // Shift the value to an odd address: sources need not be aligned.
    unsigned char shifted[64] = {};
    if (k.value != nullptr) std::memcpy(shifted + 1, k.value, k.length);
    const void* source = k.value ? shifted + 1 : nullptr;
    const bytes fwd = build_forward(k.type, source, k.length);
    const bytes rev = build_reverse(k.type, source, k.length);
    ASSERT_FALSE(fwd.empty()) << take_detail();
    ASSERT_FALSE(rev.empty()) << take_detail();
    // Same content; the forward header is always four octets.
    EXPECT_EQ(bytes(fwd.begin() + 4, fwd.end()),
              bytes(rev.begin() + (rev[1] & 0x80 ? 3 : 2), rev.end()));

    for (const bytes* wire : {&fwd, &rev}) {
      exact in(*wire);
      oid_subid name[MAX_OID_LEN];
      std::size_t name_length = MAX_OID_LEN, value_length = 0, remaining = in.size;
      unsigned char type = 0;
      const unsigned char* value = nullptr;
      const unsigned char* end = snmp_var_op_decode(in.data(), name, &name_length, &type,
                                                    &value_length, &value, &remaining);
      ASSERT_EQ(end, in.data() + in.size) << take_detail();
      EXPECT_EQ(remaining, 0u);
      EXPECT_EQ(std::vector<oid_subid>(name, name + name_length),
                std::vector<oid_subid>(sys_descr, sys_descr + 9));
      EXPECT_EQ(type, k.type);

      // The decoder's value pointer stands at the value's type octet, not at its content, so the
      // parsers below read type and length again. They are limited to the octets from there to the
      // end of the message.
      std::size_t left = in.size - static_cast<std::size_t>(value - in.data());
      unsigned char vtype = 0;
      const unsigned char* after = nullptr;
      switch (k.type) {
        case 0x02: {
          std::int32_t back = 0;
          after = asn_parse_int(value, &left, &vtype, &back, 4);
          EXPECT_EQ(back, i);
          break;
        }
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x47: {
          std::uint32_t back = 0;
          after = asn_parse_uint(value, &left, &vtype, &back, 4);
          EXPECT_EQ(back, u);
          break;
        }
        case 0x03: {
          unsigned char back[8];
          std::size_t n = sizeof back;
          after = asn_parse_bitstring(value, &left, &vtype, back, &n);
          EXPECT_EQ(bytes(back, back + n), bytes(bits, bits + 2));
          break;
        }
        case 0x04:
        case 0x40:
        case 0x44:
        case 0x45: {
          unsigned char back[32];
          std::size_t n = sizeof back;
          after = asn_parse_string(value, &left, &vtype, back, &n);
          EXPECT_EQ(bytes(back, back + n), bytes(text, text + k.length));
          EXPECT_EQ(value_length, k.length);
          break;
        }
        case 0x06: {
          oid_subid back[MAX_OID_LEN];
          std::size_t n = MAX_OID_LEN;
          after = asn_parse_objid(value, &left, &vtype, back, &n);
          EXPECT_EQ(std::vector<oid_subid>(back, back + n), std::vector<oid_subid>(oid, oid + 8));
          break;
        }
        case 0x46:
        case 0x76:
        case 0x7B:
        case 0x7A: {
          // 0x7A is the one signed kind of the four. The counter's first octet, 0x12, has its top
          // bit clear, so no zero octet is needed in front and the content is exactly 8 octets.
          counter64 back{};
          after = k.type == 0x7A ? asn_parse_int64(value, &left, &vtype, &back, 8)
                                 : asn_parse_uint64(value, &left, &vtype, &back, 8);
          EXPECT_EQ(back.high, c.high);
          EXPECT_EQ(back.low, c.low);
          EXPECT_EQ(value_length, 8u);
          break;
        }
        case 0x78: {
          float back = 0;
          after = asn_parse_float(value, &left, &vtype, &back, 4);
          EXPECT_EQ(back, f);
          EXPECT_EQ(value_length, 4u);
          break;
        }
        case 0x79: {
          double back = 0;
          after = asn_parse_double(value, &left, &vtype, &back, 8);
          EXPECT_EQ(back, d);
          EXPECT_EQ(value_length, 8u);
          break;
        }
        default:
          vtype = value[0];
          after = value + 2;
          EXPECT_EQ(value_length, 0u);
          break;
      }
      // The value's own parser must stop where the decoder said the binding ends, so neither can
      // skip or overrun an octet unnoticed.
      EXPECT_EQ(after, end) << take_detail();
      EXPECT_EQ(vtype, k.type);
    }
  }
}

// The detail shows which step noticed the damage. In 30 05 06 01 2B 05 02 00 00 the binding holds
// five octets; the name takes three, and the value claims two content octets where none are left,
// although two follow outside the binding. 30 85 announces five length octets, more than the four
// supported. 30 08 with six octets behind it is caught at the outer header: 8 + 2 exceeds the 8
// received.
TEST_F(VarOp, DecoderRefusesHostileBindings) {
  struct Case {
    const char* input;
    const char* detail;
  } cases[] = {
      {"31 04 06 00 05 00", "var_op header type 31: s/b 30"},
      {"30 06 04 02 2B 06 05 00", ""},                        // name is not an OBJECT IDENTIFIER
      {"30 05 06 01 2B 05 02 00 00", "No header for value"},  // value runs past the binding
      {"30 04 06 05 2B 05 00 00", "No OID for variable"},
      {"30 85 00 00 00 00 04 06 00 05 00", "parse length: data length 5 > 4 not supported"},
      {"30 08 06 02 2B 06 05 00", "parse header: message overflow: 8 len + 2 delta > 8 len"},
      {"30 04 06 00 1F 00", "No header for value"},
      {"30 02 06 00", "No header for value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    exact in(from_hex(c.input));
    oid_subid name[MAX_OID_LEN];
    std::size_t name_length = MAX_OID_LEN, value_length = 0, remaining = in.size;
    unsigned char type = 0;
    const unsigned char* value = nullptr;
    EXPECT_EQ(
        snmp_var_op_decode(in.data(), name, &name_length, &type, &value_length, &value, &remaining),
        nullptr);
    EXPECT_EQ(take_detail(), c.detail);
  }

  // Every truncation of a valid binding is refused inside its bytes.
  const double d = 3.0;
  const bytes whole = build_reverse(0x79, &d, 8);
  // The outer length still promises the whole binding, so each prefix falls short of it. The loop
  // starts with no octets at all and stops before the full length, which would decode.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    exact in(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
    oid_subid name[MAX_OID_LEN];
    std::size_t name_length = MAX_OID_LEN, value_length = 0, remaining = n;
    unsigned char type = 0;
    const unsigned char* value = nullptr;
    EXPECT_EQ(
        snmp_var_op_decode(in.data(), name, &name_length, &type, &value_length, &value, &remaining),
        nullptr)
        << n;
  }
}

// The returned pointer and the reduced `remaining` of one call are the input of the next, which is
// how a list is walked. After the fifth binding both must meet the end: zero octets left and the
// pointer just behind the list.
TEST_F(VarOp, DecodingWalksAListOfBindings) {
  bytes list;
  for (std::int32_t k = 0; k < 5; ++k) {
    const bytes one = build_forward(0x02, &k, 4);
    list.insert(list.end(), one.begin(), one.end());
  }
  exact in(list);
  const unsigned char* p = in.data();
  std::size_t remaining = in.size;
  for (std::int32_t k = 0; k < 5; ++k) {
    oid_subid name[MAX_OID_LEN];
    std::size_t name_length = MAX_OID_LEN, value_length = 0;
    unsigned char type = 0;
    const unsigned char* value = nullptr;
    p = snmp_var_op_decode(p, name, &name_length, &type, &value_length, &value, &remaining);
    ASSERT_NE(p, nullptr);
    std::size_t left = 16;
    std::int32_t back = -1;
    unsigned char t;
    ASSERT_NE(asn_parse_int(value, &left, &t, &back, 4), nullptr);
    EXPECT_EQ(back, k);
  }
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(p, in.data() + in.size);
}

// ---- Packet dump ---------------------------------------------------------

TEST(Xdump, EmptyDumpLogsOnlyANewline) {
  sole_log_capture log;
  xdump(nullptr, 0, "");
  EXPECT_EQ(log.lines, std::vector<std::string>{"\n"});
}

TEST(Xdump, LinesOfSixteenWithCharacterColumn) {
  bytes data;
  for (int k = 0; k < 17; ++k) data.push_back(static_cast<unsigned char>(k < 16 ? 0x41 + k : 0x0A));
  data[3] = 0x00;
  sole_log_capture log;
  xdump(data.data(), data.size(), "");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0],
            "0000: 41 42 43 00  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50    ABC.EFGHIJKLMNOP\n");
  // Offsets are decimal, hence 0016. The character column starts at position 60 in both lines:
  // "0016: 0A" takes 8 positions, so 52 blanks follow.
  EXPECT_EQ(log.lines[1], "0016: 0A" + std::string(60 - 8, ' ') + ".\n");
  EXPECT_EQ(log.lines[2], "\n");
}

TEST(Xdump, WideOffsetsKeepTheCharacterColumn) {
  const bytes data(10001, 0x7E);
  sole_log_capture log;
  xdump(data.data(), data.size(), "");
  ASSERT_EQ(log.lines.size(), 627u);  // 626 lines and the closing newline
  const std::string& last = log.lines[625];
  EXPECT_EQ(last.substr(0, 9), "10000: 7E");
  // 60 positions before the character, the character itself and the newline make 62. The fifth
  // offset digit is taken out of the padding, so the column doesn't move.
  EXPECT_EQ(last.size(), 62u);
  EXPECT_EQ(last.substr(59), " ~\n");
  const std::string& wide = log.lines[624];  // offset 9984: still four digits
  EXPECT_EQ(wide.substr(0, 6), "9984: ");
  EXPECT_EQ(wide.substr(56, 4), "    ");
  EXPECT_EQ(wide.substr(60), std::string(16, '~') + "\n");
}

// ---- Dump section headers ------------------------------------------------

TEST(DumpSections, HeaderLinesAroundEachField) {
  sole_log_capture log;
  debug_add_tokens("dumph_send,dumpx_send");
  log.lines.clear();  // the registration notices
  // Debug output is on just around the build, so the ten captured lines come from that call: five
  // pieces for the name and five for the value. The pieces arrive separately, and the last of each
  // five ends the line.
  debug_set_enabled(1);
  unsigned char out[64];
  std::size_t remaining = sizeof out;
  ASSERT_NE(snmp_build_var_op(out, sys_descr, 9, 0x05, 0, nullptr, &remaining), nullptr);
  debug_set_enabled(0);
  // Header, the field's hex dump on the same line, its end of line.
  ASSERT_EQ(log.lines.size(), 10u);
  EXPECT_EQ(log.lines[0], "dumph_send: ");
  EXPECT_EQ(log.lines[1], "Name");
  EXPECT_EQ(log.lines[2], "  ");
  EXPECT_EQ(log.lines[3].substr(0, 8), "06 08 2B");
  EXPECT_EQ(log.lines[4], "\n");
  EXPECT_EQ(log.lines[5], "dumph_send: ");
  EXPECT_EQ(log.lines[6], "Value");
  EXPECT_EQ(log.lines[7], "  ");
  EXPECT_EQ(log.lines[8].substr(0, 5), "05 00");
  EXPECT_EQ(log.lines[9], "\n");
  // The debug code keeps the indentation between calls, so a section left open would shift later
  // dumps.
  EXPECT_STREQ(debug_indent_text(), "") << "every section gives its indentation back";
}

}  // namespace
