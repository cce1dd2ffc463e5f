// Queue of timed events that the session layer's select loop can wait for.
#pragma once

#include "snmplib/system.h"

// Called with the registration number and the client argument when an
// alarm falls due.
using snmp_alarm_fn = void (*)(unsigned int registration, void* client_arg);

// Registers the start-up callback (library major, post-read-config minor)
// that marks the module started and schedules the alarms.
void snmp_alarm_init();

// Adds a one-shot alarm due after the given delay; gives its registration
// number (never 0), or 0 when memory is short or function is null.
[[nodiscard]] unsigned int snmp_alarm_register(unsigned int seconds, unsigned int microseconds,
                                               snmp_alarm_fn function, void* client_arg);
// Removes the alarm with that number; 0, or -1 when there is none.
[[nodiscard]] int snmp_alarm_unregister(unsigned int registration);

// Writes the time until the earliest alarm falls due into *delay (0 s and
// 1 us when already due) and gives its registration number; 0 when none.
[[nodiscard]] unsigned int snmp_alarm_next(time_value* delay);

// Runs (and removes) every alarm that is due; gives the number run.
[[nodiscard]] int snmp_alarm_run_due();

// Alarms are driven from the select time-out; no platform timer is armed.
void snmp_alarm_schedule();
