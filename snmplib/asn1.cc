// BER primitives: decoding, forward encoding and the 64-bit, floating and
// opaque-wrapped kinds, and the reverse encoders.
#include "snmplib/asn1.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/tools.h"

namespace {

// The format attribute makes the compiler check each call's arguments against its format string,
// so the callers cast sizes to int or unsigned long to match the %d and %lu in the shared texts.
// The text is built in a fixed 128-byte buffer, whose size is passed along with the running count
// of bytes used.
__attribute__((format(printf, 1, 2))) void error_detail(const char* format, ...) {
  char text[128];
  std::size_t used = 0;
  va_list args;
  va_start(args, format);
  text_append_vformat(text, sizeof text, &used, format, args);
  va_end(args);
  snmp_set_error_detail(text);
}

// Steps of the element dump shared by every primitive; the value line follows.
void trace_element(const char* direction, const unsigned char* bytes, std::size_t length) {
  // The direction word picks one of two token sets, so a reader can switch on received and sent
  // traffic separately. Any word other than "recv" is taken as sending.
  const bool recv = std::strcmp(direction, "recv") == 0;
  const char* x_token = recv ? "dumpxrecv" : "dumpxsend";
  const char* x_value_token = recv ? "dumpx_recv" : "dumpx_send";
  const char* v_token = recv ? "dumpvrecv" : "dumpvsend";
  const char* v_value_token = recv ? "dumpv_recv" : "dumpv_send";
  DEBUG_TRACE_CONT(x_token, "dumpx_%s:%s", direction, debug_indent_text());
  debug_message_hex(x_value_token, bytes, length);
  // Zero from debug_token_enabled counts as "on" here, as in trace_reverse_text, which returns
  // early on any other result. The hex ends with a newline when the dumpv prefix follows or when
  // the value text is off. With the prefix off and the value on, two spaces keep the value on the
  // same line as the hex.
  if (debug_token_enabled(v_token) == 0 || debug_token_enabled(v_value_token) != 0) {
    DEBUG_TRACE_CONT(x_value_token, "\n");
  } else {
    DEBUG_TRACE_CONT(x_value_token, "  ");
  }
  DEBUG_TRACE_CONT(v_token, "dumpv_%s:%s", direction, debug_indent_text());
}

// Escaped text of a string value, appended to a growable buffer that stays
// terminated: printable and white-space bytes as they are (a backslash
// before each backslash and double quote), every other byte as ".". False
// when the buffer could not grow; what fitted stays.
bool escape_text(unsigned char** text, std::size_t* size, std::size_t* used,
                 const unsigned char* bytes, std::size_t length) {
  // A null *text is the normal start: the buffer is allocated here so that the terminator on the
  // next line has somewhere to go. A caller passing an existing buffer must have *used below
  // *size.
  if (*text == nullptr && !buffer_grow(text, size)) return false;
  (*text)[*used] = 0;
  // A null bytes pointer skips the loop, so the result is an empty terminated text and true.
  for (std::size_t i = 0; bytes != nullptr && i < length; ++i) {
    // Three bytes is the most one input byte can need: a backslash, the character and the
    // terminator. With size 256 and used 254 only two are left, so the buffer grows before
    // anything is written.
    while (*size - *used < 3) {
      if (!buffer_grow(text, size)) return false;
    }
    // Reading through unsigned char keeps c in 0 to 255. isprint and isspace are undefined for
    // negative values other than EOF, which bytes from 0x80 up could become through a signed char.
    const int c = bytes[i];
    unsigned char* out = *text + *used;
    if (std::isprint(c) || std::isspace(c)) {
      if (c == '\\' || c == '"') *out++ = '\\';
      *out++ = static_cast<unsigned char>(c);
    } else {
      *out++ = '.';
    }
    *out = 0;
    *used = static_cast<std::size_t>(out - *text);
  }
  return true;
}

// The value line of a string under `token`: `label` and the escaped text,
// marked when the text could not be rendered whole.
void trace_text_value(const char* token, const char* label, const unsigned char* bytes,
                      std::size_t length) {
  // Starting from null with zero counts hands the first allocation to escape_text. If text is
  // still null afterwards, not even the empty string could be allocated.
  unsigned char* text = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
  const bool whole = escape_text(&text, &size, &used, bytes, length);
  // Three outcomes are told apart: no buffer at all, the whole text, and a text cut where growth
  // failed. The cut text can still be printed because escape_text terminates it after each byte.
  if (text == nullptr) {
    debug_message(token, "%s[TRUNCATED]\n", label);
  } else if (whole) {
    debug_message(token, "%s%s\n", label, reinterpret_cast<const char*>(text));
  } else {
    debug_message(token, "%s%s [TRUNCATED]\n", label, reinterpret_cast<const char*>(text));
  }
  // The buffer belongs to this function on all three paths; free accepts the null left by a failed
  // first allocation.
  std::free(text);
}

// The largest value a signed 32-bit integer holds. length_check holds both the header and the
// content to it before it adds the two.
constexpr std::uint32_t MAX_CONTENT_LENGTH = 0x7FFFFFFF;

// Byte-exact message texts shared by several operations.
constexpr const char* SIZE_ERROR = "%s size %lu: s/b %lu";
// After the label come the length found and the limit it broke.
constexpr const char* TOO_LARGE = "%s length %lu too large: exceeds %lu";
constexpr const char* TOO_SMALL = "%s: length %d too small";
constexpr const char* NULL_POINTER = "%s: NULL pointer";
// After the label come the content length, the bytes needed besides it and the bytes available.
// Checks that fail before a content length is known pass 0 for the first.
constexpr const char* OVERFLOW = "%s: message overflow: %d len + %d delta > %d len";
// After the label come the bytes that are there and then the bytes that are needed.
constexpr const char* SHORT_HEADER = "%s: bad header, length too short: %lu < %lu";

// The length field at data, of which `available` bytes are readable. Its
// own faults are reported under "parse length"; length octets that run past
// the data as a message overflow under the decoder's label.
const unsigned char* parse_length_octets(const unsigned char* data, std::size_t available,
                                         const char* label, std::uint32_t* length) {
  // Nothing is read before this test, so data may point just past the end of the input when
  // available is 0. *length is written on the two successful paths and left alone on failure.
  if (available < 1) {
    error_detail(OVERFLOW, label, 0, 1, static_cast<int>(available));
    return nullptr;
  }
  const unsigned char first = data[0];
  // Short form: with the top bit clear, the octet itself is the length, 0 to 127.
  if ((first & ASN_LONG_LEN) == 0) {
    *length = first;
    return data + 1;
  }
  // Long form: the low seven bits say how many length octets follow. In 82 01 2C the count is 2.
  const unsigned count = first & 0x7F;
  // A lone 0x80 announces content that runs up to an end marker. The decoders here need the length
  // up front to check it against the remaining bytes, so it is refused.
  if (count == 0) {
    error_detail("%s: indefinite length not supported", "parse length");
    return nullptr;
  }
  // Four octets fill the 32-bit accumulator below; with a fifth, the highest bits would be shifted
  // out unnoticed.
  if (count > 4) {
    error_detail("%s: data length %d > %lu not supported", "parse length", static_cast<int>(count),
                 4UL);
    return nullptr;
  }
  // The count octet itself takes one byte besides the octets it announces. For 0x82 followed by a
  // single byte, 3 are needed and 2 are available, so the loop below must not run.
  if (available < 1 + std::size_t{count}) {
    // The length octets themselves run past the data.
    error_detail(OVERFLOW, label, 0, static_cast<int>(1 + count), static_cast<int>(available));
    return nullptr;
  }
  std::uint32_t value = 0;
  // Big end first: 01 2C becomes 0x01, then 0x0100 | 0x2C = 300. Leading zero octets are accepted,
  // so 84 00 00 00 05 means 5 just as the short form 05 does.
  for (unsigned i = 1; i <= count; ++i) value = (value << 8) | data[i];
  // Bit 31 set means 2^31 or more, beyond MAX_CONTENT_LENGTH.
  if (value & 0x80000000U) {
    error_detail("%s: negative data length %ld\n", "parse length", static_cast<long>(value));
    return nullptr;
  }
  *length = value;
  return data + 1 + count;
}

// The length check after every decoded header: content and header must lie
// inside the remaining bytes counted from `start`.
bool length_check(const char* label, const unsigned char* start, const unsigned char* content,
                  std::uint32_t length, std::size_t remaining) {
  // The header is measured from the element's first byte, so tag and length octets count against
  // the remaining bytes too. With a 2-byte header and length 5, 7 remaining bytes pass and 6 fail.
  const std::size_t header = static_cast<std::size_t>(content - start);
  // The two single limits come first so that the sum stays at or below 2^32 - 2 and cannot wrap
  // even where size_t has 32 bits.
  if (length > MAX_CONTENT_LENGTH || header > MAX_CONTENT_LENGTH ||
      std::size_t{length} + header > remaining) {
    error_detail(OVERFLOW, label, static_cast<int>(length), static_cast<int>(header),
                 static_cast<int>(remaining));
    return false;
  }
  return true;
}

// Tag and length of a primitive element, checked under the decoder's label.
const unsigned char* read_header(const unsigned char* data, std::size_t remaining,
                                 const char* label, unsigned char* type, std::uint32_t* length) {
  // The tag is stored as soon as one byte is there, before the length is checked, so *type may
  // have changed even when null is returned.
  if (remaining < 1) {
    error_detail(OVERFLOW, label, 0, 1, static_cast<int>(remaining));
    return nullptr;
  }
  *type = data[0];
  // One byte less is available here because the tag has been taken.
  const unsigned char* content = parse_length_octets(data + 1, remaining - 1, label, length);
  if (content == nullptr) return nullptr;
  // Past this point the whole content is known to lie inside the remaining bytes, which is what
  // lets the decoders index it without further bounds checks.
  if (!length_check(label, data, content, *length, remaining)) return nullptr;
  return content;
}

// Second length of an opaque-wrapped value, starting at the wrapper's third
// content octet and checked against the element's own start and remaining.
const unsigned char* read_opaque_inner(const unsigned char* data, std::size_t remaining,
                                       const unsigned char* content, const char* label,
                                       std::uint32_t* length) {
  // The first two content octets are ASN_OPAQUE_TAG1 and the special tag, which the callers have
  // already compared, so their length must be at least 2. The next octet starts the inner length.
  const unsigned char* at = content + 2;
  // Counted from the outer tag. For a wrapped float (Opaque tag, 07, two tags, 04, four value
  // octets) this gives 4, the inner content starts at 5, and 5 + 4 matches the 9 bytes of the
  // element.
  const std::size_t used = static_cast<std::size_t>(at - data);
  if (used > remaining) {
    error_detail(OVERFLOW, label, 0, static_cast<int>(used), static_cast<int>(remaining));
    return nullptr;
  }
  const unsigned char* inner = parse_length_octets(at, remaining - used, label, length);
  if (inner == nullptr) return nullptr;
  if (!length_check(label, data, inner, *length, remaining)) return nullptr;
  return inner;
}

// Meaningful for the octet that follows ASN_OPAQUE_TAG1 inside an Opaque. asn_parse_header reports
// one of these tags in place of ASN_OPAQUE, so a new wrapped kind has to be added here for it to
// be recognised there.
bool is_opaque_special(unsigned char tag) {
  return tag == ASN_OPAQUE_COUNTER64 || tag == ASN_OPAQUE_FLOAT || tag == ASN_OPAQUE_DOUBLE ||
         tag == ASN_OPAQUE_I64 || tag == ASN_OPAQUE_U64;
}

// The argument checks every fixed-width codec starts with: all pointers given
// and the caller's width matching the value's size.
bool fixed_width_args(const char* label, bool pointers_given, std::size_t width,
                      std::size_t expected) {
  // The callers combine their pointer tests into one flag, so this helper serves decoders and
  // builders with different argument lists.
  if (!pointers_given) {
    error_detail(NULL_POINTER, label);
    return false;
  }
  // The width is what the caller believes its variable to be. If it passes 8 for a value that is
  // stored as 4 octets, the call is refused before anything is read or written through the
  // pointer.
  if (width != expected) {
    error_detail(SIZE_ERROR, label, static_cast<unsigned long>(width),
                 static_cast<unsigned long>(expected));
    return false;
  }
  return true;
}

// The check every fixed-width builder starts with: its pointers given and
// its value of the width the type has.
template <typename Value>
bool build_args(const char* label, const unsigned char* data, const std::size_t* remaining,
                const Value* value, std::size_t width) {
  // The expected width comes from the pointer's own type, so it cannot drift from the value the
  // builder reads.
  return fixed_width_args(label, data != nullptr && remaining != nullptr && value != nullptr, width,
                          sizeof(Value));
}

// How much of an element a decoder's dump shows.
enum class dumped { element, header };

// The start every primitive decoder shares: all its pointers given (and,
// for a fixed-width value, the caller's width matching), the tag and length
// read and checked under its label, and the element dump when debugging:
// of the whole element, or of the header alone where the value line shows
// the content. Gives the content, or null with the error detail set.
// Inlined: it runs for every value of every message.
[[gnu::always_inline]] inline const unsigned char* decode_start(
    const char* label, bool pointers_given, const unsigned char* data, const std::size_t* remaining,
    unsigned char* type, std::uint32_t* length, dumped dump = dumped::element) {
  // Must come before *remaining is read. The fixed-width decoders have already made this test and
  // pass true.
  if (!pointers_given) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  // *remaining is read but not lowered. The value decoders subtract the element's size themselves
  // after their own checks, so a refused value leaves the count as it was.
  const unsigned char* content = read_header(data, *remaining, label, type, length);
  if (content == nullptr) return nullptr;
  // The dump is made before the value is judged, so an element that the decoder then refuses for
  // its content still shows up in the trace.
  if (debug_is_enabled()) {
    const auto header = static_cast<std::size_t>(content - data);
    trace_element("recv", data, dump == dumped::element ? header + *length : header);
  }
  return content;
}

// The front end for decoders whose value has a fixed size. It tests the pointers and the width
// first, so a wrong width is reported without touching the input.
[[gnu::always_inline]] inline const unsigned char* decode_start_fixed(
    const char* label, bool pointers_given, std::size_t width, std::size_t expected,
    const unsigned char* data, const std::size_t* remaining, unsigned char* type,
    std::uint32_t* length) {
  if (!fixed_width_args(label, pointers_given, width, expected)) return nullptr;
  return decode_start(label, true, data, remaining, type, length);
}

// Checks the room left after a header for the content.
bool content_fits(const char* label, std::size_t remaining, std::size_t length) {
  // Runs after asn_build_header, so *remaining already excludes the header. A builder that fails
  // here has written the header and lowered the count, and neither is put back; the caller has to
  // give up that output or restore its own copies.
  if (remaining < length) {
    error_detail(SHORT_HEADER, label, static_cast<unsigned long>(remaining),
                 static_cast<unsigned long>(length));
    return false;
  }
  return true;
}

// Octets of the minimal two's complement form of a value of `bytes` octets:
// drop the most significant octet while the top nine bits are all equal.
template <typename Unsigned>
unsigned minimal_octets(Unsigned value, unsigned bytes) {
  // For 128 in four octets the top nine bits are zero at n = 4 and n = 3, but at n = 2 they are
  // 000000001, so two octets stay: 00 80. For 127 the test passes at n = 2 and one octet is
  // enough. For -129 the nine bits at n = 2 are 0x1FE, which gives FF 7F.
  unsigned n = bytes;
  while (n > 1) {
    // Nine bits are the octet that would be dropped plus the sign bit of the next one. Both must
    // agree, or dropping the octet would change the sign. The loop ends at n = 1, where the shift
    // count would turn negative.
    const Unsigned top = (value >> (8 * n - 9)) & 0x1FF;
    if (top != 0 && top != 0x1FF) break;
    --n;
  }
  return n;
}

// Writes the n low octets big end first and returns the position behind them. It checks no room,
// so content_fits has to come first. n must not exceed the size of Unsigned, since the first shift
// would then be as wide as the type; that is why the 5 and 9 octet forms write their leading zero
// separately.
template <typename Unsigned>
unsigned char* put_octets(unsigned char* out, Unsigned value, unsigned n) {
  for (unsigned i = n; i > 0; --i) *out++ = static_cast<unsigned char>(value >> (8 * (i - 1)));
  return out;
}

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t to_u64(const counter64& value) {
  return (std::uint64_t{value.high} << 32) | value.low;
}

// The inverse of to_u64. Both halves are written, so out may be the same object the value was
// computed from.
void from_u64(counter64* out, std::uint64_t value) {
  out->high = static_cast<std::uint32_t>(value >> 32);
  out->low = static_cast<std::uint32_t>(value);
}

// Copies the representation instead of converting the number, so 1.0f gives 0x3F800000 with the
// usual IEEE format. memcpy avoids the aliasing violation of a pointer cast. The result is written
// out by shifts, so the host's byte order does not matter.
std::uint32_t float_bits(float value) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The 64-bit counterpart of float_bits. The assertion stops the build on a platform where double
// is not eight bytes.
std::uint64_t double_bits(double value) {
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Size of one sub-identifier value in base-128 groups.
unsigned subid_octets(std::uint64_t value) {
  // Each octet carries seven bits, so the limits are 2^7, 2^14, 2^21 and 2^28. Five octets carry
  // 35 bits, enough for 80 plus any 32-bit value, which is the largest sum the first two
  // sub-identifiers can form when each fits 32 bits.
  if (value < 0x80) return 1;
  if (value < 0x4000) return 2;
  if (value < 0x200000) return 3;
  if (value < 0x10000000) return 4;
  return 5;
}

// Writes the groups most significant first, with the top bit set on all but the last. 300 is 2 *
// 128 + 44 and becomes 82 2C. There is no room check: the caller sums the same subid_octets
// results beforehand, so the length in the header and the octets written agree.
unsigned char* put_subid(unsigned char* out, std::uint64_t value) {
  const unsigned n = subid_octets(value);
  for (unsigned i = n; i > 1; --i) {
    *out++ = static_cast<unsigned char>(((value >> (7 * (i - 1))) & 0x7F) | ASN_BIT8);
  }
  *out++ = static_cast<unsigned char>(value & 0x7F);
  return out;
}

// Shared tail of the 64-bit decoders: value octets to a 64-bit quantity.
bool read_u64_value(const char* label, const unsigned char* p, std::uint32_t length,
                    counter64* value) {
  // Eight octets hold the value; a ninth is accepted as the leading 00 that keeps a large unsigned
  // number from looking negative. p[0] is read here with nine octets known to be present.
  if (length > 9 || (length == 9 && p[0] != 0)) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length), 9UL);
    return false;
  }
  // At least one octet must exist before the sign is taken from p[0]. On either refusal the
  // caller's value stays untouched.
  if (length == 0) {
    error_detail(TOO_SMALL, label, 0);
    return false;
  }
  // Starting from all ones or all zeros extends the sign of a short value: a single FE gives
  // 0xFFFFFFFFFFFFFFFE, which is -2 to the signed decoder. With nine octets the leading 00 is
  // shifted out by the eight that follow.
  std::uint64_t v = (p[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint32_t i = 0; i < length; ++i) v = (v << 8) | p[i];
  from_u64(value, v);
  return true;
}

}  // namespace

