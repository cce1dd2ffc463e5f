/*
 * Keeps two process-wide tables of defaults in which an entry has two separate slots, one filled
 * by configuration directives and one by the setter calls. Both routes copy their text into
 * storage the entry owns, find the entry or insert it in sorted place, and fill only their own
 * slot. Lookups try the directive slot first and hand out pointers into that storage, so a result
 * lasts until its slot is replaced or dropped. An entry is removed once both slots are empty.
 */
#include "snmplib/snmp_service.h"

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "snmplib/read_config.h"
#include "snmplib/snmp_debug.h"

namespace {

// A list of names with a null-terminated view for callers; never changed
// once built, so the view stays valid while the list lives.
struct word_list {
  // `view` holds the c_str() pointers of `words`, so `words` must be complete before `view` is
  // filled: growing the vector could move the strings and leave those pointers dangling.
  std::vector<std::string> words;
  std::vector<const char*> view;
};

struct domain_entry {
  std::string application;
  std::unique_ptr<word_list> user;     // set by "defDomain"
  std::unique_ptr<word_list> library;  // set by the library
};

struct target_entry {
  std::string application;
  std::string domain;
  std::unique_ptr<std::string> user;
  std::unique_ptr<std::string> library;
};

// Both lists are kept sorted by application (then domain) name, byte-wise;
// std::list keeps entries in place, so texts handed out stay valid.
std::list<domain_entry> g_domains;
std::list<target_entry> g_targets;

// Gives the trace calls printable text, because a null pointer for %s is undefined behaviour.
const char* shown(const char* text) {
  return text != nullptr ? text : "[NIL]";
}

// Cuts text into words and drops empty ones. "udp tcp" gives the words udp and tcp and a view of
// udp, tcp, null; null text gives no words and a view with just the null.
std::unique_ptr<word_list> split_words(const char* text) {
  auto list = std::make_unique<word_list>();
  if (text != nullptr) {
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    // As large as the whole text with its terminator, so no single word can be too long for it.
    std::vector<char> word(copy.size());
    char* rest = copy.data();
    while (rest != nullptr && *rest != '\0') {
      rest = read_config_copy_word(rest, word.data(), word.size());
      if (word[0] != '\0') list->words.emplace_back(word.data());
    }
  }
  for (const std::string& w : list->words) list->view.push_back(w.c_str());
  list->view.push_back(nullptr);
  return list;
}

domain_entry* find_domain(const std::string& application) {
  for (domain_entry& e : g_domains) {
    if (e.application == application) return &e;
  }
  return nullptr;
}

// Inserts before the first name that is not smaller: "b" goes between "a" and "c". Duplicates are
// not checked, so callers first make sure that find_domain gives null.
domain_entry& add_domain(const std::string& application) {
  auto at = g_domains.begin();
  while (at != g_domains.end() && at->application < application) ++at;
  return *g_domains.insert(at, domain_entry{application, nullptr, nullptr});
}

target_entry* find_target(const std::string& application, const std::string& domain) {
  for (target_entry& e : g_targets) {
    if (e.application == application && e.domain == domain) return &e;
  }
  return nullptr;
}

target_entry& add_target(const std::string& application, const std::string& domain) {
  auto at = g_targets.begin();
  // Orders by application, then by domain: ("snmp", "tcp") goes before ("snmp", "udp"), and both
  // before ("snmptrap", "tcp").
  while (at != g_targets.end() && (at->application < application ||
                                   (at->application == application && at->domain < domain))) {
    ++at;
  }
  return *g_targets.insert(at, target_entry{application, domain, nullptr, nullptr});
}

void clear_user_domains() {
  for (auto it = g_domains.begin(); it != g_domains.end();) {
    it->user.reset();
    // Entries that still have a library list stay. erase() gives the following position, so the
    // loop must not advance again after a removal.
    it = it->library == nullptr ? g_domains.erase(it) : std::next(it);
  }
}

void clear_user_targets() {
  for (auto it = g_targets.begin(); it != g_targets.end();) {
    it->user.reset();
    it = it->library == nullptr ? g_targets.erase(it) : std::next(it);
  }
}

// "defDomain application domain...".
void parse_def_domain(const char*, char* value) {
  if (value == nullptr) return;
  std::vector<char> application(std::strlen(value) + 1);
  char* rest = read_config_copy_word(value, application.data(), application.size());
  std::unique_ptr<word_list> list = split_words(rest);
  if (application[0] == '\0' || list->words.empty()) {
    read_config_error("defDomain needs an application and at least one domain");
    return;
  }
  // The first directive for an application holds until clear_user_domains runs; a later one is
  // rejected, not merged. An entry that has only a library list is reused, and a new one is added
  // only after every check, so a rejected line leaves no empty entry.
  domain_entry* entry = find_domain(application.data());
  if (entry != nullptr && entry->user != nullptr) {
    read_config_error("Default transport already registered for this application");
    return;
  }
  if (entry == nullptr) entry = &add_domain(application.data());
  entry->user = std::move(list);
}

// "defTarget application domain target".
void parse_def_target(const char*, char* value) {
  if (value == nullptr) return;
  const std::size_t size = std::strlen(value) + 1;
  // Each buffer can hold the whole line, and all start zero-filled, so a word that was not
  // supplied tests as empty below.
  std::vector<char> application(size), domain(size), target(size);
  char* rest = read_config_copy_word(value, application.data(), size);
  rest = read_config_copy_word(rest, domain.data(), size);
  rest = read_config_copy_word(rest, target.data(), size);
  if (application[0] == '\0' || domain[0] == '\0' || target[0] == '\0') {
    read_config_error("defTarget needs an application, a domain and a target");
    return;
  }
  // Extra text draws only a warning; the three words before it are still stored.
  if (rest != nullptr) read_config_warn("Trailing junk found");
  target_entry* entry = find_target(application.data(), domain.data());
  if (entry != nullptr && entry->user != nullptr) {
    read_config_error("Default target already registered for this application-domain combination");
    return;
  }
  if (entry == nullptr) entry = &add_target(application.data(), domain.data());
  entry->user = std::make_unique<std::string>(target.data());
}

}  // namespace

