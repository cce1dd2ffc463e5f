// MIB tree linking.
#include "snmplib/mib_tree.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_state.h"
#include "snmplib/mib_storage.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/types.h"

namespace {

// The label hash keeps every node of one label on one chain, newest first,
// so "the first node found" is the same whatever the chain count; a large
// table with a byte hash keeps the chains short for the whole corpus.
constexpr std::size_t kLabelChains = 16384;

// The heads do not own their nodes; a node must leave its chain before it is freed, unless the
// whole table is cleared with it.
mib_tree_node* g_label_chains[kLabelChains];
// Whether a chain may be in use: the table starts out zero, and clearing
// pages that were never written would fault every one of them in.
bool g_label_chains_touched = false;
// Parse nodes not yet linked, filed by the hash of their parent's label, so that a tree node finds
// its future children by its own label. They are chained through next and belong to the buckets
// while they wait.
mib_parse_node* g_node_buckets[MIB_TREE_BUCKETS];
int g_waiting = 0;  // parse nodes in the node buckets

mib_tree_node* g_roots = nullptr;
mib_import g_root_imports[MIB_ROOT_IMPORT_COUNT];

// Parse nodes whose parent was not found, oldest first. The list owns them until
// adopt_orphan_nodes tries them again or reset_mib_tree releases them.
mib_parse_node* g_orphans = nullptr;
mib_parse_node* g_orphans_tail = nullptr;
int g_orphan_count = 0;
// Labels of the orphans, so that a module's unlinked branches are recognised
// without walking the orphan list.
std::unordered_map<std::string_view, int>& orphan_labels() {
  // The keys view the labels inside the orphaned parse nodes and are not copies, so the map has to
  // be emptied before the next lookup once those nodes are freed or have given their labels away.
  static std::unordered_map<std::string_view, int> labels;
  return labels;
}

// This is the FNV-1a hash of the label's bytes, cut down by a mask, so kLabelChains must stay a
// power of two: a hash of 0x12345 lands on chain 0x2345. put_tree writes these chain numbers into
// the copy, so another hash or table size changes what a stored copy means. The label must not be
// null.
std::size_t chain_of(const char* label) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(label); *p != 0; ++p) {
    hash = (hash ^ *p) * 16777619u;
  }
  return hash & (kLabelChains - 1);
}

int bucket_of(const char* label) {
  return static_cast<int>(mib_name_hash(label) % MIB_TREE_BUCKETS);
}

// The size less one leaves out the terminating NUL, which makes this a comparison of the prefix
// alone. A null label does not count as anonymous.
bool is_anonymous(const char* label) {
  return label != nullptr &&
         std::strncmp(label, MIB_ANONYMOUS_PREFIX, sizeof MIB_ANONYMOUS_PREFIX - 1) == 0;
}

// A null text equals nothing, not even another null, so unlabelled nodes never match each other.
bool same_text(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

int warning_level() {
  return tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS);
}

// Sub-identifiers in messages: the "same as the parent" mark reads as -1.
long shown_subid(std::uint32_t sub_identifier) {
  return sub_identifier == MIB_SUBID_SAME_AS_PARENT ? -1L : static_cast<long>(sub_identifier);
}

const char* or_text(const char* text, const char* fallback) {
  return text != nullptr ? text : fallback;
}

// Until the layers above install theirs: no module is known, no node gets a
// formatter.
int no_module_id(const char*) {
  return -1;
}
const char* unknown_module_name(int module_id, char* buffer, std::size_t size) {
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "#%d", module_id);
  return buffer;
}
const char* no_listed_name(int) {
  return nullptr;
}
value_formatter no_formatter(int) {
  return nullptr;
}

// Working defaults stand here from the start, so the calls below need no null check before the
// layers above have installed theirs.
mib_module_naming g_naming{no_module_id, unknown_module_name, no_listed_name};
mib_formatter_choice g_formatter_choice = no_formatter;

value_formatter formatter_for_type(int type) {
  return g_formatter_choice(type);
}

// Pushing at the front is what makes the newest node of a label the one lookup_tree_label meets
// first. A node without a label is on no chain.
void hash_tree_node(mib_tree_node* node) {
  if (node->label == nullptr) return;
  mib_tree_node** chain = &g_label_chains[chain_of(node->label)];
  g_label_chains_touched = true;
  node->hash_next = *chain;
  *chain = node;
}

// A node with a single module keeps the id in its own module_id field and points module_ids at it.
// Code that frees or replaces module_ids has to compare it with that address first, because the
// field is not an allocation of its own.
mib_tree_node* new_tree_node() {
  auto* node = static_cast<mib_tree_node*>(std::calloc(1, sizeof(mib_tree_node)));
  if (node == nullptr) return nullptr;
  node->module_count = 1;
  node->module_ids = &node->module_id;
  node->convention_index = -1;
  node->formatter = formatter_for_type(TYPE_OTHER);
  return node;
}

// Puts the node back into the single-module form, whose one id is whatever module_id holds then.
void free_module_array(mib_tree_node* node) {
  if (node->module_ids != &node->module_id) mib_release(node->module_ids);
  node->module_ids = &node->module_id;
  node->module_count = 1;
}

// Builds a new array one longer and drops the old one only if it was separate. A node of module 4
// that gains module 9 ends with the ids {4, 9} and a count of 2, while module_id stays 4. When
// memory is short the node is left as it was.
bool add_module_id(mib_tree_node* node, std::int32_t module_id) {
  const int count = node->module_count;
  auto* ids = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (count + 1)));
  if (ids == nullptr) return false;
  std::memcpy(ids, node->module_ids, sizeof(std::int32_t) * count);
  ids[count] = module_id;
  if (node->module_ids != &node->module_id) mib_release(node->module_ids);
  node->module_ids = ids;
  node->module_count = count + 1;
  return true;
}

// Number of nodes from the root to node, both included.
int depth_of(const mib_tree_node* node) {
  int depth = 0;
  for (; node != nullptr; node = node->parent) ++depth;
  return depth;
}

// A null parent stands for the root list, so roots and ordinary children are linked by the same
// code.
void push_front_child(mib_tree_node* parent, mib_tree_node* child) {
  mib_tree_node** head = parent != nullptr ? &parent->first_child : &g_roots;
  child->next_sibling = *head;
  *head = child;
  child->parent = parent;
}

