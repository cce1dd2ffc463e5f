// A copy on disk of what loading a MIB list leaves (see snmplib/mib_cache.h).
#include "snmplib/mib_cache.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_storage.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/system.h"

namespace {

constexpr char kMagic[8] = {'T', 'V', 'M', 'I', 'B', 'C', '0', '2'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;  // magic, checksum
constexpr std::size_t kMaxCopySize = std::size_t{64} << 20;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Nodes more than this deep are not kept (the walks below use their own stacks,
// this only bounds a damaged copy's work).
constexpr std::uint32_t kMaxCount = 1u << 24;

// ---- Encoding ------------------------------------------------------------------

class writer {
 public:
  void u32(std::uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    out_.append(reinterpret_cast<const char*>(b), 4);
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void text(const char* t) {
    if (t == nullptr) {
      u32(kNone);
      return;
    }
    const std::size_t length = std::strlen(t);
    u32(static_cast<std::uint32_t>(length));
    out_.append(t, length);
  }
  void text(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    out_.append(t);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Reads what writer wrote; every read checks the bytes left and fails for
// good once one did not fit.
class reader {
 public:
  reader(const char* data, std::size_t size)
      : p_(reinterpret_cast<const unsigned char*>(data)), left_(size) {}
  [[nodiscard]] bool u32(std::uint32_t& v) {
    if (!ok_ || left_ < 4) return ok_ = false;
    v = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
        static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
    p_ += 4;
    left_ -= 4;
    return true;
  }
  [[nodiscard]] bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  [[nodiscard]] bool integer(int& v) {
    std::int32_t w = 0;
    if (!i32(w)) return false;
    v = w;
    return true;
  }
  [[nodiscard]] bool u64(std::uint64_t& v) {
    std::uint32_t low = 0, high = 0;
    if (!u32(low) || !u32(high)) return false;
    v = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
  }
  // A text that is present, without NUL bytes.
  [[nodiscard]] bool view(std::string_view& v) {
    return bytes(v) && (v.find('\0') == std::string_view::npos || (ok_ = false));
  }
  // Bytes of any value.
  [[nodiscard]] bool bytes(std::string_view& v) {
    std::uint32_t length = 0;
    if (!u32(length) || length == kNone || length > left_) return ok_ = false;
    v = std::string_view(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    left_ -= length;
    return true;
  }
  // A text or none, as a copy (see record).
  [[nodiscard]] bool text(char** out) {
    *out = nullptr;
    std::uint32_t length = 0;
    if (!u32(length)) return false;
    if (length == kNone) return true;
    if (length > left_ || std::memchr(p_, 0, length) != nullptr) return ok_ = false;
    const char* from = reinterpret_cast<const char*>(p_);
    char* copy = bulk_ ? mib_bulk_copy(from, length)
                       : static_cast<char*>(std::malloc(std::size_t{length} + 1));
    if (copy == nullptr) return ok_ = false;
    if (!bulk_) {
      std::memcpy(copy, from, length);
      copy[length] = '\0';
    }
    p_ += length;
    left_ -= length;
    *out = copy;
    return true;
  }
  // A count of items of at least min_size bytes each.
  [[nodiscard]] bool count(std::uint32_t& n, std::size_t min_size) {
    if (!u32(n) || n > kMaxCount || std::size_t{n} * min_size > left_) return ok_ = false;
    return true;
  }
  [[nodiscard]] bool done() const { return ok_ && left_ == 0; }
  std::size_t left() const { return left_; }

  // Zeroed memory for a record: calloc'd, or from the bulk blocks while
  // the tree is read (its records are released with mib_release).
  template <typename Record>
  [[nodiscard]] Record* record(std::size_t count = 1) {
    return static_cast<Record*>(bulk_ ? mib_bulk_take(sizeof(Record) * count, alignof(Record))
                                      : std::calloc(count, sizeof(Record)));
  }
  void set_bulk(bool bulk) { bulk_ = bulk; }

 private:
  const unsigned char* p_;
  std::size_t left_;
  bool ok_ = true;
  bool bulk_ = false;
};

// Four lanes that do not wait on one another, so that summing a copy runs
// at the speed of reading it.
std::uint64_t checksum(const char* data, std::size_t size) {
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ size, 0xC2B2AE3D27D4EB4Full,
                           0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, data + i + 8 * static_cast<std::size_t>(k), 8);
      lane[k] = (lane[k] ^ w) * 0xFF51AFD7ED558CCDull;
      lane[k] ^= lane[k] >> 33;
    }
  }
  std::uint64_t h = lane[0] ^ (lane[1] * 0x9E3779B97F4A7C15ull) ^
                    (lane[2] * 0xC4CEB9FE1A85EC53ull) ^ (lane[3] * 0xFF51AFD7ED558CCDull);
  for (; i < size; ++i) {
    h = (h ^ static_cast<unsigned char>(data[i])) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
  }
  return h;
}

// A kept file: an eight-byte magic, the checksum of the body, the body.
std::string seal(const char (&magic)[8], const std::string& body) {
  std::string bytes(magic, sizeof magic);
  writer sum;
  sum.u64(checksum(body.data(), body.size()));
  bytes += sum.out();
  bytes += body;
  return bytes;
}

// The body of a kept file's bytes; false when the magic or the checksum
// differ.
bool unseal(const char (&magic)[8], const char* data, std::size_t size, std::string_view& body) {
  if (size <= kHeaderSize || std::memcmp(data, magic, sizeof magic) != 0) return false;
  reader header(data + sizeof magic, 8);
  std::uint64_t sum = 0;
  if (!header.u64(sum)) return false;
  body = std::string_view(data + kHeaderSize, size - kHeaderSize);
  return sum == checksum(body.data(), body.size());
}

// ---- Lists ---------------------------------------------------------------------

template <typename Item>
std::uint32_t length_of(const Item* list) {
  std::uint32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

void put_enums(writer& w, const mib_enum_item* list) {
  w.u32(length_of(list));
  for (; list != nullptr; list = list->next) {
    w.i32(list->value);
    w.text(list->label);
  }
}
void put_ranges(writer& w, const mib_range_item* list) {
  w.u32(length_of(list));
  for (; list != nullptr; list = list->next) {
    w.i32(list->low);
    w.i32(list->high);
  }
}
void put_indexes(writer& w, const mib_index_item* list) {
  w.u32(length_of(list));
  for (; list != nullptr; list = list->next) {
    w.text(list->label);
    w.u32(list->implied);
  }
}
void put_objects(writer& w, const mib_object_ref* list) {
  w.u32(length_of(list));
  for (; list != nullptr; list = list->next) w.text(list->label);
}

// Appends zeroed items at the end of *list (which the caller releases).
template <typename Item>
Item* append_item(reader& r, Item*** tail) {
  auto* item = r.record<Item>();
  if (item == nullptr) return nullptr;
  **tail = item;
  *tail = &item->next;
  return item;
}

bool get_enums(reader& r, mib_enum_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_enum_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_enum_item* item = append_item(r, &tail);
    if (item == nullptr || !r.i32(item->value) || !r.text(&item->label)) return false;
  }
  return true;
}
bool get_ranges(reader& r, mib_range_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_range_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_range_item* item = append_item(r, &tail);
    if (item == nullptr || !r.i32(item->low) || !r.i32(item->high)) return false;
  }
  return true;
}
bool get_indexes(reader& r, mib_index_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_index_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_index_item* item = append_item(r, &tail);
    std::uint32_t implied = 0;
    if (item == nullptr || !r.text(&item->label) || !r.u32(implied) || implied > 255) return false;
    item->implied = static_cast<std::uint8_t>(implied);
  }
  return true;
}
bool get_objects(reader& r, mib_object_ref** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 4)) return false;
  mib_object_ref** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_object_ref* item = append_item(r, &tail);
    if (item == nullptr || !r.text(&item->label)) return false;
  }
  return true;
}

