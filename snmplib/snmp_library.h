// Library start-up: the one place that knows every module, runs their
// start-ups in order, registers their configuration directives and reads
// the configuration files and the MIB modules.
#pragma once

// Library start-up for an application type (the tools use "snmpapp"): every
// module's start-up, then the configuration passes. Later calls do nothing.
void snmp_library_init(const char* type);
// Whether snmp_library_init has run.
[[nodiscard]] int snmp_library_is_initialized();
