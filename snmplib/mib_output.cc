// Object identifier output: names from the MIB tree with the table index
// broken down by the INDEX clause, in the five OID output formats.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/mib_values.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/tools.h"

namespace {

// Size the private rendering buffer starts with, and fprint_oid's buffer.
constexpr std::size_t kRenderBufferSize = 512;
constexpr std::size_t kPrintBufferSize = 256;
// Marks an end-of-known offset that was never recorded.
constexpr std::size_t kNotRecorded = SIZE_MAX;

constexpr int kFormatSuffix = 1;
constexpr int kFormatModule = 2;
constexpr int kFormatFull = 3;
constexpr int kFormatNumeric = 4;
constexpr int kFormatPrefixless = 5;

int output_format() {
  const int format = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT);
  return format == 0 ? kFormatModule : format;
}

bool flag(int id) {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, id) == 1;
}

// A growable text buffer with the overflow rule of the renderer: once a
// piece does not fit, nothing more is appended.
struct render_buffer {
  unsigned char** buffer;
  std::size_t* size;
  std::size_t* offset;
  int allow_growth;
  int* overflow;

  // A piece of n bytes fits when offset + n + 1 < size.
  void append(const char* text, std::size_t n) {
    if (*overflow != 0) return;
    while (*buffer == nullptr || *offset + n + 1 >= *size) {
      if (allow_growth == 0 || !buffer_grow(buffer, size)) {
        *overflow = 1;
        return;
      }
    }
    std::memcpy(*buffer + *offset, text, n);
    *offset += n;
    (*buffer)[*offset] = '\0';
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append_number(unsigned long value, const char* format = "%lu") {
    char piece[32];
    const int n = std::snprintf(piece, sizeof piece, format, value);
    append(piece, static_cast<std::size_t>(n));
  }
  char last() const { return *offset > 0 && *buffer != nullptr ? (*buffer)[*offset - 1] : '\0'; }
  void drop_last() {
    if (*overflow == 0 && *offset > 0) (*buffer)[--*offset] = '\0';
  }
};

bool is_anonymous(const char* label) {
  return label != nullptr &&
         std::strncmp(label, MIB_ANONYMOUS_PREFIX, sizeof MIB_ANONYMOUS_PREFIX - 1) == 0;
}

const char* convention_name(const mib_tree_node* node) {
  return node != nullptr ? textual_convention_name(node->convention_index) : nullptr;
}

bool convention_is(const mib_tree_node* node, const char* name) {
  const char* convention = convention_name(node);
  return convention != nullptr && std::strcmp(convention, name) == 0;
}

// The length of a fixed-size string index (one range with equal bounds).
bool fixed_string_length(const mib_tree_node* node, std::size_t* length) {
  const mib_range_item* r = node->ranges;
  if (r == nullptr || r->next != nullptr || r->low != r->high || r->low < 0) return false;
  *length = static_cast<std::size_t>(r->low);
  return true;
}

// A string index as characters between quotes: printable values up to 254
// as themselves, everything else as ".".
void append_quoted(render_buffer& out, const oid_subid* values, std::size_t count, char quote) {
  if (count == 0) return;
  const char quote_text[3] = {'\\', quote, '\0'};
  const bool escape = flag(DS_LIB_ESCAPE_QUOTES);
  out.append(escape ? quote_text : quote_text + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const char c = values[i] <= 254 && std::isprint(static_cast<int>(values[i]))
                       ? static_cast<char>(values[i])
                       : '.';
    out.append(&c, 1);
  }
  out.append(escape ? quote_text : quote_text + 1);
}

// The address of an InetAddress index whose type is the value before its
// length; false when the type and length do not name an address form.
bool append_inet_address(render_buffer& out, oid_subid type, const oid_subid* bytes,
                         std::size_t count) {
  const bool v4 = (type == 1 && count == 4) || (type == 3 && count == 8);
  const bool v6 = (type == 2 && count == 16) || (type == 4 && count == 20);
  if (!v4 && !v6) return false;
  char text[96];
  int n = 0;
  if (v4) {
    n = std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(bytes[0]),
                      static_cast<unsigned long>(bytes[1]), static_cast<unsigned long>(bytes[2]),
                      static_cast<unsigned long>(bytes[3]));
  } else {
    for (int i = 0; i < 16; ++i) {
      n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                         i == 0 ? "%02lx" : ":%02lx", static_cast<unsigned long>(bytes[i] & 0xFF));
    }
  }
  const std::size_t address_length = v4 ? 4 : 16;
  if (count > address_length) {
    std::uint32_t zone = 0;
    for (std::size_t i = address_length; i < count; ++i) zone = (zone << 8) | (bytes[i] & 0xFF);
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%%%lu",
                  static_cast<unsigned long>(zone));
  }
  out.append("\"");
  out.append(text);
  out.append("\"");
  return true;
}

