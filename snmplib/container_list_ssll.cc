/*
 * Implements three list containers on one set of operations, with a kind tag deciding where a new
 * item goes and whether a search may stop early. The list owns its nodes but not the items, which
 * are stored as bare pointers and never released here. A creator fills a container record with
 * these functions and hangs the head, tail and count off its private data. No compare function is
 * set at creation, so the caller must supply one before inserting into a sorted list, or before
 * removing or searching by key in a list of whatever kind.
 */
#include "snmplib/container_list_ssll.h"

#include <cstddef>
#include <new>

#include "snmplib/snmp_logging.h"

namespace {

struct list_node {
  void* item = nullptr;
  list_node* next = nullptr;
};

enum class list_kind { sorted, unsorted_head, unsorted_tail };

// The tail is null exactly when the head is, and its node has no successor; insert, remove and
// clear all keep this true, and appending depends on it.
struct list_data {
  list_node* head = nullptr;
  list_node* tail = nullptr;
  std::size_t count = 0;
  list_kind kind = list_kind::sorted;
};

list_data* data_of(container_record* container) {
  return static_cast<list_data*>(container->private_data);
}

// Guards the calls through the compare pointer: a missing function is logged and becomes an
// ordinary failure instead of a call through null.
bool has_compare(container_record* container) {
  if (container->compare != nullptr) return true;
  log_message(LOG_ERR, "tavrik_assert %s failed %s:%d\n", "container->compare != nullptr", __FILE__,
              __LINE__);
  return false;
}

std::size_t list_size(container_record* container) {
  return data_of(container)->count;
}

int list_init(container_record* /*container*/) {
  return 0;
}

// Leaves the data as a valid empty list, so it serves both a list about to be deleted and the
// detached copy in list_clear.
void release_nodes(list_data* data) {
  list_node* node = data->head;
  while (node != nullptr) {
    list_node* next = node->next;
    delete node;
    node = next;
  }
  data->head = nullptr;
  data->tail = nullptr;
  data->count = 0;
}

int list_free(container_record* container) {
  list_data* data = data_of(container);
  release_nodes(data);
  delete data;
  delete container;
  return 0;
}

// Finds the node to insert behind, with null meaning the front. Equal items keep their insertion
// order in a sorted list: adding another 3 to 1, 3, 3, 5 stops at 5 and links the new node behind
// the second 3. The unsorted head kind leaves previous null and so always inserts in front.
int list_insert(container_record* container, const void* item) {
  list_data* data = data_of(container);
  if (data->kind == list_kind::sorted && !has_compare(container)) return -1;
  auto* node = new (std::nothrow) list_node;
  if (node == nullptr) return -1;
  node->item = const_cast<void*>(item);

  list_node* previous = nullptr;
  if (data->kind == list_kind::sorted) {
    // After the last node that does not compare greater than the new item.
    for (list_node* cur = data->head; cur != nullptr && container->compare(cur->item, item) <= 0;
         cur = cur->next) {
      previous = cur;
    }
  } else if (data->kind == list_kind::unsorted_tail) {
    // In an empty list the tail is null, so the first item takes the front path below.
    previous = data->tail;
  }
  if (previous == nullptr) {
    node->next = data->head;
    data->head = node;
  } else {
    node->next = previous->next;
    previous->next = node;
  }
  // Covers both a first node and an append; an insertion in front of other nodes leaves the tail
  // as it is.
  if (node->next == nullptr) data->tail = node;
  ++data->count;
  return 0;
}

// The list's data when a search by key has to compare; null, with the
// answer in *found, when it is known without: an empty list and a list
// without a compare function find nothing, a null key finds the first item.
list_data* searched(container_record* container, const void* key, void** found) {
  list_data* data = data_of(container);
  *found = nullptr;
  if (data->head == nullptr) return nullptr;
  if (key == nullptr) {
    *found = data->head->item;
    return nullptr;
  }
  return has_compare(container) ? data : nullptr;
}

void* list_find(container_record* container, const void* key) {
  void* found = nullptr;
  list_data* data = searched(container, key, &found);
  if (data == nullptr) return found;
  for (list_node* node = data->head; node != nullptr; node = node->next) {
    const int rc = container->compare(node->item, key);
    if (rc == 0) return node->item;
    // Sorted order allows giving up early: looking for 5 in 1, 4, 9 ends at 9.
    if (rc > 0 && data->kind == list_kind::sorted) return nullptr;
  }
  return nullptr;
}

// In a sorted list the key need not be present: with 1, 4, 9 both 4 and 5 give 9. In an unsorted
// list it must match an item, and the answer is whatever follows the first match, or null if that
// match is last.
void* list_find_next(container_record* container, const void* key) {
  void* found = nullptr;
  list_data* data = searched(container, key, &found);
  if (data == nullptr) return found;
  for (list_node* node = data->head; node != nullptr; node = node->next) {
    const int rc = container->compare(node->item, key);
    if (data->kind == list_kind::sorted) {
      // The first item greater than the key, past any equal ones.
      if (rc > 0) return node->item;
    } else if (rc == 0) {
      return node->next != nullptr ? node->next->item : nullptr;
    }
  }
  return nullptr;
}

// Unlinks the first match only, so further duplicates stay. The result is -2 both when nothing
// matches and when there is no compare function. The item itself is not released, which remains
// the caller's task.
int list_remove(container_record* container, const void* key) {
  list_data* data = data_of(container);
  if (!has_compare(container)) return -2;
  list_node* previous = nullptr;
  for (list_node* node = data->head; node != nullptr; previous = node, node = node->next) {
    const int rc = container->compare(node->item, key);
    if (rc > 0 && data->kind == list_kind::sorted) break;
    if (rc != 0) continue;
    if (previous == nullptr) {
      data->head = node->next;
    } else {
      previous->next = node->next;
    }
    // Removing the last node moves the tail back, to null if it was the only one; otherwise the
    // next append would write to a deleted node.
    if (data->tail == node) data->tail = previous;
    delete node;
    --data->count;
    return 0;
  }
  return -2;
}

container_subset* list_get_subset(container_record* /*container*/, const void* /*key*/) {
  return nullptr;
}

container_iterator* list_get_iterator(container_record* /*container*/) {
  return nullptr;
}

void list_for_each(container_record* container, container_item_fn function, void* context) {
  if (function == nullptr) return;
  for (list_node* node = data_of(container)->head; node != nullptr; node = node->next) {
    function(node->item, context);
  }
}

void list_clear(container_record* container, container_item_fn function, void* context) {
  list_data* data = data_of(container);
  // Detached first, so that the function may release the items freely.
  list_data detached = *data;
  // From here the container counts as empty, even when seen from inside the function called below.
  data->head = nullptr;
  data->tail = nullptr;
  data->count = 0;
  if (function != nullptr) {
    for (list_node* node = detached.head; node != nullptr; node = node->next) {
      function(node->item, context);
    }
  }
  // The nodes go only after the walk, which still needs their next pointers; with a null function
  // the items are simply dropped from the list.
  release_nodes(&detached);
  ++container->sync;
}

container_record* make_list(list_kind kind, const char* name) {
  auto* container = new (std::nothrow) container_record;
  auto* data = new (std::nothrow) list_data;
  if (container == nullptr || data == nullptr) {
    // Either allocation may have failed alone; deleting a null pointer does nothing, so both can
    // be deleted without a check.
    delete container;
    delete data;
    log_message(LOG_ERR, "couldn't allocate memory\n");
    return nullptr;
  }
  data->kind = kind;
  container->private_data = data;
  container->size = list_size;
  container->init = list_init;
  container->free = list_free;
  container->insert = list_insert;
  container->remove = list_remove;
  container->find = list_find;
  container->find_next = list_find_next;
  container->get_subset = list_get_subset;
  container->get_iterator = list_get_iterator;
  container->for_each = list_for_each;
  container->clear = list_clear;
  container->name = name;
  return container;
}

const container_factory ssll_factory = {"sorted_singly_linked_list", container_get_ssll};
const container_factory usll_factory = {"unsorted_singly_linked_list", container_get_usll};
const container_factory fifo_factory = {"fifo", container_get_fifo};

}  // namespace

const container_factory* container_get_ssll_factory() {
  return &ssll_factory;
}
const container_factory* container_get_usll_factory() {
  return &usll_factory;
}
const container_factory* container_get_fifo_factory() {
  return &fifo_factory;
}

container_record* container_get_ssll() {
  return make_list(list_kind::sorted, "sorted_singly_linked_list");
}

container_record* container_get_usll() {
  return make_list(list_kind::unsorted_head, "unsorted_singly_linked_list");
}

container_record* container_get_fifo() {
  return make_list(list_kind::unsorted_tail, "fifo");
}
