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
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/system.h"

namespace {

constexpr std::size_t kAssignments = 128;
constexpr std::size_t kBufferSize = 1 << 16;

struct assignment {
  std::string name;
  char type;
  std::string value;
};

// Ten kinds of assignment, cycled over table rows 1..13.
std::vector<assignment> symbolic_assignments() {
  std::vector<assignment> out;
  for (std::size_t k = 0; out.size() < kAssignments; ++k) {
    const std::string row = std::to_string(k / 10 + 1);
    switch (k % 10) {
      case 0:
        out.push_back({"sysContact.0", 's', "noc@example.net"});
        break;
      case 1:
        out.push_back({"ifAdminStatus." + row, 'i', "down"});
        break;
      case 2:
        out.push_back({"oxaDemoMode.0", '=', "active"});
        break;
      case 3:
        out.push_back({"sysLocation.0", 'x', "6c 61 62"});
        break;
      case 4:
        out.push_back({"hrSystemUptime.0", 't', "8640100"});
        break;
      case 5:
        out.push_back({"oxaDemoAddress." + row, 'a', "10.0.0." + row});
        break;
      case 6:
        out.push_back({"sysObjectID.0", 'o', "OXA-SNMP-MIB::oxaGenericAgent"});
        break;
      case 7:
        out.push_back({"ifHCInOctets." + row, '=', "123456789012"});
        break;
      case 8:
        out.push_back({"oxaDemoValue." + row, 'i', "-5"});
        break;
      default:
        out.push_back({"ifPhysAddress." + row, 's', "0:1a:2b:3c:4d:5e"});
        break;
    }
  }
  return out;
}

// The same mix with numeric names and letters a MIB does not need.
std::vector<assignment> numeric_assignments() {
  std::vector<assignment> out;
  for (std::size_t k = 0; out.size() < kAssignments; ++k) {
    const std::string row = std::to_string(k / 10 + 1);
    switch (k % 10) {
      case 0:
        out.push_back({".1.3.6.1.2.1.1.4.0", 's', "noc@example.net"});
        break;
      case 1:
        out.push_back({".1.3.6.1.2.1.2.2.1.7." + row, 'i', "2"});
        break;
      case 2:
        out.push_back({".1.3.6.1.4.1.32473.3.1.1.2.0", 'i', "2"});
        break;
      case 3:
        out.push_back({".1.3.6.1.2.1.1.6.0", 'x', "6c 61 62"});
        break;
      case 4:
        out.push_back({".1.3.6.1.2.1.25.1.1.0", 't', "8640100"});
        break;
      case 5:
        out.push_back({".1.3.6.1.4.1.32473.3.1.2.1.4." + row, 'a', "10.0.0." + row});
        break;
      case 6:
        out.push_back({".1.3.6.1.2.1.1.2.0", 'o', ".1.3.6.1.4.1.32473.2.1"});
        break;
      case 7:
        out.push_back({".1.3.6.1.2.1.31.1.1.1.6." + row, 'C', "123456789012"});
        break;
      case 8:
        out.push_back({".1.3.6.1.4.1.32473.3.1.2.1.3." + row, 'i', "-5"});
        break;
      default:
        out.push_back({".1.3.6.1.2.1.2.2.1.6." + row, 'x', "00 1a 2b 3c 4d 5e"});
        break;
    }
  }
  return out;
}

struct Setup {
  bool with_mib = false;
  Setup() {
    // Without it the messages go to standard error, which changes no figure.
    (void)log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG);
    snmp_api_init();
    if (tavrik_getenv("MIBDIRS") != nullptr) {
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
  static unsigned char community[] = "public";
  agent_session session{};
  session.version = SNMP_VERSION_2c;
  session.security_model = SNMP_DEFAULT_SECMODEL;
  session.community = community;
  session.community_length = 6;
  session.receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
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
