// The library start-up of the targets that decode whole messages: no
// configuration or MIB file is found, messages are logged nowhere, every
// trace token is registered (a mode bit turns tracing on), and the library
// starts as the tools' does, with the user-based security model as model 3.
#ifndef TAVRIK_FUZZ_LIBRARY_START_H
#define TAVRIK_FUZZ_LIBRARY_START_H

#include <cstdlib>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_logging.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_support {

inline void start_library_without_files() {
  for (const char* name : {"SNMPCONFPATH", "MIBDIRS", "SNMP_PERSISTENT_DIR", "HOME"}) {
    setenv(name, "/nonexistent-fuzz-dir", 1);
  }
  setenv("MIBS", "", 1);
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  debug_add_tokens("ALL");
  snmp_library_init("fuzz");
}

}  // namespace fuzz_support

#endif  // TAVRIK_FUZZ_LIBRARY_START_H
