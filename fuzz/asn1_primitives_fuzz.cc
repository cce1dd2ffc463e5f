// Fuzz target for the BER primitive decoders.
//
// Every decoder runs on the input, and the decoders of its type again on
// every element nested in a constructed element (or in an OCTET STRING that
// holds a SEQUENCE), so kept SNMP messages drive the primitives on real
// element boundaries. Whatever
// decodes is encoded again front to back and back to front: both encodings
// must be the same bytes (where the two encoders agree by design), decode to
// the same value, and fail when given one byte less room.
//
// One input length in sixteen (of at most 256 bytes) is decoded with every
// trace token on, so the trace formatting sees the same elements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Bytes;
using fuzz_support::ExactBlock;

// Deepest nesting walked; SNMP messages need about six levels.
constexpr int kMaxDepth = 10;
// Longest input decoded with tracing on: every decoder dumps the whole
// element, and longer dumps only repeat the same lines.
constexpr std::size_t kMaxTraced = 256;
// Bytes after a nested element that its decoders see too.
constexpr std::size_t kTrailing = 4;

// Growable buffer of the reverse encoders (std::malloc'd, tail is the encoding).
struct ReverseBuffer {
  explicit ReverseBuffer(std::size_t initial)
      : data(static_cast<unsigned char*>(std::malloc(initial == 0 ? 1 : initial))), size(initial) {
    FUZZ_CHECK(data != nullptr);
  }
  ~ReverseBuffer() { std::free(data); }
  ReverseBuffer(const ReverseBuffer&) = delete;
  ReverseBuffer& operator=(const ReverseBuffer&) = delete;
  void tail(Bytes* out) const { out->assign(data + size - used, data + size); }
  unsigned char* data;
  std::size_t size;
  std::size_t used = 0;
};

// Initial size of reverse buffers; 1 makes every encoding grow the buffer.
std::size_t g_reverse_initial = 1;

// Runs a forward encoder `build(data, &room)` into a roomy buffer; on success
// stores the bytes and checks that one byte less room fails inside its buffer.
template <class Build>
bool forward_encode(Build build, std::size_t room_hint, Bytes* out) {
  ExactBlock roomy(room_hint);
  std::size_t room = roomy.size;
  const unsigned char* end = build(roomy.get(), &room);
  if (end == nullptr) return false;
  FUZZ_CHECK(end > roomy.get() && end <= roomy.get() + roomy.size);
  const std::size_t length = static_cast<std::size_t>(end - roomy.get());
  FUZZ_CHECK(room == roomy.size - length);
  out->assign(static_cast<const unsigned char*>(roomy.get()), end);
  ExactBlock tight(length - 1);
  std::size_t tight_room = tight.size;
  FUZZ_CHECK(build(tight.get(), &tight_room) == nullptr);
  return true;
}

// Runs a reverse encoder `build(&buffer, &size, &used, allow_realloc)`; on
// success stores the encoding and checks that without growth one byte less
// room fails.
template <class Build>
bool reverse_encode(Build build, Bytes* out) {
  ReverseBuffer grown(g_reverse_initial);
  if (build(&grown.data, &grown.size, &grown.used, 1) == 0) return false;
  FUZZ_CHECK(grown.used > 0 && grown.used <= grown.size);
  grown.tail(out);
  ReverseBuffer tight(out->size() - 1);
  FUZZ_CHECK(build(&tight.data, &tight.size, &tight.used, 0) == 0);
  FUZZ_CHECK(tight.size == out->size() - 1);
  return true;
}

// Decoding `element` with `parse(data, &remaining)` must use all of it.
template <class Parse>
void decode_whole(const Bytes& element, Parse parse) {
  ExactBlock copy(element.data(), element.size());
  std::size_t remaining = copy.size;
  const unsigned char* end = parse(copy.get(), &remaining);
  FUZZ_CHECK(end == copy.get() + copy.size);
  FUZZ_CHECK(remaining == 0);
}

// Both encoders must succeed and, where they agree by design, write the
// same bytes; the forward encoding must decode back whole with `parse`.
template <class Forward, class Reverse, class Parse>
void round_trip(Forward forward_build, std::size_t room_hint, Reverse reverse_build,
                bool must_agree, Parse parse) {
  // Kept between calls (none is nested in another), so their storage is
  // not allocated again for every element.
  static Bytes forward;
  static Bytes reverse;
  FUZZ_CHECK(forward_encode(forward_build, room_hint, &forward));
  FUZZ_CHECK(reverse_encode(reverse_build, &reverse));
  if (must_agree) FUZZ_CHECK(forward == reverse);
  decode_whole(forward, parse);
}

