// Singly linked list containers: sorted, unsorted (inserting at the head,
// also "lifo") and "fifo" (appending at the tail).
#pragma once

#include "snmplib/container.h"

[[nodiscard]] const container_factory* container_get_ssll_factory();
[[nodiscard]] const container_factory* container_get_usll_factory();
[[nodiscard]] const container_factory* container_get_fifo_factory();
[[nodiscard]] container_record* container_get_ssll();
[[nodiscard]] container_record* container_get_usll();
[[nodiscard]] container_record* container_get_fifo();
