// MIB records and the recursive-descent grammar of MIB modules.
#include "snmplib/parse.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <new>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/mib_storage.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

constexpr std::size_t kDefaultValueSize = 512;
constexpr int kMaxOidComponents = 31;
// Nested files (IMPORTS and compliance statements load other modules while a
// file is parsed); a real import chain is far shorter, this only keeps a
// pathological set of modules from exhausting the stack.
constexpr int kMaxFileNesting = 64;
constexpr int kKindTableSize = 256;

// The module that definitions are attributed to: the parse of a module's
// file brings its own (mib_module_file_scope), else this one is current.
int g_own_module = -1;
int* g_module = &g_own_module;
int& current_module() {
  return *g_module;
}
int g_anonymous_counter = 0;
mib_textual_convention g_conventions[MAX_TEXTUAL_CONVENTIONS];
int g_kind_types[kKindTableSize];
bool g_kind_types_ready = false;

char* copy_text(const char* text) {
  return text != nullptr ? strdup(text) : nullptr;
}

// A token text cut to the ordinary token limit.
void copy_token(char (&out)[MIB_TOKEN_LIMIT], const char* text) {
  std::size_t length = std::strlen(text);
  if (length >= sizeof out) length = sizeof out - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void replace_text(char** field, const char* text) {
  std::free(*field);
  *field = copy_text(text);
}

bool keep_descriptions() {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS) != 0;
}

int warning_level() {
  return tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS);
}

// Signed 32-bit decimal, saturating; *saturated tells whether it did.
std::int32_t text_to_int32(const char* text, bool* saturated) {
  const long long value = std::strtoll(text, nullptr, 10);
  *saturated = false;
  if (value > INT32_MAX) {
    *saturated = true;
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    *saturated = true;
    return INT32_MIN;
  }
  return static_cast<std::int32_t>(value);
}

// Unsigned decimal sub-identifier; values beyond 32 bits are cut to the maximum.
std::uint32_t text_to_subid(const char* text) {
  if (*text == '-') return UINT32_MAX;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return value > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

bool is_access_kind(int kind) {
  return kind == MIB_TOK_READ_ONLY || kind == MIB_TOK_READ_WRITE || kind == MIB_TOK_WRITE_ONLY ||
         kind == MIB_TOK_NOT_ACCESSIBLE || kind == MIB_TOK_READ_CREATE ||
         kind == MIB_TOK_ACCESSIBLE_FOR_NOTIFY;
}

bool is_status_kind(int kind) {
  return kind == MIB_TOK_MANDATORY || kind == MIB_TOK_OPTIONAL || kind == MIB_TOK_OBSOLETE ||
         kind == MIB_TOK_DEPRECATED || kind == MIB_TOK_CURRENT;
}

bool is_smiv2_status_kind(int kind) {
  return kind == MIB_TOK_CURRENT || kind == MIB_TOK_DEPRECATED || kind == MIB_TOK_OBSOLETE;
}

bool is_capability_status_kind(int kind) {
  return kind == MIB_TOK_CURRENT || kind == MIB_TOK_OBSOLETE;
}

// A variation may narrow an object to not-implemented, never to
// not-accessible.
bool is_variation_access_kind(int kind) {
  return kind == MIB_TOK_NOT_IMPLEMENTED ||
         (is_access_kind(kind) && kind != MIB_TOK_NOT_ACCESSIBLE);
}

// Words the file loop takes as the name of a definition.
bool is_definition_name(int kind) {
  return kind == MIB_TOK_LABEL || (kind >= MIB_TOK_INTEGER && kind <= MIB_TOK_OPAQUE) ||
         kind == MIB_TOK_NSAPADDRESS || kind == MIB_TOK_COUNTER64 || kind == MIB_TOK_UINTEGER32 ||
         (kind >= MIB_TOK_APPSYNTAX && kind <= MIB_TOK_NOTIFNAME) || kind == MIB_TOK_UNSIGNED32 ||
         kind == MIB_TOK_INTEGER32;
}

// Types whose restriction may be an enumeration or a range list.
bool takes_enums_or_ranges(int kind) {
  return kind == MIB_TOK_LABEL || kind == MIB_TOK_INTEGER || kind == MIB_TOK_COUNTER ||
         kind == MIB_TOK_GAUGE || kind == MIB_TOK_BITSTRING || kind == MIB_TOK_UINTEGER32 ||
         kind == MIB_TOK_UNSIGNED32 || kind == MIB_TOK_INTEGER32;
}

// Types that take no restriction.
bool takes_nothing(int kind) {
  return kind == MIB_TOK_OBJID || kind == MIB_TOK_NETADDR || kind == MIB_TOK_IPADDR ||
         kind == MIB_TOK_TIMETICKS || kind == MIB_TOK_NULL || kind == MIB_TOK_NSAPADDRESS ||
         kind == MIB_TOK_COUNTER64;
}

bool takes_size(int kind) {
  return kind == MIB_TOK_OCTETSTR || kind == MIB_TOK_OPAQUE;
}

void release_refs(mib_group_ref** list) {
  mib_group_ref* ref = *list;
  while (ref != nullptr) {
    mib_group_ref* next = ref->next;
    std::free(ref->name);
    std::free(ref);
    ref = next;
  }
  *list = nullptr;
}

// New entries go to the front.
bool push_ref(mib_group_ref** list, const char* name) {
  auto* ref = static_cast<mib_group_ref*>(std::calloc(1, sizeof(mib_group_ref)));
  if (ref == nullptr) return false;
  ref->name = copy_text(name);
  if (ref->name == nullptr) {
    std::free(ref);
    return false;
  }
  ref->line = mib_line();
  ref->next = *list;
  *list = ref;
  return true;
}

// The references a module's group and compliance statements make, checked
// against the module's own definitions at its END.
struct deferred_refs {
  mib_group_ref* objects = nullptr;        // OBJECT-GROUP, OBJECT-IDENTITY OBJECTS
  mib_group_ref* notifications = nullptr;  // NOTIFICATION-GROUP NOTIFICATIONS
  mib_group_ref* compliances = nullptr;    // the module's own MODULE-COMPLIANCE names
  bool empty() const {
    return objects == nullptr && notifications == nullptr && compliances == nullptr;
  }
  void release() {
    release_refs(&objects);
    release_refs(&notifications);
    release_refs(&compliances);
  }
};

// What a parse shares with the files it loads on the way (imports and
// compliance statements parse other files in the middle of it): the
// deferred references of the module being parsed, which the module of a
// nested file puts aside at its DEFINITIONS and gives back at its END, and
// how deep the files nest, and the host of the innermost file (which the
// textual-convention lookups of the tree linker go through too). The
// outermost parse owns it; references made outside any module are put aside
// by every module and so never checked, and go with it.
struct parse_context {
  deferred_refs refs;
  int depth = 0;
  mib_grammar_host* host = nullptr;
  parse_context() = default;
  parse_context(const parse_context&) = delete;
  parse_context& operator=(const parse_context&) = delete;
  ~parse_context() { refs.release(); }
};

// The context of the parse under way, null between parses.
parse_context* g_active_parse = nullptr;

struct parse_node_deleter {
  void operator()(mib_parse_node* node) const { release_parse_node(node); }
};
using parse_node_ptr = std::unique_ptr<mib_parse_node, parse_node_deleter>;

struct free_deleter {
  void operator()(char* text) const { std::free(text); }
};
using text_ptr = std::unique_ptr<char, free_deleter>;

template <typename Item>
void release_list(Item** list) {
  if (list == nullptr) return;
  if constexpr (std::is_same_v<Item, mib_parse_node>) {
    release_parse_node_list(*list);
    *list = nullptr;
    return;
  }
  Item* item = *list;
  while (item != nullptr) {
    Item* next = item->next;
    if constexpr (requires { item->label; }) mib_release(item->label);
    mib_release(item);
    item = next;
  }
  *list = nullptr;
}

// Appends through a tail pointer, keeping file order.
template <typename Item>
struct list_builder {
  Item* head = nullptr;
  Item** tail = &head;
  ~list_builder() { release_list(&head); }
  [[nodiscard]] Item* add() {
    auto* item = static_cast<Item*>(std::calloc(1, sizeof(Item)));
    if (item == nullptr) return nullptr;
    *tail = item;
    tail = &item->next;
    return item;
  }
  Item* take() {
    Item* list = head;
    head = nullptr;
    tail = &head;
    return list;
  }
};

// FNV-1a of a text: spreads names over the lookup tables of this module.
std::uint32_t text_hash(const char* text) {
  std::uint32_t hash = 2166136261u;
  for (const char* p = text; *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 16777619u;
  }
  return hash;
}

// The textual-convention table is filled from the front; its entries are
// also chained by name hash, each chain in table order, so that a lookup
// finds the same (first) entry a scan from the start would.
constexpr int kConventionBuckets = 1024;
int g_convention_count = 0;
// Index + 1 of the first and last entry of each chain, 0 for none.
int g_convention_heads[kConventionBuckets];
int g_convention_tails[kConventionBuckets];
int g_convention_next[MAX_TEXTUAL_CONVENTIONS];

int first_free_convention() {
  return g_convention_count < MAX_TEXTUAL_CONVENTIONS ? g_convention_count : -1;
}

// Takes the entry at the first free slot into its chain.
void chain_convention(int index) {
  const std::uint32_t bucket = text_hash(g_conventions[index].descriptor) % kConventionBuckets;
  g_convention_next[index] = 0;
  if (g_convention_tails[bucket] != 0) {
    g_convention_next[g_convention_tails[bucket] - 1] = index + 1;
  } else {
    g_convention_heads[bucket] = index + 1;
  }
  g_convention_tails[bucket] = index + 1;
  g_convention_count = index + 1;
}

// The labels of a node list, for the checks at the END of a module: an open
// address table of twice the list's length.
class label_set {
 public:
  explicit label_set(const mib_parse_node* nodes) {
    std::size_t count = 0;
    for (const mib_parse_node* n = nodes; n != nullptr; n = n->next) ++count;
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, nullptr);
    for (const mib_parse_node* n = nodes; n != nullptr; n = n->next) {
      if (n->label == nullptr) continue;
      std::size_t i = text_hash(n->label) & (size - 1);
      while (slots_[i] != nullptr && std::strcmp(slots_[i], n->label) != 0)
        i = (i + 1) & (size - 1);
      slots_[i] = n->label;
    }
  }
  bool contains(const char* label) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = text_hash(label) & mask; slots_[i] != nullptr; i = (i + 1) & mask) {
      if (std::strcmp(slots_[i], label) == 0) return true;
    }
    return false;
  }

 private:
  std::vector<const char*> slots_;
};

