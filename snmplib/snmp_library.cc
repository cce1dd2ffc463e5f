#include "snmplib/snmp_library.h"

#include <clocale>

#include "snmplib/callback.h"
#include "snmplib/container_registry.h"
#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_values.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_alarm.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_service.h"
#include "snmplib/snmpusm.h"
#include "snmplib/snmpv3.h"
#include "snmplib/snmpv3_discovery.h"

namespace {

bool g_library_initialized = false;

}  // namespace

void snmp_library_init(const char* type) {
  if (g_library_initialized) return;
  g_library_initialized = true;

  if (type != nullptr) {
    const char* current = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE);
    if (current == nullptr || *current == '\0') {
      tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_APPTYPE, type);
    }
  }
  // The MIB layers below the values take their formatters and debug
  // printers from it; they are wired before anything of the MIB is made.
  register_mib_printers();
  prepare_mib_tables();
  snmp_api_init();
  std::setlocale(LC_CTYPE, "");

  // The order of these steps is the order in which directives are
  // registered (and listed by -H) and in which modules may rely on each other.
  debug_init();
  container_registry_init();
  callback_init();
  tavrik_ds_register_logging_directive();
  snmp_statistics_clear();
  register_mib_directives();
  tavrik_ds_register_library_directives();
  tavrik_register_service_handlers();
  // ---- Security models ----
  // The SNMPv3 start-up (engine identity, the registry of models), then the
  // user-based security model (model 3): its registration, its session
  // operations and its user key directives; then the engine discovery that
  // session open runs.
  snmpv3_layer_init(type);
  init_usm(type);
  snmpv3_discovery_init();
  snmp_alarm_init();
  // Without memory for them the enumeration lists stay empty: their
  // lookups find nothing, which their callers handle.
  (void)enum_init(type);
  (void)enum_init_vacmviews();
  read_config_premib_pass();
  init_mib();
  read_config_normal_pass();
}

int snmp_library_is_initialized() {
  return g_library_initialized ? 1 : 0;
}
