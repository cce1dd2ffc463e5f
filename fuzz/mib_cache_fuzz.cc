// Fuzz target for the decoder of the MIB load's copy on disk: the state part
// (modules with their imports, the tree with its links and label hash, the
// textual conventions, the orphans and the counters), decoded with every
// bound checked and released again. The running process's root imports,
// which the copy must match, come from the MIB preparation.
//
// Input: the state bytes as the copy holds them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "snmplib/mib_cache.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  register_mib_printers();
  prepare_mib_tables();
  // Well formed or not, both are outcomes; the sanitizers watch the decoding.
  (void)mib_cache_check_state(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