// The one object-identifier component of a value: a label, a number or both.
struct oid_component {
  char* label = nullptr;
  std::uint32_t sub_identifier = MIB_SUBID_SAME_AS_PARENT;
  bool has_number = false;
  ~oid_component() { std::free(label); }
};

// Texts of a textual convention, taken over by its entry when it is recorded.
struct convention_texts {
  char* hint = nullptr;
  char* description = nullptr;
  convention_texts() = default;
  convention_texts(const convention_texts&) = delete;
  convention_texts& operator=(const convention_texts&) = delete;
  ~convention_texts() {
    std::free(hint);
    std::free(description);
  }
};

// Replaces *target by list, or drops list when there is no target.
template <typename Item>
void keep_list(Item** target, Item* list) {
  if (target == nullptr) {
    release_list(&list);
    return;
  }
  release_list(target);
  *target = list;
}

// The grammar over one input stream. The token text buffer holds the longest
// token any caller asks for.
//
// Clause readers start at the current token and, when the clause is there
// and sound, leave the token after it current. An optional clause is given a
// null `missing` message: when its keyword is not there it is skipped, while
// a required one is reported with that message. Every reader gives false
// after reporting an error, with the offending token still current.
class mib_grammar {
 public:
  mib_grammar(std::FILE* stream, parse_context& context, mib_grammar_host& host)
      : stream_(stream), context_(context), host_(host) {
    text_[0] = '\0';
  }
  ~mib_grammar();
  mib_grammar(const mib_grammar&) = delete;
  mib_grammar& operator=(const mib_grammar&) = delete;

  [[nodiscard]] int run();

 private:
  using construct_parser = mib_parse_node* (mib_grammar::*)(const char* name);
  using clause_reader = bool (mib_grammar::*)(mib_parse_node* node);
  // A definition the file loop hands over at its macro keyword: read by its
  // own parser, or by its clause reader under parse_recovering; and the
  // message that follows a failure.
  struct construct {
    int kind;
    construct_parser parse;
    clause_reader clauses;
    const char* failure;
  };
  static const construct kConstructs[];

  int read(int limit) { return type_ = next_mib_token(stream_, text_, limit); }
  int next() { return read(MIB_TOKEN_LIMIT); }
  int next_long() { return read(MIB_LONG_TOKEN_LIMIT); }
  // Reports message with the current token.
  void error(const char* message) { report_mib_error(message, text_, type_); }
  bool at(int kind) const { return type_ == kind; }

  // The current token is `kind`; else reports message.
  [[nodiscard]] bool expect(int kind, const char* message);
  // Reads a token that must be `kind`, or one that `allowed` accepts.
  [[nodiscard]] bool expect_next(int kind, const char* message);
  [[nodiscard]] bool expect_next(bool (*allowed)(int kind), const char* message);
  // The same where the error is only reported: the reader goes on with the
  // token it has (the grammar passes over these).
  void check(int kind, const char* message) { (void)expect(kind, message); }
  void check_next(int kind, const char* message) { (void)expect_next(kind, message); }
  // A clause keyword that is not there: fine for an optional clause (null
  // missing), else reported.
  [[nodiscard]] bool absent(const char* missing);
  // Reads the quoted text after a clause keyword, cut to limit, into *field
  // (dropped when field is null); the text stays current. Some clauses read
  // their text with the ordinary limit and keep it cut.
  [[nodiscard]] bool quoted_text(const char* bad, char** field, int limit = MIB_LONG_TOKEN_LIMIT);
  // The field a DESCRIPTION goes to: null unless descriptions are kept.
  static char** description_field(mib_parse_node* node);
  // keyword "text", the text read as by quoted_text.
  [[nodiscard]] bool text_clause(int keyword, const char* missing, const char* bad, char** field,
                                 int limit = MIB_LONG_TOKEN_LIMIT);
  // DESCRIPTION "text", required.
  [[nodiscard]] bool description_clause(char** field, int limit = MIB_LONG_TOKEN_LIMIT);
  // keyword "time stamp": a bad stamp is reported but does not fail the
  // clause.
  [[nodiscard]] bool timestamp_clause(int keyword, const char* missing, const char* bad);
  // keyword and one word that `allowed` accepts (STATUS and the ACCESS
  // clauses); the word's kind goes to *value when given.
  [[nodiscard]] bool choice_clause(int keyword, const char* missing, bool (*allowed)(int kind),
                                   const char* bad, int* value = nullptr);
  // keyword "{" label, label ... "}": on_item runs at each label and gives
  // false (after reporting) to stop.
  template <typename OnItem>
  [[nodiscard]] bool list_clause(int keyword, const char* missing, const char* bad_item,
                                 const char* unclosed, OnItem&& on_item);
  // At DESCRIPTION or REFERENCE in the clause loop of an object type,
  // notification or trap: the text goes to the node and stays current for
  // the loop.
  [[nodiscard]] bool node_text(mib_parse_node* node);
  // Reads a "{" and skips through its balancing "}" (which stays current).
  [[nodiscard]] bool skip_brace_block(const char* no_brace, const char* unclosed);
  // After "{": through the balancing "}"; false at the end of the file.
  [[nodiscard]] bool skip_through_brace();

  void append_nodes(mib_parse_node* nodes, int held_kind);
  void check_deferred(const label_set& labels, mib_group_ref** list, const char* message);
  void leave_module();

  [[nodiscard]] int definition(const char* name, int name_kind);
  [[nodiscard]] int begin_module(const char* name);
  void parse_imports();

  [[nodiscard]] mib_enum_item* parse_enum_list();
  [[nodiscard]] mib_range_item* parse_range_list();
  template <typename Item>
  [[nodiscard]] Item* parse_label_list(bool allow_implied);
  template <typename Item>
  [[nodiscard]] bool label_list_clause(Item** target, bool allow_implied, const char* bad);
  [[nodiscard]] bool parse_default_value(char** out);

  [[nodiscard]] int syntax_kind(mib_parse_node* node);
  [[nodiscard]] bool read_restriction(int kind, const char* type_text, mib_enum_item** enums,
                                      mib_range_item** ranges, bool size_errors_at_type);
  void read_enums_or_ranges(mib_enum_item** enums, mib_range_item** ranges);
  [[nodiscard]] bool skip_syntax();
  [[nodiscard]] bool skip_syntax_clauses();

  // An object identifier value; `last`, when given, becomes the node of
  // the defined name (it is released when the value fails).
  [[nodiscard]] mib_parse_node* parse_oid_value(const char* name, bool brace_read,
                                                parse_node_ptr last = {});
  [[nodiscard]] mib_parse_node* attach_value(parse_node_ptr node, const char* name);
  // A construct whose clause errors are reported and then passed over: the
  // definition is read on to its "::=". The clauses are entered at the
  // macro keyword and give false only for an error that drops the
  // definition.
  [[nodiscard]] mib_parse_node* parse_recovering(const char* name, clause_reader clauses);

  [[nodiscard]] mib_parse_node* parse_object_type(const char* name);
  [[nodiscard]] bool group_clauses(mib_parse_node* node);
  [[nodiscard]] mib_parse_node* parse_notification_type(const char* name);
  [[nodiscard]] mib_parse_node* parse_trap_type(const char* name);
  [[nodiscard]] bool module_identity_clauses(mib_parse_node* node);
  [[nodiscard]] bool check_timestamp();
  [[nodiscard]] bool compliance_clauses(mib_parse_node* node);
  [[nodiscard]] bool parse_compliance_module();
  [[nodiscard]] bool capabilities_clauses(mib_parse_node* node);
  [[nodiscard]] bool parse_supports();
  [[nodiscard]] bool parse_variation(int module_id);
  void skip_macro(const char* name);
  [[nodiscard]] mib_parse_node* parse_type_assignment(const char* name);
  void skip_tagged_type();
  void record_convention(const char* name, int kind, convention_texts& texts);

  std::FILE* stream_;
  parse_context& context_;
  mib_grammar_host& host_;
  int type_ = MIB_TOK_ENDOFFILE;
  char text_[MIB_LONG_TOKEN_LIMIT];
  mib_parse_node* nodes_ = nullptr;
  mib_parse_node** nodes_tail_ = &nodes_;  // the next pointer of the last node
  bool in_module_ = false;
  // The references collected before this module's DEFINITIONS, given back
  // at its END.
  deferred_refs saved_refs_;
};

const mib_grammar::construct mib_grammar::kConstructs[] = {
    {MIB_TOK_OBJECT_TYPE, &mib_grammar::parse_object_type, nullptr, "Bad parse of OBJECT-TYPE"},
    {MIB_TOK_OBJECT_GROUP, nullptr, &mib_grammar::group_clauses, "Bad parse of OBJECT-GROUP"},
    {MIB_TOK_NOTIFICATION_GROUP, nullptr, &mib_grammar::group_clauses,
     "Bad parse of NOTIFICATION-GROUP"},
    {MIB_TOK_OBJECT_IDENTITY, nullptr, &mib_grammar::group_clauses, "Bad parse of OBJECT-IDENTITY"},
    {MIB_TOK_NOTIFICATION_TYPE, &mib_grammar::parse_notification_type, nullptr,
     "Bad parse of NOTIFICATION-TYPE"},
    {MIB_TOK_TRAP_TYPE, &mib_grammar::parse_trap_type, nullptr, "Bad parse of TRAP-TYPE"},
    {MIB_TOK_MODULE_IDENTITY, nullptr, &mib_grammar::module_identity_clauses,
     "Bad parse of MODULE-IDENTITY"},
    {MIB_TOK_MODULE_COMPLIANCE, nullptr, &mib_grammar::compliance_clauses,
     "Bad parse of MODULE-COMPLIANCE"},
    {MIB_TOK_AGENT_CAPABILITIES, nullptr, &mib_grammar::capabilities_clauses,
     "Bad parse of AGENT-CAPABILITIES"},
};

