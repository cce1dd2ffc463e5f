/*
 * Returns the TAVRIK_VERSION macro, so callers need not include the build configuration.
 */
#include "snmplib/version.h"

#include "snmplib/build_config.h"

const char* tavrik_version() {
  return TAVRIK_VERSION;
}