// A decoder's result must be inside the data and agree with the counter.
void check_consumed(const unsigned char* data, std::size_t before, const unsigned char* end,
                    std::size_t after) {
  FUZZ_CHECK(end > data && end <= data + before);
  FUZZ_CHECK(after <= before);
  FUZZ_CHECK(static_cast<std::size_t>(end - data) == before - after);
}

// `outer`: the input itself, not an element nested in it. The checks whose
// outcome does not depend on the bytes (a wrong value width fails before
// anything is read) run there only.
void integers(const unsigned char* data, std::size_t size, bool outer, bool as_signed,
              bool as_unsigned) {
  unsigned char type = 0;
  std::int32_t value = 0;
  std::size_t remaining = size;
  const unsigned char* end =
      as_signed ? asn_parse_int(data, &remaining, &type, &value, sizeof value) : nullptr;
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_int(out, room, type, &value, sizeof value);
        },
        16,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_int(b, s, u, grow, type, &value, sizeof value);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          std::int32_t again = 0;
          const unsigned char* q = asn_parse_int(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q == nullptr || (again == value && again_type == type));
          return q;
        });
  }
  if (outer) {
    remaining = size;
    std::int32_t wide[2] = {};
    FUZZ_CHECK(asn_parse_int(data, &remaining, &type, wide, sizeof wide) == nullptr);
  }

  std::uint32_t unsigned_value = 0;
  remaining = size;
  end = as_unsigned
            ? asn_parse_uint(data, &remaining, &type, &unsigned_value, sizeof unsigned_value)
            : nullptr;
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_uint(out, room, type, &unsigned_value, sizeof unsigned_value);
        },
        16,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_uint(b, s, u, grow, type, &unsigned_value,
                                         sizeof unsigned_value);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          std::uint32_t again = 0;
          const unsigned char* q = asn_parse_uint(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q == nullptr || (again == unsigned_value && again_type == type));
          return q;
        });
  }
}

bool same(const counter64& a, const counter64& b) {
  return a.high == b.high && a.low == b.low;
}

void wide_integers(const unsigned char* data, std::size_t size, bool outer) {
  unsigned char type = 0;
  counter64 value{};
  std::size_t remaining = size;
  const unsigned char* end = asn_parse_uint64(data, &remaining, &type, &value, sizeof value);
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    // A plain Opaque decoded as a number re-encodes as that tag; its value
    // octets never start with the wrapper's 9F, so it decodes back alike.
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_uint64(out, room, type, &value, sizeof value);
        },
        24,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_uint64(b, s, u, grow, type, &value, sizeof value);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          counter64 again{};
          const unsigned char* q = asn_parse_uint64(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q != nullptr && same(again, value) && again_type == type);
          return q;
        });
  }
  if (outer) {
    remaining = size;
    FUZZ_CHECK(asn_parse_uint64(data, &remaining, &type, &value, 4) == nullptr);
  }

  remaining = size;
  end = asn_parse_int64(data, &remaining, &type, &value, sizeof value);
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    FUZZ_CHECK(type == ASN_OPAQUE_I64);
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_int64(out, room, type, &value, sizeof value);
        },
        24,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_int64(b, s, u, grow, type, &value, sizeof value);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          counter64 again{};
          const unsigned char* q = asn_parse_int64(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q != nullptr && same(again, value) && again_type == ASN_OPAQUE_I64);
          return q;
        });
    char text[U64_TEXT_SIZE];
    i64_print(text, &value);
    counter64 read_back{};
    FUZZ_CHECK(u64_read(&read_back, text) == 1 && same(read_back, value));
  }
  // The decimal helpers on whatever value was decoded last.
  char text[U64_TEXT_SIZE];
  u64_print(text, &value);
  FUZZ_CHECK(std::strlen(text) < U64_TEXT_SIZE);
  counter64 read_back{};
  FUZZ_CHECK(u64_read(&read_back, text) == 1 && same(read_back, value));
}

