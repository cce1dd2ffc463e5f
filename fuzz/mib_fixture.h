// Start-up shared by the fuzz targets that run over a MIB module of their
// own: the module is written to a scratch directory, loaded as the only MIB
// module, and the directory removed again.
#ifndef TAVRIK_FUZZ_MIB_FIXTURE_H
#define TAVRIK_FUZZ_MIB_FIXTURE_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"

namespace fuzz_support {

// Loads `text` as the module `name` with every message discarded.
inline void load_only_module(const char* name, const char* text) {
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  char pattern[] = "/tmp/tavrik_fuzz_mib.XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern) != nullptr);
  const std::string dir = pattern;
  FILE* file = std::fopen((dir + "/" + name).c_str(), "w");
  FUZZ_CHECK(file != nullptr);
  std::fputs(text, file);
  std::fclose(file);
  FUZZ_CHECK(env_set("MIBDIRS", dir.c_str(), 1) == 0);
  FUZZ_CHECK(env_set("MIBS", name, 1) == 0);
  unsetenv("MIBFILES");
  unsetenv("PREFIX");
  register_mib_printers();
  init_mib();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace fuzz_support

#endif  // TAVRIK_FUZZ_MIB_FIXTURE_H