int tavrik_set_default_domain(const char* application, const char* domains) {
  if (application == nullptr) return 0;
  std::unique_ptr<word_list> list = split_words(domains);
  domain_entry* entry = find_domain(application);
  // Taken before anything changes, so dropping an existing library list also gives 1. A directive
  // list does not count.
  const int replaced = entry != nullptr && entry->library != nullptr ? 1 : 0;
  if (list->words.empty()) {
    if (entry != nullptr) {
      entry->library.reset();
      if (entry->user == nullptr) {
        // Only a pointer to the entry is at hand, so the list is searched for the element with
        // that address. `entry` dangles afterwards and must not be used again.
        g_domains.remove_if([entry](const domain_entry& e) { return &e == entry; });
      }
    }
    return replaced;
  }
  if (entry == nullptr) entry = &add_domain(application);
  // Frees the previous library list, and with it the array that an earlier lookup may have
  // returned.
  entry->library = std::move(list);
  return replaced;
}

int tavrik_set_default_target(const char* application, const char* domain, const char* target) {
  if (application == nullptr || domain == nullptr) return 0;
  target_entry* entry = find_target(application, domain);
  const int replaced = entry != nullptr && entry->library != nullptr ? 1 : 0;
  // Dropping clears the library slot alone; the entry stays while a directive target still needs
  // it.
  if (target == nullptr || *target == '\0') {
    if (entry != nullptr) {
      entry->library.reset();
      if (entry->user == nullptr) {
        g_targets.remove_if([entry](const target_entry& e) { return &e == entry; });
      }
    }
    return replaced;
  }
  if (entry == nullptr) entry = &add_target(application, domain);
  entry->library = std::make_unique<std::string>(target);
  return replaced;
}

const char* const* tavrik_lookup_default_domain(const char* application) {
  DEBUG_TRACE("defaults", "tavrik_lookup_default_domain(\"%s\") ->", shown(application));
  const domain_entry* entry = application != nullptr ? find_domain(application) : nullptr;
  const word_list* list = nullptr;
  // The slots are alternatives: a directive list hides the library's list completely, and the two
  // are never joined.
  if (entry != nullptr) list = entry->user != nullptr ? entry->user.get() : entry->library.get();
  if (list == nullptr) {
    DEBUG_TRACE_CONT("defaults", " \"[NIL]\"\n");
    return nullptr;
  }
  for (const std::string& w : list->words) DEBUG_TRACE_CONT("defaults", " \"%s\"", w.c_str());
  DEBUG_TRACE_CONT("defaults", "\n");
  return list->view.data();
}

const char* tavrik_lookup_default_target(const char* application, const char* domain) {
  const target_entry* entry =
      application != nullptr && domain != nullptr ? find_target(application, domain) : nullptr;
  const char* result = nullptr;
  if (entry != nullptr) {
    const std::string* text = entry->user != nullptr ? entry->user.get() : entry->library.get();
    // Points into the stored string, so the caller must not free it and should copy it if it has
    // to outlast a change of this default.
    if (text != nullptr) result = text->c_str();
  }
  DEBUG_TRACE("defaults", "tavrik_lookup_default_target(\"%s\", \"%s\") -> \"%s\"\n",
              shown(application), shown(domain), shown(result));
  return result;
}

void tavrik_register_service_handlers() {
  // A directive that could not be registered (memory is short) is reported
  // as an unknown token where it is used.
  (void)read_config_register_handler("snmp:", "defDomain", parse_def_domain, clear_user_domains,
                                     "application domain");
  (void)read_config_register_handler("snmp:", "defTarget", parse_def_target, clear_user_targets,
                                     "application domain target");
}

// Library slots survive, so later lookups fall back to the values given through the setters.
void tavrik_clear_user_defaults() {
  clear_user_domains();
  clear_user_targets();
}
