// Object identifier output: names from the MIB tree with the table index
// broken down by the INDEX clause, in the five OID output formats.
//
// Names are rendered for every printed binding, so the renderer avoids
// per-call allocation: the working text starts in a fixed area on the stack
// and moves to the heap only when a name outgrows it, numbers are written
// by hand and the settings are read once per name.
#include "snmplib/mib_output.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/tools.h"

namespace {

// Size the working text starts with, and fprint_oid's buffer.
constexpr std::size_t kRenderBufferSize = 512;
constexpr std::size_t kPrintBufferSize = 256;
// Marks an end-of-known offset that was never recorded.
constexpr std::size_t kNotRecorded = SIZE_MAX;
// Longest module name put before "::".
constexpr std::size_t kMaxModuleName = 255;

constexpr int kFormatSuffix = 1;
constexpr int kFormatModule = 2;
constexpr int kFormatFull = 3;
constexpr int kFormatNumeric = 4;
constexpr int kFormatPrefixless = 5;

bool flag(int id) {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, id) == 1;
}

// The settings one rendering looks at.
struct render_settings {
  int format;
  bool extended_index;
  bool dont_breakdown;
  bool escape_quotes;

  static render_settings current() {
    const int format = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT);
    return {format == 0 ? kFormatModule : format, flag(DS_LIB_EXTENDED_INDEX),
            flag(DS_LIB_DONT_BREAKDOWN_OIDS), flag(DS_LIB_ESCAPE_QUOTES)};
  }
};

