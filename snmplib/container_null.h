// The "null" container: every operation does nothing and finds nothing.
#pragma once

#include "snmplib/container.h"

[[nodiscard]] const container_factory* container_get_null_factory();
[[nodiscard]] container_record* container_get_null();
