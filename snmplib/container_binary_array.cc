/*
 * Stores item pointers in one growing array that is sorted lazily: an insertion appends and sets a
 * mark, and the next operation that needs order sorts first. Lookups by key can then normally use
 * binary search. container_get_binary_array connects these functions to a container_record, whose
 * compare must be set before anything is inserted. A sort raises the container's sync counter, and
 * an iterator holding an older value gives null until it is reset. The items themselves are never
 * released here.
 */
#include "snmplib/container_binary_array.h"

#include <cstddef>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

struct binary_array_data {
  std::vector<void*> items;
  bool needs_sorting = false;
  int flags = 0;
};

struct binary_array_iterator : container_iterator {
  std::size_t position = 0;
};

// Only logs the failed condition and carries on, so the calling function must return by itself.
// The do/while form makes the macro a single statement that is safe after an if.
#define ARRAY_ASSERT(condition)                                                                \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      log_message(LOG_ERR, "tavrik_assert %s failed %s:%d\n", #condition, __FILE__, __LINE__); \
    }                                                                                          \
  } while (0)

binary_array_data* data_of(container_record* container) {
  return static_cast<binary_array_data*>(container->private_data);
}

// Quicksort with the middle element as pivot; the inner scans are bounded so
// that an inconsistent compare function cannot run off the array.
void sort_items(void** items, std::ptrdiff_t low, std::ptrdiff_t high,
                container_compare_fn compare) {
  while (low < high) {
    // For {3, 1, 2} the pivot is 1. The first pass swaps 3 and 1 and ends with i = 1 and j = 0,
    // giving {1, 3, 2}; the loop then goes on with positions 1 and 2 and swaps them to give {1, 2,
    // 3}. Items that compare equal may change their relative order.
    void* pivot = items[low + (high - low) / 2];
    std::ptrdiff_t i = low;
    std::ptrdiff_t j = high;
    while (i <= j) {
      while (i < high && compare(items[i], pivot) < 0) ++i;
      while (j > low && compare(items[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        // Both indexes move even when they met on one item, otherwise the loop would not end.
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop on the larger one.
    if (j - low < high - i) {
      sort_items(items, low, j, compare);
      low = i;
    } else {
      sort_items(items, i, high, compare);
      high = j;
    }
  }
}

// False, after the assertion message, for a container without a compare.
bool has_compare(container_record* container) {
  if (container->compare != nullptr) return true;
  ARRAY_ASSERT(container->compare != nullptr);
  return false;
}

void sort_if_needed(container_record* container) {
  binary_array_data* data = data_of(container);
  // In unsorted mode the mark stays set, so the array is sorted at the next use after the flag is
  // taken away.
  if (!data->needs_sorting || (data->flags & CONTAINER_KEY_UNSORTED) != 0) return;
  if (container->compare == nullptr) return;
  if (data->items.size() > 1) {
    sort_items(data->items.data(), 0, static_cast<std::ptrdiff_t>(data->items.size()) - 1,
               container->compare);
  }
  data->needs_sorting = false;
  // Positions may now mean other items, so iterators created earlier must notice.
  ++container->sync;
}

// Index of an item equal to key, or -1.
std::ptrdiff_t index_of(container_record* container, const void* key) {
  // The caller must have checked compare and called sort_if_needed. Among several equal items, the
  // one found is whichever the search meets first.
  binary_array_data* data = data_of(container);
  const std::vector<void*>& items = data->items;
  if ((data->flags & CONTAINER_KEY_UNSORTED) != 0) {
    // Never sorted, so a binary search would miss items.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (container->compare(items[i], key) == 0) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  // The match, if there is one, lies in [low, high). For {10, 20, 30} and key 25, middle 1 moves
  // low to 2, middle 2 moves high to 2, and the empty range gives -1.
  std::size_t low = 0;
  std::size_t high = items.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int rc = container->compare(items[middle], key);
    if (rc == 0) return static_cast<std::ptrdiff_t>(middle);
    if (rc < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

std::size_t ba_size(container_record* container) {
  return data_of(container)->items.size();
}

int ba_init(container_record* /*container*/) {
  return 0;
}

int ba_free(container_record* container) {
  // The private data goes first, because it is reached through the container record.
  delete data_of(container);
  delete container;
  return 0;
}

void* ba_find(container_record* container, const void* key) {
  binary_array_data* data = data_of(container);
  sort_if_needed(container);
  if (data->items.empty()) return nullptr;
  // A null key asks for the first item and needs no compare function.
  if (key == nullptr) return data->items.front();
  if (!has_compare(container)) return nullptr;
  const std::ptrdiff_t index = index_of(container, key);
  return index < 0 ? nullptr : data->items[static_cast<std::size_t>(index)];
}

void* ba_find_next(container_record* container, const void* key) {
  binary_array_data* data = data_of(container);
  sort_if_needed(container);
  if (data->items.empty()) return nullptr;
  if (key == nullptr) return data->items.front();
  if (!has_compare(container)) return nullptr;
  // First item greater than the key: past every item equal to it.
  std::size_t low = 0;
  // The key itself need not be present. For {10, 20, 20, 30} and key 20, middle 2 moves low to 3,
  // middle 3 moves high to 3, and item 3, which is 30, is returned. A key of 30 leaves low at 4,
  // the size, and gives null.
  std::size_t high = data->items.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (container->compare(data->items[middle], key) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < data->items.size() ? data->items[low] : nullptr;
}

int ba_insert(container_record* container, const void* item) {
  binary_array_data* data = data_of(container);
  if (!has_compare(container)) return -1;
  // The duplicate check goes through ba_find, which sorts any earlier insertion first. With
  // duplicates allowed the check is skipped, and a run of insertions costs a single sort later.
  if ((data->flags & CONTAINER_KEY_ALLOW_DUPLICATES) == 0 && ba_find(container, item) != nullptr) {
    DEBUG_TRACE("container", "not inserting duplicate key\n");
    return -1;
  }
  std::vector<void*>& items = data->items;
  // Growing here, inside the try, means that push_back below has room and cannot throw. The
  // requested room is 10 at first and then doubles to 20, 40 and so on.
  if (items.size() == items.capacity()) {
    try {
      items.reserve(items.capacity() == 0 ? 10 : items.capacity() * 2);
    } catch (const std::exception&) {
      return -1;
    }
  }
  items.push_back(const_cast<void*>(item));
  // The order is repaired later by sort_if_needed, which is also what raises the sync counter for
  // this insertion.
  data->needs_sorting = true;
  return 0;
}

int ba_remove(container_record* container, const void* key) {
  binary_array_data* data = data_of(container);
  // index_of calls compare without checking it, so a missing one is turned away here.
  if (container->compare == nullptr || key == nullptr) return -1;
  sort_if_needed(container);
  const std::ptrdiff_t index = index_of(container, key);
  if (index < 0) return -1;
  // Erasing closes the gap and keeps the remaining items in order, so no new sort is needed. The
  // item is not released.
  data->items.erase(data->items.begin() + index);
  return 0;
}

container_subset* ba_get_subset(container_record* container, const void* key) {
  binary_array_data* data = data_of(container);
  // The factory leaves prefix_compare null, so whoever uses subsets must set it. It has to agree
  // with the order given by compare, because matches are expected to stand side by side.
  if (container->prefix_compare == nullptr) {
    ARRAY_ASSERT(container->prefix_compare != nullptr);
    return nullptr;
  }
  sort_if_needed(container);
  const std::vector<void*>& items = data->items;
  // First item that does not compare below the key prefix.
  std::size_t low = 0;
  std::size_t high = items.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (container->prefix_compare(items[middle], key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // For {"aa", "ab1", "ab2", "b"} and prefix "ab" the search ends with low = 1, and end moves on
  // to 3, so the subset holds 2 items.
  std::size_t end = low;
  while (end < items.size() && container->prefix_compare(items[end], key) == 0) ++end;
  // No match and lack of memory both give null; an empty subset is not returned.
  if (end == low) return nullptr;

  auto* subset = new (std::nothrow) container_subset;
  if (subset == nullptr) return nullptr;
  subset->count = end - low;
  subset->items = new (std::nothrow) void*[subset->count];
  if (subset->items == nullptr) {
    delete subset;
    return nullptr;
  }
  // The subset has its own array, so later changes to the container do not affect it, but the
  // items are shared.
  for (std::size_t i = 0; i < subset->count; ++i) subset->items[i] = items[low + i];
  return subset;
}

void ba_for_each(container_record* container, container_item_fn function, void* context) {
  if (function == nullptr) return;
  sort_if_needed(container);
  const std::vector<void*>& items = data_of(container)->items;
  // Re-checked every step: the function may change the container.
  for (std::size_t i = 0; i < items.size(); ++i) function(items[i], context);
}

void ba_clear(container_record* container, container_item_fn function, void* context) {
  binary_array_data* data = data_of(container);
  // Taken out first, so that the function may release the items freely.
  std::vector<void*> items;
  items.swap(data->items);
  if (function != nullptr) {
    for (void* item : items) function(item, context);
  }
  data->items.clear();
  data->needs_sorting = false;
  // Clearing leaves nothing to sort, so the counter is raised directly to put existing iterators
  // out of step.
  ++container->sync;
}

// Iterator: the container is sorted before each step, so a change made
// since the iterator was created shows in the change counter.
void* iterator_item(container_iterator* base, std::size_t position) {
  auto* iterator = static_cast<binary_array_iterator*>(base);
  container_record* container = iterator->container;
  sort_if_needed(container);
  // Compared after the sort above, since an insertion shows in the counter only once it has been
  // sorted in.
  if (iterator->sync != container->sync) {
    DEBUG_TRACE("container:iterator", "out of sync\n");
    return nullptr;
  }
  const std::vector<void*>& items = data_of(container)->items;
  if (items.empty()) {
    DEBUG_TRACE("container:iterator", "empty\n");
    return nullptr;
  }
  if (position >= items.size()) {
    DEBUG_TRACE("container:iterator", "end of containter\n");
    return nullptr;
  }
  // Stored only on success, so a failed first or last leaves the iterator where it was.
  iterator->position = position;
  return items[position];
}

void* iterator_first(container_iterator* base) {
  return iterator_item(base, 0);
}

void* iterator_next(container_iterator* base) {
  // The position moves before the item is read, so a new iterator must start with first; calling
  // next at once gives the second item. With 3 items, next from position 2 moves to 3 and gives
  // null, and further calls stay at 3.
  auto* iterator = static_cast<binary_array_iterator*>(base);
  // Past the end it stays just past the end.
  if (iterator->position < data_of(iterator->container)->items.size()) ++iterator->position;
  return iterator_item(base, iterator->position);
}

void* iterator_current(container_iterator* base) {
  return iterator_item(base, static_cast<binary_array_iterator*>(base)->position);
}

void* iterator_last(container_iterator* base) {
  auto* iterator = static_cast<binary_array_iterator*>(base);
  const std::size_t count = data_of(iterator->container)->items.size();
  // An empty container would make count - 1 wrap to a huge value, so position 0 is passed and
  // iterator_item gives null.
  return iterator_item(base, count == 0 ? 0 : count - 1);
}

void iterator_reset(container_iterator* base) {
  auto* iterator = static_cast<binary_array_iterator*>(base);
  // The sort must come before the counter is copied. Otherwise the next step would sort, raise the
  // counter and find the iterator out of step at once.
  sort_if_needed(iterator->container);
  iterator->sync = iterator->container->sync;
  iterator->position = 0;
}

void iterator_release(container_iterator* base) {
  // The cast back to the derived type is required, because container_iterator has no virtual
  // destructor.
  delete static_cast<binary_array_iterator*>(base);
}

container_iterator* ba_get_iterator(container_record* container) {
  auto* iterator = new (std::nothrow) binary_array_iterator;
  if (iterator == nullptr) {
    log_message(LOG_ERR, "couldn't allocate memory\n");
    return nullptr;
  }
  // Sorted before sync is copied, for the same reason as in iterator_reset.
  sort_if_needed(container);
  iterator->container = container;
  iterator->sync = container->sync;
  iterator->first = iterator_first;
  iterator->next = iterator_next;
  iterator->current = iterator_current;
  iterator->last = iterator_last;
  iterator->reset = iterator_reset;
  iterator->release = iterator_release;
  return iterator;
}

const container_factory binary_array_factory = {"binary_array", container_get_binary_array};

}  // namespace

const container_factory* container_get_binary_array_factory() {
  return &binary_array_factory;
}

container_record* container_get_binary_array() {
  auto* container = new (std::nothrow) container_record;
  auto* data = new (std::nothrow) binary_array_data;
  // Either allocation may have failed alone; deleting a null pointer does nothing, so both are
  // simply deleted.
  if (container == nullptr || data == nullptr) {
    delete container;
    delete data;
    log_message(LOG_ERR, "couldn't allocate memory\n");
    return nullptr;
  }
  container->private_data = data;
  container->size = ba_size;
  container->init = ba_init;
  container->free = ba_free;
  container->insert = ba_insert;
  container->remove = ba_remove;
  container->find = ba_find;
  container->find_next = ba_find_next;
  container->get_subset = ba_get_subset;
  container->get_iterator = ba_get_iterator;
  container->for_each = ba_for_each;
  container->clear = ba_clear;
  container->name = "binary_array";
  return container;
}

int binary_array_options_set(container_record* container, int set, int flags) {
  // The insert function identifies the container kind. Without this check, the private data of
  // another kind would be read as binary_array_data.
  if (container == nullptr || container->insert != ba_insert) return -1;
  binary_array_data* data = data_of(container);
  if (set != 0) {
    data->flags |= flags;
  } else {
    data->flags &= ~flags;
  }
  // Gives the flags after the change: with 1 set, adding 2 gives 3, and then clearing 1 gives 2.
  // Passing 0 as flags reads them unchanged.
  return data->flags;
}
