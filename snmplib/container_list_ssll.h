// Singly linked list containers: sorted, unsorted (inserting at the head,
// also "lifo") and "fifo" (appending at the tail).
#pragma once

#include "snmplib/container.h"

const container_factory* container_get_ssll_factory();
const container_factory* container_get_usll_factory();
const container_factory* container_get_fifo_factory();
container_record* container_get_ssll();
container_record* container_get_usll();
container_record* container_get_fifo();
