#include "snmplib/snmp_api.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "snmplib/callback.h"
#include "snmplib/container.h"
#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_alarm.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmpv3.h"
#include "snmplib/system.h"

static_assert(std::is_trivially_copyable_v<agent_session>,
              "session records are copied and zeroed as plain bytes");

namespace {

bool g_api_initialized = false;
bool g_library_initialized = false;

// The ID counters; each hands out the next value of its own.
std::int32_t g_request_id = 0;
std::int32_t g_message_id = 0;
std::int32_t g_session_id = 0;
std::int32_t g_transaction_id = 0;

std::int32_t next_id(std::int32_t* counter, int resource) {
  resource_lock(LOCK_LIBRARY_ID, resource);
  // Unsigned arithmetic: the counter wraps instead of overflowing.
  std::uint32_t value = static_cast<std::uint32_t>(*counter) + 1u;
  if (value == 0) value = 2;
  *counter = static_cast<std::int32_t>(value);
  const std::uint32_t mask =
      tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_16BIT_IDS) == 1 ? 0x7fffu : 0x7fffffffu;
  std::int32_t id = static_cast<std::int32_t>(value & mask);
  // No PDU may carry ID 0.
  if (id == 0) id = 2;
  resource_unlock(LOCK_LIBRARY_ID, resource);
  return id;
}

}  // namespace

void snmp_api_init() {
  if (g_api_initialized) return;
  g_api_initialized = true;

  // The MIB parser's internal tables and the transport registry are set up
  // here once those layers exist.

  time_value now;
  time_now(&now);
  std::srand(static_cast<unsigned>(now.seconds ^ now.microseconds));
  g_request_id = std::rand();
  if (g_request_id == 0) g_request_id = 1;
  g_message_id = std::rand();
  if (g_message_id == 0) g_message_id = 1;
  g_session_id = 0;
  g_transaction_id = 0;

  // Default transport domains and targets per application are registered
  // here once the transport registry exists.

  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH, 16);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_REVERSE_ENCODE, 1);
}

void snmp_session_init(agent_session* session) {
  snmp_api_init();
  std::memset(session, 0, sizeof *session);
  session->version = SNMP_DEFAULT_VERSION;
  session->retries = SNMP_DEFAULT_RETRIES;
  session->timeout = SNMP_DEFAULT_TIMEOUT;
  session->security_model = SNMP_DEFAULT_SECMODEL;
  session->remote_port = 0;
  session->receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  session->flags |= SNMP_FLAGS_DONT_PROBE;
}

void snmp_library_init(const char* type) {
  if (g_library_initialized) return;
  g_library_initialized = true;

  if (type != nullptr) {
    const char* current = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_APPTYPE);
    if (current == nullptr || *current == '\0') {
      tavrik_ds_set_string(DS_LIBRARY_ID, DS_LIB_APPTYPE, type);
    }
  }
  snmp_api_init();
  std::setlocale(LC_CTYPE, "");

  // The order of these steps is the order in which directives are
  // registered (and listed by -H) and in which modules may rely on each other.
  debug_init();
  container_registry_init();
  callback_init();
  log_init();
  snmp_statistics_clear();
  // MIB directives: registered here once the MIB layer exists.
  tavrik_ds_register_library_directives();
  // Default-domain and default-target directives: registered here once the
  // transport registry exists.
  snmpv3_layer_init(type);
  snmp_alarm_init();
  enum_init(type);
  enum_init_vacmviews();
  read_config_premib_pass();
  // MIB loading: here, between the two passes, once the MIB layer exists.
  read_config_normal_pass();
}

int snmp_library_is_initialized() {
  return g_library_initialized ? 1 : 0;
}

std::int32_t snmp_next_request_id() {
  return next_id(&g_request_id, LOCK_REQUEST_ID);
}

std::int32_t snmp_next_message_id() {
  return next_id(&g_message_id, LOCK_MESSAGE_ID);
}

std::int32_t snmp_next_session_id() {
  return next_id(&g_session_id, LOCK_SESSION_ID);
}

std::int32_t snmp_next_transaction_id() {
  return next_id(&g_transaction_id, LOCK_TRANSACTION_ID);
}

oid_subid* snmp_oid_duplicate(const oid_subid* name, std::size_t length) {
  if (name == nullptr || length == 0) return nullptr;
  oid_subid* copy = static_cast<oid_subid*>(std::malloc(length * sizeof(oid_subid)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length * sizeof(oid_subid));
  return copy;
}

int snmp_oid_replace(oid_subid** target, std::uint32_t* target_length, const oid_subid* name,
                     std::size_t length) {
  oid_subid* copy = snmp_oid_duplicate(name, length);
  if (copy == nullptr) return -1;
  std::free(*target);
  *target = copy;
  *target_length = static_cast<std::uint32_t>(length);
  return 0;
}
