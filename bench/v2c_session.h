// The session record the message benchmarks encode with: SNMPv2c,
// community "public", the default receive size. Nothing is opened.
#pragma once

#include "snmplib/snmp_api.h"

inline agent_session v2c_bench_session() {
  static unsigned char community[] = "public";
  agent_session session{};
  session.version = SNMP_VERSION_2c;
  session.security_model = SNMP_DEFAULT_SECMODEL;
  session.community = community;
  session.community_length = sizeof community - 1;
  session.receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  return session;
}
