// Message encoding and decoding speed, and heap allocations on those paths.
//
// Messages: an SNMPv2c GET request (NULL values) and a GET response whose
// bindings cycle through the value kinds a response carries, each with 10
// and with 128 bindings. Encoding runs in both directions of building into
// a buffer allocated once; decoding turns the message into a new PDU, which
// is released again inside the timed loop.
//
// Counters (per iteration): "allocs" counts std::malloc / std::calloc /
// std::realloc calls (operator new included, as it allocates through
// std::malloc); "allocs_per_binding" divides by the binding count; "bytes"
// is the message size. Encoding must not allocate at all. Decoding
// allocates the PDU, its community, one record per binding and a heap block
// for each value that does not fit the binding's own buffer.
//
//   snmp_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"

#include "bench/alloc_counter.h"
#include "bench/v2c_session.h"

namespace {

// Appends for the benchmarks' fixed messages; only memory shortage fails them,
// and a benchmark of a message short of bindings would measure nothing.
inline void must_append(varbind* appended) {
  if (appended == nullptr) std::abort();
}

constexpr std::size_t kBufferSize = 1 << 16;

// ifInOctets.k, the kind of table column a GET asks for.
void column_name(oid_subid* name, std::size_t* length, std::uint32_t row) {
  static const oid_subid prefix[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10};
  std::memcpy(name, prefix, sizeof prefix);
  name[10] = row;
  *length = 11;
}

// Appends the k-th value of the mixed response: integers, counters, gauges,
// time ticks, a short and a long string, an address, an identifier, a
// Counter64, an opaque float and a noSuchInstance.
void append_mixed(pdu_record* pdu, std::uint32_t k) {
  oid_subid name[MAX_OID_LEN];
  std::size_t name_length = 0;
  column_name(name, &name_length, k + 1);
  static const char kLong[] = "Tavrik test agent, interface description longer than forty bytes";
  static const oid_subid kObject[] = {1, 3, 6, 1, 4, 1, 8072, 3, 2, 10};
  const std::int32_t integer = -static_cast<std::int32_t>(k) * 1000;
  const std::uint32_t counter = 4000000000U - k;
  const counter64 wide{k, 0xFFFFFFF0U};
  const float ratio = 0.25F * static_cast<float>(k);
  const unsigned char address[4] = {192, 168, 1, static_cast<unsigned char>(k)};
  switch (k % 11) {
    case 0:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_INTEGER, &integer, sizeof integer));
      break;
    case 1:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_COUNTER, &counter, sizeof counter));
      break;
    case 2:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_GAUGE, &counter, sizeof counter));
      break;
    case 3:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_TIMETICKS, &counter, sizeof counter));
      break;
    case 4:
      must_append(snmp_pdu_append_value(pdu, name, name_length, ASN_OCTET_STR, "eth0", 4));
      break;
    case 5:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_OCTET_STR, kLong, sizeof kLong - 1));
      break;
    case 6:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_IPADDRESS, address, sizeof address));
      break;
    case 7:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_OBJECT_ID, kObject, sizeof kObject));
      break;
    case 8:
      must_append(snmp_pdu_append_value(pdu, name, name_length, ASN_COUNTER64, &wide, sizeof wide));
      break;
    case 9:
      must_append(
          snmp_pdu_append_value(pdu, name, name_length, ASN_OPAQUE_FLOAT, &ratio, sizeof ratio));
      break;
    default:
      must_append(snmp_pdu_append_value(pdu, name, name_length, SNMP_NOSUCHINSTANCE, nullptr, 0));
      break;
  }
}

enum class Kind { request, response };

pdu_record* make_pdu(Kind kind, std::size_t bindings) {
  pdu_record* pdu = snmp_pdu_new(kind == Kind::request ? SNMP_MSG_GET : SNMP_MSG_RESPONSE);
  pdu->version = SNMP_VERSION_2c;
  pdu->request_id = 0x12345678;
  pdu->error_status = 0;
  pdu->error_index = 0;
  // Responses keep the community of the request they answer.
  pdu->community = static_cast<unsigned char*>(std::malloc(6));
  std::memcpy(pdu->community, "public", 6);
  pdu->community_length = 6;
  for (std::size_t k = 0; k < bindings; ++k) {
    if (kind == Kind::request) {
      oid_subid name[MAX_OID_LEN];
      std::size_t name_length = 0;
      column_name(name, &name_length, static_cast<std::uint32_t>(k + 1));
      must_append(snmp_pdu_append_null(pdu, name, name_length));
    } else {
      append_mixed(pdu, static_cast<std::uint32_t>(k));
    }
  }
  return pdu;
}

