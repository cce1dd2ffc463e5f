// Protocol statistics of the message layer.
#include "snmplib/snmp_message.h"

namespace {

// Static storage starts at zero, so the counters are usable even before the first call of
// snmp_statistics_clear.
std::uint32_t statistics[SNMP_STATISTICS_COUNT];

bool in_range(int index) {
  return index >= 0 && index < SNMP_STATISTICS_COUNT;
}

}  // namespace

std::uint32_t snmp_statistic_increment(int index) {
  if (!in_range(index)) return 0;
  // The counter is unsigned, so after 4294967295 it wraps to 0.
  return ++statistics[index];
}

std::uint32_t snmp_statistic_get(int index) {
  return in_range(index) ? statistics[index] : 0;
}

void snmp_statistics_clear() {
  for (std::uint32_t& counter : statistics) counter = 0;
}