// ---- Node buckets ------------------------------------------------------------

void push_waiting(mib_parse_node* node) {
  // Pushing at the front reverses the module's order: children a, b, c of one parent wait as c, b,
  // a. graft_at adds new numbers at the end of the sibling list, so under an empty parent they
  // also end up as c, b, a.
  mib_parse_node** bucket = &g_node_buckets[bucket_of(node->parent_label)];
  node->next = *bucket;
  *bucket = node;
  ++g_waiting;
}

// Takes every waiting node whose parent label is `label` out of its bucket,
// in bucket order.
mib_parse_node* take_children_of(const char* label) {
  // One bucket can hold children of several parents whose labels hash alike, hence the comparison
  // of the text. The caller owns the list it gets. The drop in g_waiting is also how
  // adopt_orphan_nodes sees that something was linked.
  if (g_waiting == 0 || label == nullptr) return nullptr;
  mib_parse_node* taken = nullptr;
  mib_parse_node** tail = &taken;
  for (mib_parse_node** link = &g_node_buckets[bucket_of(label)]; *link != nullptr;) {
    mib_parse_node* node = *link;
    if (same_text(node->parent_label, label)) {
      *link = node->next;
      node->next = nullptr;
      *tail = node;
      tail = &node->next;
      --g_waiting;
    } else {
      link = &node->next;
    }
  }
  return taken;
}

// Only the heads are emptied. The nodes are not released here, unlike in reset_mib_tree.
void clear_node_buckets() {
  for (mib_parse_node*& bucket : g_node_buckets) bucket = nullptr;
  g_waiting = 0;
}

// Takes the node over and overwrites its next, so a caller walking a list must have read or
// unhooked that link beforehand.
void append_orphan(mib_parse_node* node) {
  node->next = nullptr;
  if (g_orphans_tail != nullptr) {
    g_orphans_tail->next = node;
  } else {
    g_orphans = node;
  }
  g_orphans_tail = node;
  ++g_orphan_count;
  if (node->label != nullptr) ++orphan_labels()[node->label];
}

// ---- Merging children ----------------------------------------------------------

void merge_children(mib_tree_node* from, mib_tree_node* into);

// `into` takes the children of `from`, appended at the end of its list.
void append_children(mib_tree_node* from, mib_tree_node* into) {
  // The chain is spliced on whole, so only the parent links of the moved children need changing.
  // Clearing the source's first_child afterwards leaves each child in one list only.
  mib_tree_node** tail = &into->first_child;
  while (*tail != nullptr) tail = &(*tail)->next_sibling;
  *tail = from->first_child;
  for (mib_tree_node* child = from->first_child; child != nullptr; child = child->next_sibling) {
    child->parent = into;
  }
  from->first_child = nullptr;
}

// Moves each child of `from` under `into`, settling those whose sub-identifier is already there.
// An anonymous node gives way to the other one, two nodes of the same label become one, and
// differently labelled nodes both stay. A child that met no partner goes to the front of the list.
// `from` ends without children but is itself neither unlinked nor released.
void merge_children(mib_tree_node* from, mib_tree_node* into) {
  mib_tree_node* child = from->first_child;
  from->first_child = nullptr;
  while (child != nullptr) {
    mib_tree_node* next = child->next_sibling;
    child->next_sibling = nullptr;
    bool placed = false;
    mib_tree_node* before = nullptr;
    for (mib_tree_node* other = into->first_child; other != nullptr;
         before = other, other = other->next_sibling) {
      if (other->sub_identifier != child->sub_identifier) continue;
      if (is_anonymous(child->label)) {
        // The grandchildren have to move first, because release_tree_node frees the one node and
        // does nothing about what hangs below it.
        merge_children(child, other);
        release_tree_node(child);
      } else if (is_anonymous(other->label)) {
        // Here the node already in place is the anonymous one. Its children go to the newcomer, it
        // is cut out of the list through `before`, and the newcomer enters at the front in its
        // stead.
        merge_children(other, child);
        if (before != nullptr) {
          before->next_sibling = other->next_sibling;
        } else {
          into->first_child = other->next_sibling;
        }
        release_tree_node(other);
        push_front_child(into, child);
        for (mib_tree_node* c = into->first_child; c != nullptr; c = c->next_sibling) {
          c->parent = into;
        }
      } else if (std::strcmp(other->label, child->label) == 0) {
        append_children(child, other);
        release_tree_node(child);
      } else {
        if (warning_level() >= 1) {
          log_message(LOG_WARNING, "Warning: %s.%ld is both %s and %s (%s)\n",
                      or_text(into->label, ""), shown_subid(child->sub_identifier), child->label,
                      other->label, mib_file_name());
        }
        // The search goes on because several siblings may share one sub-identifier, and a later
        // one may be anonymous or carry the same label. If none does, the child is added as a
        // further sibling with that number.
        continue;
      }
      placed = true;
      break;
    }
    if (!placed) push_front_child(into, child);
    child = next;
  }
}

// The placeholder keeps its place and identity and takes the definition of
// `fresh`, which then goes.
void adopt_definition(mib_tree_node* placeholder, mib_tree_node* fresh) {
  // The placeholder's children go over to `fresh` first, so that one merged list can be taken back
  // below. Unhashing must come before clearing, since the chain is found from the label that
  // clearing frees.
  merge_children(placeholder, fresh);
  unhash_tree_node(placeholder);
  clear_tree_node(placeholder, 0);
  free_module_array(placeholder);
  placeholder->label = fresh->label;
  placeholder->first_child = fresh->first_child;
  placeholder->module_id = fresh->module_id;
  placeholder->convention_index = fresh->convention_index;
  placeholder->node_type = fresh->node_type;
  placeholder->access = fresh->access;
  placeholder->status = fresh->status;
  placeholder->enumerations = fresh->enumerations;
  placeholder->index_list = fresh->index_list;
  placeholder->augments_label = fresh->augments_label;
  placeholder->object_list = fresh->object_list;
  placeholder->ranges = fresh->ranges;
  placeholder->display_hint = fresh->display_hint;
  placeholder->units = fresh->units;
  placeholder->description = fresh->description;
  placeholder->reference = fresh->reference;
  placeholder->default_value = fresh->default_value;
  placeholder->parent = fresh->parent;
  placeholder->formatter = formatter_for_type(placeholder->node_type);
  // The children merged or grafted so far name `fresh` as their parent, which is about to be
  // freed.
  for (mib_tree_node* child = placeholder->first_child; child != nullptr;
       child = child->next_sibling) {
    child->parent = placeholder;
  }
  hash_tree_node(placeholder);

  // Both nodes now share one label text and sit on one chain; unhashing compares addresses, so it
  // removes the right one. The node is freed directly because release_tree_node would also free
  // the texts and lists that the placeholder has just taken over.
  unhash_tree_node(fresh);
  fresh->first_child = nullptr;
  unlink_tree(fresh);
  free_module_array(fresh);
  mib_release(fresh);
}