// ---- Decoding ----------------------------------------------------------

long asn_packet_length(const unsigned char* packet, std::size_t available) {
  // Zero means that more bytes are needed, -1 that the stream can never form a message, and a
  // positive result is the full size of header and content. At least the tag and the first length
  // octet are needed to say more.
  if (packet == nullptr || available < 2) return 0;
  if (packet[0] != ASN_SEQUENCE) return -1;
  const unsigned char first = packet[1];
  // Short form: 30 05 gives 7, the two header bytes and five of content.
  if ((first & ASN_LONG_LEN) == 0) return 2L + first;
  const unsigned count = first & 0x7F;
  // An indefinite or over-long length can never complete: the stream is broken.
  if (count == 0 || count > 4) return -1;
  // The length octets have not all arrived yet, so the caller is told to wait and not that the
  // packet is bad.
  if (available < 2 + std::size_t{count}) return 0;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) value = (value << 8) | packet[2 + i];
  // The same limit as in parse_length_octets: a length that the decoder would refuse later is
  // given up here, before its bytes are waited for.
  if (value & 0x80000000U) return -1;
  // For 30 82 01 2C this is 2 + 2 + 300 = 304.
  return 2L + static_cast<long>(count) + static_cast<long>(value);
}

// Here data points at the length octet, not at the tag. The result points at the first content
// byte, but the content is not compared with available; asn_parse_header does that check as well.
const unsigned char* asn_parse_length(const unsigned char* data, std::size_t available,
                                      std::uint32_t* length) {
  if (data == nullptr || length == nullptr) {
    error_detail(NULL_POINTER, "parse length");
    return nullptr;
  }
  return parse_length_octets(data, available, "parse length", length);
}

