// MIB records and the MIB module grammar.
//
// The grammar reads the tokens of snmplib/mib_lexer.h and turns every
// definition of a module into a `mib_parse_node` that names its parent by
// label. What a module refers to outside itself (the modules it imports,
// the tree it is linked into) belongs to the module loader above: the
// grammar hands each module's imports and, at its END, its node list to the
// loader's `mib_grammar_host`, which loads what they name and links the
// nodes into the tree.
//
// Ownership: every text field of these records is a NUL-terminated copy
// allocated with std::malloc and released with std::free by its owner. List
// items are allocated by this module and released only through the list
// release helpers below, so a list may be moved from a parse node into a tree
// node (and the source pointer cleared) without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "snmplib/mib_lexer.h"
#include "snmplib/mib_state.h"

struct varbind;

// ---- Node type codes (mib_tree_node::node_type) ---------------------------

constexpr int TYPE_OTHER = 0;
constexpr int TYPE_OBJID = 1;
constexpr int TYPE_OCTETSTR = 2;
constexpr int TYPE_INTEGER = 3;
constexpr int TYPE_NETADDR = 4;
constexpr int TYPE_IPADDR = 5;
constexpr int TYPE_COUNTER = 6;
constexpr int TYPE_GAUGE = 7;
constexpr int TYPE_TIMETICKS = 8;
constexpr int TYPE_OPAQUE = 9;
constexpr int TYPE_NULL = 10;
constexpr int TYPE_COUNTER64 = 11;
constexpr int TYPE_BITSTRING = 12;
constexpr int TYPE_NSAPADDRESS = 13;
constexpr int TYPE_UINTEGER = 14;
constexpr int TYPE_UNSIGNED32 = 15;
constexpr int TYPE_INTEGER32 = 16;
constexpr int TYPE_TRAPTYPE = 20;
constexpr int TYPE_NOTIFTYPE = 21;
constexpr int TYPE_OBJGROUP = 22;
constexpr int TYPE_NOTIFGROUP = 23;
constexpr int TYPE_MODID = 24;
constexpr int TYPE_AGENTCAP = 25;
constexpr int TYPE_MODCOMP = 26;
constexpr int TYPE_OBJIDENTITY = 27;

// ---- Access and status codes (token kinds of the keywords) ----------------

constexpr int MIB_ACCESS_READONLY = 18;
constexpr int MIB_ACCESS_READWRITE = 19;
constexpr int MIB_ACCESS_WRITEONLY = 20;
constexpr int MIB_ACCESS_NOACCESS = 21;
constexpr int MIB_ACCESS_CREATE = 48;
constexpr int MIB_ACCESS_NOTIFY = 67;

constexpr int MIB_STATUS_MANDATORY = 23;
constexpr int MIB_STATUS_OPTIONAL = 24;
constexpr int MIB_STATUS_OBSOLETE = 25;
constexpr int MIB_STATUS_DEPRECATED = 39;
constexpr int MIB_STATUS_CURRENT = 57;

// A parse node's sub_identifier when the value named only its parent,
// { parent }: the node is the parent's own position under a second label.
constexpr std::uint32_t MIB_SUBID_SAME_AS_PARENT = 0xFFFFFFFFu;

// Size of the textual-convention table.
constexpr int MAX_TEXTUAL_CONVENTIONS = 4096;
// Labels of placeholder nodes start with this text, then a counter.
constexpr const char MIB_ANONYMOUS_PREFIX[] = "anonymous#";

// ---- List records (in file order) ------------------------------------------

struct mib_enum_item {
  mib_enum_item* next;
  std::int32_t value;
  char* label;
};

struct mib_range_item {
  mib_range_item* next;
  std::int32_t low;
  std::int32_t high;
};

struct mib_index_item {
  mib_index_item* next;
  char* label;
  std::uint8_t implied;  // 1 when IMPLIED preceded the label
};

struct mib_object_ref {
  mib_object_ref* next;
  char* label;
};

// A name that a module's group or compliance statements refer to; checked
// against the module's own definitions at its END.
struct mib_group_ref {
  char* name;
  int line;
  mib_group_ref* next;
};

// ---- Parse node -------------------------------------------------------------