// ---- Grafting --------------------------------------------------------------------

// `depth` is the depth of `node`; nothing is linked deeper than the longest
// object identifier could reach.
void graft_at(mib_tree_node* node, int depth) {
  // Links every waiting child of this node and then, by recursion, the children waiting for those,
  // so one call places a whole branch. Nodes left waiting because the depth limit was reached stay
  // in their buckets for the caller to deal with.
  if (g_waiting == 0 || node == nullptr || depth >= static_cast<int>(MAX_OID_LEN)) return;
  mib_parse_node* children = take_children_of(node->label);
  if (children == nullptr) return;

  // The children go below the last of a run of adjacent siblings that share this sub-identifier,
  // even when the label that matched belongs to an earlier one of the run.
  mib_tree_node* last = node;
  while (last->next_sibling != nullptr &&
         last->next_sibling->sub_identifier == node->sub_identifier) {
    last = last->next_sibling;
  }

  for (mib_parse_node* child = children; child != nullptr; child = child->next) {
    mib_tree_node* parent = last;
    mib_tree_node* start = last->first_child;
    int child_depth = depth + 1;
    // Such a child becomes a sibling of `last` and takes its number. If `last` has number 5, the
    // child gets 5 as well, the search below stops at `last` at once with `before` still null, and
    // a fresh node goes to the front of the parent's list. The depth therefore does not grow.
    if (child->sub_identifier == MIB_SUBID_SAME_AS_PARENT) {
      child->sub_identifier = last->sub_identifier;
      parent = last->parent;
      start = last;
      child_depth = depth;
    }
    mib_tree_node* before = nullptr;
    mib_tree_node* found = nullptr;
    // The search also yields the place to insert. Among siblings 1, 3, 7 a child 3 goes between 1
    // and the old 3, a child 9 goes after 7, and a child 1 leaves `before` null and goes to the
    // front.
    for (mib_tree_node* sibling = start; sibling != nullptr; sibling = sibling->next_sibling) {
      if (sibling->sub_identifier == child->sub_identifier) {
        found = sibling;
        break;
      }
      before = sibling;
    }

    mib_tree_node* placeholder = nullptr;
    if (found != nullptr) {
      if (same_text(found->label, child->label)) {
        // The same label at the same number is one object defined by several modules, so the
        // existing node just gains the module's id. When memory is short the loop ends, and the
        // children not yet handled are released with the list.
        if (!add_module_id(found, child->module_id)) break;
        if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE) == 1) {
          // The node is not rehashed: it trades its label for an equal text, so it is still on the
          // right chain.
          fill_tree_node(found, child);
        }
        graft_at(found, child_depth);
        continue;
      }
      // The fresh node is built and linked next to this one all the same. The two are made into
      // one only after its own children have been grafted.
      if (is_anonymous(found->label) || is_anonymous(child->label)) {
        placeholder = found;
      } else if (warning_level() >= 1) {
        log_message(LOG_WARNING, "Warning: %s.%ld is both %s and %s (%s)\n",
                    or_text(node->label, ""), shown_subid(child->sub_identifier),
                    or_text(found->label, ""), or_text(child->label, ""), mib_file_name());
      }
    }

    mib_tree_node* fresh = new_tree_node();
    if (fresh == nullptr) break;
    fresh->module_id = child->module_id;
    fill_tree_node(fresh, child);
    if (before != nullptr) {
      fresh->next_sibling = before->next_sibling;
      before->next_sibling = fresh;
      fresh->parent = parent;
    } else {
      push_front_child(parent, fresh);
    }
    // Hashing has to wait until fill_tree_node has set the label, and has to precede the merge
    // below, which takes the node off its chain again.
    hash_tree_node(fresh);
    graft_at(fresh, child_depth);

    if (placeholder == nullptr) continue;
    if (is_anonymous(fresh->label)) {
      // An anonymous newcomer brings no definition worth keeping, only children. Once those have
      // moved it is unlinked and then released, in that order, because releasing does not take a
      // node out of its sibling list.
      merge_children(fresh, placeholder);
      unlink_tree(fresh);
      release_tree_node(fresh);
    } else if (is_anonymous(placeholder->label)) {
      adopt_definition(placeholder, fresh);
    } else if (warning_level() >= 1) {
      log_message(LOG_WARNING, "Warning: expected anonymous node (either %s or %s) in %s\n",
                  or_text(fresh->label, ""), or_text(placeholder->label, ""), mib_file_name());
    }
  }
  // fill_tree_node has nulled every pointer it moved, so this frees the parse nodes and only what
  // no tree node took.
  release_parse_node_list(children);
}

// Covers the node, its later siblings and everything below them. It needs the labels, so it has to
// run before release_subtree.
void unhash_subtree(mib_tree_node* node) {
  for (; node != nullptr; node = node->next_sibling) {
    unhash_subtree(node->first_child);
    unhash_tree_node(node);
  }
}

// Frees the node, its later siblings and everything below without touching the label chains. The
// caller has to unhash the nodes first, as tree_pending::install does, or clear the whole table
// afterwards, as reset_mib_tree does.
void release_subtree(mib_tree_node* node) {
  while (node != nullptr) {
    mib_tree_node* next = node->next_sibling;
    release_subtree(node->first_child);
    clear_tree_node(node, 0);
    free_module_array(node);
    mib_release(node);
    node = next;
  }
}

std::string_view label_view(const mib_parse_node* node) {
  return node->label != nullptr ? std::string_view(node->label) : std::string_view();
}

}  // namespace

