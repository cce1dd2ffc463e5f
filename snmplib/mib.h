// Object identifiers as text: reading names, paths and table instances into
// sub-identifiers (with the INDEX clauses and DISPLAY-HINTs of the MIB
// tree), and the -O, -I and -P option letters of the MIB layer. Rendering
// sub-identifiers back into names is in snmplib/mib_output.h.
//
// Output functions append to growable buffers described as in
// snmplib/tools.h: (buffer, size, offset, allow_growth).
#pragma once

#include <cstddef>
#include <cstdio>

#include "snmplib/types.h"

struct mib_tree_node;
struct mib_index_item;

// ---- Text input --------------------------------------------------------

// Reads an object name in any accepted form (numeric, path from the top,
// label with instance, MODULE::label or MODULE:label, best match) into
// array. *length is the capacity on entry and the number of sub-identifiers
// written on success. Gives array, or null with the error detail set.
[[nodiscard]] oid_subid* snmp_parse_oid(const char* text, oid_subid* array, std::size_t* length);

// A path from the "(top)" node: ".1.3.6", "iso.org.6", ... Gives 1 or 0.
[[nodiscard]] int resolve_oid_path(const char* text, oid_subid* array, std::size_t* length);

// [MODULE::|MODULE:]label[.rest]. Gives 1 or 0.
[[nodiscard]] int lookup_named_oid(const char* text, oid_subid* array, std::size_t* length);

// label[.rest] looked up in one module, or in any when module is "ANY"
// (which loads the module on demand). Gives 1 or 0.
[[nodiscard]] int lookup_module_node(const char* name, const char* module, oid_subid* array,
                                     std::size_t* length);

// Writes the node's own object identifier. Gives the number of
// sub-identifiers, or 0 when they do not fit (*length then holds the number
// needed).
[[nodiscard]] int tree_node_to_oid(const mib_tree_node* node, oid_subid* array,
                                   std::size_t* length);

// Walks down from start by the "."-separated pieces of text and then reads
// the instance by the INDEX clause that applies, appending at *length (which
// is moved) up to capacity. text is split in place. Gives 1 or 0 with the
// error detail set.
[[nodiscard]] int append_index_values(mib_tree_node* start, char* text, oid_subid* array,
                                      std::size_t* length, std::size_t capacity);

// The deepest node whose object identifier is a prefix of array, starting
// in the sibling list `list`; null when not even the first sub-identifier
// matches.
[[nodiscard]] mib_tree_node* find_node_by_oid(const oid_subid* array, std::size_t length,
                                              mib_tree_node* list);

// The node of a sibling list with the sub-identifier: the first one that
// has it, moved on to the last of the siblings right after it with the same
// number (several modules may name one position differently). Null when
// none has it.
[[nodiscard]] mib_tree_node* find_numbered_sibling(mib_tree_node* list, oid_subid subid);

// Score of a label that does not match a best-match pattern.
constexpr unsigned MIB_NO_MATCH_SCORE = 16777215;

// The node below list whose label matches the "*"-separated pattern at the
// earliest offset (visited nodes are skipped and marked); *score receives
// the score, MIB_NO_MATCH_SCORE when nothing matched.
[[nodiscard]] mib_tree_node* best_match_node(const char* pattern, mib_tree_node* list,
                                             unsigned* score);
// Clears the visit mark of every node in list and below.
void clear_visit_marks(mib_tree_node* list);

// Working record of parse_hinted_octets.
struct hint_octet_builder {
  unsigned width = 0;
  int repeat = 0;
  char conversion = 0;
  char separator = 0;
  char terminator = 0;
  unsigned char* bytes = nullptr;
  std::size_t count = 0;
  std::size_t allocated = 0;
};

// Converts text into bytes by an octet-string DISPLAY-HINT. Gives null on
// success, with *bytes (std::malloc'd, owned by the caller, never null) and
// *count set; else the position in text where conversion failed (*bytes is
// then null and *count 0).
[[nodiscard]] const char* parse_hinted_octets(const char* hint, const char* text,
                                              unsigned char** bytes, std::size_t* count);

// ---- Option letters ------------------------------------------------------

// Each applies one group's letters left to right and gives null when every
// letter was known, else the position of the first unknown letter.
[[nodiscard]] const char* apply_output_options(const char* letters);
// s SUFFIX and S PREFIX take the rest of the argument, or the next
// command-line argument (optind moves past it) when nothing follows.
[[nodiscard]] const char* apply_input_options(const char* letters, int argc, char* const* argv);
[[nodiscard]] const char* apply_parse_options(const char* letters);

// Help lines of each group, every line starting with prefix.
void output_options_help(const char* prefix, FILE* stream);
void input_options_help(const char* prefix, FILE* stream);
void parse_options_help(const char* prefix, FILE* stream);
