#include "snmplib/snmp_enum.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>

#include "snmplib/read_config.h"

namespace {

struct enum_pair {
  std::string label;
  int value = 0;
};

// std::list keeps the labels in place, so the pointers handed out by the
// label lookups stay valid while further pairs are added.
using pair_list = std::list<enum_pair>;

struct named_list {
  std::string name;
  pair_list pairs;
};

pair_list enum_table[SE_MAX_IDS][SE_MAX_SUBIDS];
std::list<named_list> named_lists;

constexpr std::size_t kWordSize = 512;

pair_list* table_entry(int major, int minor) {
  if (major < 0 || major >= SE_MAX_IDS || minor < 0 || minor >= SE_MAX_SUBIDS) return nullptr;
  return &enum_table[major][minor];
}

pair_list* find_named(const char* name) {
  if (name == nullptr) return nullptr;
  for (named_list& list : named_lists) {
    if (list.name == name) return &list.pairs;
  }
  return nullptr;
}

int add_to_list(pair_list& list, const char* label, int value) {
  for (const enum_pair& pair : list) {
    if (pair.value == value) return SE_ALREADY_THERE;
  }
  try {
    list.push_back(enum_pair{label, value});
  } catch (const std::bad_alloc&) {
    return SE_NOMEM;
  }
  return SE_OK;
}

int value_of(const pair_list* list, const char* label) {
  if (list == nullptr || label == nullptr) return SE_DNE;
  for (const enum_pair& pair : *list) {
    if (pair.label == label) return pair.value;
  }
  return SE_DNE;
}

const char* label_of(const pair_list* list, int value) {
  if (list == nullptr) return nullptr;
  for (const enum_pair& pair : *list) {
    if (pair.value == value) return pair.label.c_str();
  }
  return nullptr;
}

// Reads a decimal number (optional minus sign) at text; gives the position
// after it, or null when there is none or it does not fit an int.
const char* read_number(const char* text, int* number) {
  const char* cp = text;
  if (*cp == '-') ++cp;
  if (*cp < '0' || *cp > '9') return nullptr;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return nullptr;
  *number = static_cast<int>(value);
  return end;
}

// "major:minor" with nothing else in the word.
bool parse_major_minor(const char* word, int* major, int* minor) {
  const char* cp = read_number(word, major);
  if (cp == nullptr || *cp != ':') return false;
  cp = read_number(cp + 1, minor);
  return cp != nullptr && *cp == '\0';
}

void enum_parse_directive(const char* /*token*/, char* value) {
  if (value == nullptr) return;
  char word[kWordSize];
  char* cp = read_config_copy_word(value, word, sizeof word);
  int major = 0;
  int minor = 0;
  const bool in_table = parse_major_minor(word, &major, &minor);
  const std::string list_name(word);
  while (cp != nullptr && *cp != '\0') {
    cp = read_config_copy_word(cp, word, sizeof word);
    int pair_value = 0;
    const char* label = read_number(word, &pair_value);
    if (label == nullptr || *label != ':' || label[1] == '\0') break;
    ++label;
    // A value already listed keeps its first label; a pair that cannot be
    // added (memory is short, numbers out of range) is left out.
    if (in_table) {
      (void)enum_add_pair(major, minor, label, pair_value);
    } else {
      (void)enum_add_named_pair(list_name.c_str(), label, pair_value);
    }
  }
}

}  // namespace

int enum_init(const char* type) {
  // The table is static, so only the directive remains to be set up.
  if (read_config_register_handler(type, "enum", enum_parse_directive, nullptr, nullptr) ==
      nullptr) {
    return SE_NOMEM;
  }
  return SE_OK;
}

int enum_init_vacmviews() {
  static const char* const labels[] = {"read", "write", "notify", "log", "execute", "net"};
  int result = SE_OK;
  for (int i = 0; i < 6; ++i) {
    const int rc = enum_add_named_pair("vacmviews", labels[i], i);
    if (rc == SE_NOMEM) result = rc;
  }
  return result;
}

int enum_add_pair(int major, int minor, const char* label, int value) {
  pair_list* list = table_entry(major, minor);
  if (list == nullptr || label == nullptr) return SE_NOMEM;
  return add_to_list(*list, label, value);
}

int enum_add_named_pair(const char* list_name, const char* label, int value) {
  if (list_name == nullptr || label == nullptr) return SE_NOMEM;
  pair_list* list = find_named(list_name);
  if (list == nullptr) {
    try {
      named_lists.push_front(named_list{list_name, {}});
    } catch (const std::bad_alloc&) {
      return SE_NOMEM;
    }
    list = &named_lists.front().pairs;
  }
  return add_to_list(*list, label, value);
}

int enum_find_value(int major, int minor, const char* label) {
  return value_of(table_entry(major, minor), label);
}

int enum_find_named_value(const char* list_name, const char* label) {
  return value_of(find_named(list_name), label);
}

const char* enum_find_label(int major, int minor, int value) {
  return label_of(table_entry(major, minor), value);
}

const char* enum_find_named_label(const char* list_name, int value) {
  return label_of(find_named(list_name), value);
}