// On success *remaining becomes the length of the content, not what is left after the element as
// with the value decoders. A caller that wants to go on behind the element must work out its end
// from the returned pointer and this length.
const unsigned char* asn_parse_header(const unsigned char* data, std::size_t* remaining,
                                      unsigned char* type) {
  constexpr const char* label = "parse header";
  if (data == nullptr || remaining == nullptr || type == nullptr) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  if (*remaining < 1) {
    error_detail(OVERFLOW, label, 0, 1, static_cast<int>(*remaining));
    return nullptr;
  }
  // With all the low tag bits set, the tag number is carried in further octets. read_header takes
  // a single tag octet and would read those as a length, so such elements are turned away first.
  if ((data[0] & ASN_EXTENSION_ID) == ASN_EXTENSION_ID) {
    error_detail("can't process ID >= 30");
    return nullptr;
  }
  std::uint32_t length = 0;
  const unsigned char* content = read_header(data, *remaining, label, type, &length);
  if (content == nullptr) return nullptr;
  // Sees through the wrapper: an Opaque whose content starts with ASN_OPAQUE_TAG1 and a special
  // tag is reported as that special type. The length test comes before the two content reads.
  // Other Opaques, including ones with fewer than two octets, keep their tag and whole content.
  if (*type == ASN_OPAQUE && length >= 2 && content[0] == ASN_OPAQUE_TAG1 &&
      is_opaque_special(content[1])) {
    const unsigned char special = content[1];
    std::uint32_t inner_length = 0;
    const unsigned char* inner =
        read_opaque_inner(data, *remaining, content, "parse opaque header", &inner_length);
    if (inner == nullptr) return nullptr;
    *type = special;
    // From here the inner element counts: the result points at the value octets and *remaining
    // becomes the inner length.
    content = inner;
    length = inner_length;
  }
  *remaining = length;
  return content;
}

// A header check for containers. After success *remaining bounds the walk over the members, as
// pdu_bindings in the fuzz target uses it for the binding list.
const unsigned char* asn_parse_sequence(const unsigned char* data, std::size_t* remaining,
                                        unsigned char* type, unsigned char expected,
                                        const char* label) {
  const unsigned char* content = asn_parse_header(data, remaining, type);
  if (content == nullptr) return nullptr;
  // The header has been taken by now, so on a type mismatch *type and *remaining already describe
  // the element found. A caller that wants to try something else must have kept its own copies.
  if (*type != expected) {
    error_detail("%s header type %02X: s/b %02X", label ? label : "", *type, expected);
    return nullptr;
  }
  return content;
}

// The tag is stored in *type but not compared with anything; checking that it is the expected kind
// is left to the caller. The value, the count and the returned position change together at the
// end, after the last check.
const unsigned char* asn_parse_int(const unsigned char* data, std::size_t* remaining,
                                   unsigned char* type, std::int32_t* value, std::size_t width) {
  constexpr const char* label = "parse int";
  std::uint32_t length = 0;
  const unsigned char* p = decode_start_fixed(
      label, data != nullptr && remaining != nullptr && type != nullptr && value != nullptr, width,
      sizeof(std::int32_t), data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  // Header and content together: 02 01 05 gives 2 + 1 = 3.
  const std::size_t total = static_cast<std::size_t>(p - data) + length;
  // More than four octets are refused even if the extra ones are mere sign padding.
  if (length > 4) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length), 4UL);
    return nullptr;
  }
  if (length == 0) {
    // No octet to take the sign from: refused rather than guessed.
    error_detail(TOO_SMALL, label, 0);
    return nullptr;
  }
  // Fills the missing high octets with the sign. For FF 7F the accumulator starts at 0xFFFFFFFF,
  // stays there after FF and ends at 0xFFFFFF7F, which is -129. For 00 80 it starts at 0 and ends
  // at 128.
  std::uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFU : 0;
  for (std::uint32_t i = 0; i < length; ++i) v = (v << 8) | p[i];
  *value = static_cast<std::int32_t>(v);
  *remaining -= total;
  DEBUG_TRACE_CONT("dumpv_recv", "  Integer:\t%ld (0x%.2X)\n", static_cast<long>(*value),
                   static_cast<unsigned>(*value));
  return p + length;
}

// Like asn_parse_int it reports the tag without judging it, so it serves Counter, Gauge, TimeTicks
// and similar kinds alike.
const unsigned char* asn_parse_uint(const unsigned char* data, std::size_t* remaining,
                                    unsigned char* type, std::uint32_t* value, std::size_t width) {
  constexpr const char* label = "parse uint";
  std::uint32_t length = 0;
  const unsigned char* p = decode_start_fixed(
      label, data != nullptr && remaining != nullptr && type != nullptr && value != nullptr, width,
      sizeof(std::uint32_t), data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  const std::size_t total = static_cast<std::size_t>(p - data) + length;
  // Five octets are valid when the first is 00: asn_build_uint writes 0x80000000 as 00 80 00 00 00
  // so that the value does not read as negative.
  if (length > 5 || (length == 5 && p[0] != 0)) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length), 4UL);
    return nullptr;
  }
  if (length == 0) {
    error_detail(TOO_SMALL, label, 0);
    return nullptr;
  }
  // A short value with its top bit set is sign-extended here as well: one octet FF gives
  // 0xFFFFFFFF. With four or five octets the starting value is shifted out completely and does not
  // matter.
  std::uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFU : 0;
  for (std::uint32_t i = 0; i < length; ++i) v = (v << 8) | p[i];
  *value = v;
  *remaining -= total;
  DEBUG_TRACE_CONT("dumpv_recv", "  UInteger:\t%ld (0x%.2X)\n", static_cast<long>(v),
                   static_cast<unsigned>(v));
  return p + length;
}

// *length goes in as the capacity of buffer and comes out as the content length. On failure it
// keeps the capacity.
const unsigned char* asn_parse_string(const unsigned char* data, std::size_t* remaining,
                                      unsigned char* type, unsigned char* buffer,
                                      std::size_t* length) {
  constexpr const char* label = "parse string";
  std::uint32_t content_length = 0;
  const unsigned char* p =
      decode_start(label,
                   data != nullptr && remaining != nullptr && type != nullptr &&
                       buffer != nullptr && length != nullptr,
                   data, remaining, type, &content_length);
  if (p == nullptr) return nullptr;
  const std::size_t total = static_cast<std::size_t>(p - data) + content_length;
  // A string that does not fit is refused as a whole and not cut, so nothing is written to buffer.
  if (content_length > *length) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(content_length),
                 static_cast<unsigned long>(*length));
    return nullptr;
  }
  if (content_length > 0) std::memcpy(buffer, p, content_length);
  // The terminator is a courtesy for when a byte is left over. A string that fills the buffer
  // exactly succeeds without one, so callers must go by *length and not rely on a zero byte.
  if (content_length < *length) buffer[content_length] = 0;
  *length = content_length;
  *remaining -= total;
  // Escaping allocates and walks the whole string, so the token is tested before that work and not
  // left to the print call.
  if (debug_is_enabled() && debug_token_enabled("dumpv_recv") == 0) {
    trace_text_value("dumpv_recv", "  String:\t", p, content_length);
  }
  return p + content_length;
}

// *count goes in as the capacity in sub-identifiers and comes out as the number decoded. The
// encoded values are stored from buffer[1] on, and the first one is then split over buffer[0] and
// buffer[1].
const unsigned char* asn_parse_objid(const unsigned char* data, std::size_t* remaining,
                                     unsigned char* type, oid_subid* buffer, std::size_t* count) {
  constexpr const char* label = "parse objid";
  std::uint32_t length = 0;
  const unsigned char* p =
      decode_start(label,
                   data != nullptr && remaining != nullptr && type != nullptr &&
                       buffer != nullptr && count != nullptr,
                   data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  const std::size_t total = static_cast<std::size_t>(p - data) + length;
  // The first encoded value always yields two sub-identifiers.
  if (*count < 2) {
    error_detail("OID length exceeds buffer size");
    return nullptr;
  }
  // Empty content skips the loop below, but buffer[1] is still read as the first value, so it must
  // be set here. The count then comes out as 1, a name made of a single 0.
  if (length == 0) buffer[0] = buffer[1] = 0;
  // One slot is held back because the first encoded value turns into two sub-identifiers. With a
  // capacity of 4, 2B 06 01 stores 43, 6, 1 in slots 1 to 3 and becomes 1.3.6.1.
  const std::size_t capacity = *count - 1;
  std::size_t stored = 0;
  std::uint32_t left = length;
  const unsigned char* q = p;
  while (left > 0 && stored < capacity) {
    oid_subid subid = 0;
    unsigned char octet = 0;
    // Each octet adds seven bits, and a clear top bit ends the value. The test of left keeps a set
    // top bit on the last octet from carrying the read past the content.
    do {
      octet = *q++;
      subid = (subid << 7) | (octet & 0x7F);
      --left;
    } while ((octet & ASN_BIT8) && left > 0);
    buffer[1 + stored++] = subid;
  }
  // The loop also ends when the slots run out. Octets left over mean that the name has more parts
  // than the buffer, and it is refused instead of being cut short.
  if (left != 0) {
    error_detail("OID length exceeds buffer size");
    return nullptr;
  }
  // Undoes the packing of first * 40 + second. 43 gives 1.3 and 39 gives 0.39. From 80 on the
  // first part is 2 and the second may be large: 180 gives 2.100.
  const oid_subid first = buffer[1];
  if (first < 40) {
    buffer[0] = 0;
    buffer[1] = first;
  } else if (first < 80) {
    buffer[0] = 1;
    buffer[1] = first - 40;
  } else {
    buffer[0] = 2;
    buffer[1] = first - 80;
  }
  *count = stored + 1;
  *remaining -= total;
  if (debug_is_enabled()) {
    DEBUG_TRACE_CONT("dumpv_recv", "  ObjID: ");
    debug_message_oid("dumpv_recv", buffer, *count);
    DEBUG_TRACE_CONT("dumpv_recv", "\n");
  }
  return p + length;
}

// The content is copied as it stands, including the leading octet in which BER counts the unused
// bits. Unlike asn_parse_string, no terminator is added.
const unsigned char* asn_parse_bitstring(const unsigned char* data, std::size_t* remaining,
                                         unsigned char* type, unsigned char* buffer,
                                         std::size_t* length) {
  constexpr const char* label = "parse bitstring";
  std::uint32_t content_length = 0;
  // The value line shows the bits, so the dump takes only the header.
  const unsigned char* p =
      decode_start(label,
                   data != nullptr && remaining != nullptr && type != nullptr &&
                       buffer != nullptr && length != nullptr,
                   data, remaining, type, &content_length, dumped::header);
  if (p == nullptr) return nullptr;
  if (content_length > *length) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(content_length),
                 static_cast<unsigned long>(*length));
    return nullptr;
  }
  // Even a bit string without bits has its unused-bits octet, so empty content is malformed.
  if (content_length == 0) {
    error_detail(TOO_SMALL, label, 0);
    return nullptr;
  }
  std::memcpy(buffer, p, content_length);
  *length = content_length;
  *remaining -= static_cast<std::size_t>(p - data) + content_length;
  if (debug_is_enabled()) {
    DEBUG_TRACE_CONT("dumpv_recv", "  Bitstring: ");
    debug_message_hex("dumpv_recv", p, content_length);
    DEBUG_TRACE_CONT("dumpv_recv", "\n");
  }
  return p + content_length;
}