mib_grammar::~mib_grammar() {
  release_parse_node_list(nodes_);
  if (in_module_) leave_module();
}

// Drops what the unfinished module collected and gives the enclosing file its
// deferred lists back.
void mib_grammar::leave_module() {
  context_.refs.release();
  context_.refs = std::exchange(saved_refs_, deferred_refs{});
  in_module_ = false;
}

// ---- Clause readers -------------------------------------------------------------

bool mib_grammar::expect(int kind, const char* message) {
  if (at(kind)) return true;
  error(message);
  return false;
}

bool mib_grammar::expect_next(int kind, const char* message) {
  next();
  return expect(kind, message);
}

bool mib_grammar::expect_next(bool (*allowed)(int kind), const char* message) {
  next();
  if (allowed(type_)) return true;
  error(message);
  return false;
}

bool mib_grammar::absent(const char* missing) {
  if (missing == nullptr) return true;
  error(missing);
  return false;
}

bool mib_grammar::quoted_text(const char* bad, char** field, int limit) {
  read(limit);
  if (!expect(MIB_TOK_QUOTED_STRING, bad)) return false;
  if (field != nullptr) replace_text(field, text_);
  return true;
}

char** mib_grammar::description_field(mib_parse_node* node) {
  return keep_descriptions() ? &node->description : nullptr;
}

bool mib_grammar::text_clause(int keyword, const char* missing, const char* bad, char** field,
                              int limit) {
  if (!at(keyword)) return absent(missing);
  if (!quoted_text(bad, field, limit)) return false;
  next();
  return true;
}

bool mib_grammar::description_clause(char** field, int limit) {
  return text_clause(MIB_TOK_DESCRIPTION, "Expected DESCRIPTION", "Bad DESCRIPTION", field, limit);
}

bool mib_grammar::timestamp_clause(int keyword, const char* missing, const char* bad) {
  if (!at(keyword)) return absent(missing);
  if (!quoted_text(bad, nullptr, MIB_TOKEN_LIMIT)) return false;
  // A bad stamp has been reported; it does not fail the clause.
  (void)check_timestamp();
  next();
  return true;
}

bool mib_grammar::choice_clause(int keyword, const char* missing, bool (*allowed)(int kind),
                                const char* bad, int* value) {
  if (!at(keyword)) return absent(missing);
  if (!expect_next(allowed, bad)) return false;
  if (value != nullptr) *value = type_;
  next();
  return true;
}

template <typename OnItem>
bool mib_grammar::list_clause(int keyword, const char* missing, const char* bad_item,
                              const char* unclosed, OnItem&& on_item) {
  if (!at(keyword)) return absent(missing);
  if (!expect_next(MIB_TOK_LEFT_BRACE, "Expected \"{\"")) return false;
  do {
    if (!expect_next(MIB_TOK_LABEL, bad_item) || !on_item()) return false;
    next();
  } while (at(MIB_TOK_COMMA));
  if (!expect(MIB_TOK_RIGHT_BRACE, unclosed)) return false;
  next();
  return true;
}

bool mib_grammar::node_text(mib_parse_node* node) {
  if (at(MIB_TOK_DESCRIPTION)) return quoted_text("Bad DESCRIPTION", description_field(node));
  return quoted_text("Bad REFERENCE", &node->reference);
}

bool mib_grammar::skip_brace_block(const char* no_brace, const char* unclosed) {
  if (!expect_next(MIB_TOK_LEFT_BRACE, no_brace)) return false;
  if (skip_through_brace()) return true;
  error(unclosed);
  return false;
}

bool mib_grammar::skip_through_brace() {
  int depth = 1;
  while (depth > 0) {
    next_long();
    if (at(MIB_TOK_ENDOFFILE)) return false;
    if (at(MIB_TOK_LEFT_BRACE)) ++depth;
    if (at(MIB_TOK_RIGHT_BRACE)) --depth;
  }
  return true;
}

// ---- File and module --------------------------------------------------------------

void mib_grammar::append_nodes(mib_parse_node* nodes, int held_kind) {
  *nodes_tail_ = nodes;
  mib_parse_node* last = nodes;
  while (last->next != nullptr) last = last->next;
  nodes_tail_ = &last->next;
  if (last->syntax_kind == 0) last->syntax_kind = held_kind;
}

void mib_grammar::check_deferred(const label_set& labels, mib_group_ref** list,
                                 const char* message) {
  const int line = mib_line();
  for (const mib_group_ref* ref = *list; ref != nullptr; ref = ref->next) {
    if (!labels.contains(ref->name)) {
      set_mib_line(ref->line);
      report_mib_error(message, ref->name, MIB_TOK_LABEL);
    }
  }
  set_mib_line(line);
  release_refs(list);
}

int mib_grammar::run() {
  DEBUG_TRACE("parse-file", "Parsing file:  %s...\n", mib_file_name());
  host_.file_started();
  bool have_token = false;
  for (;;) {
    if (!have_token) next();
    have_token = false;
    if (at(MIB_TOK_ENDOFFILE)) break;
    if (at(MIB_TOK_END)) {
      if (!in_module_) {
        error("Error, END before start of MIB");
        return -1;
      }
      if (!context_.refs.empty()) {
        const label_set labels(nodes_);
        check_deferred(labels, &context_.refs.compliances, "Undefined OBJECT-GROUP");
        check_deferred(labels, &context_.refs.objects, "Undefined OBJECT");
        check_deferred(labels, &context_.refs.notifications, "Undefined NOTIFICATION");
      }
      leave_module();
      mib_parse_node* nodes = nodes_;
      nodes_ = nullptr;
      nodes_tail_ = &nodes_;
      host_.module_finished(current_module(), nodes);
      continue;
    }
    if (at(MIB_TOK_IMPORTS)) {
      parse_imports();
      continue;
    }
    if (at(MIB_TOK_EXPORTS)) {
      while (!at(MIB_TOK_SEMICOLON) && !at(MIB_TOK_ENDOFFILE)) next();
      continue;
    }
    char word[MIB_TOKEN_LIMIT];
    copy_token(word, text_);
    const int word_kind = type_;
    if (is_definition_name(word_kind)) {
      const int result = definition(word, word_kind);
      if (result < 0) return -1;
      have_token = result == 1;
      continue;
    }
    next();
    if (at(MIB_TOK_MACRO)) {
      skip_macro(word);
    } else {
      report_mib_error(word, "is a reserved word", word_kind);
    }
  }
  DEBUG_TRACE("parse-file", "End of file (%s)\n", mib_file_name());
  return 0;
}

// One definition after its name. Gives -1 after a fatal error, 1 when a
// token for the file loop is already read, else 0.
int mib_grammar::definition(const char* name, int name_kind) {
  next();
  if (name_kind == MIB_TOK_LABEL && at(MIB_TOK_LEFT_BRACE)) {
    if (!skip_through_brace()) {
      error("Expected \"}\"");
      return -1;
    }
    next();
  }
  const int kind = type_;
  mib_parse_node* nodes = nullptr;
  switch (kind) {
    case MIB_TOK_DEFINITIONS:
      return begin_module(name);
    case MIB_TOK_MACRO:
      skip_macro(name);
      return 0;
    case MIB_TOK_OBJECT:
      if (!expect_next(MIB_TOK_IDENTIFIER, "Expected IDENTIFIER") ||
          !expect_next(MIB_TOK_EQUALS, "Expected \"::=\""))
        return -1;
      nodes = parse_oid_value(name, false);
      if (nodes == nullptr) {
        report_mib_error("Bad parse of OBJECT IDENTIFIER", nullptr, MIB_TOK_EQUALS);
        return -1;
      }
      append_nodes(nodes, MIB_TOK_EQUALS);
      return 0;
    case MIB_TOK_EQUALS:
      // A type assignment always leaves the token after it for the file loop.
      nodes = parse_type_assignment(name);
      if (nodes != nullptr) append_nodes(nodes, type_);
      return 1;
    case MIB_TOK_ENDOFFILE:
      return 1;
    default:
      break;
  }
  for (const construct& c : kConstructs) {
    if (c.kind != kind) continue;
    nodes = c.parse != nullptr ? (this->*c.parse)(name) : parse_recovering(name, c.clauses);
    if (nodes == nullptr) {
      report_mib_error(c.failure, nullptr, kind);
      return -1;
    }
    append_nodes(nodes, kind);
    return 0;
  }
  error("Bad operator");
  return -1;
}

// After DEFINITIONS: the module starts; its header is passed over up to BEGIN.
int mib_grammar::begin_module(const char* name) {
  if (in_module_) {
    error("Error, nested MIBS");
    return -1;
  }
  in_module_ = true;
  current_module() = host_.module_started(name);
  saved_refs_ = std::exchange(context_.refs, deferred_refs{});
  DEBUG_TRACE("parse-mibs", "Parsing MIB: %d %s\n", current_module(), name);
  while (!at(MIB_TOK_BEGIN) && !at(MIB_TOK_ENDOFFILE)) next();
  return at(MIB_TOK_ENDOFFILE) ? 1 : 0;
}

// After IMPORTS, through its ";" or to the end of the file. Each group of
// symbols goes to the host at its FROM (which may load that module before
// the next group is read), the whole clause at the ";".
void mib_grammar::parse_imports() {
  std::vector<mib_imported_symbol> symbols;
  std::size_t first_unplaced = 0;
  next();
  while (!at(MIB_TOK_SEMICOLON) && !at(MIB_TOK_ENDOFFILE)) {
    if (at(MIB_TOK_LABEL)) {
      if (symbols.size() >= static_cast<std::size_t>(MAX_IMPORTED_SYMBOLS)) {
        error("Too many imported symbols");
        do {
          next();
        } while (!at(MIB_TOK_SEMICOLON) && !at(MIB_TOK_ENDOFFILE));
        return;
      }
      symbols.push_back(mib_imported_symbol{text_, -1});
    } else if (at(MIB_TOK_FROM)) {
      next();
      if (at(MIB_TOK_ENDOFFILE)) break;
      if (first_unplaced != symbols.size()) {
        host_.import_group(text_, std::span(symbols).subspan(first_unplaced));
        first_unplaced = symbols.size();
      }
    }
    next();
  }
  if (!at(MIB_TOK_SEMICOLON)) return;
  host_.imports_read(current_module(), symbols);
}

