// Configuration files: directive registration, the two reading passes,
// command-line directives, persistent lines and directive-syntax helpers.
#pragma once

#include <cstddef>

using config_parser_fn = void (*)(const char* token, char* value);
using config_release_fn = void (*)();

constexpr int CONFIG_PASS_NORMAL = 0;
constexpr int CONFIG_PASS_PREMIB = 1;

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

config_handler* read_config_register_handler(const char* type, const char* token,
                                             config_parser_fn parser, config_release_fn release,
                                             const char* help);
config_handler* read_config_register_premib_handler(const char* type, const char* token,
                                                    config_parser_fn parser,
                                                    config_release_fn release, const char* help);
config_handler* read_config_type_handlers(const char* type);

void read_config_premib_pass();
void read_config_normal_pass();
void read_config_files(int pass);

int snmp_config(const char* line, int pass);
void read_config_remember(const char* line);
// Long option / -Y path: remember the line, and apply it at once when the
// normal pass has already run.
void read_config_command_line_directive(const char* line);

void read_config_list_directives(const char* prefix);
void read_config_store(const char* type, const char* line);

char* read_config_copy_word(char* source, char* destination, std::size_t size);
char* read_config_skip_white(char* text);
char* read_config_skip_not_white(char* text);
char* read_config_skip_token(char* text);
char* read_config_read_octet_string(char* text, unsigned char** buffer, std::size_t* length);
char* read_config_write_octet_string(char* destination, const unsigned char* bytes,
                                     std::size_t length);

void read_config_error(const char* message);
void read_config_warn(const char* message);

const char* read_config_get_search_path();
void read_config_set_search_path(const char* text);
const char* read_config_get_persistent_dir();
void read_config_set_persistent_dir(const char* text);