// Takes a plain 64-bit element or one wrapped in an Opaque. In the wrapped case *type comes back
// as the special tag, so the caller can tell which of the kinds it was.
const unsigned char* asn_parse_uint64(const unsigned char* data, std::size_t* remaining,
                                      unsigned char* type, counter64* value, std::size_t width) {
  constexpr const char* label = "parse uint64";
  std::uint32_t length = 0;
  const unsigned char* p = decode_start_fixed(
      label, data != nullptr && remaining != nullptr && type != nullptr && value != nullptr, width,
      sizeof(counter64), data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  // Twelve is the longest valid wrapper: two tag octets, one length octet and up to nine value
  // octets. The length is tested before p[0] and p[1] are read.
  if (*type == ASN_OPAQUE && length <= 12 && length >= 2 && p[0] == ASN_OPAQUE_TAG1 &&
      (p[1] == ASN_OPAQUE_COUNTER64 || p[1] == ASN_OPAQUE_U64)) {
    const unsigned char special = p[1];
    // p moves to the inner value and length becomes the inner length, so the rest of the function
    // is the same for both forms.
    p = read_opaque_inner(data, *remaining, p, "parse opaque uint64", &length);
    if (p == nullptr) return nullptr;
    *type = special;
  }
  // The count below is lowered by the distance from data to p plus the length, which covers the
  // outer and the inner header when the value was wrapped.
  if (!read_u64_value(label, p, length, value)) return nullptr;
  *remaining -= static_cast<std::size_t>(p - data) + length;
  if (debug_is_enabled()) {
    char text[U64_TEXT_SIZE];
    u64_print(text, value);
    DEBUG_TRACE_CONT("dumpv_recv", "Counter64: %s", text);
  }
  return p + length;
}

// Unlike asn_parse_uint64 this has no plain form: anything but an Opaque holding ASN_OPAQUE_I64 is
// an error.
const unsigned char* asn_parse_int64(const unsigned char* data, std::size_t* remaining,
                                     unsigned char* type, counter64* value, std::size_t width) {
  constexpr const char* label = "parse int64";
  std::uint32_t length = 0;
  const unsigned char* p = decode_start_fixed(
      label, data != nullptr && remaining != nullptr && type != nullptr && value != nullptr, width,
      sizeof(counter64), data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  // The tests run in an order that keeps reads inside the content: p[0] and p[1] are looked at
  // after the length is known to be at least 2.
  if (!(*type == ASN_OPAQUE && length <= 12 && length >= 2 && p[0] == ASN_OPAQUE_TAG1 &&
        p[1] == ASN_OPAQUE_I64)) {
    // Only octets of the element's own content are shown; absent ones as 00.
    const unsigned first = length >= 1 ? p[0] : 0;
    const unsigned second = length >= 2 ? p[1] : 0;
    error_detail("%s: wrong type: %d, len %d, buf bytes (%02X,%02X)", label,
                 static_cast<int>(*type), static_cast<int>(length), first, second);
    return nullptr;
  }
  *type = ASN_OPAQUE_I64;
  p = read_opaque_inner(data, *remaining, p, "parse opaque int64", &length);
  if (p == nullptr) return nullptr;
  // The shared reader extends the sign, so the two's complement pattern lands in the high and low
  // words and i64_print can take the sign from the top bit of high.
  if (!read_u64_value(label, p, length, value)) return nullptr;
  *remaining -= static_cast<std::size_t>(p - data) + length;
  if (debug_is_enabled()) {
    char text[U64_TEXT_SIZE];
    i64_print(text, value);
    DEBUG_TRACE_CONT("dumpv_recv", "Integer64: %s", text);
  }
  return p + length;
}

namespace {

// Common body of the float and double decoders.
template <typename Value, typename Bits>
const unsigned char* parse_floating(const unsigned char* data, std::size_t* remaining,
                                    unsigned char* type, Value* value, std::size_t width,
                                    const char* label, const char* seq_label,
                                    const char* opaque_label, unsigned char special) {
  // Value is the floating type and Bits the unsigned integer of the same size that collects its
  // octets. The labels differ per step so that the error text tells an outer fault from an inner
  // one.
  std::uint32_t length = 0;
  const unsigned char* p = decode_start_fixed(
      label, data != nullptr && remaining != nullptr && type != nullptr && value != nullptr, width,
      sizeof(Value), data, remaining, type, &length);
  if (p == nullptr) return nullptr;
  // The value plus two tag octets and one length octet: 7 for a float, 11 for a double.
  constexpr std::uint32_t wrapped_length = sizeof(Value) + 3;
  // An Opaque of exactly this length has to carry the right tags or it is refused. An element of
  // any other length goes on to the size check below, so a bare value of sizeof(Value) octets is
  // decoded with its tag unchanged.
  if (*type == ASN_OPAQUE && length == wrapped_length) {
    if (p[0] != ASN_OPAQUE_TAG1 || p[1] != special) {
      error_detail(SIZE_ERROR, seq_label, static_cast<unsigned long>(wrapped_length),
                   static_cast<unsigned long>(sizeof(Value)));
      return nullptr;
    }
    p = read_opaque_inner(data, *remaining, p, opaque_label, &length);
    if (p == nullptr) return nullptr;
    *type = special;
  }
  // After unwrapping, length is the inner length, so this one test covers both forms. The loop
  // below reads exactly sizeof(Value) octets and depends on it.
  if (length != sizeof(Value)) {
    error_detail(SIZE_ERROR, seq_label, static_cast<unsigned long>(length),
                 static_cast<unsigned long>(sizeof(Value)));
    return nullptr;
  }
  // Collecting the octets by shifts makes the result independent of the host's byte order: 3F 80
  // 00 00 becomes 0x3F800000, which is 1.0 as a float.
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(Value); ++i) bits = (bits << 8) | p[i];
  // Copies the bit pattern without converting it, so a NaN or a negative zero keeps its
  // representation.
  std::memcpy(value, &bits, sizeof(Value));
  *remaining -= static_cast<std::size_t>(p - data) + length;
  return p + length;
}

}  // namespace

// The value line is added here and not in the shared body because its text differs between the two
// types. It is printed after success, since *value is not written otherwise.
const unsigned char* asn_parse_float(const unsigned char* data, std::size_t* remaining,
                                     unsigned char* type, float* value, std::size_t width) {
  const unsigned char* end = parse_floating<float, std::uint32_t>(
      data, remaining, type, value, width, "parse float", "parse seq float", "parse opaque float",
      ASN_OPAQUE_FLOAT);
  if (end != nullptr) {
    DEBUG_TRACE_CONT("dumpv_recv", "Opaque float: %f\n", static_cast<double>(*value));
  }
  return end;
}

// Expects 8 value octets, bare or wrapped in an 11-octet Opaque content, through the same body as
// asn_parse_float.
const unsigned char* asn_parse_double(const unsigned char* data, std::size_t* remaining,
                                      unsigned char* type, double* value, std::size_t width) {
  const unsigned char* end = parse_floating<double, std::uint64_t>(
      data, remaining, type, value, width, "parse double", "parse seq double",
      "parse opaque double", ASN_OPAQUE_DOUBLE);
  if (end != nullptr) DEBUG_TRACE_CONT("dumpv_recv", "  Opaque Double:\t%f\n", *value);
  return end;
}

// ---- Forward encoding --------------------------------------------------

namespace {

// An Opaque holding the special tag and the value's n low octets, big end
// first; the element dump follows, the caller adds the value line.
template <typename Bits>
unsigned char* build_opaque_wrapped(unsigned char* data, std::size_t* remaining, const char* label,
                                    unsigned char special, Bits bits, unsigned n) {
  // Kept because data moves on with each write and the dump needs the first byte of the element.
  unsigned char* start = data;
  // The three extra octets are the two tags and the inner length. A float gives content length 7
  // and nine bytes in all. n is at most 8 here, so the inner length fits in a single short-form
  // octet.
  data = asn_build_header(data, remaining, ASN_OPAQUE, n + 3);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, n + 3)) return nullptr;
  *data++ = ASN_OPAQUE_TAG1;
  *data++ = special;
  *data++ = static_cast<unsigned char>(n);
  data = put_octets(data, bits, n);
  *remaining -= n + 3;
  if (debug_is_enabled()) trace_element("send", start, static_cast<std::size_t>(data - start));
  return data;
}

}  // namespace