void floats(const unsigned char* data, std::size_t size, bool outer) {
  unsigned char type = 0;
  float single = 0;
  std::size_t remaining = size;
  const unsigned char* end = asn_parse_float(data, &remaining, &type, &single, sizeof single);
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_float(out, room, ASN_OPAQUE_FLOAT, &single, sizeof single);
        },
        16,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_float(b, s, u, grow, ASN_OPAQUE_FLOAT, &single, sizeof single);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          float again = 0;
          const unsigned char* q = asn_parse_float(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q != nullptr && std::memcmp(&again, &single, sizeof again) == 0 &&
                     again_type == ASN_OPAQUE_FLOAT);
          return q;
        });
  }
  if (outer) {
    remaining = size;
    FUZZ_CHECK(asn_parse_float(data, &remaining, &type, &single, 8) == nullptr);
  }

  double twice = 0;
  remaining = size;
  end = asn_parse_double(data, &remaining, &type, &twice, sizeof twice);
  if (end != nullptr) {
    check_consumed(data, size, end, remaining);
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return asn_build_double(out, room, ASN_OPAQUE_DOUBLE, &twice, sizeof twice);
        },
        24,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return asn_realloc_rbuild_double(b, s, u, grow, ASN_OPAQUE_DOUBLE, &twice, sizeof twice);
        },
        true,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          double again = 0;
          const unsigned char* q = asn_parse_double(p, r, &again_type, &again, sizeof again);
          FUZZ_CHECK(q != nullptr && std::memcmp(&again, &twice, sizeof again) == 0 &&
                     again_type == ASN_OPAQUE_DOUBLE);
          return q;
        });
  }
  if (outer) {
    remaining = size;
    FUZZ_CHECK(asn_parse_double(data, &remaining, &type, &twice, 4) == nullptr);
  }
}

// Octet strings and bit strings: exact capacities, one too few, round trip.
void strings(const unsigned char* data, std::size_t size, bool as_octets, bool as_bits) {
  for (const bool bits : {false, true}) {
    if (!(bits ? as_bits : as_octets)) continue;
    auto parse = [bits](const unsigned char* p, std::size_t* r, unsigned char* t,
                        unsigned char* buffer, std::size_t* length) {
      return bits ? asn_parse_bitstring(p, r, t, buffer, length)
                  : asn_parse_string(p, r, t, buffer, length);
    };
    unsigned char type = 0;
    ExactBlock roomy(size);
    std::size_t length = roomy.size;
    std::size_t remaining = size;
    const unsigned char* end = parse(data, &remaining, &type, roomy.get(), &length);
    if (end == nullptr) continue;
    check_consumed(data, size, end, remaining);
    FUZZ_CHECK(length <= roomy.size);
    FUZZ_CHECK(!bits || length > 0);
    // Kept between calls: strings are never nested in one another.
    static Bytes content;
    content.assign(roomy.get(), roomy.get() + length);
    // The copy must sit at the end of the element: the content length is
    // what the element declared.
    FUZZ_CHECK(length == 0 || std::memcmp(end - length, content.data(), length) == 0);

    ExactBlock exact(length);
    std::size_t exact_length = exact.size;
    remaining = size;
    FUZZ_CHECK(parse(data, &remaining, &type, exact.get(), &exact_length) == end);
    FUZZ_CHECK(exact_length == length);
    if (length > 0) {
      ExactBlock short_of_one(length - 1);
      std::size_t short_length = short_of_one.size;
      remaining = size;
      FUZZ_CHECK(parse(data, &remaining, &type, short_of_one.get(), &short_length) == nullptr);
    }

    // The forward length field has no form beyond three octets.
    round_trip(
        [&](unsigned char* out, std::size_t* room) {
          return bits ? asn_build_bitstring(out, room, type, content.data(), content.size())
                      : asn_build_string(out, room, type, content.data(), content.size());
        },
        content.size() + 8,
        [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
          return bits ? asn_realloc_rbuild_bitstring(b, s, u, grow, type, content.data(),
                                                     content.size())
                      : asn_realloc_rbuild_string(b, s, u, grow, type, content.data(),
                                                  content.size());
        },
        content.size() <= ASN_MAX_FORWARD_LENGTH,
        [&](const unsigned char* p, std::size_t* r) {
          unsigned char again_type = 0;
          ExactBlock again(content.size());
          std::size_t again_length = again.size;
          const unsigned char* q = parse(p, r, &again_type, again.get(), &again_length);
          FUZZ_CHECK(q != nullptr && again_length == content.size());
          FUZZ_CHECK(again_length == 0 ||
                     std::memcmp(again.get(), content.data(), again_length) == 0);
          return q;
        });
  }
}

