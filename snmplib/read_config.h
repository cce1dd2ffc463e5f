// Configuration files: directive registration, the two reading passes,
// command-line directives, persistent lines and directive-syntax helpers.
#pragma once

#include <cstddef>

using config_parser_fn = void (*)(const char* token, char* value);
using config_release_fn = void (*)();

constexpr int CONFIG_PASS_NORMAL = 0;
constexpr int CONFIG_PASS_PREMIB = 1;

// Records live for the process; their texts are owned (allocated with malloc).
struct config_handler {
  char* token = nullptr;
  config_parser_fn parser = nullptr;
  config_release_fn release = nullptr;
  config_handler* next = nullptr;
  unsigned char pass = CONFIG_PASS_NORMAL;
  char* help = nullptr;
};

struct config_type {
  char* name = nullptr;
  config_handler* handlers = nullptr;
  config_type* next = nullptr;
};

// An empty or missing type means the application type (library string 6);
// "a:b" registers for "a" and for "b". Returns the handler (the one of the
// last piece for a split type), or null when a registration failed.
[[nodiscard]] config_handler* read_config_register_handler(const char* type, const char* token,
                                                           config_parser_fn parser,
                                                           config_release_fn release,
                                                           const char* help);
[[nodiscard]] config_handler* read_config_register_premib_handler(const char* type,
                                                                  const char* token,
                                                                  config_parser_fn parser,
                                                                  config_release_fn release,
                                                                  const char* help);
[[nodiscard]] config_handler* read_config_type_handlers(const char* type);
// The head of the list of registered types (in order of first registration).
[[nodiscard]] config_type* read_config_types();

void read_config_premib_pass();
void read_config_normal_pass();
void read_config_files(int pass);

// One directive line that does not come from a file. Returns 0, or -1 after
// an error or a warning. A token without a value is refused with the error
// "Blank line following %s token." and no parser is called.
[[nodiscard]] int snmp_config(const char* line, int pass);
void read_config_remember(const char* line);
// Long option / -Y path: remember the line, and apply it at once when the
// normal pass has already run.
void read_config_command_line_directive(const char* line);

void read_config_list_directives(const char* prefix);
void read_config_store(const char* type, const char* line);

// Copies one word of `source` into `destination` (at most size - 1 characters
// and a NUL); gives the start of the next word, or null at the end / at "#".
[[nodiscard]] char* read_config_copy_word(char* source, char* destination, std::size_t size);
[[nodiscard]] char* read_config_skip_white(char* text);
[[nodiscard]] char* read_config_skip_not_white(char* text);
[[nodiscard]] char* read_config_skip_token(char* text);

// Reads "0x..." hexadecimal or a (quoted) word. When *buffer is set, *length
// is its size on entry; when *buffer is null, a buffer is allocated with
// malloc (the caller frees it with free). On success *length is the number
// of bytes read. Gives the text after the value, or null on a bad value.
[[nodiscard]] char* read_config_read_octet_string(char* text, unsigned char** buffer,
                                                  std::size_t* length);
// Writes the bytes in directive syntax into `destination` of `size` bytes
// (NUL-terminated). Gives the position of the terminating NUL, or null when
// the text did not fit (the destination then holds the empty text).
[[nodiscard]] char* read_config_write_octet_string(char* destination, std::size_t size,
                                                   const unsigned char* bytes, std::size_t length);

// Both report with the current file name and line number. Lines that do not
// come from a file are reported as file "command line"; a remembered line has
// as line number its position among the command-line directives (from 1).
void read_config_error(const char* message);
void read_config_warn(const char* message);

[[nodiscard]] const char* read_config_get_search_path();
void read_config_set_search_path(const char* text);
[[nodiscard]] const char* read_config_get_persistent_dir();
void read_config_set_persistent_dir(const char* text);

// Secrets in traces. A token is secret when it is one of defCommunity,
// defPassphrase, defAuthPassphrase, defPrivPassphrase, defAuthMasterKey,
// defPrivMasterKey, defAuthLocalizedKey, defPrivLocalizedKey, or begins with
// "userSet" (compared without regard to case).
[[nodiscard]] bool read_config_is_secret_token(const char* token);
// Renders a directive line ("token value", "token=value", "[type] token value")
// into `buffer` with the value replaced by "********" when the token is secret;
// other lines are copied unchanged (cut to fit). Gives `buffer`.
[[nodiscard]] const char* read_config_mask_line(const char* line, char* buffer, std::size_t size);
// The text shown for `value` of directive `token`: "********" for a secret token.
[[nodiscard]] const char* read_config_shown_value(const char* token, const char* value);
