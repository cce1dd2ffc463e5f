/*
 * Builds containers that store nothing: inserts and removals report success, lookups give null and
 * the size stays 0. The maker fills a newly allocated record with functions that keep no state
 * and, at most, write a debug trace. The calls need no particular order, except that free comes
 * last because it deletes the record itself.
 */
#include "snmplib/container_null.h"

#include <new>

#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

std::size_t null_size(container_record* /*container*/) {
  DEBUG_TRACE("container:null:size", "in\n");
  return 0;
}

int null_init(container_record* /*container*/) {
  DEBUG_TRACE("container:null:", "in\n");
  return 0;
}

int null_free(container_record* container) {
  DEBUG_TRACE("container:null:free", "in\n");
  delete container;
  return 0;
}

// The item is dropped although 0 reports success, so a later find will not return it and releasing
// it remains the caller's task.
int null_insert(container_record* /*container*/, const void* /*item*/) {
  DEBUG_TRACE("container:null:insert", "in\n");
  return 0;
}

// Gives 0 for any key, unlike the linked lists, which give -2 when nothing matches.
int null_remove(container_record* /*container*/, const void* /*key*/) {
  DEBUG_TRACE("container:null:remove", "in\n");
  return 0;
}

void* null_find(container_record* /*container*/, const void* /*key*/) {
  DEBUG_TRACE("container:null:find", "in\n");
  return nullptr;
}

void* null_find_next(container_record* /*container*/, const void* /*key*/) {
  DEBUG_TRACE("container:null:find_next", "in\n");
  return nullptr;
}

container_subset* null_get_subset(container_record* /*container*/, const void* /*key*/) {
  DEBUG_TRACE("container:null:get_subset", "in\n");
  return nullptr;
}

container_iterator* null_get_iterator(container_record* /*container*/) {
  return nullptr;
}

void null_for_each(container_record* /*container*/, container_item_fn /*function*/,
                   void* /*context*/) {
  DEBUG_TRACE("container:null:for_each", "in\n");
}

// The function is never called, even if it was passed to release items, because no items were
// kept.
void null_clear(container_record* /*container*/, container_item_fn /*function*/,
                void* /*context*/) {
  DEBUG_TRACE("container:null:clear", "in\n");
}

const container_factory null_factory = {"null", container_get_null};

}  // namespace

const container_factory* container_get_null_factory() {
  DEBUG_TRACE("container:null:get_null_factory", "in\n");
  return &null_factory;
}

container_record* container_get_null() {
  DEBUG_TRACE("container:null:get_null", "in\n");
  auto* container = new (std::nothrow) container_record;
  if (container == nullptr) {
    log_message(LOG_ERR, "couldn't allocate memory\n");
    return nullptr;
  }
  // No private_data is assigned, as these functions have no state to share; null_free therefore
  // has only the record to delete.
  container->size = null_size;
  container->init = null_init;
  container->free = null_free;
  container->insert = null_insert;
  container->remove = null_remove;
  container->find = null_find;
  container->find_next = null_find_next;
  container->get_subset = null_get_subset;
  container->get_iterator = null_get_iterator;
  container->for_each = null_for_each;
  container->clear = null_clear;
  container->name = "null";
  return container;
}
