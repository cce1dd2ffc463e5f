// The "null" container: every operation does nothing and finds nothing.
#pragma once

#include "snmplib/container.h"

const container_factory* container_get_null_factory();
container_record* container_get_null();