// ---- Lists ------------------------------------------------------------------

// After "{". An error drops the whole list.
mib_enum_item* mib_grammar::parse_enum_list() {
  list_builder<mib_enum_item> list;
  for (;;) {
    next();
    if (at(MIB_TOK_RIGHT_BRACE)) break;
    if (at(MIB_TOK_ENDOFFILE)) {
      error("Expected \"}\"");
      return nullptr;
    }
    if (!at(MIB_TOK_LABEL) && !at(MIB_TOK_DEPRECATED)) continue;
    mib_enum_item* item = list.add();
    if (item == nullptr || (item->label = copy_text(text_)) == nullptr) return nullptr;
    if (!expect_next(MIB_TOK_LEFT_PAREN, "Expected \"(\"") ||
        !expect_next(MIB_TOK_NUMBER, "Expected integer"))
      return nullptr;
    bool saturated = false;
    item->value = text_to_int32(text_, &saturated);
    if (!expect_next(MIB_TOK_RIGHT_PAREN, "Expected \")\"")) return nullptr;
  }
  return list.take();
}

// After "(". Errors are reported and what was read is kept.
mib_range_item* mib_grammar::parse_range_list() {
  list_builder<mib_range_item> list;
  next();
  bool size = false;
  if (at(MIB_TOK_SIZE)) {
    size = true;
    if (expect_next(MIB_TOK_LEFT_PAREN, "Expected \"(\" after SIZE")) next();
  }
  for (;;) {
    bool saturated = false;
    const std::int32_t low = text_to_int32(text_, &saturated);
    std::int32_t high = low;
    char high_text[MIB_TOKEN_LIMIT];
    copy_token(high_text, text_);
    next();
    if (at(MIB_TOK_RANGE)) {
      next();
      high = text_to_int32(text_, &saturated);
      copy_token(high_text, text_);
      next();
    }
    if (saturated && warning_level() >= 1) {
      log_message(LOG_WARNING,
                  "Warning: Upper bound not handled correctly (%s != %d): At line %d in %s\n",
                  high_text, high, mib_line(), mib_file_name());
    }
    mib_range_item* item = list.add();
    if (item == nullptr) return list.take();
    item->low = low;
    item->high = high;
    if (!at(MIB_TOK_BAR)) break;
    next();
  }
  if (size) {
    check(MIB_TOK_RIGHT_PAREN, "Expected \")\" after SIZE");
    next();
  }
  check(MIB_TOK_RIGHT_PAREN, "Expected \")\"");
  return list.take();
}

// INDEX, AUGMENTS, OBJECTS and VARIABLES lists: "{" labels "}". Null when
// there is no brace or no item.
template <typename Item>
Item* mib_grammar::parse_label_list(bool allow_implied) {
  next();
  if (!at(MIB_TOK_LEFT_BRACE)) return nullptr;
  list_builder<Item> list;
  bool implied = false;
  for (;;) {
    next();
    if (at(MIB_TOK_RIGHT_BRACE) || at(MIB_TOK_ENDOFFILE)) break;
    if (at(MIB_TOK_LABEL) || mib_is_syntax_kind(type_)) {
      Item* item = list.add();
      if (item == nullptr || (item->label = copy_text(text_)) == nullptr) return nullptr;
      if constexpr (requires { item->implied; }) item->implied = implied ? 1 : 0;
      implied = false;
    } else if (allow_implied && at(MIB_TOK_IMPLIED)) {
      implied = true;
    }
  }
  return list.take();
}

// A label list after its keyword, replacing *target; reports bad when there
// is none.
template <typename Item>
bool mib_grammar::label_list_clause(Item** target, bool allow_implied, const char* bad) {
  Item* list = parse_label_list<Item>(allow_implied);
  if (list == nullptr) {
    error(bad);
    return false;
  }
  keep_list(target, list);
  return true;
}

// After DEFVAL: the brace block as one text of its tokens.
bool mib_grammar::parse_default_value(char** out) {
  if (!expect_next(MIB_TOK_LEFT_BRACE, "Bad DEFAULTVALUE")) return false;
  char value[kDefaultValueSize];
  std::size_t length = 0;
  value[0] = '\0';
  const auto add = [&](const char* piece) {
    while (*piece != '\0' && length < kDefaultValueSize - 1) value[length++] = *piece++;
    value[length] = '\0';
  };
  int depth = 1;
  for (;;) {
    next();
    if (at(MIB_TOK_ENDOFFILE)) {
      error("Bad DEFAULTVALUE");
      return false;
    }
    if (at(MIB_TOK_LEFT_BRACE)) ++depth;
    if (at(MIB_TOK_RIGHT_BRACE) && --depth == 0) break;
    if (at(MIB_TOK_QUOTED_STRING)) {
      add("\\\"");
      add(text_);
      add("\\\"");
    } else {
      add(text_);
    }
    add(" ");
  }
  if (length > 0 && value[length - 1] == ' ') value[--length] = '\0';
  char* copy = copy_text(value);
  if (copy == nullptr) return false;
  std::free(*out);
  *out = copy;
  return true;
}

// ---- Syntax ------------------------------------------------------------------------

// The kind of the type at the current token: OBJECT IDENTIFIER is two words
// to the lexer, and a label is looked up as a textual convention (whose
// restrictions and hint go to node when given). -1 when OBJECT is not
// followed by IDENTIFIER.
int mib_grammar::syntax_kind(mib_parse_node* node) {
  if (at(MIB_TOK_OBJECT))
    return expect_next(MIB_TOK_IDENTIFIER, "Expected IDENTIFIER") ? MIB_TOK_OBJID : -1;
  if (!at(MIB_TOK_LABEL)) return type_;
  if (node == nullptr)
    return lookup_textual_convention(text_, current_module(), nullptr, nullptr, nullptr, nullptr);
  return lookup_textual_convention(text_, current_module(), &node->convention_index,
                                   &node->enumerations, &node->ranges, &node->display_hint);
}

// The restriction a type of `kind` takes, at the token after the type:
// enumerations or ranges, a SIZE, or none. The lists replace *enums and
// *ranges (dropped when these are null). A bad SIZE is reported at the
// current token, or at the type (type_text) when size_errors_at_type is set.
bool mib_grammar::read_restriction(int kind, const char* type_text, mib_enum_item** enums,
                                   mib_range_item** ranges, bool size_errors_at_type) {
  if (takes_enums_or_ranges(kind)) {
    read_enums_or_ranges(enums, ranges);
    return true;
  }
  if (takes_nothing(kind)) return true;
  if (!takes_size(kind)) {
    report_mib_error("Bad syntax", type_text, kind);
    return false;
  }
  if (!at(MIB_TOK_LEFT_PAREN)) return true;
  const auto size_part = [&](int part) {
    if (at(part)) return true;
    if (size_errors_at_type) {
      report_mib_error("Bad SIZE syntax", type_text, kind);
    } else {
      error("Bad SIZE syntax");
    }
    return false;
  };
  next();
  if (!size_part(MIB_TOK_SIZE)) return false;
  next();
  if (!size_part(MIB_TOK_LEFT_PAREN)) return false;
  keep_list(ranges, parse_range_list());
  next();
  if (!size_part(MIB_TOK_RIGHT_PAREN)) return false;
  next();
  return true;
}

// "{" enumerations "}" or "(" ranges ")" when one is there; leaves the token
// after it.
void mib_grammar::read_enums_or_ranges(mib_enum_item** enums, mib_range_item** ranges) {
  if (at(MIB_TOK_LEFT_BRACE)) {
    keep_list(enums, parse_enum_list());
    next();
  } else if (at(MIB_TOK_LEFT_PAREN)) {
    keep_list(ranges, parse_range_list());
    next();
  }
}

// After SYNTAX or WRITE-SYNTAX of compliance and capability statements: the
// type and its restriction are read and dropped.
bool mib_grammar::skip_syntax() {
  next();
  int kind = type_;
  char type_text[MIB_TOKEN_LIMIT];
  copy_token(type_text, text_);
  if (kind == MIB_TOK_OBJECT) {
    next();
    if (!at(MIB_TOK_IDENTIFIER)) {
      report_mib_error("Bad syntax", type_text, kind);
      return false;
    }
    kind = MIB_TOK_OBJID;
  }
  next();
  return read_restriction(kind, type_text, nullptr, nullptr, true);
}

// The optional SYNTAX and WRITE-SYNTAX clauses, in this order.
bool mib_grammar::skip_syntax_clauses() {
  for (const int keyword : {MIB_TOK_SYNTAX, MIB_TOK_WRITE_SYNTAX}) {
    if (at(keyword) && !skip_syntax()) return false;
  }
  return true;
}

// ---- Object identifier values --------------------------------------------------