// Writes the shortest of three forms and lowers *remaining by what it wrote. On failure the length
// octets are not written and the count stays as it was.
unsigned char* asn_build_length(unsigned char* data, std::size_t* remaining, std::size_t length) {
  constexpr const char* label = "build length";
  if (data == nullptr || remaining == nullptr) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  // The longest form below has two length octets, so the limit has to stay within 16 bits; a
  // higher one would lose the top bits in the 0x82 branch.
  if (length > ASN_MAX_FORWARD_LENGTH) {
    // There is no longer form here; refuse rather than write a wrong length.
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length),
                 static_cast<unsigned long>(ASN_MAX_FORWARD_LENGTH));
    return nullptr;
  }
  const unsigned long free_space = static_cast<unsigned long>(*remaining);
  const unsigned long value = static_cast<unsigned long>(length);
  // Up to 127 the length is its own single octet.
  if (length < 0x80) {
    if (*remaining < 1) {
      error_detail("%s: bad length < 1 :%lu, %lu", label, free_space, value);
      return nullptr;
    }
    *data++ = static_cast<unsigned char>(length);
    *remaining -= 1;
  } else if (length <= 0xFF) {
    // 128 to 255 take a marker and one octet: 200 becomes 81 C8. As a bare octet 200 would have
    // its top bit set and be read as a long-form marker.
    if (*remaining < 2) {
      error_detail("%s: bad length < 2 :%lu, %lu", label, free_space, value);
      return nullptr;
    }
    *data++ = 0x81;
    *data++ = static_cast<unsigned char>(length);
    *remaining -= 2;
  } else {
    // From 256 on two octets follow the marker, high one first: 300 becomes 82 01 2C.
    if (*remaining < 3) {
      error_detail("%s: bad length < 3 :%lu, %lu", label, free_space, value);
      return nullptr;
    }
    *data++ = 0x82;
    *data++ = static_cast<unsigned char>(length >> 8);
    *data++ = static_cast<unsigned char>(length);
    *remaining -= 3;
  }
  return data;
}

// Returns the position for the content and lowers *remaining by the header alone. Whether the
// content fits is not checked here; the value builders call content_fits next.
unsigned char* asn_build_header(unsigned char* data, std::size_t* remaining, unsigned char type,
                                std::size_t length) {
  if (data == nullptr || remaining == nullptr) {
    error_detail(NULL_POINTER, "build header");
    return nullptr;
  }
  if (*remaining < 1) {
    error_detail("bad header length < 1 :%lu, %lu", static_cast<unsigned long>(*remaining),
                 static_cast<unsigned long>(length));
    return nullptr;
  }
  *data++ = type;
  *remaining -= 1;
  // The tag is already written and counted at this point, so a refused length leaves one byte of
  // output behind.
  return asn_build_length(data, remaining, length);
}

// The header has four bytes whatever the length is. Its size therefore does not depend on the
// content, and a caller can leave four bytes free, write the content and then fill in the header
// once the length is known.
unsigned char* asn_build_seq(unsigned char* data, std::size_t* remaining, unsigned char type,
                             std::size_t length) {
  constexpr const char* label = "build seq";
  if (data == nullptr || remaining == nullptr) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  if (*remaining < 4) {
    error_detail("%s: length %d < 4: PUNT", label, static_cast<int>(*remaining));
    return nullptr;
  }
  if (length > ASN_MAX_FORWARD_LENGTH) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length),
                 static_cast<unsigned long>(ASN_MAX_FORWARD_LENGTH));
    return nullptr;
  }
  // For a length of 5 the bytes are the type, then 82 00 05: longer than the minimal form, but the
  // decoder accepts leading zeros in a length.
  data[0] = type;
  data[1] = 0x82;
  data[2] = static_cast<unsigned char>(length >> 8);
  data[3] = static_cast<unsigned char>(length);
  *remaining -= 4;
  return data + 4;
}

// The caller gives the tag, so the same routine serves other kinds with signed 32-bit content. The
// result points behind the element, and *remaining has dropped by its full size.
unsigned char* asn_build_int(unsigned char* data, std::size_t* remaining, unsigned char type,
                             const std::int32_t* value, std::size_t width) {
  constexpr const char* label = "build int";
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  // The conversion keeps the two's complement pattern and makes the right shifts in minimal_octets
  // and put_octets well defined for negative values.
  const std::uint32_t bits = static_cast<std::uint32_t>(*value);
  // 5 takes one octet, 128 takes two (00 80) and -129 takes two (FF 7F).
  const unsigned n = minimal_octets(bits, 4);
  unsigned char* start = data;
  data = asn_build_header(data, remaining, type, n);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, n)) return nullptr;
  data = put_octets(data, bits, n);
  *remaining -= n;
  if (debug_is_enabled()) {
    trace_element("send", start, static_cast<std::size_t>(data - start));
    DEBUG_TRACE_CONT("dumpv_send", "  Integer:\t%ld (0x%.2X)\n", static_cast<long>(*value),
                     static_cast<unsigned>(bits));
  }
  return data;
}

unsigned char* asn_build_uint(unsigned char* data, std::size_t* remaining, unsigned char type,
                              const std::uint32_t* value, std::size_t width) {
  constexpr const char* label = "build uint";
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  const std::uint32_t bits = *value;
  // With bit 31 set, the four octets would look like a negative number, so a 00 goes in front and
  // five octets are written.
  const bool leading_zero = (bits & 0x80000000U) != 0;
  // Below 2^31 minimal_octets already keeps a leading zero where it is needed: 128 becomes 00 80.
  const unsigned n = leading_zero ? 5 : minimal_octets(bits, 4);
  unsigned char* start = data;
  data = asn_build_header(data, remaining, type, n);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, n)) return nullptr;
  // The zero is written on its own because put_octets with n = 5 would shift a 32-bit value by 32.
  if (leading_zero) {
    *data++ = 0;
    data = put_octets(data, bits, 4);
  } else {
    data = put_octets(data, bits, n);
  }
  *remaining -= n;
  if (debug_is_enabled()) {
    trace_element("send", start, static_cast<std::size_t>(data - start));
    DEBUG_TRACE_CONT("dumpv_send", "  UInteger:\t%ld (0x%.2X)\n", static_cast<long>(bits),
                     static_cast<unsigned>(bits));
  }
  return data;
}

// bytes may be null with a nonzero length: the content is then zeros, which reserves a field of
// that size to be filled in later. A zero length writes just the header.
unsigned char* asn_build_string(unsigned char* data, std::size_t* remaining, unsigned char type,
                                const unsigned char* bytes, std::size_t length) {
  constexpr const char* label = "build string";
  if (data == nullptr || remaining == nullptr) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  unsigned char* start = data;
  data = asn_build_header(data, remaining, type, length);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, length)) return nullptr;
  if (length > 0) {
    if (bytes == nullptr) {
      std::memset(data, 0, length);
    } else {
      // memmove instead of memcpy, so the copy is defined even when the source overlaps the place
      // it goes to.
      std::memmove(data, bytes, length);
    }
  }
  data += length;
  *remaining -= length;
  if (debug_is_enabled()) {
    trace_element("send", start, static_cast<std::size_t>(data - start));
    if (debug_token_enabled("dumpv_send") == 0) {
      trace_text_value("dumpv_send", "  String:\t", bytes, length);
    }
  }
  return data;
}

unsigned char* asn_build_objid(unsigned char* data, std::size_t* remaining, unsigned char type,
                               const oid_subid* subids, std::size_t count) {
  constexpr const char* label = "build objid";
  if (data == nullptr || remaining == nullptr || (subids == nullptr && count > 0)) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  // The first two sub-identifiers travel as one value.
  std::uint64_t first_value = 0;
  // An empty name keeps first_value at 0 and is written as the single octet 00, which
  // asn_parse_objid reads back as 0.0.
  if (count > 0) {
    if (subids[0] > 2) {
      error_detail("build objid: bad first subidentifier");
      return nullptr;
    }
    // A lone part is packed as if a zero followed it: 1 becomes 40 and is read back as 1.0.
    // asn_realloc_rbuild_objid writes such a name differently, so the fuzz target does not compare
    // the two there.
    if (count == 1) {
      first_value = std::uint64_t{subids[0]} * 40;
    } else {
      if (subids[1] > 40 && subids[0] < 2) {
        error_detail("build objid: bad second subidentifier");
        return nullptr;
      }
      // Computed in 64 bits because the sum can pass 32: 2.4294967295 gives 80 + 4294967295 =
      // 4294967375.
      first_value = std::uint64_t{subids[0]} * 40 + subids[1];
    }
  }
  if (count > MAX_OID_LEN) return nullptr;
  std::size_t length = subid_octets(first_value);
  for (std::size_t i = 2; i < count; ++i) length += subid_octets(subids[i]);
  unsigned char* start = data;
  data = asn_build_header(data, remaining, type, length);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, length)) return nullptr;
  data = put_subid(data, first_value);
  for (std::size_t i = 2; i < count; ++i) data = put_subid(data, subids[i]);
  *remaining -= length;
  if (debug_is_enabled()) {
    trace_element("send", start, static_cast<std::size_t>(data - start));
    DEBUG_TRACE_CONT("dumpv_send", "  ObjID: ");
    debug_message_oid("dumpv_send", subids, count);
    DEBUG_TRACE_CONT("dumpv_send", "\n");
  }
  return data;
}

// The element is just a tag and a zero length. Null pointers are caught by asn_build_header. data
// itself does not move here, so end - data is the size of the header.
unsigned char* asn_build_null(unsigned char* data, std::size_t* remaining, unsigned char type) {
  unsigned char* end = asn_build_header(data, remaining, type, 0);
  if (end != nullptr && debug_is_enabled()) {
    trace_element("send", data, static_cast<std::size_t>(end - data));
    DEBUG_TRACE_CONT("dumpv_send", "  NULL\n");
  }
  return end;
}

