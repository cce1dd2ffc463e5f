// The slots of the default store: three stores (library, application,
// token) of 40 booleans, 40 integers and 40 strings each, the numbers of the
// slots the library uses, and reading them. They are written through
// snmplib/default_store.h, whose setters trace every change; the table sits
// below that module so that logging and debug tracing, which the setters
// write through, read their own settings here.
#pragma once

#include <cstdint>

constexpr int DS_LIBRARY_ID = 0;
constexpr int DS_APPLICATION_ID = 1;
constexpr int DS_TOKEN_ID = 2;
constexpr int DS_MAX_IDS = 3;
constexpr int DS_MAX_SUBIDS = 40;

// Value types of registrations (the ASN.1 tag numbers).
constexpr int DS_TYPE_BOOLEAN = 1;
constexpr int DS_TYPE_INTEGER = 2;
constexpr int DS_TYPE_STRING = 4;

// Library booleans.
constexpr int DS_LIB_MIB_ERRORS = 0;
constexpr int DS_LIB_SAVE_MIB_DESCRS = 1;
constexpr int DS_LIB_MIB_COMMENT_TERM = 2;
constexpr int DS_LIB_MIB_PARSE_LABEL = 3;
constexpr int DS_LIB_DUMP_PACKET = 4;
constexpr int DS_LIB_LOG_TIMESTAMP = 5;
constexpr int DS_LIB_DONT_READ_CONFIGS = 6;
constexpr int DS_LIB_MIB_REPLACE = 7;
constexpr int DS_LIB_PRINT_NUMERIC_ENUM = 8;
constexpr int DS_LIB_DONT_BREAKDOWN_OIDS = 10;
constexpr int DS_LIB_ALARM_DONT_USE_SIG = 11;
constexpr int DS_LIB_QUICK_PRINT = 13;
constexpr int DS_LIB_RANDOM_ACCESS = 14;
constexpr int DS_LIB_REGEX_ACCESS = 15;
constexpr int DS_LIB_DONT_CHECK_RANGE = 16;
constexpr int DS_LIB_NO_TOKEN_WARNINGS = 17;
constexpr int DS_LIB_NUMERIC_TIMETICKS = 18;
constexpr int DS_LIB_ESCAPE_QUOTES = 19;
constexpr int DS_LIB_REVERSE_ENCODE = 20;
constexpr int DS_LIB_PRINT_BARE_VALUE = 21;
constexpr int DS_LIB_EXTENDED_INDEX = 22;
constexpr int DS_LIB_PRINT_HEX_TEXT = 23;
constexpr int DS_LIB_READ_UCD_STYLE_OID = 25;
constexpr int DS_LIB_HAVE_READ_PREMIB_CONFIG = 26;
constexpr int DS_LIB_HAVE_READ_CONFIG = 27;
constexpr int DS_LIB_QUICKE_PRINT = 28;
constexpr int DS_LIB_DONT_PRINT_UNITS = 29;
constexpr int DS_LIB_NO_DISPLAY_HINT = 30;
constexpr int DS_LIB_16BIT_IDS = 31;
constexpr int DS_LIB_DISABLE_CONFIG_LOAD = 32;
constexpr int DS_LIB_2DIGIT_HEX_OUTPUT = 33;
constexpr int DS_LIB_IGNORE_NO_COMMUNITY = 34;
constexpr int DS_LIB_DISABLE_PERSISTENT_LOAD = 35;
constexpr int DS_LIB_DISABLE_PERSISTENT_SAVE = 36;
constexpr int DS_LIB_APPEND_LOGFILES = 37;

// Library integers.
constexpr int DS_LIB_MIB_WARNINGS = 0;
constexpr int DS_LIB_SECLEVEL = 1;
constexpr int DS_LIB_SNMPVERSION = 2;
constexpr int DS_LIB_DEFAULT_PORT = 3;
constexpr int DS_LIB_OID_OUTPUT_FORMAT = 4;
constexpr int DS_LIB_STRING_OUTPUT_FORMAT = 5;
constexpr int DS_LIB_HEX_OUTPUT_LENGTH = 6;
constexpr int DS_LIB_SERVERSENDBUF = 7;
constexpr int DS_LIB_SERVERRECVBUF = 8;
constexpr int DS_LIB_CLIENTSENDBUF = 9;
constexpr int DS_LIB_CLIENTRECVBUF = 10;
// Largest message a stream session takes, in bytes ("streamReceiveLimit";
// 0 or less: the library's default).
constexpr int DS_LIB_STREAM_RECEIVE_LIMIT = 11;

// Library strings.
constexpr int DS_LIB_SECNAME = 0;
constexpr int DS_LIB_CONTEXT = 1;
constexpr int DS_LIB_PASSPHRASE = 2;
constexpr int DS_LIB_AUTHPASSPHRASE = 3;
constexpr int DS_LIB_PRIVPASSPHRASE = 4;
constexpr int DS_LIB_OPTIONALCONFIG = 5;
constexpr int DS_LIB_APPTYPE = 6;
constexpr int DS_LIB_COMMUNITY = 7;
constexpr int DS_LIB_PERSISTENT_DIR = 8;
constexpr int DS_LIB_CONFIGURATION_DIR = 9;
constexpr int DS_LIB_SECMODEL = 10;
constexpr int DS_LIB_MIBDIRS = 11;
constexpr int DS_LIB_OIDSUFFIX = 12;
constexpr int DS_LIB_OIDPREFIX = 13;
constexpr int DS_LIB_CLIENT_ADDR = 14;
constexpr int DS_LIB_TEMP_FILE_PATTERN = 15;
constexpr int DS_LIB_AUTHMASTERKEY = 16;
constexpr int DS_LIB_PRIVMASTERKEY = 17;
constexpr int DS_LIB_AUTHLOCALIZEDKEY = 18;
constexpr int DS_LIB_PRIVLOCALIZEDKEY = 19;

// Readers: -1 (none for a string) for a store or slot out of range.
[[nodiscard]] int tavrik_ds_get_boolean(int store, int slot);
[[nodiscard]] int tavrik_ds_get_int(int store, int slot);
[[nodiscard]] const char* tavrik_ds_get_string(int store, int slot);

// Whether store and slot name a slot.
[[nodiscard]] bool ds_slot_exists(int store, int slot);

// The writers under the setters of snmplib/default_store.h, which check the
// numbers (these take existing slots only) and trace the change.
void ds_slot_put_boolean(int store, int slot, bool on);
// Inverts the bit; gives its new value, 1 or 0.
[[nodiscard]] int ds_slot_flip_boolean(int store, int slot);
void ds_slot_put_int(int store, int slot, std::int32_t value);
// Stores the owned text (or none) and gives the one it replaces, which the
// caller frees.
[[nodiscard]] char* ds_slot_swap_string(int store, int slot, char* text);