mib_parse_node* mib_grammar::parse_oid_value(const char* name, bool brace_read,
                                             parse_node_ptr last) {
  oid_component components[kMaxOidComponents];
  int count = 0;
  const auto fail = [&](const char* message) -> mib_parse_node* {
    if (message != nullptr) error(message);

    report_mib_error("Bad object identifier", nullptr, type_);
    return nullptr;
  };
  if (!brace_read) next();
  if (!brace_read && !at(MIB_TOK_LEFT_BRACE)) return fail("Expected \"{\"");
  next();
  while (!at(MIB_TOK_RIGHT_BRACE)) {
    if (count == kMaxOidComponents) return fail("Too long OID");
    oid_component& component = components[count];
    if (at(MIB_TOK_LABEL)) {
      component.label = copy_text(text_);
      if (component.label == nullptr) return nullptr;
      next();
      if (at(MIB_TOK_LEFT_PAREN)) {
        next();
        if (!at(MIB_TOK_NUMBER)) return fail("Expected a number");
        component.sub_identifier = text_to_subid(text_);
        component.has_number = true;
        next();
        if (!at(MIB_TOK_RIGHT_PAREN)) return fail("Expected a closing parenthesis");
        next();
      }
    } else if (at(MIB_TOK_NUMBER)) {
      component.sub_identifier = text_to_subid(text_);
      component.has_number = true;
      next();
    } else {
      return fail("Expected label or number");
    }
    ++count;
  }
  if (count == 0) return fail(nullptr);

  if (components[0].label == nullptr) {
    if (count == 1) {
      report_mib_error("Attempt to define a root oid", name, MIB_TOK_LABEL);
      return nullptr;
    }
    components[0].label = copy_text(host_.root_label(components[0].sub_identifier));
  }

  // The node of the defined name: the construct's own when it has one.
  const auto defined_node = [&]() -> mib_parse_node* {
    mib_parse_node* node = last != nullptr ? last.release() : new_parse_node(current_module());
    if (node == nullptr) return nullptr;
    std::free(node->label);
    std::free(node->parent_label);
    node->parent_label = nullptr;
    node->module_id = current_module();
    node->label = copy_text(name);
    return node;
  };
  list_builder<mib_parse_node> list;
  if (count == 1) {
    mib_parse_node* node = defined_node();
    if (node == nullptr) return nullptr;
    *list.tail = node;
    node->parent_label = components[0].label;
    components[0].label = nullptr;
    node->sub_identifier = components[0].sub_identifier;
    if (node->label == nullptr || node->parent_label == nullptr) return nullptr;
    return list.take();
  }
  for (int i = 0; i + 1 < count; ++i) {
    oid_component& parent = components[i];
    oid_component& child = components[i + 1];
    if (parent.label == nullptr) continue;
    const bool final_pair = i + 2 == count;
    mib_parse_node* node = final_pair ? defined_node() : new_parse_node(current_module());
    if (node == nullptr) return nullptr;
    *list.tail = node;
    list.tail = &node->next;
    // The parent's label is not needed after its own pair.
    node->parent_label = parent.label;
    parent.label = nullptr;
    if (final_pair) {
      // defined_node() named it.
    } else if (child.label != nullptr) {
      node->label = copy_text(child.label);
    } else {
      char anonymous[sizeof MIB_ANONYMOUS_PREFIX + 12];
      std::snprintf(anonymous, sizeof anonymous, "%s%d", MIB_ANONYMOUS_PREFIX,
                    g_anonymous_counter++);
      node->label = copy_text(anonymous);
      child.label = copy_text(anonymous);
      if (child.label == nullptr) return nullptr;
    }
    if (node->label == nullptr) return nullptr;
    if (child.has_number) {
      node->sub_identifier = child.sub_identifier;
    } else {
      report_mib_error("Warning: This entry is pretty silly", node->label, MIB_TOK_LABEL);
    }
  }
  return list.take();
}

// The construct's node takes the place (and name) of the value's last node.
mib_parse_node* mib_grammar::attach_value(parse_node_ptr node, const char* name) {
  return parse_oid_value(name, false, std::move(node));
}

mib_parse_node* mib_grammar::parse_recovering(const char* name, clause_reader clauses) {
  parse_node_ptr node(new_parse_node(current_module()));
  if (node == nullptr || !(this->*clauses)(node.get())) return nullptr;
  while (!at(MIB_TOK_EQUALS) && !at(MIB_TOK_ENDOFFILE)) next_long();
  return attach_value(std::move(node), name);
}

// ---- OBJECT-TYPE ---------------------------------------------------------------

mib_parse_node* mib_grammar::parse_object_type(const char* name) {
  parse_node_ptr node(new_parse_node(current_module()));
  if (node == nullptr) return nullptr;
  mib_parse_node* np = node.get();
  if (!expect_next(MIB_TOK_SYNTAX, "Bad format for OBJECT-TYPE")) return nullptr;
  next();
  char syntax_text[MIB_TOKEN_LIMIT];
  copy_token(syntax_text, text_);
  const int kind = syntax_kind(np);
  if (kind < 0) return nullptr;
  if (kind == MIB_TOK_LABEL && warning_level() >= 2)
    error("Warning: No known translation for type");
  np->syntax_kind = kind;
  next();
  if (kind == MIB_TOK_SEQUENCE) {
    if (at(MIB_TOK_OF)) {
      next();
      next();
    }
  } else if (!read_restriction(kind, syntax_text, &np->enumerations, &np->ranges, false)) {
    return nullptr;
  }
  if (!text_clause(MIB_TOK_UNITS, nullptr, "Bad UNITS", &np->units) ||
      !choice_clause(MIB_TOK_ACCESS, "Should be ACCESS", is_access_kind, "Bad ACCESS type",
                     &np->access) ||
      !choice_clause(MIB_TOK_STATUS, "Should be STATUS", is_status_kind, "Bad STATUS", &np->status))
    return nullptr;

  for (; !at(MIB_TOK_EQUALS); next()) {
    switch (type_) {
      case MIB_TOK_DESCRIPTION:
      case MIB_TOK_REFERENCE:
        if (!node_text(np)) return nullptr;
        break;
      case MIB_TOK_INDEX:
        if (np->augments_label != nullptr) {
          error("Cannot have both INDEX and AUGMENTS");
          return nullptr;
        }
        if (!label_list_clause(&np->index_list, true, "Bad INDEX list")) return nullptr;
        break;
      case MIB_TOK_AUGMENTS: {
        if (np->index_list != nullptr) {
          error("Cannot have both INDEX and AUGMENTS");
          return nullptr;
        }
        mib_index_item* target = nullptr;
        if (!label_list_clause(&target, false, "Bad AUGMENTS list")) return nullptr;
        std::free(np->augments_label);
        np->augments_label = target->label;
        target->label = nullptr;
        release_index_list(&target);
        break;
      }
      case MIB_TOK_DEFVAL:
        if (!parse_default_value(&np->default_value)) return nullptr;
        break;
      case MIB_TOK_NUM_ENTRIES:
        if (!skip_brace_block("Bad Object Identifier", "Bad Object Identifier")) return nullptr;
        break;
      case MIB_TOK_ENDOFFILE:
        error("Bad format");
        return nullptr;
      default:
        error("Bad format of optional clauses");
        return nullptr;
    }
  }
  return attach_value(std::move(node), name);
}

// ---- OBJECT-GROUP, NOTIFICATION-GROUP, OBJECT-IDENTITY ----------------------------

// A DESCRIPTION or REFERENCE that is no text drops the definition.
bool mib_grammar::group_clauses(mib_parse_node* node) {
  const bool notifications = at(MIB_TOK_NOTIFICATION_GROUP);
  mib_group_ref** refs = notifications ? &context_.refs.notifications : &context_.refs.objects;
  const auto defer = [&] {
    if (push_ref(refs, text_)) return true;
    error("Resource failure");
    return false;
  };
  next();
  if (!list_clause(notifications ? MIB_TOK_NOTIFICATIONS : MIB_TOK_OBJECTS, nullptr,
                   "Bad identifier", "Expected \"}\" after list", defer) ||
      !choice_clause(MIB_TOK_STATUS, "Expected STATUS", is_smiv2_status_kind, "Bad STATUS value") ||
      !expect(MIB_TOK_DESCRIPTION, "Expected DESCRIPTION"))
    return true;
  if (!quoted_text("Bad DESCRIPTION", description_field(node))) return false;
  next();
  if (!text_clause(MIB_TOK_REFERENCE, nullptr, "Bad REFERENCE", &node->reference)) return false;
  check(MIB_TOK_EQUALS, "Expected \"::=\"");
  return true;
}

// ---- NOTIFICATION-TYPE and TRAP-TYPE -------------------------------------------------

mib_parse_node* mib_grammar::parse_notification_type(const char* name) {
  parse_node_ptr node(new_parse_node(current_module()));
  if (node == nullptr) return nullptr;
  for (next(); !at(MIB_TOK_EQUALS) && !at(MIB_TOK_ENDOFFILE); next()) {
    if (at(MIB_TOK_DESCRIPTION) || at(MIB_TOK_REFERENCE)) {
      if (!node_text(node.get())) return nullptr;
    } else if (at(MIB_TOK_OBJECTS)) {
      if (!label_list_clause(&node->object_list, false, "Bad OBJECTS list")) return nullptr;
    }
  }
  return attach_value(std::move(node), name);
}

// A trap numbered n under enterprise E becomes E.0.n: the trap under "E#",
// and "E#" under E with 0.
mib_parse_node* mib_grammar::parse_trap_type(const char* name) {
  parse_node_ptr node(new_parse_node(current_module()));
  if (node == nullptr) return nullptr;
  text_ptr enterprise;
  for (next(); !at(MIB_TOK_EQUALS) && !at(MIB_TOK_ENDOFFILE); next()) {
    switch (type_) {
      case MIB_TOK_DESCRIPTION:
      case MIB_TOK_REFERENCE:
        if (!node_text(node.get())) return nullptr;
        break;
      case MIB_TOK_ENTERPRISE:
        next();
        if (at(MIB_TOK_LEFT_BRACE)) {
          if (!expect_next(MIB_TOK_LABEL, "Bad Trap Format")) return nullptr;
          enterprise.reset(copy_text(text_));
          next();
        } else if (at(MIB_TOK_LABEL)) {
          enterprise.reset(copy_text(text_));
        } else {
          return nullptr;
        }
        if (enterprise == nullptr) return nullptr;
        break;
      case MIB_TOK_VARIABLES:
        if (!label_list_clause(&node->object_list, false, "Bad VARIABLES list")) return nullptr;
        break;
      default:
        break;
    }
  }
  if (at(MIB_TOK_EQUALS)) next();
  if (!expect(MIB_TOK_NUMBER, "Expected a Number")) return nullptr;
  parse_node_ptr holder(new_parse_node(current_module()));
  if (holder == nullptr) return nullptr;
  const char* base = enterprise != nullptr ? enterprise.get() : "";
  const std::size_t length = std::strlen(base) + 2;
  text_ptr parent(static_cast<char*>(std::malloc(length)));
  if (parent == nullptr) return nullptr;
  std::snprintf(parent.get(), length, "%s#", base);
  node->label = copy_text(name);
  node->sub_identifier = text_to_subid(text_);
  node->parent_label = copy_text(parent.get());
  holder->label = parent.release();
  holder->parent_label = enterprise.release();
  holder->sub_identifier = 0;
  if (node->label == nullptr || node->parent_label == nullptr) return nullptr;
  node->next = holder.release();
  return node.release();
}