struct mib_parse_node {
  mib_parse_node* next;
  char* label;
  std::uint32_t sub_identifier;
  std::int32_t module_id;
  char* parent_label;
  int convention_index;  // -1 for none
  int syntax_kind;       // token kind of the syntax or of the defining macro
  int access;            // MIB_ACCESS_* or 0
  int status;            // MIB_STATUS_* or 0
  mib_enum_item* enumerations;
  mib_range_item* ranges;
  mib_index_item* index_list;
  char* augments_label;
  mib_object_ref* object_list;
  char* display_hint;
  char* units;
  char* description;  // only when descriptions are kept
  char* reference;
  char* default_value;
  char* source_file;
  int source_line;
};

// ---- Tree node ----------------------------------------------------------------

struct mib_tree_node;

// Appends the text of one value to a growable buffer (snmplib/tools.h
// conventions); 1 on success, 0 when it did not fit.
using value_formatter = int (*)(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                int allow_growth, const varbind* var,
                                const mib_enum_item* enumerations, const char* hint,
                                const char* units);

struct mib_tree_node {
  mib_tree_node* first_child;
  mib_tree_node* next_sibling;
  mib_tree_node* hash_next;
  mib_tree_node* parent;
  char* label;
  std::uint32_t sub_identifier;
  std::int32_t module_id;
  int module_count;
  // Points at module_id while module_count is 1, else a std::malloc'd array.
  std::int32_t* module_ids;
  int convention_index;
  int node_type;  // TYPE_*
  int access;
  int status;
  mib_enum_item* enumerations;
  mib_range_item* ranges;
  mib_index_item* index_list;
  char* augments_label;
  mib_object_ref* object_list;
  char* display_hint;
  char* units;
  value_formatter formatter;
  value_formatter spare_formatter;
  char* description;
  char* reference;
  int visit_mark;
  char* default_value;
};

// ---- Textual conventions -------------------------------------------------------

struct mib_textual_convention {
  int base_kind;  // base syntax token kind; 0 marks a free slot
  std::int32_t module_id;
  char* descriptor;
  char* display_hint;
  mib_enum_item* enumerations;
  mib_range_item* ranges;
  char* description;
};

// Finds the textual convention `name` visible from module_id (-1: any
// module; during a parse, a name the current module imports is looked up in
// the module it comes from). Replaces *enumerations, *ranges and *hint (each
// may be null) with copies of its restrictions and sets *convention_index.
// Gives the base kind, or 1 (label) with index -1 when there is none.
[[nodiscard]] int lookup_textual_convention(const char* name, int module_id, int* convention_index,
                                            mib_enum_item** enumerations, mib_range_item** ranges,
                                            char** hint);
// Table index of the convention, or -1.
[[nodiscard]] int textual_convention_index(const char* name, int module_id);
// Descriptor of an entry, or null for an index outside the table or a free slot.
[[nodiscard]] const char* textual_convention_name(int index);
// Read access to one entry, or null outside the table or for a free slot.
[[nodiscard]] const mib_textual_convention* textual_convention_at(int index);
// Empties the table (MIB preparation; also lets tests start afresh).
void clear_textual_conventions();
// Number of entries in use (they are the first ones of the table).
[[nodiscard]] int textual_convention_count();

// ---- Token kind to node type -----------------------------------------------------

// Builds the token-kind to node-type table (MIB preparation, once; the
// lookup below builds it itself when needed).
void prepare_node_type_table();
// Node type (TYPE_*) for a parse node's syntax kind; 0 for every other kind.
[[nodiscard]] int node_type_of_kind(int kind);

// ---- Node and list helpers -------------------------------------------------------

// A new parse node for module_id with convention index -1 and the lexer's
// current file name and line; null when memory is short.
[[nodiscard]] mib_parse_node* new_parse_node(int module_id);
// Frees the node with every text and list it owns. Null is ignored.
void release_parse_node(mib_parse_node* node);
// Frees a whole node list linked through next.
void release_parse_node_list(mib_parse_node* list);

// Each frees the whole list and sets *list to null.
void release_enum_list(mib_enum_item** list);
void release_range_list(mib_range_item** list);
void release_index_list(mib_index_item** list);
void release_object_list(mib_object_ref** list);

// Deep copies; null for an empty list or when memory is short.
[[nodiscard]] mib_enum_item* copy_enum_list(const mib_enum_item* list);
[[nodiscard]] mib_range_item* copy_range_list(const mib_range_item* list);

// ---- Grammar -------------------------------------------------------------------

// Most symbols one IMPORTS clause may name.
constexpr int MAX_IMPORTED_SYMBOLS = 256;

