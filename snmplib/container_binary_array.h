// Sorted-array container (kind "binary_array").
#pragma once

#include "snmplib/container.h"

// Option flags.
constexpr int CONTAINER_KEY_ALLOW_DUPLICATES = 0x1;
constexpr int CONTAINER_KEY_UNSORTED = 0x2;

[[nodiscard]] const container_factory* container_get_binary_array_factory();
[[nodiscard]] container_record* container_get_binary_array();
// set != 0 adds flags, set == 0 removes them; gives the resulting flags, or
// -1 when the container is not a sorted array.
[[nodiscard]] int binary_array_options_set(container_record* container, int set, int flags);