// ---- MODULE-IDENTITY ------------------------------------------------------------------

// Checks the current quoted text as a time stamp; reports what is wrong.
bool mib_grammar::check_timestamp() {
  const std::size_t length = std::strlen(text_);
  if (length == 0 || (text_[length - 1] != 'Z' && text_[length - 1] != 'z')) {
    error("Timestamp should end with Z");
    return false;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, fields = 0;
  if (length == 11) {
    fields = std::sscanf(text_, "%2d%2d%2d%2d%2dZ", &year, &month, &day, &hour, &minute);
    year += 1900;
  } else if (length == 13) {
    fields = std::sscanf(text_, "%4d%2d%2d%2d%2dZ", &year, &month, &day, &hour, &minute);
  } else {
    error("Bad timestamp format (11 or 13 characters)");
    return false;
  }
  if (fields < 5) {
    error("Bad timestamp format");
    return false;
  }
  bool good = true;
  if (month < 1 || month > 12) {
    error("Bad month in timestamp");
    good = false;
  }
  if (day < 1 || day > 31) {
    error("Bad day in timestamp");
    good = false;
  }
  if (hour < 0 || hour > 23) {
    error("Bad hour in timestamp");
    good = false;
  }
  if (minute < 0 || minute > 59) {
    error("Bad minute in timestamp");
    good = false;
  }
  return good;
}

// Every error here is passed over.
bool mib_grammar::module_identity_clauses(mib_parse_node* node) {
  next();
  if (!timestamp_clause(MIB_TOK_LAST_UPDATED, "Expected LAST-UPDATED",
                        "Need STRING for LAST-UPDATED") ||
      !text_clause(MIB_TOK_ORGANIZATION, "Expected ORGANIZATION", "Bad ORGANIZATION", nullptr,
                   MIB_TOKEN_LIMIT) ||
      !text_clause(MIB_TOK_CONTACT_INFO, "Expected CONTACT-INFO", "Bad CONTACT-INFO", nullptr) ||
      !description_clause(description_field(node)))
    return true;
  while (at(MIB_TOK_REVISION)) {
    if (!timestamp_clause(MIB_TOK_REVISION, nullptr, "Bad REVISION") ||
        !description_clause(nullptr))
      return true;
  }
  check(MIB_TOK_EQUALS, "Expected \"::=\"");
  return true;
}

// ---- MODULE-COMPLIANCE ---------------------------------------------------------------

// Every error here is passed over.
bool mib_grammar::compliance_clauses(mib_parse_node* node) {
  next();
  if (!choice_clause(MIB_TOK_STATUS, "Expected STATUS", is_smiv2_status_kind, "Bad STATUS") ||
      !description_clause(description_field(node)) ||
      !text_clause(MIB_TOK_REFERENCE, nullptr, "Bad REFERENCE", &node->reference,
                   MIB_TOKEN_LIMIT) ||
      !expect(MIB_TOK_MODULE, "Expected MODULE"))
    return true;
  while (at(MIB_TOK_MODULE)) {
    if (!parse_compliance_module()) break;
  }
  return true;
}

// One MODULE block, from the keyword MODULE up to the token after it. False
// after an error (already reported).
bool mib_grammar::parse_compliance_module() {
  int module_id = current_module();
  next();
  if (at(MIB_TOK_LABEL)) {
    char own_name[MIB_TOKEN_LIMIT];
    host_.module_name(current_module(), own_name, sizeof own_name);
    if (std::strcmp(text_, own_name) != 0 && !host_.require_module(text_, &module_id)) {
      error("Unknown module");
      return false;
    }
    next();
  }
  // Names of another module must be in the tree already; the module's own
  // ones are checked at its END.
  const auto check_name = [&]() {
    if (module_id != current_module()) {
      if (!host_.tree_has(text_, module_id)) error("Unknown group");
    } else {
      push_ref(&context_.refs.compliances, text_);
    }
    return true;
  };
  if (!list_clause(MIB_TOK_MANDATORY_GROUPS, nullptr, "Bad group name", "Expected \"}\"",
                   check_name))
    return false;
  while (at(MIB_TOK_GROUP) || at(MIB_TOK_OBJECT)) {
    const bool group = at(MIB_TOK_GROUP);
    if (!expect_next(MIB_TOK_LABEL, group ? "Bad group name" : "Bad object name")) return false;
    check_name();
    next();
    if (!group && (!skip_syntax_clauses() || !choice_clause(MIB_TOK_MIN_ACCESS, nullptr,
                                                            is_access_kind, "Bad MIN-ACCESS spec")))
      return false;
    if (!description_clause(nullptr)) return false;
  }
  return true;
}

// ---- AGENT-CAPABILITIES --------------------------------------------------------------

// Every error here is passed over.
bool mib_grammar::capabilities_clauses(mib_parse_node* node) {
  next();
  if (!text_clause(MIB_TOK_PRODUCT_RELEASE, "Expected PRODUCT-RELEASE",
                   "Expected STRING after PRODUCT-RELEASE", nullptr, MIB_TOKEN_LIMIT) ||
      !choice_clause(MIB_TOK_STATUS, "Expected STATUS", is_capability_status_kind,
                     "STATUS should be current or obsolete") ||
      !description_clause(description_field(node), MIB_TOKEN_LIMIT) ||
      !text_clause(MIB_TOK_REFERENCE, nullptr, "Bad REFERENCE", &node->reference, MIB_TOKEN_LIMIT))
    return true;
  while (at(MIB_TOK_SUPPORTS)) {
    if (!parse_supports()) return true;
  }
  check(MIB_TOK_EQUALS, "Expected \"::=\"");
  return true;
}

// One SUPPORTS block up to the token after it; false after an error.
bool mib_grammar::parse_supports() {
  if (!expect_next(MIB_TOK_LABEL, "Bad module name")) return false;
  int module_id = -1;
  if (!host_.require_module(text_, &module_id)) {
    error("Module not found");
    return false;
  }
  const auto check_group = [&] {
    if (!host_.tree_has(text_, module_id)) error("Group not found in module");
    return true;
  };
  next();
  if (!list_clause(MIB_TOK_INCLUDES, "Expected INCLUDES", "Expected group name",
                   "Expected \"}\" after group list", check_group))
    return false;
  while (at(MIB_TOK_VARIATION)) {
    if (!parse_variation(module_id)) return false;
  }
  return true;
}

bool mib_grammar::parse_variation(int module_id) {
  if (!expect_next(MIB_TOK_LABEL, "Bad object name")) return false;
  if (!host_.tree_has(text_, module_id)) error("Object not found in module");
  next();
  if (!skip_syntax_clauses() ||
      !choice_clause(MIB_TOK_ACCESS, nullptr, is_variation_access_kind, "Bad ACCESS") ||
      !list_clause(MIB_TOK_CREATION_REQUIRES, nullptr, "Bad object name in list",
                   "Expected \"}\" after list", [] { return true; }))
    return false;
  if (at(MIB_TOK_DEFVAL)) {
    if (!skip_brace_block("Expected \"{\" after DEFVAL", "Missing \"}\" after DEFVAL"))
      return false;
    next();
  }
  return description_clause(nullptr, MIB_TOKEN_LIMIT);
}

// ---- MACRO and type assignments -----------------------------------------------------

// At MACRO: the macro's definition up to its END, passed over.
void mib_grammar::skip_macro(const char* name) {
  const int first_line = mib_line();
  for (const int stop : {MIB_TOK_EQUALS, MIB_TOK_BEGIN, MIB_TOK_END}) {
    do {
      next_long();
      if (at(MIB_TOK_ENDOFFILE)) {
        report_mib_error("Bad parse of MACRO", nullptr, MIB_TOK_MACRO);
        return;
      }
    } while (!at(stop));
  }
  if (warning_level() >= 1) {
    log_message(LOG_WARNING, "%s MACRO (lines %d..%d parsed and ignored).\n", name, first_line,
                mib_line());
  }
}

// After "::=". Leaves the token after the assignment in type_/text_; gives
// the nodes of an object identifier value, else null.
mib_parse_node* mib_grammar::parse_type_assignment(const char* name) {
  next();
  if (at(MIB_TOK_SEQUENCE) || at(MIB_TOK_CHOICE)) {
    int depth = 0;
    for (;;) {
      next_long();
      if (at(MIB_TOK_ENDOFFILE)) {
        error("Expected \"}\"");
        return nullptr;
      }
      if (at(MIB_TOK_LEFT_BRACE)) ++depth;
      if (at(MIB_TOK_RIGHT_BRACE) && depth > 0 && --depth == 0) break;
    }
    next();
    return nullptr;
  }
  if (at(MIB_TOK_LEFT_BRACE)) {
    mib_parse_node* nodes = parse_oid_value(name, true);
    next();
    return nodes;
  }
  if (at(MIB_TOK_LEFT_BRACKET)) {
    skip_tagged_type();
    return nullptr;
  }

  convention_texts texts;
  if (at(MIB_TOK_TEXTUAL_CONVENTION)) {
    for (next_long(); !at(MIB_TOK_SYNTAX) && !at(MIB_TOK_ENDOFFILE); next_long()) {
      // A clause that is not a text has been reported; the loop reads on.
      if (at(MIB_TOK_DISPLAY_HINT)) {
        (void)quoted_text("DISPLAY-HINT must be string", &texts.hint, MIB_TOKEN_LIMIT);
      } else if (at(MIB_TOK_DESCRIPTION)) {
        (void)quoted_text("DESCRIPTION must be string",
                          keep_descriptions() ? &texts.description : nullptr);
      }
    }
    if (at(MIB_TOK_SYNTAX)) next();
  }
  // OBJECT not followed by IDENTIFIER leaves the token for the file loop.
  const int kind = syntax_kind(nullptr);
  if (kind < 0) return nullptr;
  record_convention(name, kind, texts);
  return nullptr;
}

// At "[": an application type, "[tag] IMPLICIT type (restriction)", read
// and dropped; its faults are reported and passed over. Leaves the token
// after it.
void mib_grammar::skip_tagged_type() {
  do {
    next();
    if (at(MIB_TOK_ENDOFFILE)) {
      error("Expected \"]\"");
      return;
    }
  } while (!at(MIB_TOK_RIGHT_BRACKET));
  next();
  if (at(MIB_TOK_IMPLICIT)) next();
  const int kind = type_;
  next();
  if (!at(MIB_TOK_LEFT_PAREN)) return;
  const bool size = kind == MIB_TOK_OCTETSTR;
  if (size) {
    check_next(MIB_TOK_SIZE, "Expected SIZE");
    check_next(MIB_TOK_LEFT_PAREN, "Expected \"(\" after SIZE");
  } else if (kind != MIB_TOK_INTEGER) {
    return;
  }
  do {
    check_next(MIB_TOK_NUMBER, "Expected NUMBER");
    next();
    if (at(MIB_TOK_RANGE)) {
      check_next(MIB_TOK_NUMBER, "Expected NUMBER");
      next();
    }
  } while (at(MIB_TOK_BAR));
  check(MIB_TOK_RIGHT_PAREN, "Expected \")\"");
  if (size) check_next(MIB_TOK_RIGHT_PAREN, "Expected \")\" to terminate SIZE");
  next();
}

// Records the convention (taking its texts) and reads its restriction; the
// token after it stays for the file loop. A convention that cannot be
// recorded still has its restriction read, so that the file loop continues
// after it.
void mib_grammar::record_convention(const char* name, int kind, convention_texts& texts) {
  mib_textual_convention* entry = nullptr;
  const int slot = first_free_convention();
  if (slot < 0) {
    report_mib_error("Too many textual conventions", name, MIB_TOK_LABEL);
  } else if (!mib_is_syntax_kind(kind)) {
    error("Textual convention doesn't map to real type");
  } else {
    char* descriptor = copy_text(name);
    if (descriptor != nullptr) {
      entry = &g_conventions[slot];
      entry->base_kind = kind;
      entry->module_id = current_module();
      entry->descriptor = descriptor;
      entry->display_hint = std::exchange(texts.hint, nullptr);
      entry->description = std::exchange(texts.description, nullptr);
      chain_convention(slot);
    }
  }
  next();
  read_enums_or_ranges(entry != nullptr ? &entry->enumerations : nullptr,
                       entry != nullptr ? &entry->ranges : nullptr);
}

// One file's parse inside the context: the outermost parse sets the context
// up (and makes it the active one) and takes it down; nested ones count
// their depth in it.
class context_scope {
 public:
  explicit context_scope(mib_grammar_host& host) : outermost_(g_active_parse == nullptr) {
    if (outermost_) g_active_parse = &own_;
    ++g_active_parse->depth;
    enclosing_host_ = std::exchange(g_active_parse->host, &host);
  }
  ~context_scope() {
    g_active_parse->host = enclosing_host_;
    --g_active_parse->depth;
    if (outermost_) g_active_parse = nullptr;
  }
  context_scope(const context_scope&) = delete;
  context_scope& operator=(const context_scope&) = delete;
  parse_context& context() const { return *g_active_parse; }

 private:
  bool outermost_;
  mib_grammar_host* enclosing_host_ = nullptr;
  parse_context own_;
};

}  // namespace

