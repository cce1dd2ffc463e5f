// Callback lists addressed by (major, minor): modules register functions
// for fixed moments, and the module reaching the moment calls the list.
#pragma once

constexpr int SNMP_CALLBACK_LIBRARY = 0;
constexpr int SNMP_CALLBACK_APPLICATION = 1;
constexpr int MAX_CALLBACK_IDS = 2;
constexpr int MAX_CALLBACK_SUBIDS = 16;

// Minors of the library major.
constexpr int SNMP_CALLBACK_POST_READ_CONFIG = 0;
constexpr int SNMP_CALLBACK_STORE_DATA = 1;
constexpr int SNMP_CALLBACK_SHUTDOWN = 2;
constexpr int SNMP_CALLBACK_POST_PREMIB_READ_CONFIG = 3;
constexpr int SNMP_CALLBACK_LOGGING = 4;
constexpr int SNMP_CALLBACK_SESSION_INIT = 5;

// Called with (major, minor, caller's argument, client argument); the result
// is not used.
using snmp_callback_fn = int (*)(int major, int minor, void* server_arg, void* client_arg);

struct callback_record {
  snmp_callback_fn function = nullptr;
  void* client_arg = nullptr;
  int priority = 0;
  callback_record* next = nullptr;
};

// Sets up the table (on first use only); part of the library start-up.
void callback_init();

// Inserts after every record of equal or smaller priority. 0, or -1 for an
// out-of-range major/minor or when memory is short.
[[nodiscard]] int tavrik_register_callback(int major, int minor, snmp_callback_fn function,
                                           void* client_arg, int priority);
// The same with priority 0.
[[nodiscard]] int callback_register(int major, int minor, snmp_callback_fn function,
                                    void* client_arg);
// Calls every function of the list in order; 0, or -1 when out of range.
[[nodiscard]] int snmp_call_callbacks(int major, int minor, void* caller_arg);
// Clears every client argument equal to pointer, from (major, minor) to the
// end of the table; gives the number cleared.
// The result is no status (nothing failed when it is dropped).
int callback_clear_argument(const void* pointer, int major, int minor);