// ---- Roots and tables ------------------------------------------------------------------

void create_tree_roots() {
  // Does nothing once there are roots, so it may be called again. The roots carry the id of the
  // first of the three modules below that is known, or -1 if none is.
  if (g_roots != nullptr) return;
  std::int32_t module_id = -1;
  for (const char* name : {"SNMPv2-SMI", "RFC1155-SMI", "RFC1213-MIB"}) {
    module_id = g_naming.id_of(name);
    if (module_id != -1) break;
  }
  struct root_entry {
    const char* label;
    oid_subid sub_identifier;
  };
  constexpr root_entry kRoots[MIB_ROOT_IMPORT_COUNT] = {
      {"joint-iso-ccitt", 2}, {"ccitt", 0}, {"iso", 1}};
  // The roots are kept aside until all of them exist, so a shortage of memory leaves g_roots null
  // and no partial tree.
  mib_tree_node* created[MIB_ROOT_IMPORT_COUNT] = {};
  for (int i = 0; i < MIB_ROOT_IMPORT_COUNT; ++i) {
    mib_tree_node* root = new_tree_node();
    char* label = strdup(kRoots[i].label);
    if (root == nullptr || label == nullptr) {
      // This root is not hashed yet and can be freed plainly. Those finished earlier are on label
      // chains, so they go through release_tree_node, which ignores the slots that are still null.
      std::free(root);
      std::free(label);
      for (mib_tree_node* done : created) release_tree_node(done);
      return;
    }
    root->label = label;
    root->sub_identifier = kRoots[i].sub_identifier;
    root->module_id = module_id;
    root->node_type = TYPE_OTHER;
    root->formatter = formatter_for_type(TYPE_OTHER);
    hash_tree_node(root);
    created[i] = root;
    // The import entry gets its own copy of the label, because the root's text is released with
    // the tree while the entry is freed separately.
    std::free(g_root_imports[i].label);
    g_root_imports[i].label = strdup(kRoots[i].label);
    g_root_imports[i].module_id = module_id;
  }
  // iso -> ccitt -> joint-iso-ccitt
  created[2]->next_sibling = created[1];
  created[1]->next_sibling = created[0];
  g_roots = created[2];
}

mib_tree_node* mib_root_list() {
  return g_roots;
}

mib_import* mib_root_imports() {
  return g_root_imports;
}

namespace {

void clear_label_chains() {
  if (!g_label_chains_touched) return;
  for (mib_tree_node*& chain : g_label_chains) chain = nullptr;
  g_label_chains_touched = false;
}

}  // namespace

// Forgets the lookups only; neither the tree nodes nor any waiting parse nodes are released.
void clear_tree_tables() {
  clear_label_chains();
  clear_node_buckets();
}

// ---- Linking ------------------------------------------------------------------------------

void link_module_nodes(const mib_import* imports, int import_count, mib_parse_node* nodes) {
  char name[MIB_TOKEN_LIMIT];
  // The whole list passes to the buckets here. Each node's next is read before push_waiting reuses
  // it for the bucket chain.
  clear_node_buckets();
  while (nodes != nullptr) {
    mib_parse_node* next = nodes->next;
    push_waiting(nodes);
    nodes = next;
  }

  for (int i = 0; i < import_count; ++i) {
    const mib_import& import = imports[i];
    DEBUG_TRACE("parse-mibs", "  Processing import: %s\n", or_text(import.label, ""));
    // An imported textual convention has no place in the tree, so nothing can be grafted below it.
    if (textual_convention_index(import.label, import.module_id) != -1) continue;
    mib_tree_node* found = lookup_tree_label(import.label, import.module_id);
    if (found == nullptr) {
      log_message(LOG_WARNING, "Did not find '%s' in module %s (%s)\n", or_text(import.label, ""),
                  g_naming.name_of(import.module_id, name, sizeof name), mib_file_name());
    } else {
      graft_at(found, depth_of(found));
    }
  }
  // Nodes may name a root as their parent without importing it. A root has depth 1, counted as in
  // depth_of.
  for (mib_tree_node* root = g_roots; root != nullptr && g_waiting > 0; root = root->next_sibling) {
    graft_at(root, 1);
  }
  if (g_waiting == 0) return;

  // Whole unlinked branches move silently with their top: a node whose
  // parent is another waiting node or an orphan is not reported itself.
  std::unordered_map<std::string_view, int> waiting_labels;
  // The labels are counted before any node is moved. Otherwise a parent that went to the orphans
  // early could make its children look like tops of branches, depending on the bucket order.
  for (mib_parse_node* bucket : g_node_buckets) {
    for (mib_parse_node* node = bucket; node != nullptr; node = node->next) {
      ++waiting_labels[label_view(node)];
    }
  }
  const auto& orphaned = orphan_labels();
  for (mib_parse_node*& bucket : g_node_buckets) {
    for (mib_parse_node** link = &bucket; *link != nullptr;) {
      mib_parse_node* node = *link;
      const std::string_view parent =
          node->parent_label != nullptr ? std::string_view(node->parent_label) : "";
      auto waiting = waiting_labels.find(parent);
      // A node that names itself as parent must not count as its own parent. With a single waiting
      // x below x the count is 1 - 1 = 0, so unless x is an orphan already the node is reported
      // below.
      const int others = (waiting != waiting_labels.end() ? waiting->second : 0) -
                         (node->label != nullptr && parent == node->label ? 1 : 0);
      if (node->parent_label != nullptr && (others > 0 || orphaned.count(parent) != 0)) {
        *link = node->next;
        --g_waiting;
        append_orphan(node);
      } else {
        link = &node->next;
      }
    }
  }
  // What is left are the tops of the unlinked branches. They are reported one by one and kept as
  // orphans too, since a module loaded later may define their parent.
  for (mib_parse_node*& bucket : g_node_buckets) {
    while (bucket != nullptr) {
      mib_parse_node* node = bucket;
      bucket = node->next;
      --g_waiting;
      log_message(LOG_WARNING, "Unlinked OID in %s: %s ::= { %s %ld }\n",
                  or_text(g_naming.listed_name(node->module_id), "<no module>"),
                  or_text(node->label, "<no label>"), or_text(node->parent_label, "<no parent>"),
                  shown_subid(node->sub_identifier));
      log_message(LOG_WARNING, "Undefined identifier: %s near line %d of %s\n",
                  or_text(node->parent_label, "<no parent>"), node->source_line,
                  or_text(node->source_file, ""));
      append_orphan(node);
    }
  }
  g_waiting = 0;
}