// What parse nodes and tree nodes both carry of an object's definition, in
// the same order for both.
template <typename Node>
void put_definition(writer& w, const Node* n) {
  put_enums(w, n->enumerations);
  put_ranges(w, n->ranges);
  put_indexes(w, n->index_list);
  w.text(n->augments_label);
  put_objects(w, n->object_list);
  for (const char* t : {n->display_hint, n->units, n->description, n->reference, n->default_value})
    w.text(t);
}

template <typename Node>
bool get_definition(reader& r, Node* n) {
  return get_enums(r, &n->enumerations) && get_ranges(r, &n->ranges) &&
         get_indexes(r, &n->index_list) && r.text(&n->augments_label) &&
         get_objects(r, &n->object_list) && r.text(&n->display_hint) && r.text(&n->units) &&
         r.text(&n->description) && r.text(&n->reference) && r.text(&n->default_value);
}

// ---- Parse nodes (the orphans) -------------------------------------------------------

void put_parse_node(writer& w, const mib_parse_node* n) {
  w.text(n->label);
  w.u32(n->sub_identifier);
  w.i32(n->module_id);
  w.text(n->parent_label);
  w.i32(n->convention_index);
  w.i32(n->syntax_kind);
  w.i32(n->access);
  w.i32(n->status);
  put_definition(w, n);
  w.text(n->source_file);
  w.i32(n->source_line);
}

bool get_parse_node(reader& r, mib_parse_node* n) {
  return r.text(&n->label) && r.u32(n->sub_identifier) && r.i32(n->module_id) &&
         r.text(&n->parent_label) && r.integer(n->convention_index) && r.integer(n->syntax_kind) &&
         r.integer(n->access) && r.integer(n->status) && get_definition(r, n) &&
         r.text(&n->source_file) && r.integer(n->source_line);
}

// ---- The state ------------------------------------------------------------------------

// Module imports: none, the root imports, or an owned array.
constexpr std::uint32_t kNoImports = 0;
constexpr std::uint32_t kRootImports = 1;
constexpr std::uint32_t kOwnImports = 2;

bool put_imports(writer& w, const mib_module* m) {
  w.i32(m->import_count);
  if (m->imports == nullptr) {
    w.u32(kNoImports);
  } else if (m->imports == mib_root_imports()) {
    w.u32(kRootImports);
  } else {
    if (m->import_count < 0) return false;
    w.u32(kOwnImports);
    for (int i = 0; i < m->import_count; ++i) {
      w.text(m->imports[i].label);
      w.i32(m->imports[i].module_id);
    }
  }
  return true;
}

