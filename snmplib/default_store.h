// Default store: the process-wide table of typed settings.
#pragma once

#include <cstddef>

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

// The setters give -1 only for a store or slot out of range, which callers
// naming their slots by the constants above never give: their result may
// be dropped.
int tavrik_ds_set_boolean(int store, int slot, int value);
int tavrik_ds_toggle_boolean(int store, int slot);
[[nodiscard]] int tavrik_ds_get_boolean(int store, int slot);
int tavrik_ds_set_int(int store, int slot, int value);
[[nodiscard]] int tavrik_ds_get_int(int store, int slot);
int tavrik_ds_set_string(int store, int slot, const char* text);
[[nodiscard]] const char* tavrik_ds_get_string(int store, int slot);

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