// Renders one index value of name[0 .. remaining) by its index node. Gives
// the number of sub-identifiers used, or 0 when the value does not fit the
// INDEX clause (the rest is then printed as plain numbers).
std::size_t index_value_length(const mib_tree_node* index_node, bool implied, const oid_subid* name,
                               std::size_t remaining) {
  switch (index_node->node_type) {
    case TYPE_OBJID:
      if (implied) return remaining;
      return static_cast<std::uint64_t>(name[0]) + 1 <= remaining ? name[0] + 1 : 0;
    case TYPE_OCTETSTR: {
      std::size_t fixed = 0;
      if (implied) return remaining;
      if (fixed_string_length(index_node, &fixed)) return fixed <= remaining ? fixed : 0;
      return static_cast<std::uint64_t>(name[0]) + 1 <= remaining ? name[0] + 1 : 0;
    }
    case TYPE_INTEGER:
    case TYPE_GAUGE:
    case TYPE_UINTEGER:
    case TYPE_UNSIGNED32:
    case TYPE_INTEGER32:
      return 1;
    case TYPE_NETADDR:
      return name[0] == 1 && remaining >= 5 ? 5 : 0;
    case TYPE_IPADDR:
      return remaining >= 4 ? 4 : 0;
    default:
      return 0;
  }
}

void render_index_value(render_buffer& out, const mib_tree_node* index_node, bool implied,
                        const oid_subid* full_name, const oid_subid* name, std::size_t used) {
  const bool extended = flag(DS_LIB_EXTENDED_INDEX);
  switch (index_node->node_type) {
    case TYPE_OBJID:
      if (!extended) {
        for (std::size_t i = 0; i < used; ++i) {
          if (i > 0) out.append(".");
          out.append_number(name[i]);
        }
      } else if (implied) {
        format_oid_tree(out.buffer, out.size, out.offset, out.allow_growth, out.overflow, name,
                        used);
      } else {
        format_oid_tree(out.buffer, out.size, out.offset, out.allow_growth, out.overflow, name + 1,
                        used - 1);
      }
      return;
    case TYPE_OCTETSTR: {
      std::size_t fixed_length = 0;
      const bool with_length = !implied && !fixed_string_length(index_node, &fixed_length);
      const oid_subid* content = with_length ? name + 1 : name;
      const std::size_t count = with_length ? used - 1 : used;
      if (extended && index_node->display_hint != nullptr) {
        varbind value{};
        unsigned char bytes[MAX_OID_LEN];
        const std::size_t n = count < sizeof bytes ? count : sizeof bytes;
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(content[i]);
        value.type = 4;
        value.value = bytes;
        value.value_length = static_cast<std::uint32_t>(n);
        if (*out.overflow == 0 &&
            format_octet_string(out.buffer, out.size, out.offset, out.allow_growth, &value, nullptr,
                                index_node->display_hint, nullptr) == 0) {
          *out.overflow = 1;
        }
        return;
      }
      if (!with_length) {
        append_quoted(out, content, count, '\'');
      } else if (count == 0) {
        out.append(flag(DS_LIB_ESCAPE_QUOTES) ? "\\\"\\\"" : "\"\"");
      } else if (!(convention_is(index_node, "InetAddress") &&
                   convention_is(index_node->next_sibling, "InetAddressType") && name > full_name &&
                   append_inet_address(out, name[-1], content, count))) {
        append_quoted(out, content, count, '"');
      }
      return;
    }
    case TYPE_NETADDR:
      out.append_number(name[0], "%lu.");
      [[fallthrough]];
    case TYPE_IPADDR: {
      const oid_subid* a = index_node->node_type == TYPE_NETADDR ? name + 1 : name;
      char text[64];
      std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(a[0]),
                    static_cast<unsigned long>(a[1]), static_cast<unsigned long>(a[2]),
                    static_cast<unsigned long>(a[3]));
      out.append(text);
      return;
    }
    default: {
      // Integer-like: the enumeration label for the value, else the number.
      const mib_enum_item* e = index_node->enumerations;
      while (e != nullptr && static_cast<oid_subid>(e->value) != name[0]) e = e->next;
      if (e != nullptr && e->label != nullptr) {
        out.append(e->label);
      } else {
        out.append_number(name[0]);
      }
      return;
    }
  }
}

}  // namespace

