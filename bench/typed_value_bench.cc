// Building a SET request from text: 128 assignments (object name, type
// letter, value text) turned into bindings by snmp_parse_oid and
// snmp_append_typed_value, then the whole SNMPv2c message encoded; the new
// PDU is released again inside the timed loop. The goal is at most 60 us
// per request.
//
// With MIBDIRS set, the default MIB list is loaded from it (for example
// MIBDIRS=<tree>/mibs;<tree>/../shared/mibs/ietf;<tree>/../shared/mibs/iana),
// and the assignments use symbolic names, enumeration labels, "=" and
// DISPLAY-HINT input; without it only the numeric variant runs.
//
//   typed_value_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_value_input.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/system.h"

#include "bench/v2c_session.h"

namespace {

constexpr std::size_t kAssignments = 128;
constexpr std::size_t kBufferSize = 1 << 16;

struct assignment {
  std::string name;
  char type;
  std::string value;
};

// One kind of assignment; `indexed` names take the table row as their last
// sub-identifier, and a `value` ending in '.' takes it too.
struct assignment_kind {
  const char* name;
  bool indexed;
  char type;
  const char* value;
};

using kind_table = assignment_kind[10];

// Ten kinds of assignment, cycled over table rows 1..13.
constexpr kind_table kSymbolicKinds = {
    {"sysContact.0", false, 's', "noc@example.net"},
    {"ifAdminStatus.", true, 'i', "down"},
    {"oxaDemoMode.0", false, '=', "active"},
    {"sysLocation.0", false, 'x', "6c 61 62"},
    {"hrSystemUptime.0", false, 't', "8640100"},
    {"oxaDemoAddress.", true, 'a', "10.0.0."},
    {"sysObjectID.0", false, 'o', "OXA-SNMP-MIB::oxaGenericAgent"},
    {"ifHCInOctets.", true, '=', "123456789012"},
    {"oxaDemoValue.", true, 'i', "-5"},
    {"ifPhysAddress.", true, 's', "0:1a:2b:3c:4d:5e"},
};

// The same mix with numeric names and letters a MIB does not need.
constexpr kind_table kNumericKinds = {
    {".1.3.6.1.2.1.1.4.0", false, 's', "noc@example.net"},
    {".1.3.6.1.2.1.2.2.1.7.", true, 'i', "2"},
    {".1.3.6.1.4.1.32473.3.1.1.2.0", false, 'i', "2"},
    {".1.3.6.1.2.1.1.6.0", false, 'x', "6c 61 62"},
    {".1.3.6.1.2.1.25.1.1.0", false, 't', "8640100"},
    {".1.3.6.1.4.1.32473.3.1.2.1.4.", true, 'a', "10.0.0."},
    {".1.3.6.1.2.1.1.2.0", false, 'o', ".1.3.6.1.4.1.32473.2.1"},
    {".1.3.6.1.2.1.31.1.1.1.6.", true, 'C', "123456789012"},
    {".1.3.6.1.4.1.32473.3.1.2.1.3.", true, 'i', "-5"},
    {".1.3.6.1.2.1.2.2.1.6.", true, 'x', "00 1a 2b 3c 4d 5e"},
};

std::vector<assignment> cycled_assignments(const kind_table& kinds) {
  std::vector<assignment> out;
  for (std::size_t k = 0; out.size() < kAssignments; ++k) {
    const std::string row = std::to_string(k / 10 + 1);
    const assignment_kind& kind = kinds[k % 10];
    std::string value = kind.value;
    if (value.back() == '.') value += row;
    out.push_back({kind.indexed ? kind.name + row : std::string(kind.name), kind.type, value});
  }
  return out;
}

std::vector<assignment> symbolic_assignments() {
  return cycled_assignments(kSymbolicKinds);
}

std::vector<assignment> numeric_assignments() {
  return cycled_assignments(kNumericKinds);
}

struct Setup {
  bool with_mib = false;
  Setup() {
    // Without it the messages go to standard error, which changes no figure.
    (void)log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
    snmp_api_init();
    if (tavrik_getenv("MIBDIRS") != nullptr) {
      register_mib_printers();
      init_mib();
      with_mib = true;
    }
  }
};

// With parse_names_once the names are parsed before the timed loop.
void build_set(benchmark::State& state, const std::vector<assignment>& assignments,
               bool parse_names_once = false) {
  std::vector<std::vector<oid_subid>> parsed;
  if (parse_names_once) {
    for (const assignment& a : assignments) {
      oid_subid name[MAX_OID_LEN];
      std::size_t length = MAX_OID_LEN;
      if (snmp_parse_oid(a.name.c_str(), name, &length) == nullptr) {
        state.SkipWithError(("unknown name: " + a.name).c_str());
        return;
      }
      parsed.emplace_back(name, name + length);
    }
  }
  agent_session session = v2c_bench_session();
  auto* buffer = static_cast<unsigned char*>(std::malloc(kBufferSize));
  std::size_t built = 0;
  for (auto _ : state) {
    pdu_record* pdu = snmp_pdu_new(SNMP_MSG_SET);
    // What the send path fills in from the session before encoding.
    pdu->version = SNMP_VERSION_2c;
    pdu->community = static_cast<unsigned char*>(std::malloc(6));
    std::memcpy(pdu->community, "public", 6);
    pdu->community_length = 6;
    for (std::size_t i = 0; i < assignments.size(); ++i) {
      const assignment& a = assignments[i];
      oid_subid name[MAX_OID_LEN];
      std::size_t length = MAX_OID_LEN;
      const oid_subid* use = name;
      if (parse_names_once) {
        use = parsed[i].data();
        length = parsed[i].size();
      } else if (snmp_parse_oid(a.name.c_str(), name, &length) == nullptr) {
        state.SkipWithError(("unknown name: " + a.name).c_str());
        break;
      }
      if (snmp_append_typed_value(pdu, use, length, a.type, a.value.c_str()) != 0) {
        state.SkipWithError(("assignment refused: " + a.name).c_str());
        break;
      }
    }
    std::size_t size = kBufferSize;
    built = 0;
    if (snmp_build(&buffer, &size, &built, &session, pdu) != 0) {
      state.SkipWithError("snmp_build failed");
    }
    benchmark::DoNotOptimize(buffer + size - built);
    snmp_pdu_release(pdu);
  }
  state.counters["bytes"] = static_cast<double>(built);
  std::free(buffer);
}

void BM_BuildSet_Symbolic(benchmark::State& state) {
  static Setup setup;
  if (!setup.with_mib) {
    state.SkipWithError("MIBDIRS is not set");
    return;
  }
  static const std::vector<assignment> assignments = symbolic_assignments();
  build_set(state, assignments);
}

// The typed value input and the encoding alone: names already parsed.
void BM_BuildSet_SymbolicValuesOnly(benchmark::State& state) {
  static Setup setup;
  if (!setup.with_mib) {
    state.SkipWithError("MIBDIRS is not set");
    return;
  }
  static const std::vector<assignment> assignments = symbolic_assignments();
  build_set(state, assignments, true);
}

void BM_BuildSet_Numeric(benchmark::State& state) {
  static Setup setup;
  static const std::vector<assignment> assignments = numeric_assignments();
  build_set(state, assignments);
}

}  // namespace

BENCHMARK(BM_BuildSet_Symbolic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSet_SymbolicValuesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSet_Numeric)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