void graft_children(mib_tree_node* node) {
  graft_at(node, depth_of(node));
}

// Gives all orphans another chance against the tree as it is now. They go back into the node
// buckets, are grafted wherever their parent's label can be found, and those that still have no
// parent are reported and become orphans again.
void adopt_orphan_nodes() {
  if (g_orphans == nullptr) return;
  clear_node_buckets();
  mib_parse_node* node = g_orphans;
  g_orphans = g_orphans_tail = nullptr;
  g_orphan_count = 0;
  // The keys must go before any grafting, which moves or frees the labels they view.
  orphan_labels().clear();
  while (node != nullptr) {
    mib_parse_node* next = node->next;
    push_waiting(node);
    node = next;
  }

  std::vector<std::string> parents;
  std::unordered_set<std::string_view> seen;
  bool linked = true;
  // A further pass runs only after one that linked something and so lowered g_waiting, which is
  // why the loop must come to an end.
  while (linked && g_waiting > 0) {
    linked = false;
    for (int b = 0; b < MIB_TREE_BUCKETS && g_waiting > 0; ++b) {
      // Grafting takes every waiting node of one parent at once (and frees
      // them), so the parents of this bucket are noted first, each once.
      parents.clear();
      seen.clear();
      for (mib_parse_node* n = g_node_buckets[b]; n != nullptr; n = n->next) {
        if (n->parent_label != nullptr && seen.insert(n->parent_label).second) {
          // The label is copied because grafting frees the parse node it belongs to. The views in
          // `seen` are not consulted any more once grafting begins.
          parents.emplace_back(n->parent_label);
        }
      }
      for (const std::string& parent_label : parents) {
        if (g_waiting == 0) break;
        // The module number -1 accepts a parent from any module, and the newest node of that label
        // is the one found.
        mib_tree_node* parent = lookup_tree_label(parent_label.c_str(), -1);
        if (parent == nullptr) continue;
        const int before = g_waiting;
        graft_children(parent);
        if (g_waiting != before) linked = true;
      }
    }
  }

  for (mib_parse_node*& bucket : g_node_buckets) {
    while (bucket != nullptr) {
      mib_parse_node* orphan = bucket;
      bucket = orphan->next;
      char name[MIB_TOKEN_LIMIT];
      log_message(LOG_WARNING, "Cannot adopt OID in %s: %s ::= { %s %ld }\n",
                  g_naming.name_of(orphan->module_id, name, sizeof name),
                  or_text(orphan->label, "<no label>"),
                  or_text(orphan->parent_label, "<no parent>"),
                  shown_subid(orphan->sub_identifier));
      append_orphan(orphan);
    }
  }
  g_waiting = 0;
}

int mib_orphan_count() {
  return g_orphan_count;
}

// ---- Lookup and node helpers -------------------------------------------------------------

mib_tree_node* lookup_tree_label(const char* label, int module_id) {
  // Walks the chain from the newest node on. With -1 the first node of that label is the answer;
  // otherwise the node must list the module among its ids, so an older node can be chosen over a
  // newer one. A null or empty label finds nothing.
  if (label == nullptr || *label == '\0') return nullptr;
  for (mib_tree_node* node = g_label_chains[chain_of(label)]; node != nullptr;
       node = node->hash_next) {
    if (node->label == nullptr || std::strcmp(node->label, label) != 0) continue;
    if (module_id == -1) return node;
    for (int i = 0; i < node->module_count; ++i) {
      if (node->module_ids[i] == module_id) return node;
    }
  }
  return nullptr;
}

void fill_tree_node(mib_tree_node* node, mib_parse_node* parse_node) {
  // Ownership moves pointer by pointer, and each source is nulled so that releasing the parse node
  // later cannot free it twice. Links, module ids and the label chain are left alone, so a new
  // node must still be linked and hashed by the caller.
  clear_tree_node(node, 0);
  node->label = parse_node->label;
  parse_node->label = nullptr;
  node->enumerations = parse_node->enumerations;
  parse_node->enumerations = nullptr;
  node->ranges = parse_node->ranges;
  parse_node->ranges = nullptr;
  node->index_list = parse_node->index_list;
  parse_node->index_list = nullptr;
  node->augments_label = parse_node->augments_label;
  parse_node->augments_label = nullptr;
  node->object_list = parse_node->object_list;
  parse_node->object_list = nullptr;
  node->display_hint = parse_node->display_hint;
  parse_node->display_hint = nullptr;
  node->units = parse_node->units;
  parse_node->units = nullptr;
  node->description = parse_node->description;
  parse_node->description = nullptr;
  node->reference = parse_node->reference;
  parse_node->reference = nullptr;
  node->default_value = parse_node->default_value;
  parse_node->default_value = nullptr;
  node->sub_identifier = parse_node->sub_identifier;
  node->convention_index = parse_node->convention_index;
  node->access = parse_node->access;
  node->status = parse_node->status;
  node->node_type = node_type_of_kind(parse_node->syntax_kind);
  node->formatter = formatter_for_type(node->node_type);
  node->spare_formatter = nullptr;
}

// The chain is found from the label, so this must run while the label the node was hashed under is
// still set. A labelled node that is not on its chain is logged and left as it is, and so is a
// node without a label.
void unhash_tree_node(mib_tree_node* node) {
  if (node == nullptr) return;
  if (node->label != nullptr) {
    for (mib_tree_node** link = &g_label_chains[chain_of(node->label)]; *link != nullptr;
         link = &(*link)->hash_next) {
      if (*link == node) {
        *link = node->hash_next;
        node->hash_next = nullptr;
        return;
      }
    }
  }
  log_message(LOG_EMERG, "Can't find %s in tbuckets\n", or_text(node->label, ""));
}

