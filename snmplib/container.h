// Generic containers over opaque item pointers: the record of operations a
// container kind fills in, and the operations over a container and its chain
// of sub-containers. The kinds are in snmplib/container_*.h; the registry of
// their factories by name is snmplib/container_registry.h.
#pragma once

#include <cstddef>

struct container_record;
struct container_iterator;

// Three-way comparison of two items (or an item and a key).
using container_compare_fn = int (*)(const void* lhs, const void* rhs);
// Called for each item by for_each and clear.
using container_item_fn = void (*)(void* item, void* context);
// Gives 1 to veto the insertion of item.
using container_filter_fn = int (*)(container_record* container, const void* item);

// A newly allocated array of item pointers (release with
// container_subset_free).
struct container_subset {
  std::size_t count = 0;
  void** items = nullptr;
};

struct container_record {
  void* private_data = nullptr;
  std::size_t (*size)(container_record* container) = nullptr;
  int (*init)(container_record* container) = nullptr;
  // Releases the container record and its private data, not the items.
  int (*free)(container_record* container) = nullptr;
  int (*insert)(container_record* container, const void* item) = nullptr;
  int (*remove)(container_record* container, const void* key) = nullptr;
  void* (*find)(container_record* container, const void* key) = nullptr;
  void* (*find_next)(container_record* container, const void* key) = nullptr;
  container_subset* (*get_subset)(container_record* container, const void* key) = nullptr;
  container_iterator* (*get_iterator)(container_record* container) = nullptr;
  void (*for_each)(container_record* container, container_item_fn function,
                   void* context) = nullptr;
  void (*clear)(container_record* container, container_item_fn function, void* context) = nullptr;
  container_filter_fn insert_filter = nullptr;
  container_compare_fn compare = nullptr;
  container_compare_fn prefix_compare = nullptr;
  const char* name = nullptr;
  unsigned long sync = 0;
  container_record* next = nullptr;
  container_record* prev = nullptr;
};

// Iteration in item order. The iterator remembers the container's change
// counter and reports nothing once the container changed.
struct container_iterator {
  container_record* container = nullptr;
  unsigned long sync = 0;
  void* (*first)(container_iterator* iterator) = nullptr;
  void* (*next)(container_iterator* iterator) = nullptr;
  void* (*current)(container_iterator* iterator) = nullptr;
  void* (*last)(container_iterator* iterator) = nullptr;
  void (*reset)(container_iterator* iterator) = nullptr;
  void (*release)(container_iterator* iterator) = nullptr;
};

struct container_factory {
  const char* product_name = nullptr;
  container_record* (*produce)() = nullptr;
};

// Byte-wise comparison of the strings that are the first field of two items.
[[nodiscard]] int container_compare_first_string(const void* lhs, const void* rhs);

// Operations that walk a container and its chain of sub-containers.
[[nodiscard]] int container_insert(container_record* container, const void* item);
[[nodiscard]] int container_remove(container_record* container, const void* key);
// Frees the container and its sub-containers; 0, or the last failure.
[[nodiscard]] int container_free(container_record* container);

void container_subset_free(container_subset* subset);
