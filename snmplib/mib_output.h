// Rendering sub-identifiers into names in the selected output format (the
// -O letters), with the broken-down index values of table instances.
//
// Output functions append to growable buffers described as in
// snmplib/tools.h: (buffer, size, offset, allow_growth).
#pragma once

#include <cstddef>
#include <cstdio>

#include "snmplib/parse.h"
#include "snmplib/types.h"

// Appends the rendered name of (name, length) in the current OID output
// format, unless *overflow is already set; sets *overflow when appending
// fails. Gives the deepest MIB node on the way, or null (the failure is in
// *overflow, so the node may be dropped).
mib_tree_node* format_oid_tree(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                               int allow_growth, int* overflow, const oid_subid* name,
                               std::size_t length);

// The same, giving 1, or 0 when the rendering overflowed. Its signature is
// that of the debug layer's OID printer (debug_set_oid_printer).
[[nodiscard]] int format_oid(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                             int allow_growth, const oid_subid* name, std::size_t length);

// Makes the debug layer's OID traces render names with format_oid. Part of
// the MIB layer's start-up, next to mib_values_init.
void mib_output_init();

// How -OX renders an index of a string type that has a DISPLAY-HINT: as an
// octet-string value under the hint, by the value layer's formatter, which
// that layer above installs (register_mib_printers). Without one such an
// index reads as one without a hint.
void set_hinted_index_formatter(value_formatter formatter);

// Writes the rendered name and a line end; " [TRUNCATED]" marks a partial
// rendering.
void fprint_oid(FILE* stream, const oid_subid* name, std::size_t length);
// The same without the line end, for a name inside a message.
void fprint_oid_text(FILE* stream, const oid_subid* name, std::size_t length);

// The label walk under format_oid_tree: appends labels (and broken-down
// index values) of name below the sibling list to the buffer. *end_of_known
// receives the buffer offset where the name left the known tree (left
// alone when it never did). Gives the deepest node, or null.
[[nodiscard]] mib_tree_node* render_oid_labels(const oid_subid* name, std::size_t length,
                                               mib_tree_node* siblings, unsigned char** buffer,
                                               std::size_t* size, std::size_t* offset,
                                               int allow_growth, int* overflow,
                                               const mib_index_item* index_list,
                                               std::size_t* end_of_known);