unsigned char* asn_build_bitstring(unsigned char* data, std::size_t* remaining, unsigned char type,
                                   const unsigned char* bytes, std::size_t length) {
  constexpr const char* label = "build bitstring";
  if (data == nullptr || remaining == nullptr) {
    error_detail(NULL_POINTER, label);
    return nullptr;
  }
  // The first content octet of a bit string counts its unused bits, so there is no valid empty
  // form.
  if (length == 0) {
    error_detail(TOO_SMALL, label, 0);
    return nullptr;
  }
  data = asn_build_header(data, remaining, type, length);
  if (data == nullptr) return nullptr;
  if (!content_fits(label, *remaining, length)) return nullptr;
  // Unlike asn_build_string, a null source is an error here and not a request for zeros. The
  // header has been written by the time this is found.
  if (bytes == nullptr) {
    error_detail("no string passed into asn_build_bitstring\n");
    return nullptr;
  }
  std::memmove(data, bytes, length);
  // data still points at the content, since it advances in the return statement, so the dump shows
  // the content without its header.
  if (debug_is_enabled()) {
    trace_element("send", data, length);
    DEBUG_TRACE_CONT("dumpv_send", "  Bitstring: ");
    debug_message_hex("dumpv_send", data, length);
    DEBUG_TRACE_CONT("dumpv_send", "\n");
  }
  *remaining -= length;
  return data + length;
}

// Writes a plain element, or an Opaque with an inner tag for the two opaque types. The value
// octets are the same in both cases.
unsigned char* asn_build_uint64(unsigned char* data, std::size_t* remaining, unsigned char type,
                                const counter64* value, std::size_t width) {
  constexpr const char* label = "build uint64";
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  const std::uint64_t bits = to_u64(*value);
  // The top bit of high is bit 63 of the whole value. When it is set a 00 goes in front, which
  // makes nine octets.
  const bool leading_zero = (value->high & 0x80000000U) != 0;
  const unsigned n = leading_zero ? 9 : minimal_octets(bits, 8);
  unsigned char* start = data;
  const bool wrapped = type == ASN_OPAQUE_COUNTER64 || type == ASN_OPAQUE_U64;
  if (wrapped) {
    const char* header_label =
        type == ASN_OPAQUE_COUNTER64 ? "build counter u64" : "build opaque u64";
    // The outer length is at most 9 + 3 = 12, the limit that asn_parse_uint64 accepts. An
    // ASN_OPAQUE_U64 value of 5 becomes the Opaque tag, 04, ASN_OPAQUE_TAG1, the type, 01, 05.
    data = asn_build_header(data, remaining, ASN_OPAQUE, n + 3);
    if (data == nullptr) return nullptr;
    // Covers the three wrapper octets and the value at once, so the writes below need no further
    // check. The count drops by 3 here and by n after the value.
    if (!content_fits(header_label, *remaining, n + 3)) return nullptr;
    *data++ = ASN_OPAQUE_TAG1;
    *data++ = type;
    *data++ = static_cast<unsigned char>(n);
    *remaining -= 3;
  } else {
    data = asn_build_header(data, remaining, type, n);
    if (data == nullptr) return nullptr;
    if (!content_fits(label, *remaining, n)) return nullptr;
  }
  // As in asn_build_uint, the zero stands apart because a ninth octet would mean a shift by the
  // full 64 bits.
  if (leading_zero) {
    *data++ = 0;
    data = put_octets(data, bits, 8);
  } else {
    data = put_octets(data, bits, n);
  }
  *remaining -= n;
  if (debug_is_enabled()) {
    trace_element("send", start, static_cast<std::size_t>(data - start));
    char text[U64_TEXT_SIZE];
    u64_print(text, value);
    DEBUG_TRACE_CONT("dumpv_send", "%s", text);
  }
  return data;
}

// type is accepted so that the signature matches the other builders. Signed values need no extra
// leading octet: minimal_octets keeps the sign, so -2 is sent as the single octet FE.
unsigned char* asn_build_int64(unsigned char* data, std::size_t* remaining, unsigned char type,
                               const counter64* value, std::size_t width) {
  constexpr const char* label = "build int64";
  (void)type;  // always written as an opaque Integer64
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  const std::uint64_t bits = to_u64(*value);
  data =
      build_opaque_wrapped(data, remaining, label, ASN_OPAQUE_I64, bits, minimal_octets(bits, 8));
  if (data != nullptr && debug_is_enabled()) {
    char text[U64_TEXT_SIZE];
    i64_print(text, value);
    DEBUG_TRACE_CONT("dumpv_send", "%s", text);
  }
  return data;
}

// Floats are sent with all four octets of their bit pattern. Dropping leading zeros, as for
// integers, would make parse_floating refuse the size.
unsigned char* asn_build_float(unsigned char* data, std::size_t* remaining, unsigned char type,
                               const float* value, std::size_t width) {
  constexpr const char* label = "build float";
  (void)type;  // always written as an opaque Float
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  data = build_opaque_wrapped(data, remaining, label, ASN_OPAQUE_FLOAT, float_bits(*value), 4);
  if (data != nullptr)
    DEBUG_TRACE_CONT("dumpv_send", "Opaque float: %f\n", static_cast<double>(*value));
  return data;
}

// Eight value octets and an 11-octet Opaque content, which is the wrapped length asn_parse_double
// looks for.
unsigned char* asn_build_double(unsigned char* data, std::size_t* remaining, unsigned char type,
                                const double* value, std::size_t width) {
  constexpr const char* label = "build double";
  (void)type;  // always written as an opaque Double
  if (!build_args(label, data, remaining, value, width)) return nullptr;
  data = build_opaque_wrapped(data, remaining, label, ASN_OPAQUE_DOUBLE, double_bits(*value), 8);
  if (data != nullptr) DEBUG_TRACE_CONT("dumpv_send", "  Opaque double: %f", *value);
  return data;
}

// ---- 64-bit helpers ----------------------------------------------------

void u64_div10(const counter64* value, counter64* quotient, std::uint32_t* remainder) {
  // The input is read completely before either output is written, so quotient may be the same
  // object as value; u64_print relies on that. A null remainder is allowed when the digit is not
  // wanted.
  const std::uint64_t v = to_u64(*value);
  if (remainder != nullptr) *remainder = static_cast<std::uint32_t>(v % 10);
  from_u64(quotient, v / 10);
}

// product may be the same object as value, as in u64_read. The result keeps the low 64 bits.
void u64_mul10(const counter64* value, counter64* product) {
  from_u64(product, to_u64(*value) * 10);
}

// Just the low 16 bits of addend take part: 0x10001 adds 1. u64_add32 uses all 32 bits.
void u64_add16(counter64* value, std::uint32_t addend) {
  from_u64(value, to_u64(*value) + (addend & 0xFFFF));
}

void u64_add32(counter64* value, std::uint32_t addend) {
  from_u64(value, to_u64(*value) + addend);
}

void u64_zero(counter64* value) {
  value->high = 0;
  value->low = 0;
}

int u64_is_zero(const counter64* value) {
  return value->high == 0 && value->low == 0;
}

// text needs room for as many as U64_TEXT_SIZE bytes, terminator included. The digits come out
// lowest first, so they are collected in a local array and then copied in reverse.
void u64_print(char* text, const counter64* value) {
  char digits[U64_TEXT_SIZE];
  std::size_t n = 0;
  counter64 rest = *value;
  // The body runs before the test so that zero prints as "0" and not as an empty string.
  do {
    std::uint32_t digit = 0;
    u64_div10(&rest, &rest, &digit);
    digits[n++] = static_cast<char>('0' + digit);
  } while (!u64_is_zero(&rest) && n < U64_TEXT_SIZE - 1);
  std::size_t out = 0;
  while (n > 0) text[out++] = digits[--n];
  text[out] = '\0';
}

// The sign takes the first byte and the digits follow from text + 1, so the buffer must hold both.
void i64_print(char* text, const counter64* value) {
  if (value->high & 0x80000000U) {
    counter64 magnitude;
    // Negates in unsigned arithmetic, where the smallest value causes no overflow: the pattern of
    // -2^63 turns into 2^63 and prints as -9223372036854775808.
    from_u64(&magnitude, ~to_u64(*value) + 1);
    text[0] = '-';
    u64_print(text + 1, &magnitude);
  } else {
    u64_print(text, value);
  }
}

// Returns 1 when at least one digit was read, otherwise 0 with *value set to zero. Leading blanks
// and a plus sign are not skipped, and they give 0.
int u64_read(counter64* value, const char* text) {
  u64_zero(value);
  if (text == nullptr) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  int digits = 0;
  // Reading stops at the first character that is not a digit, so "12a" gives 12 and counts as
  // success. "42" goes from 0 to 4 and then to 4 * 10 + 2.
  while (*text >= '0' && *text <= '9') {
    u64_mul10(value, value);
    u64_add16(value, static_cast<std::uint32_t>(*text - '0'));
    ++text;
    ++digits;
  }
  // Stores the two's complement pattern that i64_print expects: "-1" gives all ones in both words.
  if (negative) from_u64(value, ~to_u64(*value) + 1);
  return digits > 0 ? 1 : 0;
}

// ---- Reverse encoding --------------------------------------------------

namespace {

// The buffer contract of the reverse encoders.
struct reverse_buffer {
  // Held by address because growing may replace the buffer. The struct keeps the caller's own
  // pointers, so several reverse_buffer objects and nested calls on the same variables see the
  // same state.
  unsigned char** buffer;
  std::size_t* size;
  // Bytes written so far, packed at the end of the buffer. The newest byte is at size - used, and
  // everything before it is free.
  std::size_t* used;
  // Zero turns a full buffer into a failure instead of growing it.
  int allow_realloc;

  // A null buffer with size 0 is a valid start; the first prepend then allocates. *used must not
  // exceed *size, or the subtractions below would wrap.
  bool valid() const {
    return buffer != nullptr && size != nullptr && used != nullptr && *used <= *size &&
           (*buffer != nullptr || *size == 0);
  }
  std::size_t free_space() const { return *size - *used; }
  // Computed afresh at each call, since make_room may have moved the buffer and changed its size.
  unsigned char* front() const { return *buffer + (*size - *used); }

