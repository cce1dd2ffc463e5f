// Registry of SNMPv3 security models.
#include "snmplib/snmp_secmod.h"

#include <cstdlib>
#include <string_view>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/snmp_enum.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_session.h"

namespace {

// One registered model. The operations table belongs to the caller and is kept by pointer, so
// freeing an entry leaves the table alone.
struct registry_entry {
  int number;
  security_module* operations;
  registry_entry* next;
};

// Newest registration first; entries live until the process ends.
registry_entry* registry_head = nullptr;

registry_entry* find_entry(int number) {
  for (registry_entry* entry = registry_head; entry != nullptr; entry = entry->next) {
    if (entry->number == number) return entry;
  }
  return nullptr;
}

}  // namespace

// Links the entry first and pairs the name with the number afterwards, so only the two early
// returns leave the registry unchanged. When the pairing fails the result is SNMPERR_GENERR, yet
// find_security_module already finds the operations. This also lets secmod_replace_for_tests put
// back a number whose name pairing stayed.
int register_security_module(int number, const char* name, security_module* operations) {
  if (find_entry(number) != nullptr) return SNMPERR_GENERR;

  auto* entry = static_cast<registry_entry*>(std::calloc(1, sizeof(registry_entry)));
  if (entry == nullptr) return SNMPERR_MALLOC;
  entry->number = number;
  entry->operations = operations;
  entry->next = registry_head;
  registry_head = entry;

  const int result = enum_add_named_pair(SECMOD_ENUM_LIST, name != nullptr ? name : "", number);
  if (result == SE_OK) return SNMPERR_SUCCESS;
  if (result == SE_NOMEM) {
    log_message(LOG_CRIT, "snmp_secmod: no memory\n");
  } else if (result == SE_ALREADY_THERE) {
    // The number already has a label. An equal name is not logged, but the result is still
    // SNMPERR_GENERR; a null name counts as empty text.
    const char* old_name = enum_find_named_label(SECMOD_ENUM_LIST, number);
    const std::string_view old_text = old_name != nullptr ? old_name : "";
    const std::string_view new_text = name != nullptr ? name : "";
    if (old_text != new_text) {
      log_message(LOG_ERR,
                  "snmp_secmod: two security modules %s and %s registered with the same "
                  "security number\n",
                  name != nullptr ? name : "", old_name != nullptr ? old_name : "");
    }
  } else {
    log_message(LOG_ERR, "snmp_secmod: unknown error trying to register a new security module\n");
  }
  return SNMPERR_GENERR;
}

security_module* secmod_replace_for_tests(int number, const char* name,
                                          security_module* operations) {
  // `link` addresses the pointer that leads to the entry, either registry_head or a predecessor's
  // `next`, so unlinking needs no special case for the head. With entries 3, 2, 1 and number 2 it
  // ends on the `next` of 3, which then receives the address of 1.
  registry_entry** link = &registry_head;
  while (*link != nullptr && (*link)->number != number) link = &(*link)->next;
  registry_entry* entry = *link;
  if (entry == nullptr) {
    // Without memory for it the number stays unregistered, as the null result says.
    if (operations != nullptr) (void)register_security_module(number, name, operations);
    return nullptr;
  }
  // Read before the entry is overwritten or freed, since the caller needs it to restore the old
  // state.
  security_module* previous = entry->operations;
  if (operations != nullptr) {
    entry->operations = operations;
  } else {
    *link = entry->next;
    std::free(entry);
  }
  return previous;
}

security_module* find_security_module(int number) {
  registry_entry* entry = find_entry(number);
  return entry != nullptr ? entry->operations : nullptr;
}

int set_default_security_model(int /*major*/, int /*minor*/, void* server_arg,
                               void* /*client_arg*/) {
  auto* session = static_cast<agent_session*>(server_arg);
  if (session == nullptr) return -1;
  // A model already chosen for the session wins; the configured name is then not looked up.
  if (session->security_model != SNMP_DEFAULT_SECMODEL) return 0;

  const char* configured = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_SECMODEL);
  if (configured != nullptr) {
    const int number = enum_find_named_value(SECMOD_ENUM_LIST, configured);
    // The session gets the user-based model even on this failure, so -1 does not mean that the
    // field was left unset.
    if (number == SE_DNE) {
      log_message(LOG_ERR, "unknown security model name: %s.  Forcing USM instead.\n", configured);
      session->security_model = SNMP_SEC_MODEL_USM;
      return -1;
    }
    session->security_model = number;
  } else {
    session->security_model = SNMP_SEC_MODEL_USM;
  }
  return 0;
}

void init_secmod() {
  // Fails only when memory is short; sessions then keep the model they were given.
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SESSION_INIT,
                          set_default_security_model, nullptr);
  // Fails only for a slot out of range or a missing token, which these are not.
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defSecurityModel", DS_LIBRARY_ID,
                                     DS_LIB_SECMODEL);
}
