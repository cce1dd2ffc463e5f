// Binding-line formatting speed: 128 bindings of mixed value types, each
// formatted with format_varbind into one buffer allocated once, the way a
// tool prints a full GET response.
//
// Variants: "numeric" prints names as numbers without any MIB (values go
// through the formatter of their own type); "mib" loads the modules named by
// MIBS from the directories in MIBDIRS (for example MIBDIRS=<tree>/mibs
// MIBS=IF-MIB) so that names resolve to MIB nodes with their enumerations,
// hints and units, and prints names in the default format. Without MIBDIRS
// the "mib" variant is skipped. "values" formats the same values without
// names (sprint_by_type), the formatters' own share of the line.
//
// Counters (per iteration): "allocs" counts std::malloc / std::calloc /
// std::realloc calls (operator new included); "bytes" is the text length.
// Neither the value formatters nor the name renderer allocate.
//
//   mib_values_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/system.h"

#include "bench/alloc_counter.h"

namespace {

// Appends for the benchmarks' fixed messages; only memory shortage fails them,
// and a benchmark of a message short of bindings would measure nothing.
inline void must_append(varbind* appended) {
  if (appended == nullptr) std::abort();
}

constexpr std::size_t kBindings = 128;
constexpr std::size_t kBufferSize = 1 << 16;

// Columns of the interfaces tables and scalars of the system group, with
// a value of the column's type; the last kind has no MIB node.
void append_kind(pdu_record* pdu, std::uint32_t k) {
  static const oid_subid kIfEntry[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};
  static const oid_subid kIfXEntry[] = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1};
  static const oid_subid kSystem[] = {1, 3, 6, 1, 2, 1, 1};
  static const oid_subid kUnknown[] = {1, 3, 6, 1, 4, 1, 99999, 1};
  static const oid_subid kObject[] = {1, 3, 6, 1, 4, 1, 8072, 3, 2, 10};
  static const char kLong[] = "Tavrik test agent, interface description longer than forty bytes";
  static const unsigned char kMac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

  oid_subid name[MAX_OID_LEN];
  std::size_t length = 0;
  auto column = [&](const oid_subid* entry, std::size_t entry_length, oid_subid column_number) {
    std::memcpy(name, entry, entry_length * sizeof(oid_subid));
    name[entry_length] = column_number;
    name[entry_length + 1] = k + 1;
    length = entry_length + 2;
  };
  auto scalar = [&](oid_subid number) {
    std::memcpy(name, kSystem, sizeof kSystem);
    name[7] = number;
    name[8] = 0;
    length = 9;
  };
  const std::int32_t index = static_cast<std::int32_t>(k + 1);
  const std::int32_t ethernet = 6;
  const std::int32_t mtu = 1500;
  const std::int32_t up = 1;
  const std::uint32_t speed = 1000000000U;
  const std::uint32_t ticks = 123456789U + k;
  const std::uint32_t octets = 4000000000U - k;
  const counter64 wide{k, 0xFFFFFFF0U};
  const float ratio = 0.25F * static_cast<float>(k);
  switch (k % 13) {
    case 0:
      column(kIfEntry, 9, 1);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_INTEGER, &index, sizeof index));
      break;
    case 1:
      column(kIfEntry, 9, 2);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_OCTET_STR, "eth0", 4));
      break;
    case 2:
      column(kIfEntry, 9, 3);
      must_append(
          snmp_pdu_append_value(pdu, name, length, ASN_INTEGER, &ethernet, sizeof ethernet));
      break;
    case 3:
      column(kIfEntry, 9, 4);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_INTEGER, &mtu, sizeof mtu));
      break;
    case 4:
      column(kIfEntry, 9, 5);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_GAUGE, &speed, sizeof speed));
      break;
    case 5:
      column(kIfEntry, 9, 6);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_OCTET_STR, kMac, sizeof kMac));
      break;
    case 6:
      column(kIfEntry, 9, 7);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_INTEGER, &up, sizeof up));
      break;
    case 7:
      column(kIfEntry, 9, 9);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_TIMETICKS, &ticks, sizeof ticks));
      break;
    case 8:
      column(kIfEntry, 9, 10);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_COUNTER, &octets, sizeof octets));
      break;
    case 9:
      column(kIfXEntry, 10, 6);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_COUNTER64, &wide, sizeof wide));
      break;
    case 10:
      scalar(1);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_OCTET_STR, kLong, sizeof kLong - 1));
      break;
    case 11:
      scalar(2);
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_OBJECT_ID, kObject, sizeof kObject));
      break;
    default:
      std::memcpy(name, kUnknown, sizeof kUnknown);
      name[8] = k;
      length = 9;
      must_append(snmp_pdu_append_value(pdu, name, length, ASN_OPAQUE_FLOAT, &ratio, sizeof ratio));
      break;
  }
}

struct Setup {
  bool with_mib = false;
  Setup() {
    // Without it the messages go to standard error, which changes no figure.
    (void)log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
    snmp_api_init();
    tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, 16);
    if (tavrik_getenv("MIBDIRS") != nullptr) {
      register_mib_printers();
      init_mib();
      with_mib = true;
    }
  }
};

// Formats every binding of the mixed response; with names_too off only
// the values (sprint_by_type), which shows the formatters' share.
void format_all(benchmark::State& state, int oid_format, bool names_too = true) {
  static Setup setup;
  if (oid_format != 4 && !setup.with_mib) {
    state.SkipWithError("MIBDIRS is not set");
    return;
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, oid_format);
  pdu_record* pdu = snmp_pdu_new(SNMP_MSG_RESPONSE);
  for (std::uint32_t k = 0; k < kBindings; ++k) append_kind(pdu, k);

  std::size_t size = kBufferSize;
  auto* buffer = static_cast<unsigned char*>(std::malloc(size));
  std::size_t used = 0;
  int whole = 1;
  const std::uint64_t before = allocation_count();
  for (auto _ : state) {
    used = 0;
    for (const varbind* v = pdu->variables; v != nullptr; v = v->next) {
      whole &= names_too ? format_varbind(&buffer, &size, &used, 1, v->name, v->name_length, v)
                         : sprint_by_type(&buffer, &size, &used, 1, v, nullptr, nullptr, nullptr);
      buffer[used++] = '\n';
    }
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
  }
  const std::uint64_t allocations = allocation_count() - before;
  if (!whole) state.SkipWithError("a line did not fit");
  state.counters["allocs"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(used);
  std::free(buffer);
  snmp_pdu_release(pdu);
}

void BM_FormatVarbinds_Numeric(benchmark::State& state) {
  format_all(state, 4);
}
void BM_FormatVarbinds_Mib(benchmark::State& state) {
  format_all(state, 2);
}

void BM_FormatValues(benchmark::State& state) {
  format_all(state, 4, false);
}

BENCHMARK(BM_FormatValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatVarbinds_Numeric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatVarbinds_Mib)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
