// The registry of named container factories (see snmplib/container_registry.h).
#include "snmplib/container_registry.h"

#include <cstring>
#include <new>

#include "snmplib/container_binary_array.h"
#include "snmplib/container_list_ssll.h"
#include "snmplib/container_null.h"
#include "snmplib/snmp_debug.h"

namespace {

// The name comes first so that the registry can be ordered with the
// first-field string comparison.
struct registry_entry {
  // Must stay the first field: the comparison reads the start of the entry as a string pointer. It
  // is an owned copy, released by release_entry.
  char* name = nullptr;
  const container_factory* factory = nullptr;
  container_compare_fn compare = nullptr;
};

container_record* registry = nullptr;
bool registry_filled = false;

// Differs from the unsorted list's factory in product name only; the containers it makes still
// carry the name "unsorted_singly_linked_list".
const container_factory lifo_factory = {"lifo", container_get_usll};

// Creates the registry on first need, so factories can be added before container_registry_init
// runs. If creation fails the pointer stays null and the next call tries again.
bool ensure_registry() {
  if (registry != nullptr) return true;
  registry = container_get_binary_array();
  if (registry == nullptr) return false;
  // Has to be in place before the first entry is inserted or looked up, since entries are ordered
  // and found by name.
  registry->compare = container_compare_first_string;
  registry->name = "container_registry";
  return true;
}

registry_entry* find_entry(const char* name) {
  if (registry == nullptr || name == nullptr) return nullptr;
  // A temporary entry with only the name filled in acts as the search key; the comparison just
  // reads it, which makes casting away const harmless.
  registry_entry key;
  key.name = const_cast<char*>(name);
  return static_cast<registry_entry*>(registry->find(registry, &key));
}

void release_entry(registry_entry* entry) {
  delete[] entry->name;
  delete entry;
}

}  // namespace

void container_registry_init() {
  if (registry_filled) return;
  if (!ensure_registry()) return;
  // Set before the loop, so a kind that fails to register is not retried by a later call, while a
  // failure to create the registry itself, above, is.
  registry_filled = true;

  // Several names share one factory: "linked_list" and "ssll_container" both produce the sorted
  // list. Only the two "string" entries bring a compare function, which container_create then
  // installs.
  const struct {
    const char* name;
    const container_factory* factory;
    container_compare_fn compare;
  } kinds[] = {
      {"binary_array", container_get_binary_array_factory(), nullptr},
      {"sorted_singly_linked_list", container_get_ssll_factory(), nullptr},
      {"unsorted_singly_linked_list", container_get_usll_factory(), nullptr},
      {"lifo", &lifo_factory, nullptr},
      {"fifo", container_get_fifo_factory(), nullptr},
      {"null", container_get_null_factory(), nullptr},

      {"table_container", container_get_binary_array_factory(), nullptr},
      {"linked_list", container_get_ssll_factory(), nullptr},
      {"ssll_container", container_get_ssll_factory(), nullptr},

      {"string", container_get_binary_array_factory(), container_compare_first_string},
      {"string:binary_array", container_get_binary_array_factory(), container_compare_first_string},
  };
  // A kind that could not be registered (memory is short) is not found by
  // name later, and container_create says so to its caller.
  for (const auto& kind : kinds)
    (void)container_registry_add(kind.name, kind.factory, kind.compare);
}

int container_registry_add(const char* name, const container_factory* factory,
                           container_compare_fn compare) {
  if (name == nullptr || factory == nullptr) return -1;
  if (!ensure_registry()) return -1;

  registry_entry* entry = find_entry(name);
  if (entry != nullptr) {
    DEBUG_TRACE("container_registry", "replacing previous container factory\n");
    // The existing entry is changed in place, so its name and its position in the order stay
    // valid.
    entry->factory = factory;
  } else {
    entry = new (std::nothrow) registry_entry;
    if (entry == nullptr) return -1;
    const std::size_t length = std::strlen(name);
    // The name is copied with its terminator, 5 bytes for "fifo", so the caller may discard its
    // own string. The factory is kept as a pointer and must outlive its registration.
    entry->name = new (std::nothrow) char[length + 1];
    if (entry->name == nullptr) {
      delete entry;
      return -1;
    }
    std::memcpy(entry->name, name, length + 1);
    entry->factory = factory;
    entry->compare = compare;
    if (container_insert(registry, entry) != 0) {
      // The registry did not take the entry, so it still belongs to this function.
      release_entry(entry);
      return -1;
    }
  }
  DEBUG_TRACE("container_registry", "registered container factory %s (%s)\n", entry->name,
              factory->product_name != nullptr ? factory->product_name : "");
  return 0;
}

const container_factory* container_registry_lookup(const char* name) {
  const registry_entry* entry = find_entry(name);
  return entry != nullptr ? entry->factory : nullptr;
}

// Gives null for a null or unregistered name, before the registry exists, and when the factory has
// no produce function or fails.
container_record* container_create(const char* name) {
  const registry_entry* entry = find_entry(name);
  if (entry == nullptr || entry->factory->produce == nullptr) return nullptr;
  container_record* container = entry->factory->produce();
  // Without a compare function in the entry, the container keeps whatever the factory gave it; for
  // a sorted list that is none, and the caller has to set one before inserting.
  if (container != nullptr && entry->compare != nullptr) container->compare = entry->compare;
  return container;
}