void identifiers(const unsigned char* data, std::size_t size, bool outer) {
  unsigned char type = 0;
  oid_subid roomy[MAX_OID_LEN];
  std::size_t count = MAX_OID_LEN;
  std::size_t remaining = size;
  const unsigned char* end = asn_parse_objid(data, &remaining, &type, roomy, &count);
  // Small capacities, each in a block of exactly that many sub-identifiers;
  // below two the decoder refuses whatever the bytes are.
  for (std::size_t capacity = outer ? 0 : 2; capacity <= 3; ++capacity) {
    ExactBlock small(capacity * sizeof(oid_subid));
    std::size_t small_count = capacity;
    std::size_t small_remaining = size;
    const unsigned char* small_end = asn_parse_objid(
        data, &small_remaining, &type, reinterpret_cast<oid_subid*>(small.get()), &small_count);
    if (small_end == nullptr) {
      FUZZ_CHECK(small_count == capacity);
    } else {
      FUZZ_CHECK(small_count <= capacity && end == small_end && small_count == count);
    }
  }
  if (end == nullptr) {
    FUZZ_CHECK(count == MAX_OID_LEN);
    return;
  }
  check_consumed(data, size, end, remaining);
  FUZZ_CHECK(count >= 1 && count <= MAX_OID_LEN);
  FUZZ_CHECK(roomy[0] <= 2);
  if (count < 2) return;  // the two encoders write short identifiers differently

  round_trip([&](unsigned char* out,
                 std::size_t* room) { return asn_build_objid(out, room, type, roomy, count); },
             8 + 5 * count,
             [&](unsigned char** b, std::size_t* s, std::size_t* u, int grow) {
               return asn_realloc_rbuild_objid(b, s, u, grow, type, roomy, count);
             },
             true,
             [&](const unsigned char* p, std::size_t* r) {
               unsigned char again_type = 0;
               oid_subid again[MAX_OID_LEN];
               std::size_t again_count = MAX_OID_LEN;
               const unsigned char* q = asn_parse_objid(p, r, &again_type, again, &again_count);
               FUZZ_CHECK(q != nullptr && again_count == count &&
                          std::memcmp(again, roomy, count * sizeof(oid_subid)) == 0);
               return q;
             });
}

// Header, sequence, length field and stream length.
void framing(const unsigned char* data, std::size_t size) {
  unsigned char type = 0;
  std::size_t remaining = size;
  const unsigned char* content = asn_parse_header(data, &remaining, &type);
  if (content != nullptr) {
    FUZZ_CHECK(content > data && content <= data + size);
    FUZZ_CHECK(remaining <= static_cast<std::size_t>(data + size - content));
  }

  std::size_t sequence_remaining = size;
  const unsigned char* sequence =
      asn_parse_sequence(data, &sequence_remaining, &type, ASN_SEQUENCE, "fuzz");
  if (sequence != nullptr) {
    FUZZ_CHECK(type == ASN_SEQUENCE && sequence == content && sequence_remaining == remaining);
    // A stream reader must see the same message length.
    const long total = asn_packet_length(data, size);
    FUZZ_CHECK(total == static_cast<long>(sequence - data) + static_cast<long>(remaining));
  }
  const long total = asn_packet_length(data, size);
  FUZZ_CHECK(total >= -1);
  if (total > 0) FUZZ_CHECK(total >= 2);

  if (size > 0) {
    std::uint32_t length = 0;
    const unsigned char* after = asn_parse_length(data, size, &length);
    if (after != nullptr) {
      FUZZ_CHECK(after > data && after <= data + size && after <= data + 5);
      FUZZ_CHECK(length <= 0x7FFFFFFF);
    }
  }
}

// The decoders an element meets. The input itself meets every one: its tag
// is the fuzzer's to choose, so every decoder still sees every byte
// pattern. A nested element meets those of the type its tag names: decoding
// it as every other type as well would re-encode each constructed element,
// with everything nested in it, as a string at every level, and repeat on
// each element what the input already covers.
enum decoder_set : unsigned {
  kSigned = 1,
  kUnsigned = 2,
  kWide = 4,
  kFloats = 8,
  kOctets = 16,
  kBits = 32,
  kIdentifiers = 64,
  kEvery = 127,
};