  // A loop, because a single growth step may be smaller than n. On failure the bytes already
  // written are still in place and still counted.
  [[nodiscard]] bool make_room(std::size_t n) {
    while (free_space() < n) {
      if (!allow_realloc || !asn_realloc(buffer, size)) return false;
    }
    return true;
  }
  // The count goes up first, so that front() names the new slot and not the byte written before
  // it.
  [[nodiscard]] bool prepend(unsigned char octet) {
    if (!make_room(1)) return false;
    ++*used;
    *front() = octet;
    return true;
  }
  // Room for n octets must have been made.
  void prepend_bytes(const unsigned char* bytes, std::size_t n) {
    *used += n;
    // With nothing to copy the buffer may still be null, so its front is not touched.
    if (n == 0) return;
    if (bytes == nullptr) {
      std::memset(front(), 0, n);
    } else {
      std::memmove(front(), bytes, n);
    }
  }
  // Base-128 groups of one sub-identifier value, last group first.
  [[nodiscard]] bool prepend_subid(std::uint64_t value) {
    // The last group goes in first and has no continuation bit; the higher groups are put in front
    // of it with the bit set. For 300, 2C goes in and then 82, which reads 82 2C, the same as
    // put_subid produces.
    if (!prepend(static_cast<unsigned char>(value & 0x7F))) return false;
    value >>= 7;
    while (value != 0) {
      if (!prepend(static_cast<unsigned char>((value & 0x7F) | ASN_BIT8))) return false;
      value >>= 7;
    }
    return true;
  }
};

// Called after content and header are in place. It compares the size of the whole buffer with the
// content, not the free space, which the header may have used up by then.
bool reverse_content_check(const char* label, const reverse_buffer& b, std::size_t length) {
  if (*b.buffer == nullptr || *b.size < length) {
    error_detail(SHORT_HEADER, label, static_cast<unsigned long>(*b.size),
                 static_cast<unsigned long>(length));
    return false;
  }
  return true;
}

// The element just built starts at front() and has as many bytes as the count grew, so the caller
// must note the count before its first prepend.
void reverse_trace(const reverse_buffer& b, std::size_t used_before) {
  trace_element("send", b.front(), *b.used - used_before);
}

// Minimal unsigned form, low octet first: stop once the rest is below 256,
// then a 0x00 when the top bit of the leading octet is set.
bool prepend_unsigned(reverse_buffer& b, std::uint64_t value) {
  // 300 puts in 2C and then 01, which reads 01 2C. 128 puts in 80, whose top bit is set, and then
  // 00. Zero still writes one octet because the test comes after the prepend.
  unsigned char last = 0;
  for (;;) {
    last = static_cast<unsigned char>(value & 0xFF);
    if (!b.prepend(last)) return false;
    if (value < 256) break;
    value >>= 8;
  }
  if (last & 0x80) return b.prepend(0x00);
  return true;
}

// Minimal two's complement form, low octet first.
bool prepend_signed(reverse_buffer& b, std::int64_t value) {
  // fill is what remains of the value after shifting out all its significant octets: -1 for
  // negative numbers and 0 for the others. The loop needs the right shift of a negative value to
  // bring in ones.
  const std::int64_t fill = value < 0 ? -1 : 0;
  unsigned char last = 0;
  do {
    last = static_cast<unsigned char>(value & 0xFF);
    if (!b.prepend(last)) return false;
    value >>= 8;
  } while (value != fill);
  // The top bit of the leading octet has to agree with the sign, or one more octet is needed. -129
  // puts in 7F and is left with -1; 7F would read as positive, so FF goes in front. 128 leaves 80
  // in front and gets a 00.
  const bool top = (last & 0x80) != 0;
  if (top != (fill != 0)) return b.prepend(fill != 0 ? 0xFF : 0x00);
  return true;
}

// In front of n value octets: inner length, special tag, wrapper tag, then
// the Opaque header.
bool prepend_opaque_wrapper(reverse_buffer& b, unsigned char special, std::size_t n) {
  // The order is the reverse of how it reads on the wire, since each step lands in front of the
  // last one. n is written as a single short-form octet, which holds for the 1 to 9 octets the
  // callers produce. The first failure skips the rest.
  return b.prepend(static_cast<unsigned char>(n)) && b.prepend(special) &&
         b.prepend(ASN_OPAQUE_TAG1) &&
         asn_realloc_rbuild_header(b.buffer, b.size, b.used, b.allow_realloc, ASN_OPAQUE, n + 3);
}

}  // namespace

// Grows the buffer at its front. Content keeps its distance from the end, so *used stays right,
// but any pointer into the old buffer is stale after a successful call.
int asn_realloc(unsigned char** buffer, std::size_t* size) {
  if (buffer == nullptr || size == nullptr) return 0;
  // Taken as an integer before growing, because the old pointer may no longer be used once the
  // block has been replaced; the value is needed for the trace below.
  const std::uintptr_t old_address = reinterpret_cast<std::uintptr_t>(*buffer);
  // A null buffer holds nothing whatever *size says, so no bytes are moved in that case.
  const std::size_t old_size = *buffer != nullptr ? *size : 0;
  if (!buffer_grow(buffer, size)) {
    DEBUG_TRACE("asn_realloc", " CANNOT REALLOC()\n");
    return 0;
  }
  const std::size_t grown = *size - old_size;
  // Growth adds room at the end, while the reverse encoders need it at the front, so the old block
  // slides up. Growing from 8 to 12 bytes moves bytes 0-7 to 4-11, and the last byte is last
  // again. The ranges may overlap, hence memmove.
  if (old_size > 0) std::memmove(*buffer + grown, *buffer, old_size);
  std::memset(*buffer, ' ', grown);
  const std::uintptr_t new_address = reinterpret_cast<std::uintptr_t>(*buffer);
  DEBUG_TRACE("asn_realloc", " old_pkt 0x%08" PRIxPTR ", old_pkt_len %08x\n", old_address,
              static_cast<unsigned>(old_size));
  DEBUG_TRACE("asn_realloc", " new_pkt 0x%08" PRIxPTR ", new_pkt_len %08x\n", new_address,
              static_cast<unsigned>(*size));
  DEBUG_TRACE("asn_realloc", " memmove(0x%08" PRIxPTR " + %08x, 0x%08" PRIxPTR ", %08x)\n",
              new_address, static_cast<unsigned>(grown), new_address,
              static_cast<unsigned>(old_size));
  return 1;
}

// Writes the shortest form, without the 16-bit limit of asn_build_length. It also checks the
// buffer for asn_realloc_rbuild_header, which calls it first.
int asn_realloc_rbuild_length(unsigned char** buffer, std::size_t* size, std::size_t* used,
                              int allow_realloc, std::size_t length) {
  constexpr const char* label = "build length";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid()) {
    error_detail(NULL_POINTER, label);
    return 0;
  }
  // Keeps the long form to four length octets, which is the most parse_length_octets accepts.
  if (length > 0xFFFFFFFFU) {
    error_detail(TOO_LARGE, label, static_cast<unsigned long>(length), 0xFFFFFFFFUL);
    return 0;
  }
  // free_space() is evaluated when the lambda runs, so the message gives the room at the moment of
  // failure.
  const auto no_room = [&]() {
    error_detail("%s: bad length < 1 :%ld, %lu", label, static_cast<long>(b.free_space()),
                 static_cast<unsigned long>(length));
    return 0;
  };
  if (length < 0x80) return b.prepend(static_cast<unsigned char>(length)) ? 1 : no_room();
  std::size_t rest = length;
  unsigned count = 0;
  // The length octets go in low one first and are counted on the way, and the marker with that
  // count goes in front at the end. For 300 this puts in 2C, 01 and 82, which reads 82 01 2C.
  for (;;) {
    if (!b.prepend(static_cast<unsigned char>(rest & 0xFF))) return no_room();
    ++count;
    if (rest < 256) break;
    rest >>= 8;
  }
  if (!b.prepend(static_cast<unsigned char>(ASN_LONG_LEN | count))) return no_room();
  return 1;
}

// The length goes in before the type because the type has to end up in front. The content must
// already be in the buffer, and length is its size.
int asn_realloc_rbuild_header(unsigned char** buffer, std::size_t* size, std::size_t* used,
                              int allow_realloc, unsigned char type, std::size_t length) {
  if (!asn_realloc_rbuild_length(buffer, size, used, allow_realloc, length)) return 0;
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.prepend(type)) {
    error_detail("bad header length < 1 :%ld, %lu", static_cast<long>(b.free_space()),
                 static_cast<unsigned long>(length));
    return 0;
  }
  return 1;
}

// Unlike asn_build_seq this writes the minimal header: the content is already finished and
// measured, so no space has to be set aside. The two encodings of one sequence can therefore
// differ in their headers.
int asn_realloc_rbuild_seq(unsigned char** buffer, std::size_t* size, std::size_t* used,
                           int allow_realloc, unsigned char type, std::size_t length) {
  return asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, length);
}

// The pattern of the reverse encoders: note the count, prepend the value, take its length from the
// difference, then prepend the header. On failure *used is not set back, so a caller that wants to
// carry on must restore it.
int asn_realloc_rbuild_int(unsigned char** buffer, std::size_t* size, std::size_t* used,
                           int allow_realloc, unsigned char type, const std::int32_t* value,
                           std::size_t width) {
  constexpr const char* label = "build int";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!fixed_width_args(label, b.valid() && value != nullptr, width, sizeof(std::int32_t)))
    return 0;
  const std::size_t before = *used;
  // The value widens to 64 bits with its sign, so one helper serves both integer widths.
  if (!prepend_signed(b, *value)) return 0;
  const std::size_t length = *used - before;
  if (!asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, length)) return 0;
  if (!reverse_content_check(label, b, length)) return 0;
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  Integer:\t%ld (0x%.2X)\n", static_cast<long>(*value),
                     static_cast<unsigned>(*value));
  }
  return 1;
}