// `base`: the modules with ids below it were listed before the load (as the
// scan left them, which the key holds); of those only what the load changed
// is kept, the ones it added in full.
bool put_state(writer& w, std::uint32_t base) {
  if (!mib_tree_idle()) return false;
  // Modules, newest first: ids count down to 0.
  std::uint32_t module_count = 0;
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) ++module_count;
  if (base > module_count) return false;
  std::uint32_t expected = module_count;
  std::vector<const mib_module*> changed;
  w.u32(base);
  w.u32(module_count);
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    if (m->module_id != static_cast<std::int32_t>(--expected)) return false;
    if (static_cast<std::uint32_t>(m->module_id) < base) {
      if (m->import_count != -1 || m->imports != nullptr) changed.push_back(m);
      continue;
    }
    w.text(m->name);
    w.text(m->file);
    if (!put_imports(w, m)) return false;
  }
  w.u32(static_cast<std::uint32_t>(changed.size()));
  for (const mib_module* m : changed) {
    w.i32(m->module_id);
    if (!put_imports(w, m)) return false;
  }
  const mib_import* roots_imports = mib_root_imports();
  for (int i = 0; i < MIB_ROOT_IMPORT_COUNT; ++i) {
    w.text(roots_imports[i].label);
    w.i32(roots_imports[i].module_id);
  }

  // The tree: every node reachable from the roots, numbered root list first,
  // each sibling list before the children lists below it.
  std::vector<const mib_tree_node*> nodes;
  std::unordered_map<const mib_tree_node*, std::uint32_t> number;
  std::vector<const mib_tree_node*> lists;
  if (mib_root_list() != nullptr) lists.push_back(mib_root_list());
  while (!lists.empty()) {
    const mib_tree_node* n = lists.back();
    lists.pop_back();
    for (; n != nullptr; n = n->next_sibling) {
      if (!number.emplace(n, static_cast<std::uint32_t>(nodes.size())).second) return false;
      nodes.push_back(n);
      if (n->first_child != nullptr) lists.push_back(n->first_child);
    }
  }
  const auto ref = [&](const mib_tree_node* p, std::uint32_t& out) {
    if (p == nullptr) {
      out = kNone;
      return true;
    }
    const auto found = number.find(p);
    if (found == number.end()) return false;
    out = found->second;
    return true;
  };
  w.u32(static_cast<std::uint32_t>(nodes.size()));
  for (const mib_tree_node* n : nodes) {
    std::uint32_t links[4];
    if (!ref(n->first_child, links[0]) || !ref(n->next_sibling, links[1]) ||
        !ref(n->hash_next, links[2]) || !ref(n->parent, links[3]))
      return false;
    // The formatter follows from the type; a node with another is not kept.
    if (n->formatter != tree_formatter_for_type(n->node_type) || n->spare_formatter != nullptr)
      return false;
    for (std::uint32_t link : links) w.u32(link);
    w.text(n->label);
    w.u32(n->sub_identifier);
    w.i32(n->module_id);
    w.i32(n->module_count);
    const bool own = n->module_ids == &n->module_id;
    if (own && n->module_count != 1) return false;
    if (n->module_count < 1) return false;
    w.u32(own ? 1 : 0);
    if (!own) {
      for (int i = 0; i < n->module_count; ++i) w.i32(n->module_ids[i]);
    }
    w.i32(n->convention_index);
    w.i32(n->node_type);
    w.i32(n->access);
    w.i32(n->status);
    put_definition(w, n);
    w.i32(n->visit_mark);
  }
  // The label hash: every chained node must be one of the tree's.
  std::uint32_t chains = 0;
  for (std::size_t c = 0; c < mib_label_chain_count(); ++c) {
    if (mib_label_chain(c) != nullptr) ++chains;
  }
  w.u32(chains);
  for (std::size_t c = 0; c < mib_label_chain_count(); ++c) {
    const mib_tree_node* head = mib_label_chain(c);
    if (head == nullptr) continue;
    std::uint32_t link = 0;
    if (!ref(head, link)) return false;
    w.u32(static_cast<std::uint32_t>(c));
    w.u32(link);
  }

  // Textual conventions.
  const int conventions = textual_convention_count();
  w.u32(static_cast<std::uint32_t>(conventions));
  for (int i = 0; i < conventions; ++i) {
    const mib_textual_convention* c = textual_convention_at(i);
    if (c == nullptr || c->descriptor == nullptr) return false;
    w.i32(c->base_kind);
    w.i32(c->module_id);
    w.text(c->descriptor);
    w.text(c->display_hint);
    put_enums(w, c->enumerations);
    put_ranges(w, c->ranges);
    w.text(c->description);
  }

  // Orphans, oldest first.
  w.u32(length_of(mib_orphan_list()));
  for (const mib_parse_node* n = mib_orphan_list(); n != nullptr; n = n->next) {
    put_parse_node(w, n);
  }

  // The grammar's and the lexer's counters.
  w.i32(anonymous_counter());
  w.i32(current_mib_module_id());
  const std::optional<std::string>& missing = last_missing_module();
  w.u32(missing ? 1 : 0);
  if (missing) w.text(std::string_view(*missing));
  w.i32(mib_line());
  w.text(mib_file_name());
  return true;
}

// A decoded state, released unless installed.
// The imports the load gave a module listed before it.
struct module_change {
  std::int32_t module_id;
  int import_count;
  mib_import* imports;
};

void free_imports_of(int import_count, mib_import* imports) {
  if (imports == nullptr || imports == mib_root_imports()) return;
  for (int i = 0; i < import_count; ++i) std::free(imports[i].label);
  std::free(imports);
}

struct decoded_state {
  std::uint32_t base = 0;
  mib_module* modules = nullptr;  // the ones the load added, newest first
  std::vector<module_change> changes;
  std::vector<mib_tree_node*> nodes;
  mib_tree_node* roots = nullptr;
  std::vector<mib_label_chain_head> chains;
  std::vector<mib_textual_convention> conventions;
  mib_parse_node* orphans = nullptr;
  int anonymous = 0;
  int current_module = -1;
  std::optional<std::string> last_missing;
  int line = 0;
  std::string file;

  // The bulk blocks before the tree was read: a tree that is not installed
  // gives its records back.
  mib_bulk_mark bulk = mib_bulk_position();
  bool installed = false;

  decoded_state() = default;
  decoded_state(const decoded_state&) = delete;
  decoded_state& operator=(const decoded_state&) = delete;
  ~decoded_state() {
    for (const module_change& c : changes) free_imports_of(c.import_count, c.imports);
    while (modules != nullptr) {
      mib_module* next = modules->next;
      free_imports_of(modules->import_count, modules->imports);
      std::free(modules->name);
      std::free(modules->file);
      std::free(modules);
      modules = next;
    }
    for (mib_tree_node* n : nodes) {
      clear_tree_node(n, 0);
      if (n->module_ids != &n->module_id) mib_release(n->module_ids);
      mib_release(n);
    }
    for (mib_textual_convention& c : conventions) {
      std::free(c.descriptor);
      std::free(c.display_hint);
      std::free(c.description);
      release_enum_list(&c.enumerations);
      release_range_list(&c.ranges);
    }
    release_parse_node_list(orphans);
    if (!installed) mib_bulk_return_to(bulk);
  }
};

