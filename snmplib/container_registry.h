// The registry of named container factories: the library's kinds and
// aliases, filled by the start-up, and whatever a program adds.
#pragma once

#include "snmplib/container.h"

// Fills the registry with the library's factories and aliases (first call
// only); part of the library start-up.
void container_registry_init();
// Adds or replaces the factory registered under name; 0, or -1 when memory
// is short.
[[nodiscard]] int container_registry_add(const char* name, const container_factory* factory,
                                         container_compare_fn compare);
// The factory registered under name, or null.
[[nodiscard]] const container_factory* container_registry_lookup(const char* name);
// A new empty container from the factory registered under name, given the
// entry's compare function when it has one; null when there is none.
[[nodiscard]] container_record* container_create(const char* name);