// A value with bit 31 set takes five octets, like in asn_build_uint: 0xFFFFFFFF becomes 00 FF FF
// FF FF.
int asn_realloc_rbuild_uint(unsigned char** buffer, std::size_t* size, std::size_t* used,
                            int allow_realloc, unsigned char type, const std::uint32_t* value,
                            std::size_t width) {
  constexpr const char* label = "build uint";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!fixed_width_args(label, b.valid() && value != nullptr, width, sizeof(std::uint32_t)))
    return 0;
  const std::size_t before = *used;
  if (!prepend_unsigned(b, *value)) return 0;
  const std::size_t length = *used - before;
  if (!asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, length)) return 0;
  if (!reverse_content_check(label, b, length)) return 0;
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  UInteger:\t%lu (0x%.2X)\n",
                     static_cast<unsigned long>(*value), static_cast<unsigned>(*value));
  }
  return 1;
}

namespace {

// Octet and bit strings: content at once, then the header.
int rbuild_bytes(reverse_buffer& b, unsigned char type, const unsigned char* bytes,
                 std::size_t length, const char* label) {
  const std::size_t before = *b.used;
  // prepend_bytes checks nothing, so the room for the whole content is made here in one go.
  // Growing may move the buffer, so bytes must not point into it.
  if (!b.make_room(length)) return 0;
  b.prepend_bytes(bytes, length);
  if (!asn_realloc_rbuild_header(b.buffer, b.size, b.used, b.allow_realloc, type, length)) {
    return 0;
  }
  if (!reverse_content_check(label, b, length)) return 0;
  if (debug_is_enabled()) reverse_trace(b, before);
  return 1;
}

// `kind` is "String" or "Bitstring"; an empty value gets its own line.
void trace_reverse_text(const char* kind, const unsigned char* bytes, std::size_t length) {
  // Leaves before any text is rendered unless the value token is on. The hex part of the dump has
  // been written by rbuild_bytes already.
  if (!debug_is_enabled() || debug_token_enabled("dumpv_send") != 0) return;
  if (length == 0) {
    DEBUG_TRACE_CONT("dumpv_send", "  %s: [NULL]\n", kind);
    return;
  }
  // The longer of the two labels, "  Bitstring:\t", takes 13 characters and the terminator, so it
  // fits.
  char label[16];
  std::snprintf(label, sizeof label, "  %s:\t", kind);
  trace_text_value("dumpv_send", label, bytes, length);
}

}  // namespace

// A null bytes pointer with a nonzero length writes zeros, as asn_build_string does, and an empty
// string gives a bare header.
int asn_realloc_rbuild_string(unsigned char** buffer, std::size_t* size, std::size_t* used,
                              int allow_realloc, unsigned char type, const unsigned char* bytes,
                              std::size_t length) {
  constexpr const char* label = "build string";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid()) {
    error_detail(NULL_POINTER, label);
    return 0;
  }
  if (!rbuild_bytes(b, type, bytes, length, label)) return 0;
  trace_reverse_text("String", bytes, length);
  return 1;
}

int asn_realloc_rbuild_bitstring(unsigned char** buffer, std::size_t* size, std::size_t* used,
                                 int allow_realloc, unsigned char type, const unsigned char* bytes,
                                 std::size_t length) {
  constexpr const char* label = "build bitstring";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid()) {
    error_detail(NULL_POINTER, label);
    return 0;
  }
  // Refuses a null source before anything is written. A length of 0 is accepted here, whereas
  // asn_build_bitstring refuses it.
  if (bytes == nullptr && length > 0) {
    error_detail("no string passed into asn_build_bitstring\n");
    return 0;
  }
  if (!rbuild_bytes(b, type, bytes, length, label)) return 0;
  trace_reverse_text("Bitstring", bytes, length);
  return 1;
}

int asn_realloc_rbuild_objid(unsigned char** buffer, std::size_t* size, std::size_t* used,
                             int allow_realloc, unsigned char type, const oid_subid* subids,
                             std::size_t count) {
  constexpr const char* label = "build objid";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid() || (subids == nullptr && count > 0)) {
    error_detail(NULL_POINTER, label);
    return 0;
  }
  const std::size_t before = *used;
  // An empty name is written as two zero octets here and as one by asn_build_objid.
  if (count == 0) {
    if (!b.prepend(0) || !b.prepend(0)) return 0;
  } else if (subids[0] > 2) {
    error_detail("build objid: bad first subidentifier");
    return 0;
  } else if (count == 1) {
    // A lone part is written as it is, without the factor of 40 that asn_build_objid applies: 1
    // gives the octet 01. This is why round_trip in the fuzz target leaves out identifiers with
    // one part.
    if (!b.prepend(static_cast<unsigned char>(subids[0]))) return 0;
  } else {
    for (std::size_t i = count; i > 2; --i) {
      if (!b.prepend_subid(subids[i - 1])) return 0;
    }
    // This check comes after the later parts have been prepended, so *used has already grown when
    // a name is refused here.
    if (subids[1] > 40 && subids[0] < 2) {
      error_detail("build objid: bad second subidentifier");
      return 0;
    }
    if (!b.prepend_subid(std::uint64_t{subids[0]} * 40 + subids[1])) return 0;
  }
  const std::size_t length = *used - before;
  if (!asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, length)) return 0;
  if (!reverse_content_check(label, b, length)) return 0;
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  ObjID: ");
    debug_message_oid("dumpv_send", subids, count);
    DEBUG_TRACE_CONT("dumpv_send", "\n");
  }
  return 1;
}

// There is no content, so length 0 goes straight to the header builder and the element is two
// bytes long.
int asn_realloc_rbuild_null(unsigned char** buffer, std::size_t* size, std::size_t* used,
                            int allow_realloc, unsigned char type) {
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid()) {
    error_detail(NULL_POINTER, "build null");
    return 0;
  }
  const std::size_t before = *used;
  if (!asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, 0)) return 0;
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  NULL\n");
  }
  return 1;
}

int asn_realloc_rbuild_uint64(unsigned char** buffer, std::size_t* size, std::size_t* used,
                              int allow_realloc, unsigned char type, const counter64* value,
                              std::size_t width) {
  constexpr const char* label = "build uint64";
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!fixed_width_args(label, b.valid() && value != nullptr, width, sizeof(counter64))) return 0;
  const std::size_t before = *used;
  if (!prepend_unsigned(b, to_u64(*value))) return 0;
  const std::size_t n = *used - before;
  // For the two opaque kinds the type is the inner tag and the outer one is ASN_OPAQUE. Other
  // types get an ordinary header around the same value octets.
  if (type == ASN_OPAQUE_COUNTER64 || type == ASN_OPAQUE_U64) {
    if (!prepend_opaque_wrapper(b, type, n)) return 0;
  } else if (!asn_realloc_rbuild_header(buffer, size, used, allow_realloc, type, n)) {
    return 0;
  }
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  U64:\t%lu %lu\n", static_cast<unsigned long>(value->high),
                     static_cast<unsigned long>(value->low));
  }
  return 1;
}

int asn_realloc_rbuild_int64(unsigned char** buffer, std::size_t* size, std::size_t* used,
                             int allow_realloc, unsigned char type, const counter64* value,
                             std::size_t width) {
  constexpr const char* label = "build int64";
  (void)type;  // always written as an opaque Integer64
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!fixed_width_args(label, b.valid() && value != nullptr, width, sizeof(counter64))) return 0;
  const std::size_t before = *used;
  // The cast to a signed type matters: prepend_signed compares against a fill of -1 and needs a
  // shift that keeps the sign. -2 is written as the single octet FE.
  if (!prepend_signed(b, static_cast<std::int64_t>(to_u64(*value)))) return 0;
  const std::size_t n = *used - before;
  if (!prepend_opaque_wrapper(b, ASN_OPAQUE_I64, n)) return 0;
  if (debug_is_enabled()) {
    reverse_trace(b, before);
    DEBUG_TRACE_CONT("dumpv_send", "  UInt64:\t%lu %lu\n", static_cast<unsigned long>(value->high),
                     static_cast<unsigned long>(value->low));
  }
  return 1;
}

namespace {

// Opaque-wrapped float or double: value octets, inner length, special tag,
// wrapper tag, then the Opaque header.
template <typename Bits>
int rbuild_floating(reverse_buffer& b, Bits bits, unsigned char special) {
  constexpr std::size_t octets = sizeof(Bits);
  const std::size_t before = *b.used;
  // Room for the value and the three inner wrapper octets. The Opaque header in front needs more,
  // and prepend_opaque_wrapper makes that room or fails.
  if (!b.make_room(octets + 3)) return 0;
  // The low octet goes in first and so ends up last: 0x3F800000 puts in 00, 00, 80, 3F and reads
  // 3F 80 00 00, big end first as parse_floating expects.
  for (std::size_t i = 0; i < octets; ++i) {
    // Fits: the room was made above.
    (void)b.prepend(static_cast<unsigned char>(bits & 0xFF));
    bits = static_cast<Bits>(bits >> 8);
  }
  if (!prepend_opaque_wrapper(b, special, octets)) return 0;
  if (debug_is_enabled()) reverse_trace(b, before);
  return 1;
}

}  // namespace

// Takes the bit pattern through float_bits like asn_build_float, so for the same value both
// directions produce the same nine bytes.
int asn_realloc_rbuild_float(unsigned char** buffer, std::size_t* size, std::size_t* used,
                             int allow_realloc, unsigned char type, const float* value,
                             std::size_t width) {
  (void)type;  // always written as an opaque Float
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid() || value == nullptr || width != sizeof(float)) return 0;
  if (!rbuild_floating(b, float_bits(*value), ASN_OPAQUE_FLOAT)) return 0;
  DEBUG_TRACE_CONT("dumpv_send", "Opaque Float:\t%f\n", static_cast<double>(*value));
  return 1;
}

// The same steps with eight value octets, which makes an element of 13 bytes: the Opaque tag, its
// length 0B, three wrapper octets and the value.
int asn_realloc_rbuild_double(unsigned char** buffer, std::size_t* size, std::size_t* used,
                              int allow_realloc, unsigned char type, const double* value,
                              std::size_t width) {
  (void)type;  // always written as an opaque Double
  reverse_buffer b{buffer, size, used, allow_realloc};
  if (!b.valid() || value == nullptr || width != sizeof(double)) return 0;
  if (!rbuild_floating(b, double_bits(*value), ASN_OPAQUE_DOUBLE)) return 0;
  DEBUG_TRACE_CONT("dumpv_send", "  Opaque Double:\t%f\n", *value);
  return 1;
}