// Imports as put_imports wrote them; *imports is set (and owned by the
// caller) as soon as it is allocated.
bool get_imports(reader& r, int* import_count, mib_import** imports) {
  std::uint32_t kind = 0;
  *imports = nullptr;
  *import_count = 0;
  int count = 0;
  if (!r.integer(count) || !r.u32(kind)) return false;
  if (kind == kNoImports) {
    *import_count = count;
  } else if (kind == kRootImports) {
    *import_count = count;
    *imports = mib_root_imports();
  } else if (kind == kOwnImports) {
    if (count < 0 || count > MAX_IMPORTED_SYMBOLS) return false;
    // Entries are freed up to import_count, so all of them exist.
    auto* array = static_cast<mib_import*>(
        std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1, sizeof(mib_import)));
    if (array == nullptr) return false;
    *imports = array;
    *import_count = count;
    for (int k = 0; k < count; ++k) {
      if (!r.text(&array[k].label) || !r.i32(array[k].module_id)) return false;
    }
  } else {
    return false;
  }
  return true;
}

// The modules: those listed before the load must be the running list's
// (ids 0 to base - 1).
bool get_modules(reader& r, decoded_state& s) {
  std::uint32_t total = 0;
  if (!r.u32(s.base) || !r.u32(total) || s.base > total || total - s.base > kMaxCount ||
      std::size_t{total - s.base} * 16 > r.left())
    return false;
  if (s.base > 0 && find_mib_module_by_id(static_cast<int>(s.base - 1)) == nullptr) return false;
  if (find_mib_module_by_id(static_cast<int>(s.base)) != nullptr) return false;
  std::unordered_set<std::string_view> names;
  mib_module** tail = &s.modules;
  for (std::uint32_t id = total; id > s.base; --id) {
    mib_module* m = append_item(r, &tail);
    if (m == nullptr) return false;
    m->module_id = static_cast<std::int32_t>(id - 1);
    if (!r.text(&m->name) || !r.text(&m->file) || !get_imports(r, &m->import_count, &m->imports))
      return false;
    if (m->name == nullptr || m->file == nullptr || !names.insert(m->name).second ||
        find_mib_module(m->name) != nullptr)
      return false;
  }
  std::uint32_t changes = 0;
  if (!r.count(changes, 12) || changes > s.base) return false;
  std::vector<bool> seen(s.base, false);
  s.changes.reserve(changes);
  for (std::uint32_t k = 0; k < changes; ++k) {
    std::int32_t id = 0;
    if (!r.i32(id) || id < 0 || static_cast<std::uint32_t>(id) >= s.base ||
        seen[static_cast<std::size_t>(id)])
      return false;
    seen[static_cast<std::size_t>(id)] = true;
    s.changes.push_back({id, 0, nullptr});
    module_change& c = s.changes.back();
    if (!get_imports(r, &c.import_count, &c.imports)) return false;
  }
  // The root imports are the running process's own: they must be the same.
  const mib_import* roots_imports = mib_root_imports();
  for (int i = 0; i < MIB_ROOT_IMPORT_COUNT; ++i) {
    std::string_view label;
    std::int32_t id = 0;
    if (!r.view(label) || !r.i32(id)) return false;
    if (roots_imports[i].label == nullptr || label != roots_imports[i].label ||
        id != roots_imports[i].module_id)
      return false;
  }
  return true;
}

// While the tree is read, its records come from the bulk blocks.
class bulk_reading {
 public:
  explicit bulk_reading(reader& r) : r_(r) { r_.set_bulk(true); }
  ~bulk_reading() { r_.set_bulk(false); }
  bulk_reading(const bulk_reading&) = delete;
  bulk_reading& operator=(const bulk_reading&) = delete;

 private:
  reader& r_;
};

