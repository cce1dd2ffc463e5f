// Generic containers: operations over a container and its chain of
// sub-containers.
#include "snmplib/container.h"

#include <cstring>
#include <vector>

#include "snmplib/snmp_logging.h"

// Orders two items whose first field is a C string pointer, so each argument is read as a pointer
// to that pointer. A null string sorts before a real one and two nulls are equal: null against "x"
// gives 0 - 1 = -1. The check has to come first because strcmp may not be given null.
int container_compare_first_string(const void* lhs, const void* rhs) {
  const char* a = *static_cast<const char* const*>(lhs);
  const char* b = *static_cast<const char* const*>(rhs);
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return std::strcmp(a, b);
}

// Accepts a link from anywhere in the chain, rewinds to the head and offers the item to each
// container in turn. A failure neither stops the walk nor undoes insertions already made, so the
// item can end up in some containers and not in others.
int container_insert(container_record* container, const void* item) {
  if (container == nullptr) return -1;
  while (container->prev != nullptr) container = container->prev;
  int result = 0;
  for (; container != nullptr; container = container->next) {
    // A veto skips this container alone and does not count as a failure.
    if (container->insert_filter != nullptr && container->insert_filter(container, item) == 1) {
      continue;
    }
    const int rc = container->insert != nullptr ? container->insert(container, item) : -1;
    if (rc != 0) {
      log_message(LOG_ERR, "error on subcontainer '%s' insert (%d)\n",
                  container->name != nullptr ? container->name : "", rc);
      // A later failure overwrites an earlier one: results 0, -1, -2 along the chain return -2.
      result = rc;
    }
  }
  return result;
}

int container_remove(container_record* container, const void* key) {
  if (container == nullptr) return -1;
  while (container->prev != nullptr) container = container->prev;
  container_record* head = container;
  while (container->next != nullptr) container = container->next;
  // Sub-containers first, the head container's result last.
  int result = -1;
  for (; container != nullptr; container = container->prev) {
    result = container->remove != nullptr ? container->remove(container, key) : -1;
    if (container == head) break;
  }
  return result;
}

int container_free(container_record* container) {
  if (container == nullptr) return -1;
  while (container->prev != nullptr) container = container->prev;
  // The links are collected first because freeing a record takes its next and prev pointers with
  // it.
  std::vector<container_record*> chain;
  for (; container != nullptr; container = container->next) chain.push_back(container);
  int result = 0;
  // Free from the tail so that no record is used after it is gone.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const int rc = (*it)->free != nullptr ? (*it)->free(*it) : -1;
    if (rc != 0) result = rc;
  }
  return result;
}

void container_subset_free(container_subset* subset) {
  if (subset == nullptr) return;
  // Only the pointer array goes; the items it points to are left alone.
  delete[] subset->items;
  delete subset;
}