mib_tree_node* render_oid_labels(const oid_subid* name, std::size_t length, mib_tree_node* siblings,
                                 unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                 int allow_growth, int* overflow, const mib_index_item* index_list,
                                 std::size_t* end_of_known) {
  if ((name == nullptr && length > 0) || buffer == nullptr || size == nullptr ||
      offset == nullptr || overflow == nullptr) {
    return nullptr;
  }
  render_buffer out{buffer, size, offset, allow_growth, overflow};
  const int format = output_format();
  const oid_subid* const full_name = name;
  mib_tree_node* deepest = nullptr;

  // Down the tree as far as the labels go.
  while (length > 0) {
    mib_tree_node* node = find_numbered_sibling(siblings, name[0]);
    if (node == nullptr) break;
    if (node->index_list != nullptr) {
      index_list = node->index_list;
    } else if (node->augments_label != nullptr) {
      if (const mib_tree_node* target = lookup_tree_label(node->augments_label, -1)) {
        index_list = target->index_list;
      }
    }
    if (node->label == nullptr || is_anonymous(node->label) || format == kFormatNumeric) {
      out.append_number(node->sub_identifier);
    } else {
      out.append(node->label);
    }
    deepest = node;
    ++name;
    --length;
    if (length == 0) return deepest;
    out.append(".");
    siblings = node->first_child;
  }

  // Beyond the known tree: the index values, then plain numbers.
  if (end_of_known != nullptr) *end_of_known = *offset;
  const bool extended = flag(DS_LIB_EXTENDED_INDEX);
  for (const mib_index_item* item = index_list;
       item != nullptr && length > 0 && format != kFormatNumeric &&
       !flag(DS_LIB_DONT_BREAKDOWN_OIDS);
       item = item->next) {
    const mib_tree_node* index_node = lookup_tree_label(item->label, -1);
    if (index_node == nullptr) break;
    const std::size_t used = index_value_length(index_node, item->implied != 0, name, length);
    if (used == 0) break;
    if (extended) {
      if (out.last() == '.') out.drop_last();
      out.append("[");
    }
    render_index_value(out, index_node, item->implied != 0, full_name, name, used);
    out.append(extended ? "]" : ".");
    name += used;
    length -= used;
  }
  if (out.last() != '.') out.append(".");
  for (std::size_t i = 0; i < length; ++i) out.append_number(name[i], "%lu.");
  out.drop_last();
  return deepest;
}

mib_tree_node* format_oid_tree(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                               int allow_growth, int* overflow, const oid_subid* name,
                               std::size_t length) {
  int own_overflow = 0;
  if (overflow == nullptr) overflow = &own_overflow;
  render_buffer caller{buffer, size, offset, allow_growth, overflow};
  if (buffer == nullptr || size == nullptr || offset == nullptr) {
    *overflow = 1;
    return nullptr;
  }

  std::size_t text_size = kRenderBufferSize;
  std::size_t used = 0;
  int text_overflow = 0;
  auto* text = static_cast<unsigned char*>(std::calloc(text_size, 1));
  if (text == nullptr) {
    text_overflow = 1;
  } else {
    text[0] = '.';
    used = 1;
  }
  std::size_t end_of_known = kNotRecorded;
  if (name == nullptr) length = 0;
  mib_tree_node* node = render_oid_labels(name, length, mib_root_list(), &text, &text_size, &used,
                                          1, &text_overflow, nullptr, &end_of_known);
  if (text_overflow != 0) {
    if (text != nullptr) caller.append(reinterpret_cast<const char*>(text), used);
    *overflow = 1;
    std::free(text);
    return node;
  }

  const char* rendered = reinterpret_cast<const char*>(text);
  const char* result = nullptr;
  switch (output_format()) {
    case kFormatSuffix:
    case kFormatModule: {
      // The result starts at the last label: before the unknown part when
      // the name left the tree, else at the last letter of the text.
      long position;
      if (end_of_known != kNotRecorded) {
        position = static_cast<long>(end_of_known) - 2;
      } else {
        position = static_cast<long>(used) - 1;
        while (position >= 0 && !std::isalpha(static_cast<unsigned char>(rendered[position]))) {
          --position;
        }
      }
      while (position >= 0 && rendered[position] != '.') --position;
      result = position >= 0 ? rendered + position + 1 : rendered;
      if (output_format() == kFormatModule && result != rendered && node != nullptr) {
        char module[256];
        module_name_of(node->module_id, module, sizeof module);
        if (module[0] != '#') {
          caller.append(module);
          caller.append("::");
        }
      }
      break;
    }
    case kFormatFull:
    case kFormatNumeric:
      result = rendered;
      break;
    case kFormatPrefixless: {
      result = rendered;
      const mib_prefix* table = mib_prefix_table();
      for (const mib_prefix* p = table; p != nullptr && p->text != nullptr; ++p) {
        const auto n = static_cast<std::size_t>(p->length);
        // Only a whole leading part of the name counts as the prefix.
        if (n < used && std::strncmp(rendered, p->text, n) == 0 && rendered[n] == '.') {
          result = rendered + n + 1;
          break;
        }
      }
      break;
    }
    default:
      break;
  }
  if (result != nullptr) caller.append(result);
  std::free(text);
  return node;
}

int format_oid(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
               const oid_subid* name, std::size_t length) {
  int overflow = 0;
  format_oid_tree(buffer, size, offset, allow_growth, &overflow, name, length);
  return overflow == 0 ? 1 : 0;
}

void mib_output_init() {
  debug_set_oid_printer(format_oid);
}

void fprint_oid(FILE* stream, const oid_subid* name, std::size_t length) {
  if (stream == nullptr) return;
  std::size_t size = kPrintBufferSize;
  std::size_t used = 0;
  auto* text = static_cast<unsigned char*>(std::calloc(size, 1));
  if (text == nullptr) {
    std::fprintf(stream, "[TRUNCATED]\n");
    return;
  }
  if (format_oid(&text, &size, &used, 1, name, length) == 1) {
    std::fprintf(stream, "%s\n", reinterpret_cast<const char*>(text));
  } else {
    std::fprintf(stream, "%s [TRUNCATED]\n", reinterpret_cast<const char*>(text));
  }
  std::free(text);
}
