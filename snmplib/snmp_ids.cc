/*
 * Hands out the process-wide IDs from four independent counters that share one routine, which
 * steps and reads a counter under that counter's own lock. snmp_ids_init writes the counters
 * without taking those locks, so it has to run before other threads draw IDs. The 16-bit setting
 * is read at each draw, so changing it affects the next ID.
 */
#include "snmplib/snmp_ids.h"

#include <cstdlib>

#include "snmplib/default_store.h"
#include "snmplib/system.h"

namespace {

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
  // The counter keeps the unmasked value; only the ID is cut. In 16-bit mode a counter at 0x7fff
  // steps to 0x8000, which masks to 0 and is handed out as 2.
  std::int32_t id = static_cast<std::int32_t>(value & mask);
  // No PDU may carry ID 0.
  if (id == 0) id = 2;
  resource_unlock(LOCK_LIBRARY_ID, resource);
  return id;
}

}  // namespace

void snmp_ids_init() {
  time_value now;
  time_now(&now);
  std::srand(static_cast<unsigned>(now.seconds ^ now.microseconds));
  g_request_id = std::rand();
  if (g_request_id == 0) g_request_id = 1;
  g_message_id = std::rand();
  if (g_message_id == 0) g_message_id = 1;
  g_session_id = 0;
  g_transaction_id = 0;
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
