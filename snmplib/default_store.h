// Default store: the process-wide table of typed settings.
#pragma once

#include <cstddef>

#include "snmplib/ds_slots.h"

// The setters give -1 only for a store or slot out of range, which callers
// naming their slots by the constants above never give: their result may
// be dropped.
// The readers are in snmplib/ds_slots.h.
int tavrik_ds_set_boolean(int store, int slot, int value);
int tavrik_ds_toggle_boolean(int store, int slot);
int tavrik_ds_set_int(int store, int slot, int value);
int tavrik_ds_set_string(int store, int slot, const char* text);

[[nodiscard]] int tavrik_ds_register_directive(int type, const char* file_type, const char* token,
                                               int store, int slot);
[[nodiscard]] int tavrik_ds_register_premib_directive(int type, const char* file_type,
                                                      const char* token, int store, int slot);
void tavrik_ds_handle_config(const char* token, char* value);

// The configuration reader's side of the directives bound to slots. The
// reader sits above the store and installs this when the program starts;
// every registration is handed on to it at once, so the reader lists the
// directives in the order they were registered among its own. Those made
// before it was installed are handed on, in order, when it is.
struct ds_config_reader {
  // Registers `handler` for the directive in the pre-MIB or the normal pass.
  void (*add_handler)(const char* file_type, const char* token, bool premib,
                      void (*handler)(const char* token, char* value), const char* help);
  // Reports a bad value at the directive being read.
  void (*report_error)(const char* message);
  // Copies the first word of a value, quotes removed, into destination.
  void (*copy_word)(char* source, char* destination, std::size_t size);
};
void tavrik_ds_set_config_reader(const ds_config_reader* reader);

// Registers the library's own directives bound to slots (library start-up).
void tavrik_ds_register_library_directives();
// Registers "logTimestamp" (pre-MIB), the slot of the time stamps of log
// lines, which the library start-up registers right after the callbacks.
void tavrik_ds_register_logging_directive();