bool get_tree(reader& r, decoded_state& s) {
  std::uint32_t n = 0;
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
    node->module_count = 1;
    node->module_ids = &node->module_id;
    s.nodes.push_back(node);
  }
  // Links by number, checked before any pointer is set.
  std::vector<std::uint32_t> links(std::size_t{n} * 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_tree_node* node = s.nodes[i];
    for (int k = 0; k < 4; ++k) {
      std::uint32_t& link = links[std::size_t{i} * 4 + static_cast<std::size_t>(k)];
      if (!r.u32(link) || (link != kNone && link >= n)) return false;
    }
    std::int32_t module_count = 0;
    std::uint32_t own = 0;
    if (!r.text(&node->label) || !r.u32(node->sub_identifier) || !r.i32(node->module_id) ||
        !r.i32(module_count) || !r.u32(own) || module_count < 1 || own > 1 ||
        (own == 1 && module_count != 1))
      return false;
    if (own == 0) {
      const auto count = static_cast<std::uint32_t>(module_count);
      if (count > kMaxCount || std::size_t{count} * 4 > r.left()) return false;
      auto* ids = r.record<std::int32_t>(count);
      if (ids == nullptr) return false;
      node->module_ids = ids;
      node->module_count = module_count;
      for (std::uint32_t k = 0; k < count; ++k) {
        if (!r.i32(ids[k])) return false;
      }
    }
    if (!r.integer(node->convention_index) || !r.integer(node->node_type) ||
        !r.integer(node->access) || !r.integer(node->status) || !get_definition(r, node) ||
        !r.integer(node->visit_mark))
      return false;
    node->formatter = tree_formatter_for_type(node->node_type);
  }
  const auto link_of = [&](std::uint32_t i, int k) {
    return links[std::size_t{i} * 4 + static_cast<std::size_t>(k)];
  };
  constexpr int kFirstChild = 0, kNextSibling = 1, kHashNext = 2, kParent = 3;
  if (n == 0 || link_of(0, kParent) != kNone) return false;

  // The links must make a tree again: every node reached once from the root
  // list (node 0), each with the parent it is found under.
  std::vector<bool> reached(n, false);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lists{{0, kNone}};
  std::uint32_t visited = 0;
  while (!lists.empty()) {
    auto [i, parent] = lists.back();
    lists.pop_back();
    for (; i != kNone; i = link_of(i, kNextSibling)) {
      if (reached[i] || link_of(i, kParent) != parent) return false;
      reached[i] = true;
      ++visited;
      if (link_of(i, kFirstChild) != kNone) lists.emplace_back(link_of(i, kFirstChild), i);
    }
  }
  if (visited != n) return false;

  // The label hash: each node on at most one chain, once.
  std::uint32_t chains = 0;
  if (!r.count(chains, 8)) return false;
  std::vector<bool> chained(n, false);
  std::vector<bool> chain_used(mib_label_chain_count(), false);
  s.chains.reserve(chains);
  for (std::uint32_t k = 0; k < chains; ++k) {
    std::uint32_t chain = 0, head = 0;
    if (!r.u32(chain) || !r.u32(head) || chain >= chain_used.size() || head >= n ||
        chain_used[chain])
      return false;
    chain_used[chain] = true;
    s.chains.push_back({chain, s.nodes[head]});
    for (std::uint32_t i = head; i != kNone; i = link_of(i, kHashNext)) {
      if (chained[i]) return false;
      chained[i] = true;
    }
  }
  const auto at = [&](std::uint32_t link) { return link != kNone ? s.nodes[link] : nullptr; };
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_tree_node* node = s.nodes[i];
    node->first_child = at(link_of(i, kFirstChild));
    node->next_sibling = at(link_of(i, kNextSibling));
    node->hash_next = at(link_of(i, kHashNext));
    node->parent = at(link_of(i, kParent));
  }
  s.roots = s.nodes[0];
  return true;
}

bool get_state(reader& r, decoded_state& s) {
  if (!get_modules(r, s) || !get_tree(r, s)) return false;
  std::uint32_t conventions = 0;
  if (!r.count(conventions, 24) ||
      conventions > static_cast<std::uint32_t>(MAX_TEXTUAL_CONVENTIONS))
    return false;
  s.conventions.reserve(conventions);
  for (std::uint32_t i = 0; i < conventions; ++i) {
    s.conventions.emplace_back();
    mib_textual_convention& c = s.conventions.back();
    if (!r.integer(c.base_kind) || !r.i32(c.module_id) || !r.text(&c.descriptor) ||
        !r.text(&c.display_hint) || !get_enums(r, &c.enumerations) || !get_ranges(r, &c.ranges) ||
        !r.text(&c.description))
      return false;
    if (c.base_kind == 0 || c.descriptor == nullptr) return false;
  }
  std::uint32_t orphans = 0;
  if (!r.count(orphans, 60)) return false;
  mib_parse_node** tail = &s.orphans;
  for (std::uint32_t i = 0; i < orphans; ++i) {
    mib_parse_node* node = append_item(r, &tail);
    if (node == nullptr || !get_parse_node(r, node)) return false;
  }
  std::uint32_t missing = 0;
  std::string_view text;
  if (!r.integer(s.anonymous) || !r.integer(s.current_module) || !r.u32(missing) || missing > 1)
    return false;
  if (missing == 1) {
    if (!r.view(text)) return false;
    s.last_missing = std::string(text);
  }
  if (!r.integer(s.line) || !r.view(text)) return false;
  s.file = std::string(text);
  return true;
}

void install_state(decoded_state& s) {
  for (module_change& c : s.changes) {
    mib_module* m = find_mib_module_by_id(c.module_id);
    m->import_count = c.import_count;
    m->imports = std::exchange(c.imports, nullptr);
  }
  s.changes.clear();
  add_mib_modules(std::exchange(s.modules, nullptr));
  install_mib_tree(s.roots, s.chains.data(), s.chains.size(), std::exchange(s.orphans, nullptr));
  s.nodes.clear();
  s.installed = true;
  // The conventions were saved from a table of this very size: they fit.
  for (const mib_textual_convention& c : s.conventions) (void)append_textual_convention(c);
  s.conventions.clear();
  set_anonymous_counter(s.anonymous);
  set_current_mib_module_id(s.current_module);
  set_last_missing_module(s.last_missing);
  set_mib_line(s.line);
  set_mib_file_name(s.file.c_str());
}

// ---- The key ---------------------------------------------------------------------------

// Whether the state is the one a scan leaves: modules noted, nothing loaded.
bool only_scanned() {
  if (textual_convention_count() != 0 || mib_orphan_count() != 0 || anonymous_counter() != 0 ||
      !mib_tree_idle())
    return false;
  int roots = 0;
  for (const mib_tree_node* n = mib_root_list(); n != nullptr; n = n->next_sibling) {
    if (n->first_child != nullptr || ++roots > 3) return false;
  }
  if (roots != 3) return false;
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    if (m->import_count != -1 || m->imports != nullptr) return false;
  }
  return true;
}

