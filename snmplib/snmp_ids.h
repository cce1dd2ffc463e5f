// The process-wide ID counters of requests, messages, sessions and
// transactions. No counter hands out 0; with the 16-bit-IDs setting on,
// IDs stay below 0x8000.
#pragma once

#include <cstdint>

// Seeds the request and message counters from the clock and starts the
// session and transaction counters at 0 (part of snmp_api_init).
void snmp_ids_init();

// The next ID of each process-wide counter.
[[nodiscard]] std::int32_t snmp_next_request_id();
[[nodiscard]] std::int32_t snmp_next_message_id();
[[nodiscard]] std::int32_t snmp_next_session_id();
[[nodiscard]] std::int32_t snmp_next_transaction_id();