struct Setup {
  Setup() {
    // Without it the messages go to standard error, which changes no figure.
    (void)log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
    snmp_api_init();
  }
};

void set_reverse(bool reverse) {
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, reverse ? 1 : 0);
}

// Encodes once outside the timed loop and gives the message.
std::vector<unsigned char> encode_once(pdu_record* pdu, agent_session* session) {
  set_reverse(true);
  std::size_t size = kBufferSize;
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  std::size_t built = 0;
  std::vector<unsigned char> message;
  if (snmp_build(&buffer, &size, &built, session, pdu) == 0) {
    message.assign(buffer + size - built, buffer + size);
  }
  std::free(buffer);
  return message;
}

void report(benchmark::State& state, std::uint64_t allocations, std::size_t bindings,
            std::size_t bytes) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs"] = static_cast<double>(allocations) / iterations;
  state.counters["allocs_per_binding"] =
      static_cast<double>(allocations) / iterations / static_cast<double>(bindings);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void encode(benchmark::State& state, Kind kind, bool reverse) {
  static Setup setup;
  const auto bindings = static_cast<std::size_t>(state.range(0));
  agent_session session = v2c_bench_session();
  pdu_record* pdu = make_pdu(kind, bindings);
  const std::size_t expected = encode_once(pdu, &session).size();
  set_reverse(reverse);
  auto* buffer = static_cast<unsigned char*>(std::malloc(kBufferSize));
  std::size_t size = kBufferSize;
  std::size_t built = 0;

  const std::uint64_t before = allocation_count();
  for (auto _ : state) {
    size = kBufferSize;
    built = 0;
    if (snmp_build(&buffer, &size, &built, &session, pdu) != 0) {
      state.SkipWithError("snmp_build failed");
      break;
    }
    benchmark::DoNotOptimize(buffer + size - built);
  }
  const std::uint64_t allocations = allocation_count() - before;
  // Forward messages carry four-octet headers, so they are a little longer.
  if (reverse && built != expected) state.SkipWithError("unexpected message length");
  report(state, allocations, bindings, built);
  std::free(buffer);
  snmp_pdu_release(pdu);
  set_reverse(true);
}

void decode(benchmark::State& state, Kind kind) {
  static Setup setup;
  const auto bindings = static_cast<std::size_t>(state.range(0));
  agent_session session = v2c_bench_session();
  pdu_record* source = make_pdu(kind, bindings);
  const std::vector<unsigned char> message = encode_once(source, &session);
  snmp_pdu_release(source);
  std::vector<unsigned char> data = message;
  session.version = SNMP_DEFAULT_VERSION;

  const std::uint64_t before = allocation_count();
  for (auto _ : state) {
    pdu_record* pdu = snmp_pdu_new(0);
    const int result = snmp_parse(nullptr, &session, pdu, data.data(), data.size());
    benchmark::DoNotOptimize(pdu->variables);
    snmp_pdu_release(pdu);
    if (result != 0) {
      state.SkipWithError("snmp_parse failed");
      break;
    }
  }
  report(state, allocation_count() - before, bindings, message.size());
}

void BM_EncodeRequestReverse(benchmark::State& state) {
  encode(state, Kind::request, true);
}
void BM_EncodeRequestForward(benchmark::State& state) {
  encode(state, Kind::request, false);
}
void BM_EncodeResponseReverse(benchmark::State& state) {
  encode(state, Kind::response, true);
}
void BM_EncodeResponseForward(benchmark::State& state) {
  encode(state, Kind::response, false);
}
void BM_DecodeRequest(benchmark::State& state) {
  decode(state, Kind::request);
}
void BM_DecodeResponse(benchmark::State& state) {
  decode(state, Kind::response);
}

}  // namespace

BENCHMARK(BM_EncodeRequestReverse)->Arg(10)->Arg(128);
BENCHMARK(BM_EncodeRequestForward)->Arg(10)->Arg(128);
BENCHMARK(BM_EncodeResponseReverse)->Arg(10)->Arg(128);
BENCHMARK(BM_EncodeResponseForward)->Arg(10)->Arg(128);
BENCHMARK(BM_DecodeRequest)->Arg(10)->Arg(128);
BENCHMARK(BM_DecodeResponse)->Arg(10)->Arg(128);

BENCHMARK_MAIN();