// ---- Lists ------------------------------------------------------------------------------

void release_enum_list(mib_enum_item** list) {
  release_list(list);
}
void release_range_list(mib_range_item** list) {
  release_list(list);
}
void release_index_list(mib_index_item** list) {
  release_list(list);
}
void release_object_list(mib_object_ref** list) {
  release_list(list);
}

mib_enum_item* copy_enum_list(const mib_enum_item* list) {
  list_builder<mib_enum_item> copy;
  for (const mib_enum_item* item = list; item != nullptr; item = item->next) {
    mib_enum_item* added = copy.add();
    if (added == nullptr) return nullptr;
    added->value = item->value;
    added->label = copy_text(item->label);
    if (item->label != nullptr && added->label == nullptr) return nullptr;
  }
  return copy.take();
}

mib_range_item* copy_range_list(const mib_range_item* list) {
  list_builder<mib_range_item> copy;
  for (const mib_range_item* item = list; item != nullptr; item = item->next) {
    mib_range_item* added = copy.add();
    if (added == nullptr) return nullptr;
    added->low = item->low;
    added->high = item->high;
  }
  return copy.take();
}

// ---- Parse nodes -----------------------------------------------------------------------

mib_parse_node* new_parse_node(int module_id) {
  auto* node = static_cast<mib_parse_node*>(std::calloc(1, sizeof(mib_parse_node)));
  if (node == nullptr) return nullptr;
  node->module_id = module_id;
  node->convention_index = -1;
  node->source_file = copy_text(mib_file_name());
  node->source_line = mib_line();
  if (node->source_file == nullptr) {
    std::free(node);
    return nullptr;
  }
  return node;
}

void release_parse_node(mib_parse_node* node) {
  if (node == nullptr) return;
  release_enum_list(&node->enumerations);
  release_range_list(&node->ranges);
  release_index_list(&node->index_list);
  release_object_list(&node->object_list);
  for (char* text :
       {node->label, node->parent_label, node->augments_label, node->display_hint, node->units,
        node->description, node->reference, node->default_value, node->source_file})
    std::free(text);
  std::free(node);
}

void release_parse_node_list(mib_parse_node* list) {
  while (list != nullptr) {
    mib_parse_node* next = list->next;
    release_parse_node(list);
    list = next;
  }
}

// ---- Textual conventions -----------------------------------------------------------------

int textual_convention_index(const char* name, int module_id) {
  if (name == nullptr) return -1;
  // A name the current module imports lives in the module it comes from.
  const int wanted = g_active_parse != nullptr && g_active_parse->host != nullptr
                         ? g_active_parse->host->imported_from(current_module(), name, module_id)
                         : module_id;
  for (int link = g_convention_heads[text_hash(name) % kConventionBuckets]; link != 0;
       link = g_convention_next[link - 1]) {
    const mib_textual_convention& entry = g_conventions[link - 1];
    if ((wanted == -1 || entry.module_id == wanted) && std::strcmp(entry.descriptor, name) == 0)
      return link - 1;
  }
  return -1;
}

int lookup_textual_convention(const char* name, int module_id, int* convention_index,
                              mib_enum_item** enumerations, mib_range_item** ranges, char** hint) {
  const int index = textual_convention_index(name, module_id);
  if (convention_index != nullptr) *convention_index = index;
  if (index < 0) return MIB_TOK_LABEL;
  const mib_textual_convention& entry = g_conventions[index];
  if (enumerations != nullptr) {
    release_enum_list(enumerations);
    *enumerations = copy_enum_list(entry.enumerations);
  }
  if (ranges != nullptr) {
    release_range_list(ranges);
    *ranges = copy_range_list(entry.ranges);
  }
  if (hint != nullptr) replace_text(hint, entry.display_hint);
  return entry.base_kind;
}

const mib_textual_convention* textual_convention_at(int index) {
  if (index < 0 || index >= MAX_TEXTUAL_CONVENTIONS || g_conventions[index].base_kind == 0)
    return nullptr;
  return &g_conventions[index];
}

const char* textual_convention_name(int index) {
  const mib_textual_convention* entry = textual_convention_at(index);
  return entry != nullptr ? entry->descriptor : nullptr;
}

void clear_textual_conventions() {
  for (int i = 0; i < g_convention_count; ++i) {
    mib_textual_convention& entry = g_conventions[i];
    std::free(entry.descriptor);
    std::free(entry.display_hint);
    std::free(entry.description);
    release_enum_list(&entry.enumerations);
    release_range_list(&entry.ranges);
    entry = mib_textual_convention{};
  }
  g_convention_count = 0;
  std::fill(std::begin(g_convention_heads), std::end(g_convention_heads), 0);
  std::fill(std::begin(g_convention_tails), std::end(g_convention_tails), 0);
}

int textual_convention_count() {
  return g_convention_count;
}

// ---- Node types ------------------------------------------------------------------------

void prepare_node_type_table() {
  for (int& type : g_kind_types) type = TYPE_OTHER;
  const struct {
    int kind;
    int type;
  } table[] = {
      {MIB_TOK_OBJID, TYPE_OBJID},
      {MIB_TOK_OCTETSTR, TYPE_OCTETSTR},
      {MIB_TOK_INTEGER, TYPE_INTEGER},
      {MIB_TOK_NETADDR, TYPE_NETADDR},
      {MIB_TOK_IPADDR, TYPE_IPADDR},
      {MIB_TOK_COUNTER, TYPE_COUNTER},
      {MIB_TOK_GAUGE, TYPE_GAUGE},
      {MIB_TOK_TIMETICKS, TYPE_TIMETICKS},
      {MIB_TOK_OPAQUE, TYPE_OPAQUE},
      {MIB_TOK_NULL, TYPE_NULL},
      {MIB_TOK_COUNTER64, TYPE_COUNTER64},
      {MIB_TOK_BITSTRING, TYPE_BITSTRING},
      {MIB_TOK_NSAPADDRESS, TYPE_NSAPADDRESS},
      {MIB_TOK_UINTEGER32, TYPE_UINTEGER},
      {MIB_TOK_UNSIGNED32, TYPE_UNSIGNED32},
      {MIB_TOK_INTEGER32, TYPE_INTEGER32},
      {MIB_TOK_TRAP_TYPE, TYPE_TRAPTYPE},
      {MIB_TOK_NOTIFICATION_TYPE, TYPE_NOTIFTYPE},
      {MIB_TOK_OBJECT_GROUP, TYPE_OBJGROUP},
      {MIB_TOK_NOTIFICATION_GROUP, TYPE_NOTIFGROUP},
      {MIB_TOK_MODULE_IDENTITY, TYPE_MODID},
      {MIB_TOK_AGENT_CAPABILITIES, TYPE_AGENTCAP},
      {MIB_TOK_MODULE_COMPLIANCE, TYPE_MODCOMP},
      {MIB_TOK_OBJECT_IDENTITY, TYPE_OBJIDENTITY},
  };
  for (const auto& entry : table) g_kind_types[entry.kind] = entry.type;
  g_kind_types_ready = true;
}