void unlink_tree(mib_tree_node* node) {
  if (node == nullptr) return;
  // A node without a parent is looked for in the root list, and it is no error if it is not there.
  // Only the place among the siblings is given up: the parent link stays set, and the children
  // stay with the node.
  mib_tree_node** head = &g_roots;
  if (node->parent == nullptr) {
    DEBUG_TRACE("unlink_tree", "Tree node %s has no parent\n", or_text(node->label, ""));
  } else {
    head = &node->parent->first_child;
  }
  for (mib_tree_node** link = head; *link != nullptr; link = &(*link)->next_sibling) {
    if (*link == node) {
      *link = node->next_sibling;
      node->next_sibling = nullptr;
      return;
    }
  }
  if (node->parent != nullptr) {
    log_message(LOG_EMERG, "Can't find %s in %s's children\n", or_text(node->label, ""),
                or_text(node->parent->label, ""));
  }
}

// Frees the texts and lists the node owns and nulls the pointers, so clearing twice does no harm.
// Links, types and module ids stay. With keep_label set the label survives, and the node may stay
// on its chain.
void clear_tree_node(mib_tree_node* node, int keep_label) {
  if (node == nullptr) return;
  release_enum_list(&node->enumerations);
  release_range_list(&node->ranges);
  release_index_list(&node->index_list);
  release_object_list(&node->object_list);
  if (keep_label == 0) {
    mib_release(node->label);
    node->label = nullptr;
  }
  for (char** text : {&node->display_hint, &node->units, &node->description, &node->reference,
                      &node->augments_label, &node->default_value}) {
    mib_release(*text);
    *text = nullptr;
  }
}

// Unhashing comes first because it needs the label. The caller must already have unlinked the node
// and moved its children away, as neither is done here.
void release_tree_node(mib_tree_node* node) {
  if (node == nullptr) return;
  unhash_tree_node(node);
  clear_tree_node(node, 0);
  free_module_array(node);
  mib_release(node);
}

void reset_mib_tree() {
  // Releasing does not unhash, so until the chains are cleared two lines further on they point at
  // freed nodes and no lookup may come between.
  release_subtree(g_roots);
  g_roots = nullptr;
  clear_label_chains();
  for (mib_parse_node*& bucket : g_node_buckets) {
    release_parse_node_list(bucket);
    bucket = nullptr;
  }
  g_waiting = 0;
  release_parse_node_list(g_orphans);
  g_orphans = g_orphans_tail = nullptr;
  g_orphan_count = 0;
  orphan_labels().clear();
  for (mib_import& import : g_root_imports) {
    std::free(import.label);
    import = mib_import{nullptr, -1};
  }
  // No tree node is left to hold anything of the bulk blocks.
  mib_storage_reset();
}

// ---- The tree's part of the load's copy --------------------------------------------------

namespace {

// These are the positions of a node's links in the copy. put_tree_node writes them in this order
// and links_make_a_tree indexes by the same numbers, so they may only change for both at once.
constexpr int kFirstChild = 0, kNextSibling = 1, kHashNext = 2, kParent = 3;
constexpr int kLinks = 4;

// Whether no parse node waits in the node buckets (so between module loads).
bool tree_idle() {
  if (g_waiting != 0) return false;
  for (const mib_parse_node* bucket : g_node_buckets) {
    if (bucket != nullptr) return false;
  }
  return true;
}

void put_root_imports(mib_state_writer& w) {
  for (const mib_import& import : g_root_imports) {
    w.text(import.label);
    w.i32(import.module_id);
  }
}

// The root imports are the running process's own: a copy must have the same.
bool same_root_imports(mib_state_reader& r) {
  for (const mib_import& import : g_root_imports) {
    std::string_view label;
    std::int32_t id = 0;
    if (!r.view(label) || !r.i32(id)) return false;
    if (import.label == nullptr || label != import.label || id != import.module_id) return false;
  }
  return true;
}

// Every node reachable from the roots, numbered root list first, each sibling
// list before the children lists below it; false when a node is reached twice.
bool number_nodes(std::vector<const mib_tree_node*>& nodes,
                  std::unordered_map<const mib_tree_node*, std::uint32_t>& number) {
  // A stack of sibling lists takes the place of recursion. With roots A, B, children C, D of A and
  // a child E of B, the numbers are A 0, B 1, E 2, C 3, D 4. The first root is number 0 in any
  // case, which the reader relies on.
  std::vector<const mib_tree_node*> lists;
  if (g_roots != nullptr) lists.push_back(g_roots);
  while (!lists.empty()) {
    const mib_tree_node* n = lists.back();
    lists.pop_back();
    for (; n != nullptr; n = n->next_sibling) {
      if (!number.emplace(n, static_cast<std::uint32_t>(nodes.size())).second) return false;
      nodes.push_back(n);
      if (n->first_child != nullptr) lists.push_back(n->first_child);
    }
  }
  return true;
}

bool put_tree_node(mib_state_writer& w, const mib_tree_node& n,
                   const std::uint32_t (&links)[kLinks]) {
  // The formatter follows from the type; a node with another is not kept.
  if (n.formatter != formatter_for_type(n.node_type) || n.spare_formatter != nullptr) return false;
  // The flag tells the reader whether the id sits in the node itself. An own id implies a count of
  // 1; a separate array is written out entry by entry.
  const bool own = n.module_ids == &n.module_id;
  if ((own && n.module_count != 1) || n.module_count < 1) return false;
  for (std::uint32_t link : links) w.u32(link);
  w.text(n.label);
  w.u32(n.sub_identifier);
  w.i32(n.module_id);
  w.i32(n.module_count);
  w.u32(own ? 1 : 0);
  if (!own) {
    for (int i = 0; i < n.module_count; ++i) w.i32(n.module_ids[i]);
  }
  w.i32(n.convention_index);
  w.i32(n.node_type);
  w.i32(n.access);
  w.i32(n.status);
  put_definition(w, n);
  w.i32(n.visit_mark);
  return true;
}

bool put_tree(mib_state_writer& w) {
  std::vector<const mib_tree_node*> nodes;
  std::unordered_map<const mib_tree_node*, std::uint32_t> number;
  if (!number_nodes(nodes, number)) return false;
  // Turns a pointer into its node's number. It fails for a node that was not reached from the
  // roots, so a tree with a stray link is not written at all.
  const auto ref = [&](const mib_tree_node* p, std::uint32_t& out) {
    if (p == nullptr) {
      out = kMibStateNone;
      return true;
    }
    const auto found = number.find(p);
    if (found == number.end()) return false;
    out = found->second;
    return true;
  };
  w.u32(static_cast<std::uint32_t>(nodes.size()));
  for (const mib_tree_node* n : nodes) {
    std::uint32_t links[kLinks];
    if (!ref(n->first_child, links[kFirstChild]) || !ref(n->next_sibling, links[kNextSibling]) ||
        !ref(n->hash_next, links[kHashNext]) || !ref(n->parent, links[kParent]) ||
        !put_tree_node(w, *n, links))
      return false;
  }
  // The label hash: every chained node must be one of the tree's.
  std::uint32_t chains = 0;
  for (const mib_tree_node* head : g_label_chains) {
    if (head != nullptr) ++chains;
  }
  w.u32(chains);
  for (std::size_t c = 0; c < kLabelChains; ++c) {
    std::uint32_t link = 0;
    // Empty chains are skipped, and each used one is a pair of words, its index and its first
    // node. The rest of the chain follows from the hash links of the nodes.
    if (g_label_chains[c] == nullptr) continue;
    if (!ref(g_label_chains[c], link)) return false;
    w.u32(static_cast<std::uint32_t>(c));
    w.u32(link);
  }
  // Orphans, oldest first.
  w.u32(static_cast<std::uint32_t>(g_orphan_count));
  // The reader takes exactly as many orphans as the count just written, so g_orphan_count has to
  // match the length of this list.
  for (const mib_parse_node* n = g_orphans; n != nullptr; n = n->next) put_parse_node(w, *n);
  return true;
}

// A tree read from a copy, released unless installed; its records come from
// the bulk blocks, which a tree that is not installed gives back.
class tree_pending final : public mib_state_pending {
 public:
  struct chain_head {
    std::size_t chain;
    mib_tree_node* first;
  };