// Decimal digits of value, written backwards ending at end; gives the start.
char* decimal_digits(std::uint32_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// A growable text with the appending rule of the formatters: a piece of n
// bytes fits when offset + n + 1 < size, and once a piece does not fit
// nothing more is appended. It works on a caller's buffer, or on a working
// text whose fixed area (fixed_area) is left for the heap when it has to
// grow.
class text_sink {
 public:
  text_sink(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
            int* overflow, unsigned char* fixed_area = nullptr)
      : buffer_(buffer),
        size_(size),
        offset_(offset),
        allow_growth_(allow_growth),
        overflow_(overflow),
        fixed_area_(fixed_area) {}

  void fail() { *overflow_ = 1; }
  std::size_t used() const { return *offset_; }

  void put(const char* text, std::size_t n) {
    if (*overflow_ != 0) return;
    if ((*buffer_ == nullptr || *offset_ + n + 1 >= *size_) && !make_room(n)) return;
    unsigned char* const to = *buffer_ + *offset_;
    // Most pieces are a few bytes: a library call costs more than the copy.
    if (n <= 16) {
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(text[i]);
    } else {
      std::memcpy(to, text, n);
    }
    to[n] = '\0';
    *offset_ += n;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put(char c) { put(&c, 1); }
  // The number, followed by `after` when it is not NUL, as one piece.
  void put_number(std::uint32_t value, char after = '\0') {
    char digits[12];
    char* end = digits + 10;
    if (after != '\0') *end++ = after;
    const char* start = decimal_digits(value, digits + 10);
    put(start, static_cast<std::size_t>(end - start));
  }
  // "a.b.c.d" of four sub-identifiers, as one piece.
  void put_quad(const oid_subid* values) {
    char text[44];
    char* p = text + sizeof text;
    for (int i = 3; i >= 0; --i) {
      p = decimal_digits(values[i], p);
      if (i > 0) *--p = '.';
    }
    put(p, static_cast<std::size_t>(text + sizeof text - p));
  }
  char last() const {
    return *offset_ > 0 && *buffer_ != nullptr ? (*buffer_)[*offset_ - 1] : '\0';
  }
  void drop_last() {
    if (*overflow_ == 0 && *offset_ > 0) (*buffer_)[--*offset_] = '\0';
  }

  // The buffer in the (buffer, size, offset, allow_growth) form for the
  // value formatters, which grow it with realloc: a working text leaves its
  // fixed area first. False when that move fails.
  [[nodiscard]] bool as_growable() {
    if (*overflow_ != 0) return false;
    if (fixed_area_ == nullptr || *buffer_ != fixed_area_) return true;
    return leave_fixed_area();
  }
  unsigned char** buffer() const { return buffer_; }
  std::size_t* size() const { return size_; }
  std::size_t* offset() const { return offset_; }
  int allow_growth() const { return allow_growth_; }

 private:
  [[nodiscard]] bool make_room(std::size_t n) {
    while (*buffer_ == nullptr || *offset_ + n + 1 >= *size_) {
      const bool grown = allow_growth_ != 0 && (fixed_area_ != nullptr && *buffer_ == fixed_area_
                                                    ? leave_fixed_area()
                                                    : buffer_grow(buffer_, size_) == 1);
      if (!grown) {
        *overflow_ = 1;
        return false;
      }
    }
    return true;
  }
  [[nodiscard]] bool leave_fixed_area() {
    unsigned char* heap = nullptr;
    std::size_t heap_size = *size_;
    if (buffer_grow(&heap, &heap_size) == 0) return false;
    std::memcpy(heap, fixed_area_, *offset_ + 1);
    *buffer_ = heap;
    *size_ = heap_size;
    return true;
  }

  unsigned char** buffer_;
  std::size_t* size_;
  std::size_t* offset_;
  int allow_growth_;
  int* overflow_;
  unsigned char* fixed_area_;
};

// The working text of one rendering: "." to start with, in the caller's
// fixed area of kRenderBufferSize bytes, or on the heap without one (a name
// rendered inside another one's index, so that nested renderings do not
// stack up fixed areas).
class working_text {
 public:
  explicit working_text(unsigned char* fixed_area) : area_(fixed_area), text_(fixed_area) {
    if (text_ == nullptr) {
      text_ = static_cast<unsigned char*>(std::calloc(kRenderBufferSize, 1));
      if (text_ == nullptr) {
        overflow_ = 1;
        return;
      }
    }
    size_ = kRenderBufferSize;
    text_[0] = '.';
    text_[1] = '\0';
    used_ = 1;
  }
  ~working_text() {
    if (text_ != area_) std::free(text_);
  }
  working_text(const working_text&) = delete;
  working_text& operator=(const working_text&) = delete;

  text_sink sink() { return text_sink(&text_, &size_, &used_, 1, &overflow_, area_); }
  const char* text() const { return reinterpret_cast<const char*>(text_); }
  std::size_t used() const { return used_; }
  bool overflowed() const { return overflow_ != 0; }

 private:
  unsigned char* area_;
  unsigned char* text_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  int overflow_ = 0;
};

mib_tree_node* render_name(const render_settings& settings, text_sink& caller,
                           const oid_subid* name, std::size_t length, unsigned char* fixed_area);

bool is_anonymous(const char* label) {
  return label[0] == MIB_ANONYMOUS_PREFIX[0] &&
         std::strncmp(label, MIB_ANONYMOUS_PREFIX, sizeof MIB_ANONYMOUS_PREFIX - 1) == 0;
}

bool convention_is(const mib_tree_node* node, const char* name) {
  if (node == nullptr) return false;
  const char* convention = textual_convention_name(node->convention_index);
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
void append_quoted(const render_settings& settings, text_sink& out, const oid_subid* values,
                   std::size_t count, char quote) {
  if (count == 0) return;
  const char quote_text[3] = {'\\', quote, '\0'};
  const char* quotes = settings.escape_quotes ? quote_text : quote_text + 1;
  const std::size_t quotes_length = settings.escape_quotes ? 2 : 1;
  out.put(quotes, quotes_length);
  for (std::size_t i = 0; i < count; ++i) {
    out.put(values[i] <= 254 && std::isprint(static_cast<int>(values[i]))
                ? static_cast<char>(values[i])
                : '.');
  }
  out.put(quotes, quotes_length);
}

// The address of an InetAddress index whose type is the value before its
// length; false when the type and length do not name an address form.
bool append_inet_address(text_sink& out, oid_subid type, const oid_subid* bytes,
                         std::size_t count) {
  const bool v4 = (type == 1 && count == 4) || (type == 3 && count == 8);
  const bool v6 = (type == 2 && count == 16) || (type == 4 && count == 20);
  if (!v4 && !v6) return false;
  static const char kHex[] = "0123456789abcdef";
  // Sixteen groups of two digits, ":" between them, "%" and a zone of up to
  // ten digits; or four numbers of up to ten digits.
  char text[64];
  std::size_t n = 0;
  if (v4) {
    char digits[44];
    char* p = digits + sizeof digits;
    for (int i = 3; i >= 0; --i) {
      p = decimal_digits(bytes[i], p);
      if (i > 0) *--p = '.';
    }
    n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(text, p, n);
  } else {
    for (int i = 0; i < 16; ++i) {
      if (i > 0) text[n++] = ':';
      text[n++] = kHex[(bytes[i] >> 4) & 0xF];
      text[n++] = kHex[bytes[i] & 0xF];
    }
  }
  const std::size_t address_length = v4 ? 4 : 16;
  if (count > address_length) {
    std::uint32_t zone = 0;
    for (std::size_t i = address_length; i < count; ++i) zone = (zone << 8) | (bytes[i] & 0xFF);
    text[n++] = '%';
    char digits[10];
    const char* start = decimal_digits(zone, digits + sizeof digits);
    const auto k = static_cast<std::size_t>(digits + sizeof digits - start);
    std::memcpy(text + n, start, k);
    n += k;
  }
  out.put('"');
  out.put(text, n);
  out.put('"');
  return true;
}

// The number of sub-identifiers of name[0 .. remaining) that one index
// value of index_node takes, or 0 when the value does not fit the INDEX
// clause (the rest is then printed as plain numbers).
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

// The value layer's octet-string formatter, once it is installed.
constinit value_formatter g_hinted_index_formatter = nullptr;

// A string index with a DISPLAY-HINT, formatted as an octet-string value.
void render_hinted_index(text_sink& out, const mib_tree_node* index_node, const oid_subid* content,
                         std::size_t count) {
  unsigned char fixed[MAX_OID_LEN];
  std::vector<unsigned char> large;
  unsigned char* bytes = fixed;
  if (count > sizeof fixed) {
    large.resize(count);
    bytes = large.data();
  }
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(content[i]);
  varbind value{};
  value.type = 4;
  value.value = bytes;
  value.value_length = static_cast<std::uint32_t>(count);
  if (!out.as_growable() ||
      g_hinted_index_formatter(out.buffer(), out.size(), out.offset(), out.allow_growth(), &value,
                               nullptr, index_node->display_hint, nullptr) == 0) {
    out.fail();
  }
}

void render_index_value(const render_settings& settings, text_sink& out,
                        const mib_tree_node* index_node, bool implied, const oid_subid* full_name,
                        const oid_subid* name, std::size_t used) {
  switch (index_node->node_type) {
    case TYPE_OBJID:
      if (!settings.extended_index) {
        for (std::size_t i = 0; i < used; ++i) {
          if (i > 0) out.put('.');
          out.put_number(name[i]);
        }
      } else if (implied) {
        render_name(settings, out, name, used, nullptr);
      } else {
        render_name(settings, out, name + 1, used - 1, nullptr);
      }
      return;
    case TYPE_OCTETSTR: {
      std::size_t fixed_length = 0;
      const bool with_length = !implied && !fixed_string_length(index_node, &fixed_length);
      const oid_subid* content = with_length ? name + 1 : name;
      const std::size_t count = with_length ? used - 1 : used;
      if (settings.extended_index && index_node->display_hint != nullptr &&
          g_hinted_index_formatter != nullptr) {
        render_hinted_index(out, index_node, content, count);
      } else if (!with_length) {
        append_quoted(settings, out, content, count, '\'');
      } else if (count == 0) {
        out.put(settings.escape_quotes ? "\\\"\\\"" : "\"\"");
      } else if (!(convention_is(index_node, "InetAddress") &&
                   convention_is(index_node->next_sibling, "InetAddressType") && name > full_name &&
                   append_inet_address(out, name[-1], content, count))) {
        append_quoted(settings, out, content, count, '"');
      }
      return;
    }
    case TYPE_NETADDR:
      out.put_number(name[0], '.');
      out.put_quad(name + 1);
      return;
    case TYPE_IPADDR:
      out.put_quad(name);
      return;
    default: {
      // Integer-like: the enumeration label for the value, else the number.
      const mib_enum_item* e = index_node->enumerations;
      while (e != nullptr && static_cast<oid_subid>(e->value) != name[0]) e = e->next;
      if (e != nullptr && e->label != nullptr) {
        out.put(e->label);
      } else {
        out.put_number(name[0]);
      }
      return;
    }
  }
}

// The label walk of render_oid_labels.
mib_tree_node* walk_labels(const render_settings& settings, text_sink& out, const oid_subid* name,
                           std::size_t length, mib_tree_node* siblings,
                           const mib_index_item* index_list, std::size_t* end_of_known) {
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
    if (node->label == nullptr || settings.format == kFormatNumeric || is_anonymous(node->label)) {
      out.put_number(node->sub_identifier);
    } else {
      out.put(node->label);
    }
    deepest = node;
    ++name;
    --length;
    if (length == 0) return deepest;
    out.put('.');
    siblings = node->first_child;
  }

  // Beyond the known tree: the index values, then plain numbers.
  if (end_of_known != nullptr) *end_of_known = out.used();
  if (settings.format != kFormatNumeric && !settings.dont_breakdown) {
    for (const mib_index_item* item = index_list; item != nullptr && length > 0;
         item = item->next) {
      const mib_tree_node* index_node = lookup_tree_label(item->label, -1);
      if (index_node == nullptr) break;
      const std::size_t used = index_value_length(index_node, item->implied != 0, name, length);
      if (used == 0) break;
      if (settings.extended_index) {
        if (out.last() == '.') out.drop_last();
        out.put('[');
      }
      render_index_value(settings, out, index_node, item->implied != 0, full_name, name, used);
      out.put(settings.extended_index ? ']' : '.');
      name += used;
      length -= used;
    }
  }
  if (out.last() != '.') out.put('.');
  for (std::size_t i = 0; i < length; ++i) out.put_number(name[i], '.');
  out.drop_last();
  return deepest;
}

// Where the name starts in the rendered text for formats 1 and 2: at the
// last label.
std::size_t last_label_start(const char* rendered, std::size_t used, std::size_t end_of_known) {
  std::size_t position;  // one past the character looked at
  if (end_of_known != kNotRecorded) {
    // Back from the end of the label before the unknown part.
    position = end_of_known >= 1 ? end_of_known - 1 : 0;
  } else {
    position = used;
    while (position > 0 && !std::isalpha(static_cast<unsigned char>(rendered[position - 1]))) {
      --position;
    }
  }
  while (position > 0 && rendered[position - 1] != '.') --position;
  return position;
}

void append_module_name(text_sink& caller, const mib_tree_node* node) {
  const mib_module* module = find_mib_module_by_id(node->module_id);
  if (module == nullptr || module->name == nullptr) {
    // An unknown module prints as "#" and its id, which is left out; the
    // lookup also traces it.
    char unknown[32];
    module_name_of(node->module_id, unknown, sizeof unknown);
    return;
  }
  if (module->name[0] == '#') return;
  caller.put(module->name, strnlen(module->name, kMaxModuleName));
  caller.put("::", 2);
}

mib_tree_node* render_name(const render_settings& settings, text_sink& caller,
                           const oid_subid* name, std::size_t length, unsigned char* fixed_area) {
  working_text work(fixed_area);
  if (name == nullptr) length = 0;
  std::size_t end_of_known = kNotRecorded;
  mib_tree_node* node = nullptr;
  if (!work.overflowed()) {
    text_sink text = work.sink();
    node = walk_labels(settings, text, name, length, mib_root_list(), nullptr, &end_of_known);
  }
  if (work.overflowed()) {
    if (work.used() > 0) caller.put(work.text(), work.used());
    caller.fail();
    return node;
  }

  const char* rendered = work.text();
  const std::size_t used = work.used();
  std::size_t start = 0;
  switch (settings.format) {
    case kFormatSuffix:
    case kFormatModule:
      start = last_label_start(rendered, used, end_of_known);
      if (settings.format == kFormatModule && start > 0 && node != nullptr) {
        append_module_name(caller, node);
      }
      break;
    case kFormatFull:
    case kFormatNumeric:
      break;
    case kFormatPrefixless:
      for (const mib_prefix* p = mib_prefix_table(); p != nullptr && p->text != nullptr; ++p) {
        const auto n = static_cast<std::size_t>(p->length);
        // Only a whole leading part of the name counts as the prefix.
        if (n < used && rendered[n] == '.' && std::strncmp(rendered, p->text, n) == 0) {
          start = n + 1;
          break;
        }
      }
      break;
    default:
      return node;
  }
  // A string index under a DISPLAY-HINT (extended index only) may have
  // put a NUL into the text; the name ends there.
  std::size_t n = used - start;
  if (settings.extended_index) n = strnlen(rendered + start, n);
  caller.put(rendered + start, n);
  return node;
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
  text_sink out(buffer, size, offset, allow_growth, overflow);
  return walk_labels(render_settings::current(), out, name, length, siblings, index_list,
                     end_of_known);
}

mib_tree_node* format_oid_tree(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                               int allow_growth, int* overflow, const oid_subid* name,
                               std::size_t length) {
  int own_overflow = 0;
  if (overflow == nullptr) overflow = &own_overflow;
  if (buffer == nullptr || size == nullptr || offset == nullptr) {
    *overflow = 1;
    return nullptr;
  }
  text_sink caller(buffer, size, offset, allow_growth, overflow);
  unsigned char fixed_area[kRenderBufferSize];
  return render_name(render_settings::current(), caller, name, length, fixed_area);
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

void set_hinted_index_formatter(value_formatter formatter) {
  g_hinted_index_formatter = formatter;
}

void fprint_oid_text(FILE* stream, const oid_subid* name, std::size_t length) {
  if (stream == nullptr) return;
  std::size_t size = kPrintBufferSize;
  std::size_t used = 0;
  auto* text = static_cast<unsigned char*>(std::calloc(size, 1));
  if (text == nullptr) {
    std::fprintf(stream, "[TRUNCATED]");
    return;
  }
  if (format_oid(&text, &size, &used, 1, name, length) == 1) {
    std::fprintf(stream, "%s", reinterpret_cast<const char*>(text));
  } else {
    std::fprintf(stream, "%s [TRUNCATED]", reinterpret_cast<const char*>(text));
  }
  std::free(text);
}

void fprint_oid(FILE* stream, const oid_subid* name, std::size_t length) {
  if (stream == nullptr) return;
  fprint_oid_text(stream, name, length);
  std::fputc('\n', stream);
}
