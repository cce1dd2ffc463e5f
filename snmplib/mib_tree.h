// MIB tree linking: the three roots, the label hash of tree nodes, the
// grafting of a finished module's parse nodes under their parents,
// placeholder merges, multiple definitions and the orphans that wait for a
// parent defined later.
//
// The tree and its buckets are process-wide and live until the process ends.
// Nodes are created from the parse nodes of snmplib/parse.h; the parse nodes
// handed to the linker belong to it from then on (linked ones are released,
// unlinked ones wait on the orphan list). The module list and the value
// formatters live in the layers above; what the tree needs of them (module
// names and each node type's formatter) those layers install here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/parse.h"

// One imported symbol: its label and the id the module named in FROM had
// when the import was read (-1 when it was not known).
struct mib_import {
  char* label;  // owned (std::malloc)
  std::int32_t module_id;
};

// Node buckets: parse nodes waiting to be linked, chained by the
// mib_name_hash of their parent label modulo this.
constexpr int MIB_TREE_BUCKETS = 128;
// Number of root imports: joint-iso-ccitt, ccitt and iso.
constexpr int MIB_ROOT_IMPORT_COUNT = 3;

// Creates iso (1), ccitt (0) and joint-iso-ccitt (2), hashes them and
// records the root imports. Does nothing when the roots exist.
void create_tree_roots();
// First root (iso), linked to ccitt and joint-iso-ccitt by next_sibling;
// null before the roots exist.
[[nodiscard]] mib_tree_node* mib_root_list();
// The three (label, module id) pairs a module that imports nothing is linked
// with.
[[nodiscard]] mib_import* mib_root_imports();

// Empties the tbuckets and the node buckets (MIB preparation; the nodes are
// not released).
void clear_tree_tables();

// Links a finished module's parse node list (linked through next) into the
// tree through its import_count imports (the root imports for a module that
// imports nothing); nodes whose parent is unknown go to the orphan list.
// Takes the list.
void link_module_nodes(const mib_import* imports, int import_count, mib_parse_node* nodes);
// Links every waiting parse node whose parent label is node's label, and
// their children in turn.
void graft_children(mib_tree_node* node);
// Retries the orphans; those still without a parent stay for the next time.
void adopt_orphan_nodes();
// Number of parse nodes on the orphan list.
[[nodiscard]] int mib_orphan_count();

// The first tree node labelled exactly `label` in its bucket; with module_id
// -1 any, else only one whose module list holds module_id. Null for a null
// or empty label.
[[nodiscard]] mib_tree_node* lookup_tree_label(const char* label, int module_id);

// Moves the definition of parse_node into node (label, lists, texts, type,
// access, status, ...); module ids, parent and links stay.
void fill_tree_node(mib_tree_node* node, mib_parse_node* parse_node);

// Removes node from its label-hash chain.
void unhash_tree_node(mib_tree_node* node);
// Removes node from its parent's child list (or from the root list).
void unlink_tree(mib_tree_node* node);
// Frees the lists and texts of node (the label too unless keep_label is set)
// and clears the fields.
void clear_tree_node(mib_tree_node* node, int keep_label);
// Unhashes, clears and frees node; its children are not touched.
void release_tree_node(mib_tree_node* node);

// ---- The tree's part of the load's copy --------------------------------------------

// The tree's part of the load's state (snmplib/mib_state.h): the root
// imports, every node with its links and the label hash, and the orphans.
[[nodiscard]] mib_state_part& mib_tree_state_part();

// ---- What the layers above install -------------------------------------------------

// How the tree's messages name modules and how it finds the module of its
// roots. The module loader installs these before it makes the roots;
// without them every module is unknown.
struct mib_module_naming {
  // Id of the module `name`, or -1.
  int (*id_of)(const char* name);
  // The module's name into buffer, or "#" and the id when unknown; gives
  // buffer.
  const char* (*name_of)(int module_id, char* buffer, std::size_t size);
  // The module's name, or null when it is unknown.
  const char* (*listed_name)(int module_id);
};
void set_mib_module_naming(const mib_module_naming& naming);

// The value formatter a node of a type (TYPE_*) gets. The value layer
// installs it before the first node is made; without it nodes get none.
using mib_formatter_choice = value_formatter (*)(int type);
void set_mib_formatter_choice(mib_formatter_choice choice);

// Releases the whole tree, the orphans and the root imports and empties the
// buckets, so that the roots can be created afresh (tests).
void reset_mib_tree();