  tree_pending() = default;
  tree_pending(const tree_pending&) = delete;
  tree_pending& operator=(const tree_pending&) = delete;
  // The nodes are released one by one from the vector, without following links, so this works
  // however far the reading got. They were never hashed, so no chain needs mending. The bulk
  // blocks are given back last, when nothing in them is read any more.
  ~tree_pending() override {
    for (mib_tree_node* n : nodes) {
      clear_tree_node(n, 0);
      if (n->module_ids != &n->module_id) mib_release(n->module_ids);
      mib_release(n);
    }
    release_parse_node_list(orphans);
    if (!installed) mib_bulk_return_to(bulk);
  }

  void install() override {
    // Taking the old nodes off their chains is cheaper than clearing every
    // chain: the old tree is the roots alone.
    unhash_subtree(g_roots);
    release_subtree(g_roots);
    release_parse_node_list(g_orphans);
    g_orphans = g_orphans_tail = nullptr;
    g_orphan_count = 0;
    orphan_labels().clear();
    g_roots = roots;
    // Only the chains the copy uses are written. The others must be empty by now, which rests on
    // the old nodes having been unhashed above.
    for (const chain_head& head : chains) {
      g_label_chains[head.chain] = head.first;
      g_label_chains_touched = true;
    }
    while (orphans != nullptr) {
      mib_parse_node* next = orphans->next;
      append_orphan(orphans);
      orphans = next;
    }
    // The nodes belong to g_roots from here on; emptying the vector keeps the destructor from
    // releasing them.
    nodes.clear();
    installed = true;
  }

  // The mark is taken when the object is made, so it has to exist before the first record is taken
  // from the blocks. get_state therefore creates it before reading.
  mib_bulk_mark bulk = mib_bulk_position();
  bool installed = false;
  std::vector<mib_tree_node*> nodes;
  mib_tree_node* roots = nullptr;
  std::vector<chain_head> chains;
  mib_parse_node* orphans = nullptr;
};

// While the tree is read, its records come from the bulk blocks.
class bulk_reading {
 public:
  // The destructor ends bulk reading on each way out of get_tree, so the orphans read after it are
  // allocated one by one.
  explicit bulk_reading(mib_state_reader& r) : r_(r) { r_.set_bulk(true); }
  ~bulk_reading() { r_.set_bulk(false); }
  bulk_reading(const bulk_reading&) = delete;
  bulk_reading& operator=(const bulk_reading&) = delete;

 private:
  mib_state_reader& r_;
};

// One node's fields after its links, which go to `links`.
bool get_tree_node(mib_state_reader& r, mib_tree_node& node, std::uint32_t n,
                   std::uint32_t* links) {
  for (int k = 0; k < kLinks; ++k) {
    if (!r.u32(links[k]) || (links[k] != kMibStateNone && links[k] >= n)) return false;
  }
  std::int32_t module_count = 0;
  std::uint32_t own = 0;
  if (!r.text(&node.label) || !r.u32(node.sub_identifier) || !r.i32(node.module_id) ||
      !r.i32(module_count) || !r.u32(own) || module_count < 1 || own > 1 ||
      (own == 1 && module_count != 1))
    return false;
  if (own == 0) {
    const auto count = static_cast<std::uint32_t>(module_count);
    // The ids take four bytes each in the copy, so a count of 3 needs 12 bytes left. Checking this
    // before the allocation keeps a damaged count from asking for a huge array.
    if (count > kMibStateMaxCount || std::size_t{count} * 4 > r.left()) return false;
    auto* ids = r.record<std::int32_t>(count);
    if (ids == nullptr) return false;
    // The array is attached before it is filled, so the pending tree releases it if a read fails
    // halfway.
    node.module_ids = ids;
    node.module_count = module_count;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (!r.i32(ids[k])) return false;
    }
  }
  if (!r.integer(node.convention_index) || !r.integer(node.node_type) || !r.integer(node.access) ||
      !r.integer(node.status) || !get_definition(r, node) || !r.integer(node.visit_mark))
    return false;
  // The formatter is not in the copy. It can be derived here because put_tree_node refuses a node
  // whose formatter differs from the choice for its type.
  node.formatter = formatter_for_type(node.node_type);
  return true;
}

