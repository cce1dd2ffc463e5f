// The tools' hidden listing of object names for shell completion: the MIB
// loaded as for a request, then the labels that complete one word.
#include "snmplib/name_listing.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"
#include "snmplib/types.h"

namespace {

bool starts_with(const char* text, const std::string& prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

bool listed_label(const mib_tree_node* node) {
  return node->label != nullptr && !starts_with(node->label, "anonymous#");
}

bool in_module(const mib_tree_node* node, int module_id) {
  for (int i = 0; i < node->module_count; ++i) {
    if (node->module_ids[i] == module_id) return true;
  }
  return false;
}

// Every node of the tree, without recursion (a MIB may nest deeply).
template <typename F>
void for_each_node(mib_tree_node* roots, F visit) {
  std::vector<mib_tree_node*> pending;
  for (mib_tree_node* node = roots; node != nullptr; node = node->next_sibling) {
    pending.push_back(node);
  }
  while (!pending.empty()) {
    mib_tree_node* node = pending.back();
    pending.pop_back();
    visit(node);
    for (mib_tree_node* child = node->first_child; child != nullptr; child = child->next_sibling) {
      pending.push_back(child);
    }
  }
}

// The node that a name without instance denotes exactly, or null.
mib_tree_node* exact_node(const std::string& name) {
  oid_subid oid[MAX_OID_LEN];
  std::size_t length = MAX_OID_LEN;
  if (snmp_parse_oid(name.c_str(), oid, &length) == nullptr) return nullptr;
  mib_tree_node* node = find_node_by_oid(oid, length, mib_root_list());
  if (node == nullptr) return nullptr;
  oid_subid own[MAX_OID_LEN];
  std::size_t own_length = MAX_OID_LEN;
  const int depth = tree_node_to_oid(node, own, &own_length);
  return depth > 0 && static_cast<std::size_t>(depth) == length ? node : nullptr;
}

void collect(const std::string& word, std::set<std::string>* names) {
  const std::size_t scope = word.find("::");
  const std::size_t dot = word.rfind('.');
  if (scope != std::string::npos && (dot == std::string::npos || dot < scope)) {
    const std::string module = word.substr(0, scope);
    const std::string part = word.substr(scope + 2);
    const int id = module_id_of(module.c_str());
    if (id < 0) return;
    for_each_node(mib_root_list(), [&](const mib_tree_node* node) {
      if (listed_label(node) && in_module(node, id) && starts_with(node->label, part)) {
        names->insert(module + "::" + node->label);
      }
    });
  } else if (dot != std::string::npos && dot > 0) {
    // A path: the children of the node before the last dot.
    const std::string head = word.substr(0, dot);
    const std::string part = word.substr(dot + 1);
    const mib_tree_node* parent = exact_node(head);
    if (parent == nullptr) return;
    for (const mib_tree_node* child = parent->first_child; child != nullptr;
         child = child->next_sibling) {
      if (listed_label(child) && starts_with(child->label, part)) {
        names->insert(head + "." + child->label);
      }
    }
  } else {
    for_each_node(mib_root_list(), [&](const mib_tree_node* node) {
      if (listed_label(node) && starts_with(node->label, word)) names->insert(node->label);
    });
  }
}

}  // namespace

int snmp_list_object_names(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || std::strcmp(argv[1], SNMP_LIST_NAMES_ARGUMENT) != 0) {
    return -1;
  }
  const std::string word = argc > 2 ? argv[2] : "";
  // Nothing but names may reach the shell: MIB messages are dropped.
  (void)log_options("n", 0, nullptr);  // a known option: it cannot fail
  for (int i = 3; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-' || argument[1] == '\0' || std::strchr("mMP", argument[1]) == nullptr) {
      continue;
    }
    const char* value = argument[2] != '\0' ? argument + 2 : (i + 1 < argc ? argv[++i] : nullptr);
    if (value == nullptr) break;
    switch (argument[1]) {
      case 'm':
        // Completion lists what it can: without the list the defaults load.
        (void)env_set("MIBS", value, 1);
        break;
      case 'M':
        get_mib_directory();
        set_mib_directory(value);
        break;
      default:
        // Completion lists what it can: a bad letter is the tool's to
        // report when it runs.
        (void)apply_parse_options(value);
        break;
    }
  }
  snmp_library_init("snmpapp");
  std::set<std::string> names;
  collect(word, &names);
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
