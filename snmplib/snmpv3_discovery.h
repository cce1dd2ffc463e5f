// SNMPv3 engine discovery: the probe a session sends to learn its agent's
// engine ID before its first request, the engine boots and time a session
// brings along, and the session's user. Session open (snmp_api.h) runs it
// through the hook snmpv3_discovery_init installs.
#pragma once

struct agent_session;
struct session_handle;

// Engine discovery for a handle being opened; `caller` is the caller's
// record, which receives the error code (-31 the probe got a RESPONSE, -32
// no engine ID learned, -24 the agent did not answer, -33 no user). 1 when
// the session may be used, 0 on failure. A session that knows its engine ID
// sends nothing; one not of version 3 is left alone, and one with flag 0x100
// set only records the engine boots and time it was given.
[[nodiscard]] int snmpv3_engine_probe(session_handle* handle, agent_session* caller);

// Installs snmpv3_engine_probe as the discovery of session open. Part of
// the library start-up.
void snmpv3_discovery_init();