// The links must make a tree again: every node reached once from the root
// list (node 0), each with the parent it is found under.
bool links_make_a_tree(const std::vector<std::uint32_t>& links, std::uint32_t n) {
  // The links lie flat, four to a node: the parent of node 3 is entry 3 * 4 + 3 = 15.
  const auto link_of = [&](std::uint32_t i, int k) {
    return links[std::size_t{i} * kLinks + static_cast<std::size_t>(k)];
  };
  if (n == 0 || link_of(0, kParent) != kMibStateNone) return false;
  std::vector<bool> reached(n, false);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lists{{0, kMibStateNone}};
  std::uint32_t visited = 0;
  while (!lists.empty()) {
    auto [i, parent] = lists.back();
    lists.pop_back();
    for (; i != kMibStateNone; i = link_of(i, kNextSibling)) {
      // Refusing a node that was reached before also ends the walk on links that run in a circle.
      if (reached[i] || link_of(i, kParent) != parent) return false;
      reached[i] = true;
      ++visited;
      if (link_of(i, kFirstChild) != kMibStateNone) lists.emplace_back(link_of(i, kFirstChild), i);
    }
  }
  // A node left out here would hang below no root, and after install nothing would ever release
  // it.
  return visited == n;
}

// The label hash: each node on at most one chain, once.
bool get_chains(mib_state_reader& r, tree_pending& s, const std::vector<std::uint32_t>& links) {
  const auto n = static_cast<std::uint32_t>(s.nodes.size());
  std::uint32_t chains = 0;
  if (!r.count(chains, 8)) return false;
  std::vector<bool> chained(n, false);
  std::vector<bool> chain_used(kLabelChains, false);
  s.chains.reserve(chains);
  for (std::uint32_t k = 0; k < chains; ++k) {
    std::uint32_t chain = 0, head = 0;
    if (!r.u32(chain) || !r.u32(head) || chain >= chain_used.size() || head >= n ||
        chain_used[chain])
      return false;
    chain_used[chain] = true;
    s.chains.push_back({chain, s.nodes[head]});
    for (std::uint32_t i = head; i != kMibStateNone;
         i = links[std::size_t{i} * kLinks + kHashNext]) {
      // The marks are shared by all chains, so a chain that loops or runs into another one is
      // refused, and the walk always ends.
      if (chained[i]) return false;
      chained[i] = true;
    }
  }
  return true;
}

bool get_tree(mib_state_reader& r, tree_pending& s) {
  std::uint32_t n = 0;
  // Each node is taken to need at least 96 bytes, so 9600 bytes left admit at most 100 nodes. This
  // bounds the memory reserved below by the size of the copy.
  if (!r.count(n, 96)) return false;
  s.nodes.reserve(n);
  // Every record of the tree in one block: the nodes, and what their bytes
  // in the copy can at most become (a text or item of k bytes there takes
  // fewer than 2k + 32 here).
  mib_bulk_reserve(std::size_t{n} * (sizeof(mib_tree_node) + 32) + r.left() * 2);
  const bulk_reading bulk(r);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto* node = r.record<mib_tree_node>();
    if (node == nullptr) return false;
    // get_tree_node changes these two only for a node with a separate id array; the others stay in
    // the single-module form set here.
    node->module_count = 1;
    node->module_ids = &node->module_id;
    s.nodes.push_back(node);
  }
  // Links by number, checked before any pointer is set.
  std::vector<std::uint32_t> links(std::size_t{n} * kLinks);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!get_tree_node(r, *s.nodes[i], n, &links[std::size_t{i} * kLinks])) return false;
  }
  if (!links_make_a_tree(links, n) || !get_chains(r, s, links)) return false;
  const auto at = [&](std::uint32_t link) {
    return link != kMibStateNone ? s.nodes[link] : nullptr;
  };
  // By now every link is either none or a number below n, so these lookups stay inside the vector.
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_tree_node* node = s.nodes[i];
    const std::uint32_t* l = &links[std::size_t{i} * kLinks];
    node->first_child = at(l[kFirstChild]);
    node->next_sibling = at(l[kNextSibling]);
    node->hash_next = at(l[kHashNext]);
    node->parent = at(l[kParent]);
  }
  s.roots = s.nodes[0];
  return true;
}

class tree_part final : public mib_state_part {
 public:
  void put_settings(mib_state_writer&) const override {}
  bool put_start(mib_state_writer& w) override {
    // The only start a copy can stand for is the bare set of roots: no children below them, no
    // orphans and nothing waiting.
    if (g_orphan_count != 0 || !tree_idle()) return false;
    int roots = 0;
    for (const mib_tree_node* n = g_roots; n != nullptr; n = n->next_sibling) {
      if (n->first_child != nullptr || ++roots > MIB_ROOT_IMPORT_COUNT) return false;
    }
    if (roots != MIB_ROOT_IMPORT_COUNT) return false;
    put_root_imports(w);
    return true;
  }
  bool put_state(mib_state_writer& w, bool) const override {
    // The flag for a whole state makes no difference here, because the complete tree is written
    // either way.
    if (!tree_idle()) return false;
    put_root_imports(w);
    return put_tree(w);
  }
  std::unique_ptr<mib_state_pending> get_state(mib_state_reader& r) const override {
    auto pending = std::make_unique<tree_pending>();
    if (!same_root_imports(r) || !get_tree(r, *pending)) return nullptr;
    std::uint32_t orphans = 0;
    if (!r.count(orphans, 60)) return nullptr;
    mib_parse_node** tail = &pending->orphans;
    for (std::uint32_t i = 0; i < orphans; ++i) {
      // The item joins the pending list before it is read, so a failure in the middle of it is
      // cleaned up with the rest.
      mib_parse_node* node = append_state_item(r, &tail);
      if (node == nullptr || !get_parse_node(r, *node)) return nullptr;
    }
    return pending;
  }
};

tree_part g_tree_part;

}  // namespace

mib_state_part& mib_tree_state_part() {
  return g_tree_part;
}

void set_mib_module_naming(const mib_module_naming& naming) {
  g_naming = naming;
}

// A null choice brings back the default. Nodes already in the tree keep the formatter they were
// given, and put_tree_node refuses a node that disagrees with the current choice, so a new choice
// should be in place before the tree is built.
void set_mib_formatter_choice(mib_formatter_choice choice) {
  g_formatter_choice = choice != nullptr ? choice : no_formatter;
}