int node_type_of_kind(int kind) {
  if (!g_kind_types_ready) prepare_node_type_table();
  if (kind < 0 || kind >= kKindTableSize) return TYPE_OTHER;
  return g_kind_types[kind];
}

// ---- Grammar ---------------------------------------------------------------------------

int parse_mib_stream(std::FILE* stream, mib_grammar_host& host) {
  if (stream == nullptr) return -1;
  if (g_active_parse != nullptr && g_active_parse->depth >= kMaxFileNesting) {
    report_mib_error("Too many nested MIB files", nullptr, MIB_TOK_LABEL);
    return -1;
  }
  if (g_active_parse == nullptr) prepare_mib_char_classes();
  const context_scope scope(host);
  std::unique_ptr<mib_grammar> grammar(new (std::nothrow)
                                           mib_grammar(stream, scope.context(), host));
  if (grammar == nullptr) return -1;
  return grammar->run();
}

mib_module_file_scope::mib_module_file_scope(const char* file, int module_id)
    : position_{1, file != nullptr ? file : "(none)"},
      enclosing_(use_mib_position(&position_)),
      module_id_(module_id),
      enclosing_module_(std::exchange(g_module, &module_id_)) {}

mib_module_file_scope::~mib_module_file_scope() {
  use_mib_position(enclosing_);
  g_module = enclosing_module_;
}

int current_mib_module_id() {
  return current_module();
}
void set_current_mib_module_id(int module_id) {
  current_module() = module_id;
}
void reset_anonymous_counter() {
  g_anonymous_counter = 0;
}

// ---- The records in the load's copy -----------------------------------------------------

namespace {

void put_enums(mib_state_writer& w, const mib_enum_item* list) {
  w.u32(state_list_length(list));
  for (; list != nullptr; list = list->next) {
    w.i32(list->value);
    w.text(list->label);
  }
}
void put_ranges(mib_state_writer& w, const mib_range_item* list) {
  w.u32(state_list_length(list));
  for (; list != nullptr; list = list->next) {
    w.i32(list->low);
    w.i32(list->high);
  }
}
void put_indexes(mib_state_writer& w, const mib_index_item* list) {
  w.u32(state_list_length(list));
  for (; list != nullptr; list = list->next) {
    w.text(list->label);
    w.u32(list->implied);
  }
}
void put_objects(mib_state_writer& w, const mib_object_ref* list) {
  w.u32(state_list_length(list));
  for (; list != nullptr; list = list->next) w.text(list->label);
}

bool get_enums(mib_state_reader& r, mib_enum_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_enum_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_enum_item* item = append_state_item(r, &tail);
    if (item == nullptr || !r.i32(item->value) || !r.text(&item->label)) return false;
  }
  return true;
}
bool get_ranges(mib_state_reader& r, mib_range_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_range_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_range_item* item = append_state_item(r, &tail);
    if (item == nullptr || !r.i32(item->low) || !r.i32(item->high)) return false;
  }
  return true;
}
bool get_indexes(mib_state_reader& r, mib_index_item** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  mib_index_item** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_index_item* item = append_state_item(r, &tail);
    std::uint32_t implied = 0;
    if (item == nullptr || !r.text(&item->label) || !r.u32(implied) || implied > 255) return false;
    item->implied = static_cast<std::uint8_t>(implied);
  }
  return true;
}
bool get_objects(mib_state_reader& r, mib_object_ref** list) {
  std::uint32_t n = 0;
  if (!r.count(n, 4)) return false;
  mib_object_ref** tail = list;
  for (std::uint32_t i = 0; i < n; ++i) {
    mib_object_ref* item = append_state_item(r, &tail);
    if (item == nullptr || !r.text(&item->label)) return false;
  }
  return true;
}

// What parse nodes and tree nodes both carry of an object's definition, in
// the same order for both.
template <typename Node>
void put_node_definition(mib_state_writer& w, const Node& n) {
  put_enums(w, n.enumerations);
  put_ranges(w, n.ranges);
  put_indexes(w, n.index_list);
  w.text(n.augments_label);
  put_objects(w, n.object_list);
  for (const char* t : {n.display_hint, n.units, n.description, n.reference, n.default_value})
    w.text(t);
}

template <typename Node>
bool get_node_definition(mib_state_reader& r, Node& n) {
  return get_enums(r, &n.enumerations) && get_ranges(r, &n.ranges) &&
         get_indexes(r, &n.index_list) && r.text(&n.augments_label) &&
         get_objects(r, &n.object_list) && r.text(&n.display_hint) && r.text(&n.units) &&
         r.text(&n.description) && r.text(&n.reference) && r.text(&n.default_value);
}

// Takes the entry (its texts and lists) into the first free slot; gives the
// index, or -1 when the table is full.
int append_textual_convention(const mib_textual_convention& entry) {
  const int slot = first_free_convention();
  if (slot < 0) return -1;
  g_conventions[slot] = entry;
  chain_convention(slot);
  return slot;
}

void release_convention(mib_textual_convention& c) {
  std::free(c.descriptor);
  std::free(c.display_hint);
  std::free(c.description);
  release_enum_list(&c.enumerations);
  release_range_list(&c.ranges);
}

// The conventions and counters a copy holds, until installed.
class grammar_pending final : public mib_state_pending {
 public:
  ~grammar_pending() override {
    for (mib_textual_convention& c : conventions) release_convention(c);
  }
  void install() override {
    // The conventions were saved from a table of this very size: they fit.
    for (const mib_textual_convention& c : conventions) (void)append_textual_convention(c);
    conventions.clear();
    g_anonymous_counter = anonymous;
    set_current_mib_module_id(current_module_id);
  }

  std::vector<mib_textual_convention> conventions;
  int anonymous = 0;
  int current_module_id = -1;
};

class grammar_part final : public mib_state_part {
 public:
  void put_settings(mib_state_writer& w) const override {
    for (int slot : {DS_LIB_MIB_ERRORS, DS_LIB_SAVE_MIB_DESCRS})
      w.i32(tavrik_ds_get_boolean(DS_LIBRARY_ID, slot));
    w.i32(tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS));
  }
  bool put_start(mib_state_writer& w) override {
    if (g_convention_count != 0 || g_anonymous_counter != 0) return false;
    w.i32(current_mib_module_id());
    return true;
  }
  bool put_state(mib_state_writer& w, bool) const override {
    w.u32(static_cast<std::uint32_t>(g_convention_count));
    for (int i = 0; i < g_convention_count; ++i) {
      const mib_textual_convention& c = g_conventions[i];
      if (c.descriptor == nullptr) return false;
      w.i32(c.base_kind);
      w.i32(c.module_id);
      w.text(c.descriptor);
      w.text(c.display_hint);
      put_enums(w, c.enumerations);
      put_ranges(w, c.ranges);
      w.text(c.description);
    }
    w.i32(g_anonymous_counter);
    w.i32(current_mib_module_id());
    return true;
  }
  std::unique_ptr<mib_state_pending> get_state(mib_state_reader& r) const override {
    auto pending = std::make_unique<grammar_pending>();
    std::uint32_t count = 0;
    if (!r.count(count, 24) || count > static_cast<std::uint32_t>(MAX_TEXTUAL_CONVENTIONS))
      return nullptr;
    pending->conventions.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      mib_textual_convention& c = pending->conventions.emplace_back();
      if (!r.integer(c.base_kind) || !r.i32(c.module_id) || !r.text(&c.descriptor) ||
          !r.text(&c.display_hint) || !get_enums(r, &c.enumerations) || !get_ranges(r, &c.ranges) ||
          !r.text(&c.description))
        return nullptr;
      if (c.base_kind == 0 || c.descriptor == nullptr) return nullptr;
    }
    if (!r.integer(pending->anonymous) || !r.integer(pending->current_module_id)) return nullptr;
    return pending;
  }
};

grammar_part g_grammar_part;

}  // namespace

void put_definition(mib_state_writer& w, const mib_parse_node& n) {
  put_node_definition(w, n);
}
void put_definition(mib_state_writer& w, const mib_tree_node& n) {
  put_node_definition(w, n);
}
bool get_definition(mib_state_reader& r, mib_parse_node& n) {
  return get_node_definition(r, n);
}
bool get_definition(mib_state_reader& r, mib_tree_node& n) {
  return get_node_definition(r, n);
}

void put_parse_node(mib_state_writer& w, const mib_parse_node& n) {
  w.text(n.label);
  w.u32(n.sub_identifier);
  w.i32(n.module_id);
  w.text(n.parent_label);
  w.i32(n.convention_index);
  w.i32(n.syntax_kind);
  w.i32(n.access);
  w.i32(n.status);
  put_definition(w, n);
  w.text(n.source_file);
  w.i32(n.source_line);
}

bool get_parse_node(mib_state_reader& r, mib_parse_node& n) {
  return r.text(&n.label) && r.u32(n.sub_identifier) && r.i32(n.module_id) &&
         r.text(&n.parent_label) && r.integer(n.convention_index) && r.integer(n.syntax_kind) &&
         r.integer(n.access) && r.integer(n.status) && get_definition(r, n) &&
         r.text(&n.source_file) && r.integer(n.source_line);
}

mib_state_part& mib_grammar_state_part() {
  return g_grammar_part;
}