// One symbol of an IMPORTS clause and the id of the module it comes from
// (-1 until the loader knows it).
struct mib_imported_symbol {
  std::string label;
  int module_id = -1;
};

// What the grammar asks of the module loader while it reads a file. The
// loader decides which modules exist and get loaded (a nested file may be
// parsed in the middle of a call) and what becomes of a finished module;
// the grammar only reads.
class mib_grammar_host {
 public:
  // A file starts.
  virtual void file_started() = 0;
  // DEFINITIONS of the module `name` in the file being parsed: its id
  // (listed under that file when new), or -1.
  virtual int module_started(const char* name) = 0;
  // FROM `from` after one group of imported symbols: loads that module (or
  // its replacement) and sets the module id of each symbol.
  virtual void import_group(const char* from, std::span<mib_imported_symbol> symbols) = 0;
  // The whole IMPORTS clause of module_id, read through its ";".
  virtual void imports_read(int module_id, std::span<const mib_imported_symbol> symbols) = 0;
  // END of module_id: its nodes in file order, linked through next; takes
  // the list.
  virtual void module_finished(int module_id, mib_parse_node* nodes) = 0;
  // Where a name that module_id imports comes from: the id of the module
  // its first import of `label` names, or `otherwise` when it imports none.
  virtual int imported_from(int module_id, const char* label, int otherwise) = 0;
  // Loads the module `name` that a statement refers to: false when it is
  // not there, else true with its id in *module_id.
  [[nodiscard]] virtual bool require_module(const char* name, int* module_id) = 0;
  // The module's name into buffer, or "#" and the id when unknown; gives
  // buffer.
  virtual const char* module_name(int module_id, char* buffer, std::size_t size) = 0;
  // Whether the tree holds `label` for module_id (-1: any module).
  virtual bool tree_has(const char* label, int module_id) = 0;
  // The label of the tree root numbered sub_identifier, or null.
  virtual const char* root_label(std::uint32_t sub_identifier) = 0;

 protected:
  ~mib_grammar_host() = default;
};

// Parses every module in the stream with `host` deciding what the modules
// refer to. The caller has set the lexer's line to 1 and its file name. A
// fatal error stops the file and drops the module being parsed (a module
// goes to the host only at its END). Gives 0, or -1 after a fatal error.
[[nodiscard]] int parse_mib_stream(std::FILE* stream, mib_grammar_host& host);

// Module id that definitions are currently attributed to (set by
// DEFINITIONS; the parse of a module's file brings its own, see below).
[[nodiscard]] int current_mib_module_id();
void set_current_mib_module_id(int module_id);

// The parse of one module's file, with its own position (the lexer's file
// name `file` and line, from 1) and its own current module (`module_id`
// until its DEFINITIONS); those from before are current again when it goes,
// so that a file parsed in the middle of another one (an import, a
// compliance statement) leaves the enclosing file where it was.
class mib_module_file_scope {
 public:
  mib_module_file_scope(const char* file, int module_id);
  ~mib_module_file_scope();
  mib_module_file_scope(const mib_module_file_scope&) = delete;
  mib_module_file_scope& operator=(const mib_module_file_scope&) = delete;

 private:
  mib_position position_;
  mib_position* enclosing_;
  int module_id_;
  int* enclosing_module_;
};

// Resets the counter that numbers "anonymous#" nodes (tests).
void reset_anonymous_counter();

// ---- The records in the load's copy (snmplib/mib_state.h) -------------------------

// The definition of an object that parse nodes and tree nodes both carry
// (its lists and texts), in one encoding for both. A get allocates through
// the reader and leaves what it read in the node, also on failure, for the
// caller to release.
void put_definition(mib_state_writer& w, const mib_parse_node& n);
void put_definition(mib_state_writer& w, const mib_tree_node& n);
[[nodiscard]] bool get_definition(mib_state_reader& r, mib_parse_node& n);
[[nodiscard]] bool get_definition(mib_state_reader& r, mib_tree_node& n);
// A whole parse node (an orphan waiting for its parent), the same way.
void put_parse_node(mib_state_writer& w, const mib_parse_node& n);
[[nodiscard]] bool get_parse_node(mib_state_reader& r, mib_parse_node& n);
// The grammar's part of the load's state: the settings it reads, the
// textual conventions, the "anonymous#" counter and the current module.
[[nodiscard]] mib_state_part& mib_grammar_state_part();