// Everything besides the files that decides what loading `modules` leaves;
// *named is the length of the part that names the copy's file.
std::string load_key(const std::string& modules, std::size_t* named) {
  writer w;
  w.text(std::string_view("tavrik MIB load 1"));
  w.text(std::string_view(modules));
  // Who reads the files.
  w.u32(static_cast<std::uint32_t>(::geteuid()));
  w.u32(static_cast<std::uint32_t>(::getegid()));
  gid_t groups[256];
  const int count = ::getgroups(256, groups);
  w.i32(count);
  for (int i = 0; i < count; ++i) w.u32(static_cast<std::uint32_t>(groups[i]));
  // The lexer's character classes.
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  w.text(locale != nullptr ? locale : "");
  std::string classes(256, '\0');
  for (int c = 0; c < 256; ++c) {
    classes[static_cast<std::size_t>(c)] = static_cast<char>(
        (std::isspace(c) ? 1 : 0) | (std::isalnum(c) ? 2 : 0) | (std::isdigit(c) ? 4 : 0));
  }
  w.text(std::string_view(classes));
  // The settings the lexer, grammar and linker read.
  for (int slot : {DS_LIB_MIB_ERRORS, DS_LIB_SAVE_MIB_DESCRS, DS_LIB_MIB_COMMENT_TERM,
                   DS_LIB_MIB_PARSE_LABEL, DS_LIB_MIB_REPLACE})
    w.i32(tavrik_ds_get_boolean(DS_LIBRARY_ID, slot));
  w.i32(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS));
  // Everything so far, with the directories scanned, names the copy's file:
  // a later load of the same list from the same directories replaces it.
  const char* directories = get_mib_directory();
  w.text(directories != nullptr ? directories : "");
  *named = w.out().size();
  // What the scan left.
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    w.text(m->name);
    w.text(m->file);
    w.i32(m->module_id);
  }
  w.u32(kNone);
  const mib_import* roots_imports = mib_root_imports();
  for (int i = 0; i < MIB_ROOT_IMPORT_COUNT; ++i) {
    w.text(roots_imports[i].label);
    w.i32(roots_imports[i].module_id);
  }
  w.i32(current_mib_module_id());
  const std::optional<std::string>& missing = last_missing_module();
  w.text(missing ? std::string_view(*missing) : std::string_view("\n"));
  w.i32(mib_line());
  w.text(mib_file_name());
  return std::move(w.out());
}

