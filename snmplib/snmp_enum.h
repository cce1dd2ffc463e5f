// Labelled enumeration lists: a 5 x 32 table of pair lists and a list of
// named pair lists.
#pragma once

constexpr int SE_MAX_IDS = 5;
constexpr int SE_MAX_SUBIDS = 32;

// Result codes.
constexpr int SE_OK = 0;
constexpr int SE_NOMEM = 1;
constexpr int SE_ALREADY_THERE = 2;
constexpr int SE_DNE = -2;

// Creates the table on first call and registers the "enum" directive for
// the configuration type. 0, or 1 when memory is short.
[[nodiscard]] int enum_init(const char* type);
// Fills the named list "vacmviews"; part of the library start-up.
[[nodiscard]] int enum_init_vacmviews();

// Append a pair; the label is copied. 2 when a pair with that value exists,
// 1 when memory is short or the numbers are out of range, else 0.
[[nodiscard]] int enum_add_pair(int major, int minor, const char* label, int value);
[[nodiscard]] int enum_add_named_pair(const char* list_name, const char* label, int value);

// Value of the first pair whose label equals label, or -2.
[[nodiscard]] int enum_find_value(int major, int minor, const char* label);
[[nodiscard]] int enum_find_named_value(const char* list_name, const char* label);
// Label of the first pair with that value, or null.
[[nodiscard]] const char* enum_find_label(int major, int minor, int value);
[[nodiscard]] const char* enum_find_named_label(const char* list_name, int value);