unsigned decoders_for(unsigned char tag) {
  switch (tag) {
    case ASN_INTEGER:
      return kSigned;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      return kUnsigned;
    case ASN_COUNTER64:
      return kWide;
    case ASN_OPAQUE:
      // An opaque is a string, or the wrapper of the special types.
      return kOctets | kWide | kFloats;
    case ASN_BIT_STR:
      return kBits;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_NSAP:
      return kOctets;
    case ASN_OBJECT_ID:
      return kIdentifiers;
    default:
      return 0;
  }
}

void decode_all(const unsigned char* data, std::size_t size, bool outer) {
  const unsigned set = outer ? kEvery : size > 0 ? decoders_for(data[0]) : 0;
  // Each decoder gets its own exactly sized copy of the element's bytes.
  ExactBlock copy(data, size);
  framing(copy.get(), size);
  if (set & (kSigned | kUnsigned)) {
    integers(copy.get(), size, outer, (set & kSigned) != 0, (set & kUnsigned) != 0);
  }
  if (set & kWide) wide_integers(copy.get(), size, outer);
  if (set & kFloats) floats(copy.get(), size, outer);
  if (set & (kOctets | kBits)) strings(copy.get(), size, (set & kOctets) != 0, (set & kBits) != 0);
  if (set & kIdentifiers) identifiers(copy.get(), size, outer);
}

// Total size of the element at data by its tag and length octets, or 0.
std::size_t element_size(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t length = 0;
  const unsigned char* after = asn_parse_length(data + 1, size - 1, &length);
  if (after == nullptr) return 0;
  const std::size_t header = static_cast<std::size_t>(after - data);
  if (length > size - header) return 0;
  return header + length;
}

// Whether this input is traced; only the outer level is, as a trace dumps
// every element's bytes and the nested levels repeat them.
bool g_trace = false;

// The nested elements of one input already decoded, by a hash of their
// bytes (with the trailing ones): an element that repeats byte for byte
// (a run of NULL values, the same name in every binding) would only repeat
// the same checks.
std::vector<std::uint64_t> g_seen;

FUZZ_NO_COVERAGE bool seen_before(const unsigned char* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ size;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
  for (const std::uint64_t h : g_seen) {
    if (h == hash) return true;
  }
  g_seen.push_back(hash);
  return false;
}

void walk(const unsigned char* data, std::size_t size, int depth) {
  debug_set_enabled(g_trace && depth == 0 ? 1 : 0);
  if (depth > 0 && seen_before(data, size)) return;
  decode_all(data, size, depth == 0);
  if (depth >= kMaxDepth) return;
  if (element_size(data, size) == 0) return;
  std::uint32_t length = 0;
  const unsigned char* content = asn_parse_length(data + 1, size - 1, &length);
  const bool constructed = (data[0] & 0x20) != 0;
  const bool wrapped = data[0] == ASN_OCTET_STR && length > 0 && content[0] == ASN_SEQUENCE;
  if (!constructed && !wrapped) return;
  std::size_t left = length;
  while (left > 0) {
    // Each child is decoded on its own bytes and a few that follow it (what
    // the decoders must leave alone), not on the whole rest of its parent:
    // every sibling would otherwise take all that follows it again.
    const std::size_t child = element_size(content, left);
    const std::size_t with_tail = child == 0 ? left : child + kTrailing;
    walk(content, with_tail < left ? with_tail : left, depth + 1);
    if (child == 0) break;
    content += child;
    left -= child;
  }
}

int setup() {
  // Log lines (and trace lines) are formatted but go nowhere.
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  debug_add_tokens("ALL");
  // Every check copies bytes into exactly sized blocks, dozens an input.
  fuzz_support::BlockStore::get().keep_blocks(true);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  g_trace = size % 16 == 3 && size <= kMaxTraced;
  g_reverse_initial = size % 3 == 0 ? 1 : 64;
  ExactBlock input(data, size);
  g_seen.clear();
  walk(input.get(), input.size, 0);
  debug_set_enabled(0);
  return 0;
}