bool cacheable_list(const std::string& modules) {
  if (modules.empty() || tavrik_getenv("MIBFILES") != nullptr || debug_is_enabled()) return false;
  std::size_t start = 0;
  while (start <= modules.size()) {
    std::size_t end = modules.find(';', start);
    if (end == std::string::npos) end = modules.size();
    const std::string entry = modules.substr(start, end - start);
    if (entry.find('/') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

// ---- Files ------------------------------------------------------------------------------

struct file_stamp {
  std::string path;
  struct stat status;
};

void put_stamp(writer& w, const file_stamp& f) {
  w.text(std::string_view(f.path));
  const struct stat& s = f.status;
  w.u64(static_cast<std::uint64_t>(s.st_dev));
  w.u64(static_cast<std::uint64_t>(s.st_ino));
  w.u64(static_cast<std::uint64_t>(s.st_mode));
  w.u64(static_cast<std::uint64_t>(s.st_size));
  w.u64(static_cast<std::uint64_t>(s.st_mtim.tv_sec));
  w.u64(static_cast<std::uint64_t>(s.st_mtim.tv_nsec));
  w.u64(static_cast<std::uint64_t>(s.st_ctim.tv_sec));
  w.u64(static_cast<std::uint64_t>(s.st_ctim.tv_nsec));
}

// Whether the file at the path is, by its status, the one read then.
bool stamp_holds(reader& r) {
  std::string_view path;
  std::uint64_t v[8];
  if (!r.view(path)) return false;
  for (std::uint64_t& x : v) {
    if (!r.u64(x)) return false;
  }
  struct stat s;
  if (::stat(std::string(path).c_str(), &s) != 0) return false;
  return v[0] == static_cast<std::uint64_t>(s.st_dev) &&
         v[1] == static_cast<std::uint64_t>(s.st_ino) &&
         v[2] == static_cast<std::uint64_t>(s.st_mode) &&
         v[3] == static_cast<std::uint64_t>(s.st_size) &&
         v[4] == static_cast<std::uint64_t>(s.st_mtim.tv_sec) &&
         v[5] == static_cast<std::uint64_t>(s.st_mtim.tv_nsec) &&
         v[6] == static_cast<std::uint64_t>(s.st_ctim.tv_sec) &&
         v[7] == static_cast<std::uint64_t>(s.st_ctim.tv_nsec);
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The user's directory for the copies, made (0700) when missing; empty when
// there is none or it is not the user's own alone.
std::string cache_directory(bool create) {
  std::string base;
  const char* xdg = tavrik_getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = tavrik_getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  const std::string directory = base + "/tavrik";
  struct stat s;
  if (::lstat(directory.c_str(), &s) != 0) {
    if (!create || errno != ENOENT) return {};
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (::lstat(directory.c_str(), &s) != 0) return {};
  }
  if (!S_ISDIR(s.st_mode) || s.st_uid != ::geteuid() || (s.st_mode & 022) != 0) return {};
  return directory;
}

std::string copy_name(std::string_view key) {
  char name[32];
  std::snprintf(name, sizeof name, "/mibs-%016llx",
                static_cast<unsigned long long>(checksum(key.data(), key.size())));
  return name;
}

// A copy's bytes, mapped from its file: the file system's pages serve as
// they are, with nothing read into fresh (zeroed) memory. Copies are only
// replaced by a rename, never cut short in place (only their owner could),
// so the mapped bytes stay while they are read.
class copy_bytes {
 public:
  copy_bytes() = default;
  copy_bytes(const copy_bytes&) = delete;
  copy_bytes& operator=(const copy_bytes&) = delete;
  ~copy_bytes() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  bool map(int fd, std::size_t size) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void* map = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<char*>(map);
    size_ = size;
    return true;
  }
  const char* data() const {
    return map_;
  }
  std::size_t size() const {
    return size_;
  }

 private:
  char* map_ = nullptr;
  std::size_t size_ = 0;
};

// The whole copy (into `bytes`), or nothing when it is not there or may not
// be trusted.
void read_copy(const std::string& path, copy_bytes& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat s;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
      (s.st_mode & 022) == 0 && s.st_size > 0 &&
      static_cast<std::uint64_t>(s.st_size) <= kMaxCopySize) {
    (void)bytes.map(fd, static_cast<std::size_t>(s.st_size));  // else no bytes
  }
  ::close(fd);
}

// Writes the bytes to fd, a new file at `temporary`, closes it and renames
// it to `target`, so that a reader sees the old file or the whole new one;
// on any failure the temporary file goes.
void put_in_place(int fd, const std::string& temporary, const std::string& target,
                  const std::string& bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || put != bytes.size() || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

int g_restored = 0;  // loads restored from a copy

void capture_message(void* context, int priority, const char* text);
void observe_file(void* context, const char* path, std::FILE* stream);

}  // namespace

// What a load that may be kept records: its messages and the files it read.
struct mib_load_cache::recording {
  std::string key;
  std::string name;  // of the copy's file in the directory
  std::string directory;
  std::string temporary;  // the copy being written; its time dates the load
  int fd = -1;
  timespec began{};
  std::vector<std::pair<int, std::string>> messages;
  std::vector<file_stamp> files;
  // Name and file of every module listed before the load, by id.
  std::vector<std::pair<std::string, std::string>> listed;
  bool usable = true;

  ~recording() {
    log_set_capture(nullptr, nullptr);
    set_mib_file_observer(nullptr, nullptr);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
  }
};

namespace {

void capture_message(void* context, int priority, const char* text) {
  auto* r = static_cast<mib_load_cache::recording*>(context);
  r->messages.emplace_back(priority, text);
}

void observe_file(void* context, const char* path, std::FILE* stream) {
  auto* r = static_cast<mib_load_cache::recording*>(context);
  struct stat s;
  // A file that could not be read makes the load one not to keep: whether
  // it can be read next time is not told by its status alone.
  if (stream == nullptr || ::fstat(::fileno(stream), &s) != 0) {
    r->usable = false;
    return;
  }
  r->files.push_back({path, s});
}

}  // namespace

mib_load_cache::mib_load_cache(const char* modules) : modules_(modules != nullptr ? modules : "") {}

mib_load_cache::~mib_load_cache() = default;

bool mib_load_cache::restore() {
  if (!cacheable_list(modules_) || !only_scanned()) return false;
  std::size_t slot = 0;
  const std::string key = load_key(modules_, &slot);
  const std::string name = copy_name(std::string_view(key).substr(0, slot));
  const std::string directory = cache_directory(true);
  if (directory.empty()) return false;
  copy_bytes bytes;
  read_copy(directory + name, bytes);
  std::string_view body;
  if (unseal(kMagic, bytes.data(), bytes.size(), body)) {
    reader r(body.data(), body.size());
    std::string_view stored_key;
    std::uint32_t files = 0;
    bool fresh = r.bytes(stored_key) && stored_key == key && r.count(files, 68);
    for (std::uint32_t i = 0; fresh && i < files; ++i) fresh = stamp_holds(r);
    std::uint32_t messages = 0;
    std::vector<std::pair<int, std::string_view>> replay;
    if (fresh && r.count(messages, 8)) {
      for (std::uint32_t i = 0; fresh && i < messages; ++i) {
        int priority = 0;
        std::string_view text;
        fresh = r.integer(priority) && r.view(text);
        replay.emplace_back(priority, text);
      }
      decoded_state state;
      if (fresh && get_state(r, state) && r.done()) {
        install_state(state);
        ++g_restored;
        std::string text;
        for (const auto& [priority, message] : replay) {
          text.assign(message);
          log_dispatch(priority, text.c_str());
        }
        return true;
      }
    }
  }

  // Record this load for a new copy. The copy's file is made first: its time
  // is earlier than anything that changes a file after this point, so a file
  // changed from then on never keeps the status recorded here.
  auto r = std::make_unique<recording>();
  r->key = key;
  r->name = name;
  r->directory = directory;
  r->temporary = directory + "/.mibs-XXXXXX";
  r->fd = ::mkostemp(r->temporary.data(), O_CLOEXEC);
  struct stat s;
  if (r->fd < 0) return false;
  if (::fstat(r->fd, &s) != 0) return false;
  r->began = s.st_mtim;
  for (const mib_module* m = mib_module_list(); m != nullptr; m = m->next) {
    const auto id = static_cast<std::size_t>(m->module_id);
    if (r->listed.size() <= id) r->listed.resize(id + 1);
    r->listed[id] = {m->name, m->file};
  }
  recording_ = std::move(r);
  log_set_capture(capture_message, recording_.get());
  set_mib_file_observer(observe_file, recording_.get());
  return false;
}

void mib_load_cache::store() {
  if (recording_ == nullptr) return;
  recording& r = *recording_;
  log_set_capture(nullptr, nullptr);
  set_mib_file_observer(nullptr, nullptr);
  if (!r.usable || debug_is_enabled()) return;
  for (const file_stamp& f : r.files) {
    if (!earlier(f.status.st_ctim, r.began)) return;
  }
  writer w;
  w.text(std::string_view(r.key));
  w.u32(static_cast<std::uint32_t>(r.files.size()));
  for (const file_stamp& f : r.files) put_stamp(w, f);
  w.u32(static_cast<std::uint32_t>(r.messages.size()));
  for (const auto& [priority, text] : r.messages) {
    if (text.find('\0') != std::string::npos) return;
    w.i32(priority);
    w.text(std::string_view(text));
  }
  // The records listed before are kept as they were: only what the load
  // changed in them goes into the copy.
  for (std::size_t id = 0; id < r.listed.size(); ++id) {
    const mib_module* m = find_mib_module_by_id(static_cast<int>(id));
    if (m == nullptr || r.listed[id].first != m->name || r.listed[id].second != m->file) return;
  }
  if (!put_state(w, static_cast<std::uint32_t>(r.listed.size()))) return;
  const std::string bytes = seal(kMagic, w.out());
  if (bytes.size() > kMaxCopySize) return;
  put_in_place(std::exchange(r.fd, -1), r.temporary, r.directory + r.name, bytes);
}

std::string mib_cache_state_bytes() {
  writer w;
  if (!put_state(w, 0)) return {};
  return std::move(w.out());
}

bool mib_cache_check_state(const std::string& bytes) {
  reader r(bytes.data(), bytes.size());
  decoded_state state;
  return get_state(r, state) && r.done();
}

int mib_cache_restored_count() {
  return g_restored;
}

// ---- Directory listings ------------------------------------------------------------

namespace {

constexpr char kListingMagic[8] = {'T', 'V', 'M', 'I', 'B', 'L', '0', '2'};
constexpr std::size_t kMaxListingSize = std::size_t{16} << 20;

std::string listing_name(const char* path) {
  char name[40];
  std::snprintf(name, sizeof name, "/listing-%016llx",
                static_cast<unsigned long long>(checksum(path, std::strlen(path))));
  return name;
}

void put_directory(writer& w, const char* path, const struct stat& directory) {
  w.text(path);
  for (const std::uint64_t v :
       {static_cast<std::uint64_t>(directory.st_dev), static_cast<std::uint64_t>(directory.st_ino),
        static_cast<std::uint64_t>(directory.st_mtim.tv_sec),
        static_cast<std::uint64_t>(directory.st_mtim.tv_nsec),
        static_cast<std::uint64_t>(directory.st_ctim.tv_sec),
        static_cast<std::uint64_t>(directory.st_ctim.tv_nsec)})
    w.u64(v);
}

// A name as a listing gives it and the scan takes it: one entry of this
// very directory.
bool plain_entry_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// The small file's bytes, when it is the user's own and no one else's to
// write.
bool read_own_file(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat s;
  bool whole = false;
  if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_uid == ::geteuid() &&
      (s.st_mode & 022) == 0 && s.st_size > 0 &&
      static_cast<std::uint64_t>(s.st_size) <= kMaxListingSize) {
    const auto size = static_cast<std::size_t>(s.st_size);
    bytes.resize(size + 1);
    std::size_t got = 0;
    while (got <= size) {
      const ssize_t n = ::read(fd, bytes.data() + got, size + 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    whole = got == size;
    bytes.resize(got);
  }
  ::close(fd);
  return whole;
}

// Writes the bytes under a temporary name in the directory and renames the
// file into place.
void write_own_file(const std::string& directory, const std::string& name,
                    const std::string& bytes) {
  std::string temporary = directory + "/.listing-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd >= 0) put_in_place(fd, temporary, directory + name, bytes);
}

}  // namespace

bool mib_listing_restore(const char* path, const struct stat& directory,
                         std::vector<mib_listed_entry>& entries, std::string& names) {
  const std::string folder = cache_directory(false);
  if (folder.empty()) return false;
  std::string bytes;
  std::string_view body;
  if (!read_own_file(folder + listing_name(path), bytes) ||
      !unseal(kListingMagic, bytes.data(), bytes.size(), body))
    return false;
  writer expected;
  put_directory(expected, path, directory);
  if (body.substr(0, expected.out().size()) != expected.out()) return false;
  body.remove_prefix(expected.out().size());
  reader r(body.data(), body.size());
  std::uint64_t sec = 0, nsec = 0;
  std::uint32_t count = 0;
  if (!r.u64(sec) || !r.u64(nsec) || !r.count(count, 8)) return false;
  // Only a listing taken after the directory's last change stands for it.
  const timespec taken{static_cast<time_t>(sec), static_cast<long>(nsec)};
  if (!earlier(directory.st_mtim, taken) || !earlier(directory.st_ctim, taken)) return false;
  std::vector<mib_listed_entry> read_entries;
  std::string read_names;
  read_entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t type = 0;
    std::string_view name;
    if (!r.u32(type) || type > 255 || !r.view(name) || !plain_entry_name(name)) return false;
    read_entries.push_back({read_names.size(), name.size(), static_cast<unsigned char>(type)});
    read_names.append(name).push_back('\0');
  }
  if (!r.done()) return false;
  entries = std::move(read_entries);
  names = std::move(read_names);
  return true;
}

void mib_listing_store(const char* path, const struct stat& directory, const timespec& taken,
                       const std::vector<mib_listed_entry>& entries, const std::string& names) {
  // A change in the clock tick the listing was taken in would not show.
  if (!earlier(directory.st_mtim, taken) || !earlier(directory.st_ctim, taken)) return;
  const std::string folder = cache_directory(true);
  if (folder.empty()) return;
  writer w;
  put_directory(w, path, directory);
  w.u64(static_cast<std::uint64_t>(taken.tv_sec));
  w.u64(static_cast<std::uint64_t>(taken.tv_nsec));
  w.u32(static_cast<std::uint32_t>(entries.size()));
  for (const mib_listed_entry& e : entries) {
    const std::string_view name(names.data() + e.name, e.length);
    if (!plain_entry_name(name) || name.find('\0') != std::string_view::npos) return;
    w.u32(e.type);
    w.text(name);
  }
  const std::string bytes = seal(kListingMagic, w.out());
  if (bytes.size() > kMaxListingSize) return;
  write_own_file(folder, listing_name(path), bytes);
}
