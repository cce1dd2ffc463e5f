// Object identifier text input and the -O, -I and -P option letters.
#include "snmplib/mib.h"

#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "snmplib/default_store.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/tools.h"

namespace {

// Size of the area an error detail is built in.
constexpr std::size_t kDetailSize = 256;
// Size of the area a prefix-relative (-I u) path is built in.
constexpr std::size_t kRelativePathSize = 2560;
// Most bytes parse_hinted_octets produces; no octet string is longer.
constexpr std::size_t kMaxHintedBytes = 65535;
// Widest field a hint may name.
constexpr unsigned kMaxHintWidth = 65535;

// ---------------------------------------------------------------------------
// Error details. While snmp_parse_oid tries its forms one after another, the
// detail of each failed attempt is only kept here; the detail of the last
// attempt is handed on when every form has failed, so that a name that
// parses on a later attempt leaves no stale detail behind for the next
// unrelated error message.

int g_parse_depth = 0;
// Error text held while g_parse_depth is above 0. At most one of g_detail_held and g_piece_held is
// true, because each writer sets its own flag and clears the other. None of these globals is
// locked, so parses must not run at the same time.
char g_held_detail[kDetailSize] = {};
bool g_detail_held = false;

// A failed piece is held as its parts instead, and its text only written
// when it is handed on: nearly every symbolic name fails its first attempt
// on a piece and parses on the next.
struct held_piece_failure {
  // A copy, not a view: the text the piece was cut from is often a local string of
  // resolve_oid_path or lookup_module_node, and is gone by the time snmp_parse_oid writes the
  // message.
  std::string piece;
  std::string label;
  // At most one of of_index and of_node is true. They choose the wording in write_piece_failure;
  // with both false the message is the bare piece.
  bool of_index = false;
  bool of_node = false;
};
held_piece_failure g_held_piece;
bool g_piece_held = false;  // the held detail is g_held_piece, not g_held_detail

void set_oid_detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Builds the text first, then decides by g_parse_depth where it goes. Inside a parse it replaces
// whatever failure was held before, of either kind; outside one it becomes the library's error
// detail at once, so functions such as append_index_values can also be called on their own.
void set_oid_detail(const char* format, ...) {
  char text[kDetailSize];
  std::size_t used = 0;
  va_list args;
  va_start(args, format);
  text_append_vformat(text, sizeof text, &used, format, args);
  va_end(args);
  if (g_parse_depth > 0) {
    std::memcpy(g_held_detail, text, sizeof text);
    g_detail_held = true;
    g_piece_held = false;
  } else {
    snmp_set_error_detail(text);
  }
}

// The prefix + text + suffix area of snmp_parse_oid.
std::string g_affixed_text;

// ---------------------------------------------------------------------------
// Small text helpers.

bool is_digit(char c) {
  // Compares characters directly, so the answer does not depend on the locale.
  return c >= '0' && c <= '9';
}

// Whether text starts with letters, digits and "-" followed by ":"; gives
// the length of the module part.
std::size_t module_prefix_length(const char* text) {
  // Most names have no ":" at all, found faster than by the locale's word
  // on each letter.
  if (std::strchr(text, ':') == nullptr) return 0;
  // "IF-MIB::ifIndex" gives 6. "a.b:c" gives 0, because the scan stops at the "." before it meets
  // the colon, and ":x" gives 0 because the module part is empty.
  std::size_t n = 0;
  while (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '-') ++n;
  return n > 0 && text[n] == ':' ? n : 0;
}

// An unsigned 32-bit number filling the whole of text: "0x" hexadecimal,
// a leading "0" octal, else decimal.
bool read_auto_number(std::string_view text, oid_subid* value) {
  // A sign or a space is refused here, since the first character must be a digit. On failure
  // *value is left as it was.
  if (text.empty() || !is_digit(text[0])) return false;
  unsigned base = 10;
  std::size_t i = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
    if (i == text.size()) return false;
  } else if (text[0] == '0') {
    // "010" gives 8, and "08" fails because 8 is not an octal digit. A lone "0" also comes this
    // way and gives 0.
    base = 8;
  }
  std::uint64_t result = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    result = result * base + static_cast<unsigned>(digit);
    // Tested after every digit: result is at most UINT32_MAX before a step, so the 64-bit product
    // cannot wrap. 4294967295 is accepted and 4294967296 is refused.
    if (result > UINT32_MAX) return false;
  }
  *value = static_cast<oid_subid>(result);
  return true;
}

// The null test has to come first, since a std::string_view must not be built from a null pointer.
bool label_equals(const char* label, std::string_view text) {
  return label != nullptr && std::string_view(label) == text;
}

// ---------------------------------------------------------------------------
// The pieces of an instance text: "."-separated, a piece that starts with a
// quote running to the matching quote (a backslash escapes the character
// after it).

struct text_piece {
  std::string_view text;  // the whole piece, quotes included
  char quote = 0;         // '"' or '\'' for a quoted piece
  bool closed = true;     // the closing quote was found
  bool tail_ok = true;    // after the closing quote the text ends or goes on with "."
};

// Hands out the pieces from left to right as views into the text it was given, so that text must
// outlive both the reader and the pieces. "\"a.b\".5" yields the quoted piece "a.b", with its
// quotes, and then 5; the dot inside the quotes does not split.
class piece_reader {
 public:
  explicit piece_reader(std::string_view text) : rest_(text) {}
  bool more() const { return !rest_.empty(); }
  std::string_view rest() const { return rest_; }

  // Does not report errors itself: a bad quoted piece is returned with closed or tail_ok false,
  // and the caller must test both before it uses the content. With no text left it returns an
  // empty piece.
  text_piece next() {
    text_piece piece;
    if (rest_.empty()) return piece;
    if (rest_[0] == '"' || rest_[0] == '\'') {
      piece.quote = rest_[0];
      std::size_t i = 1;
      while (i < rest_.size() && rest_[i] != piece.quote) i += rest_[i] == '\\' ? 2 : 1;
      // The index can pass the end by one when the last character is a backslash, since an escape
      // advances by two; hence >= and not ==.
      if (i >= rest_.size()) {
        piece.text = rest_;
        piece.closed = false;
        rest_ = {};
        return piece;
      }
      // From here end is one past the last character of the piece. In "\"ab\"cd.5" it moves on to
      // the dot, so that an error message can show the whole of "ab"cd.
      std::size_t end = i + 1;
      if (end < rest_.size() && rest_[end] != '.') {
        // Text glued to the closing quote: the piece runs on to the next ".".
        piece.tail_ok = false;
        end = rest_.find('.', end);
        if (end == std::string_view::npos) end = rest_.size();
      }
      piece.text = rest_.substr(0, end);
      // Steps over the "." as well, if there is one. A single trailing dot therefore leaves
      // nothing to read and adds no empty piece, here and in the unquoted case below.
      rest_.remove_prefix(end < rest_.size() ? end + 1 : end);
      return piece;
    }
    const std::size_t dot = rest_.find('.');
    piece.text = rest_.substr(0, dot);
    rest_ = dot == std::string_view::npos ? std::string_view() : rest_.substr(dot + 1);
    return piece;
  }

 private:
  std::string_view rest_;
};

// The characters between the quotes of a closed quoted piece, escapes removed.
std::string quoted_content(const text_piece& piece) {
  std::string out;
  // Needs a piece with closed and tail_ok both true: exactly one quote is cut from each end, which
  // would take the wrong characters from an unclosed or glued piece.
  const std::string_view inner = piece.text.substr(1, piece.text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// The sub-identifier array being filled.

struct oid_output {
  // Both pointers belong to the caller. *length is the live count of sub-identifiers written so
  // far, so after a failed call it shows how far the writing came; a caller that wants to try
  // again must set it back to the capacity first, as snmp_parse_oid does.
  oid_subid* array;
  std::size_t* length;
  std::size_t capacity;

  // The first comparison guards the subtraction: with *length above capacity the unsigned
  // difference would wrap and look like plenty of room.
  bool room(std::size_t n) const { return *length <= capacity && capacity - *length >= n; }
  [[nodiscard]] bool append(oid_subid value) {
    if (!room(1)) return false;
    array[(*length)++] = value;
    return true;
  }
};

// How an instance text failed, for the detail text.
struct failure_context {
  // The last node reached on the way down, or null once a number has led outside the known tree.
  // index_label, when set, takes precedence over it in the message.
  const mib_tree_node* node = nullptr;
  const char* index_label = nullptr;
};

// Gives, for example, "Index out of range: 300 (someIndex)", "Sub-id not found: someNode -> foo"
// or just "foo". It goes through set_oid_detail, so where the text lands depends on g_parse_depth
// at the time of this call.
void write_piece_failure(const held_piece_failure& failure) {
  const int n = static_cast<int>(failure.piece.size());
  const char* piece = failure.piece.data();
  if (failure.of_index) {
    set_oid_detail("Index out of range: %.*s (%s)", n, piece, failure.label.c_str());
  } else if (failure.of_node) {
    set_oid_detail("Sub-id not found: %s -> %.*s", failure.label.c_str(), n, piece);
  } else {
    set_oid_detail("%.*s", n, piece);
  }
}

void report_piece_failure(const failure_context& context, std::string_view piece) {
  // Kept in the one held record, whose buffers are reused from name to name.
  held_piece_failure& failure = g_held_piece;
  // assign keeps the string's existing buffer where it is large enough, so a failed first attempt
  // usually costs no allocation.
  failure.piece.assign(piece);
  failure.of_index = context.index_label != nullptr;
  failure.of_node = !failure.of_index && context.node != nullptr;
  const char* label = failure.of_index  ? context.index_label
                      : failure.of_node ? context.node->label
                                        : nullptr;
  failure.label.assign(label != nullptr ? label : "");
  // Inside a parse only the parts are kept and the formatting is left to snmp_parse_oid. Outside
  // one nobody would write them later, so the message is made at once.
  if (g_parse_depth > 0) {
    g_piece_held = true;
    g_detail_held = false;
  } else {
    write_piece_failure(failure);
  }
}

// The bounds are compared in the signedness of the index type. A high bound held as -1 means
// 4294967295 when as_signed is false, and -1 when it is true.
bool in_ranges(const mib_range_item* ranges, oid_subid value, bool as_signed) {
  for (const mib_range_item* r = ranges; r != nullptr; r = r->next) {
    if (as_signed) {
      const auto v = static_cast<std::int32_t>(value);
      if (v >= r->low && v <= r->high) return true;
    } else if (value >= static_cast<std::uint32_t>(r->low) &&
               value <= static_cast<std::uint32_t>(r->high)) {
      return true;
    }
  }
  return false;
}

// The stored setting is the negative one, so checking is on as long as DS_LIB_DONT_CHECK_RANGE is
// 0. It is read afresh for each value, so the -I r letter takes effect on the next parse.
bool range_checking() {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE) == 0;
}

// A plain number piece that must be at most 255 when ranges are checked.
bool read_byte_piece(const text_piece& piece, oid_subid* value) {
  if (piece.quote != 0 || !read_auto_number(piece.text, value)) return false;
  // With checking off a larger number passes and is stored as a whole sub-identifier; it is not
  // cut to eight bits.
  return !range_checking() || *value <= 255;
}

// Result of one index item.
enum class index_step { next, stop, fail, fail_reported };

// Takes one piece, either a number or one of the object's enumeration labels, and appends one
// sub-identifier. With an enumeration up = 1, the pieces "up" and "1" both append 1.
index_step read_integer_index(piece_reader& reader, const mib_tree_node* index_node,
                              oid_output& out, std::string_view* failed) {
  const text_piece piece = reader.next();
  *failed = piece.text;
  oid_subid value = 0;
  if (piece.quote == 0 && !piece.text.empty() && is_digit(piece.text[0])) {
    if (!read_auto_number(piece.text, &value)) return index_step::fail;
  } else {
    // A quoted or empty piece also lands here; it is compared with its quotes still on, so it
    // fails unless a label is spelled just so.
    const mib_enum_item* e = index_node->enumerations;
    while (e != nullptr && !label_equals(e->label, piece.text)) e = e->next;
    if (e == nullptr) return index_step::fail;
    value = static_cast<oid_subid>(e->value);
  }
  if (range_checking() && index_node->ranges != nullptr) {
    // For these two types 4294967295 is the sub-identifier form of -1 and has to be compared as
    // -1, or a range such as -1..10 would refuse it.
    const bool as_signed =
        index_node->node_type == TYPE_INTEGER || index_node->node_type == TYPE_INTEGER32;
    if (!in_ranges(index_node->ranges, value, as_signed)) return index_step::fail;
  }
  return out.append(value) ? index_step::next : index_step::fail;
}

// Up to four address bytes (fewer when the text ends).
index_step read_address_bytes(piece_reader& reader, oid_output& out, std::string_view* failed) {
  // Room for the full four is demanded even if the text turns out to hold fewer, so running out of
  // space is noticed before any byte is written.
  if (!out.room(4)) {
    *failed = reader.rest();
    return index_step::fail;
  }
  // Stopping when the text ends lets a partial instance name a subtree: "10.0" appends just 10 and
  // 0.
  for (int i = 0; i < 4 && reader.more(); ++i) {
    const text_piece piece = reader.next();
    *failed = piece.text;
    oid_subid value = 0;
    if (!read_byte_piece(piece, &value) || !out.append(value)) return index_step::fail;
  }
  return index_step::next;
}

// Reads an address family number and, for family 1, the address bytes after it: "1.10.0.0.5"
// appends 1, 10, 0, 0 and 5.
index_step read_network_address(piece_reader& reader, oid_output& out, std::string_view* failed) {
  const text_piece piece = reader.next();
  *failed = piece.text;
  oid_subid family = 0;
  if (piece.quote != 0 || !read_auto_number(piece.text, &family) || !out.room(2)) {
    return index_step::fail;
  }
  // Fits: the room was checked above.
  (void)out.append(family);
  // The layout of other families is not known here, so the index reading stops and
  // append_plain_pieces takes the rest as plain numbers or strings.
  if (family != 1) return index_step::stop;
  return read_address_bytes(reader, out, failed);
}

// Reads a string index in either form, quoted text or dotted bytes. The caller must make sure that
// text remains, because the first character is looked at without a test.
index_step read_string_index(piece_reader& reader, const mib_tree_node* index_node, bool implied,
                             oid_output& out, std::string_view* failed) {
  const mib_range_item* ranges = index_node->ranges;
  // One single range with equal, non-negative bounds, such as 6..6, fixes the length. No length is
  // then written before the bytes, because the object's definition already gives it.
  const bool fixed = ranges != nullptr && ranges->next == nullptr && ranges->low == ranges->high &&
                     ranges->low >= 0;
  const auto fixed_length = fixed ? static_cast<std::size_t>(ranges->low) : 0;
  // With a length, "ab" becomes 2.97.98; for a fixed or implied string 'ab' becomes 97.98. The
  // quote character must match this choice, which the two tests below enforce.
  const bool with_length = !fixed && !implied;

  if (reader.rest()[0] == '"' || reader.rest()[0] == '\'') {
    const text_piece piece = reader.next();
    *failed = piece.text;
    // Tested before closed and tail_ok, so the wrong kind of quote gets its own message even when
    // the piece is also malformed. fail_reported tells append_column_index not to replace that
    // message with the general one.
    if (piece.quote == '\'' && with_length) {
      set_oid_detail("'-quote is for fixed length strings");
      return index_step::fail_reported;
    }
    if (piece.quote == '"' && !with_length) {
      set_oid_detail("\"-quote is for variable length strings");
      return index_step::fail_reported;
    }
    if (!piece.closed || !piece.tail_ok) return index_step::fail;
    const std::size_t length_slot = *out.length;
    // Holds the place of the length with 0, since the number of bytes is not known until the
    // display hint has been applied.
    if (with_length && !out.append(0)) return index_step::fail;
    const std::string content = quoted_content(piece);
    const std::size_t before = *out.length;
    const char* hint = index_node->display_hint;
    bool converted = false;
    if (hint != nullptr && tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT) == 0) {
      unsigned char* bytes = nullptr;
      std::size_t count = 0;
      // A text that does not follow the hint is no error: converted stays false and the characters
      // themselves are used below. On success the bytes come from malloc and are freed here, also
      // when they do not all fit.
      if (parse_hinted_octets(hint, content.c_str(), &bytes, &count) == nullptr) {
        converted = true;
        for (std::size_t i = 0; i < count && converted; ++i) converted = out.append(bytes[i]);
        std::free(bytes);
        // Running out of room must fail at once; falling through would append the raw characters
        // after the bytes already written.
        if (!converted) return index_step::fail;
      }
    }
    if (!converted) {
      for (const char c : content) {
        if (!out.append(static_cast<unsigned char>(c))) return index_step::fail;
      }
    }
    const std::size_t count = *out.length - before;
    if (range_checking()) {
      if (fixed ? count != fixed_length
                : !in_ranges(ranges, static_cast<oid_subid>(count), false)) {
        return index_step::fail;
      }
    }
    // Filled in last because it counts bytes, not characters: with a hint of "1x:" the five
    // characters 0a:ff give two bytes, so the length is 2.
    if (with_length) out.array[length_slot] = static_cast<oid_subid>(count);
    return index_step::next;
  }

  // Unquoted: [length.]byte.byte...
  std::size_t count = fixed_length;
  if (with_length) {
    const text_piece piece = reader.next();
    *failed = piece.text;
    oid_subid length = 0;
    // The length is widened to std::size_t before 1 is added, so where that type has 64 bits a
    // length of 4294967295 does not wrap to 0 and pass. Refusing here also means that no part of
    // an oversized string is written.
    if (!read_auto_number(piece.text, &length) || !out.room(std::size_t{length} + 1)) {
      return index_step::fail;
    }
    // Fits: the room was checked above.
    (void)out.append(length);
    count = length;
  }
  // An implied string takes all the remaining pieces, since nothing in the text marks its end. In
  // the other cases the loop stops after count bytes and leaves the rest for the next index.
  for (std::size_t i = 0; reader.more() && (implied || i < count); ++i) {
    const text_piece piece = reader.next();
    *failed = piece.text;
    oid_subid value = 0;
    if (!read_byte_piece(piece, &value) || !out.append(value)) return index_step::fail;
  }
  return index_step::next;
}

// The INDEX list that applies to the instance below a column object.
const mib_index_item* index_list_of_column(const mib_tree_node* column) {
  // The parent of a column is taken to be its table row, which carries the INDEX or AUGMENTS
  // clause. A node whose parent has neither gets null, and its instance is read as plain pieces.
  const mib_tree_node* row = column->parent;
  if (row == nullptr) return nullptr;
  if (row->index_list != nullptr) return row->index_list;
  if (row->augments_label != nullptr) {
    // Looked up afresh by label in any module. Only one step is followed: the augmented row's own
    // index_list is used, even if it is null.
    const mib_tree_node* augmented = lookup_tree_label(row->augments_label, -1);
    if (augmented != nullptr) return augmented->index_list;
  }
  return nullptr;
}

// A "(top)" stand-in over the root list for when the MIB start-up has not
// made the real one.
mib_tree_node* top_node() {
  if (mib_tree_node* top = mib_tree_top(); top != nullptr) return top;
  static mib_tree_node stand_in{};
  static char label[] = "(top)";
  stand_in.label = label;
  // Set again on each call, because the root list may have changed since the last one. With no
  // roots there is nothing to walk and the result is null.
  stand_in.first_child = mib_root_list();
  return stand_in.first_child != nullptr ? &stand_in : nullptr;
}

// Case-insensitive search of fragment in label from `from`.
std::size_t case_find(std::string_view label, std::string_view fragment, std::size_t from) {
  if (fragment.size() > label.size()) return std::string_view::npos;
  for (std::size_t i = from; i + fragment.size() <= label.size(); ++i) {
    std::size_t k = 0;
    while (k < fragment.size() && std::tolower(static_cast<unsigned char>(label[i + k])) ==
                                      std::tolower(static_cast<unsigned char>(fragment[k]))) {
      ++k;
    }
    if (k == fragment.size()) return i;
  }
  return std::string_view::npos;
}

// Gives the offset of the first non-empty fragment in label, lower being better, or
// MIB_NO_MATCH_SCORE. Both ends are open, as if the pattern had a "*" before and after it. "if*et"
// on "xifNet" finds "if" at 1 and "et" at 4, which scores 1.
unsigned match_score(std::string_view pattern, std::string_view label) {
  std::size_t position = 0;
  bool first = true;
  unsigned score = MIB_NO_MATCH_SCORE;
  while (true) {
    const std::size_t star = pattern.find('*');
    const std::string_view fragment = pattern.substr(0, star);
    if (!fragment.empty()) {
      const std::size_t found = case_find(label, fragment, position);
      if (found == std::string_view::npos) return MIB_NO_MATCH_SCORE;
      // Only the first fragment sets the score; the later ones merely have to be present, in
      // order. A pattern of nothing but "*" has no fragment and so counts as no match.
      if (first) {
        score = found < MIB_NO_MATCH_SCORE ? static_cast<unsigned>(found) : MIB_NO_MATCH_SCORE;
        first = false;
      }
      // Going on behind the fragment just found keeps two fragments from sharing characters:
      // "ab*b" does not match "ab".
      position = found + fragment.size();
    }
    if (star == std::string_view::npos) break;
    pattern.remove_prefix(star + 1);
  }
  return score;
}

// The best-match form: the node's own object identifier, no instance.
bool best_match_oid(const char* text, oid_subid* array, std::size_t* length) {
  mib_tree_node* roots = mib_root_list();
  // best_match_node passes over marked nodes and leaves its marks behind, so without this a second
  // search would miss everything the first one visited.
  clear_visit_marks(roots);
  unsigned score = MIB_NO_MATCH_SCORE;
  mib_tree_node* best = best_match_node(text, roots, &score);
  if (best == nullptr || score >= MIB_NO_MATCH_SCORE) return false;
  // The label is resolved again through lookup_named_oid, which also fails if the identifier does
  // not fit. An instance such as ".0" in the text is not split off; it is part of the pattern.
  return lookup_named_oid(best->label, array, length) == 1;
}

// Down the tree from *node by numbers and labels, while it has children;
// *node becomes the node reached. False with the detail set on a piece
// that names no child or does not fit.
bool descend_by_pieces(piece_reader& reader, oid_output& out, failure_context& context,
                       mib_tree_node** node) {
  // Ends at a leaf, where the instance begins, or with *node null after a number that the tree
  // does not know. Pieces not yet read stay in the reader for the caller.
  while (reader.more() && *node != nullptr && (*node)->first_child != nullptr) {
    const text_piece piece = reader.next();
    mib_tree_node* child = nullptr;
    oid_subid subid = 0;
    if (!piece.text.empty() && is_digit(piece.text[0]) && piece.quote == 0) {
      if (!read_auto_number(piece.text, &subid)) {
        report_piece_failure(context, piece.text);
        return false;
      }
      // A number without a matching child gives null and is still appended. That ends the walk
      // without an error, so numeric identifiers beyond the loaded MIB files can be parsed.
      child = find_numbered_sibling((*node)->first_child, subid);
    } else {
      child = (*node)->first_child;
      while (child != nullptr && !label_equals(child->label, piece.text)) {
        child = child->next_sibling;
      }
      if (child == nullptr) {
        // A label, unlike a number, has no value of its own, so an unknown one has to fail. An
        // empty piece, as in "1..3", fails here too.
        report_piece_failure(context, piece.text);
        return false;
      }
      subid = child->sub_identifier;
      // Brings a label to the same node that its number would reach, namely the last of a run of
      // siblings sharing one sub-identifier.
      child = find_numbered_sibling(child, subid);
    }
    if (!out.append(subid)) {
      report_piece_failure(context, piece.text);
      return false;
    }
    *node = child;
    // Keeps the error context in step, so a later bad piece is reported against the deepest node
    // reached.
    context.node = *node;
  }
  return true;
}

// One value of an INDEX clause, read as the type of its object says.
index_step read_index_value(piece_reader& reader, const mib_index_item* item,
                            const mib_tree_node* index_node, oid_output& out,
                            std::string_view* failed) {
  switch (index_node->node_type) {
    case TYPE_INTEGER:
    case TYPE_TIMETICKS:
    case TYPE_UINTEGER:
    case TYPE_UNSIGNED32:
    case TYPE_INTEGER32:
      return read_integer_index(reader, index_node, out, failed);
    case TYPE_IPADDR:
      return read_address_bytes(reader, out, failed);
    case TYPE_NETADDR:
      return read_network_address(reader, out, failed);
    case TYPE_OCTETSTR:
      return read_string_index(reader, index_node, item->implied != 0, out, failed);
    case TYPE_OBJID:
      // No object identifier is parsed as an index here. Stopping passes its numbers, and any
      // index after it, to append_plain_pieces.
      return index_step::stop;
    default: {
      const std::string rest(reader.rest());
      log_message(LOG_ERR, "Unexpected index type: %d %s %s\n", index_node->node_type, item->label,
                  rest.c_str());
      return index_step::stop;
    }
  }
}

// The instance of a column object, by the INDEX clause of its row. False
// with the detail set on a value that does not fit its index.
bool append_column_index(piece_reader& reader, oid_output& out, failure_context& context,
                         const mib_tree_node* column) {
  // Walks the INDEX items and the text side by side. With an integer and an address as indexes,
  // "3.10.0.0.5" gives 3 to the first and 10, 0, 0, 5 to the second. Text that ends early leaves
  // the remaining items unread, and that is accepted.
  for (const mib_index_item* item = index_list_of_column(column); item != nullptr && reader.more();
       item = item->next) {
    const mib_tree_node* index_node = lookup_tree_label(item->label, -1);
    // Without the index object its type is unknown, so this value and all that follow are left to
    // be read as plain pieces.
    if (index_node == nullptr) break;
    context.index_label = item->label;
    // Starts as the whole remaining text, for a failure that comes before a piece has been read.
    std::string_view failed = reader.rest();
    const index_step step = read_index_value(reader, item, index_node, out, &failed);
    if (step == index_step::fail_reported) return false;
    if (step == index_step::fail) {
      report_piece_failure(context, failed);
      return false;
    }
    context.index_label = nullptr;
    if (step == index_step::stop) break;
  }
  // Also covers leaving the loop through stop: a bad piece further on is no longer the fault of
  // this index and must be reported against the node.
  context.index_label = nullptr;
  return true;
}

// Whatever remains: numbers, and quoted strings as their bytes (a double
// quoted one after its length). False with the detail set on a bad piece.
bool append_plain_pieces(piece_reader& reader, oid_output& out, const failure_context& context) {
  // "\"ab\".7" appends 2, 97, 98 and 7, whereas the same text in single quotes appends 97, 98 and
  // 7.
  while (reader.more()) {
    const text_piece piece = reader.next();
    bool ok;
    if (piece.quote != 0) {
      ok = piece.closed && piece.tail_ok;
      if (ok) {
        const std::string content = quoted_content(piece);
        if (piece.quote == '"') ok = out.append(static_cast<oid_subid>(content.size()));
        for (std::size_t i = 0; ok && i < content.size(); ++i) {
          ok = out.append(static_cast<unsigned char>(content[i]));
        }
      }
    } else {
      oid_subid value = 0;
      ok = read_auto_number(piece.text, &value) && out.append(value);
    }
    if (!ok) {
      report_piece_failure(context, piece.text);
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

oid_subid* snmp_parse_oid(const char* text, oid_subid* array, std::size_t* length) {
  // On entry *length is the capacity of array, on success the number of sub-identifiers written.
  // On failure its value has no use, and a caller must set it again before the next call.
  if (text == nullptr || array == nullptr || length == nullptr) return nullptr;
  // Kept because each attempt overwrites *length, while each attempt also expects to find the
  // capacity there.
  const std::size_t capacity = *length;
  const char* suffix = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OIDSUFFIX);
  const char* prefix = tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_OIDPREFIX);
  const bool has_suffix = suffix != nullptr && *suffix != '\0';
  const bool has_prefix = prefix != nullptr && *prefix != '\0';
  if (has_suffix || has_prefix) {
    g_affixed_text.clear();
    // The prefix is joined on as it stands and must bring its own "." if one is wanted. The suffix
    // gets one when it lacks it: "someName" with the suffix "3" becomes "someName.3".
    if (has_prefix) g_affixed_text += prefix;
    g_affixed_text += text;
    if (has_suffix) {
      if (*suffix != '.') g_affixed_text += '.';
      g_affixed_text += suffix;
    }
    // From here text points into g_affixed_text, which must not change until the attempts are
    // over.
    text = g_affixed_text.c_str();
    DEBUG_TRACE("snmp_parse_oid", "Parsing: %s\n", text);
  }

  ++g_parse_depth;
  // Drops what an earlier parse left in the held state; otherwise a failure that sets no detail
  // would hand on a message about another name.
  g_detail_held = false;
  g_piece_held = false;
  bool ok;
  // Random access and a text with a colon both mean a label lookup and nothing else; there is no
  // falling back to best match. Random access is tested first, so it wins over the regex setting.
  if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_RANDOM_ACCESS) == 1 ||
      std::strchr(text, ':') != nullptr) {
    ok = lookup_named_oid(text, array, length) == 1;
  } else if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_REGEX_ACCESS) == 1) {
    ok = best_match_oid(text, array, length);
  } else {
    // Tried in order of strictness: the path from the top of the tree, then the first piece as a
    // label anywhere, then a best match. "someName.0" usually fails the first, as someName is no
    // child of the top, and succeeds at the second.
    ok = resolve_oid_path(text, array, length) == 1;
    if (!ok) {
      *length = capacity;
      ok = lookup_named_oid(text, array, length) == 1;
    }
    if (!ok) {
      *length = capacity;
      DEBUG_TRACE("parse_oid", "wildly parsing\n");
      // When nothing matches, this attempt sets no detail, and the one held from an earlier
      // attempt is what gets reported.
      ok = best_match_oid(text, array, length);
    }
  }
  // Has to come before the failure is written: at depth 0 write_piece_failure sends its text to
  // the library's error detail instead of holding it again.
  --g_parse_depth;
  // An empty result ("" or ".") names no object.
  if (ok && *length > 0) return array;
  // A name that cannot be read is an unknown object, whatever the attempt
  // that failed last, so that callers never take the failure for success.
  if (g_piece_held) write_piece_failure(g_held_piece);
  if (g_detail_held) snmp_set_error_detail(g_held_detail);
  snmp_set_library_error(SNMPERR_UNKNOWN_OBJID);
  return nullptr;
}

// Resolves text as a path from the top of the tree. A module prefix turns the call into a label
// lookup, and a leading "." marks the path as absolute. Returns 1 on success and 0 otherwise.
int resolve_oid_path(const char* text, oid_subid* array, std::size_t* length) {
  if (text == nullptr || array == nullptr || length == nullptr) return 0;
  if (module_prefix_length(text) > 0) return lookup_named_oid(text, array, length);
  char relative[kRelativePathSize];
  if (*text == '.') {
    ++text;
  } else if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_READ_UCD_STYLE_OID) == 1) {
    const mib_prefix* table = mib_prefix_table();
    const char* prefix = table != nullptr && table[0].text != nullptr ? table[0].text : "";
    if (*prefix == '.') ++prefix;
    std::snprintf(relative, sizeof relative, "%s.%s", prefix, text);
    text = relative;
  }
  // Saved before *length is set to 0. Starting from 0 means that the top node itself adds no
  // sub-identifier; the first one written belongs to one of its children.
  const std::size_t capacity = *length;
  mib_tree_node* top = top_node();
  *length = 0;
  if (top == nullptr) return 0;
  std::string copy(text);
  return append_index_values(top, copy.data(), array, length, capacity);
}

// Splits off the module and leaves the rest to lookup_module_node. "MOD:name" and "MOD::name" are
// the same, and "ANY" stands for no particular module. A leading "." is dropped only when there is
// no module part.
int lookup_named_oid(const char* text, oid_subid* array, std::size_t* length) {
  if (text == nullptr) return 0;
  std::string module = "ANY";
  if (const std::size_t n = module_prefix_length(text); n > 0) {
    module.assign(text, n);
    text += n + 1;
    if (*text == ':') ++text;
  } else if (*text == '.') {
    ++text;
  }
  return lookup_module_node(text, module.c_str(), array, length);
}

int lookup_module_node(const char* name, const char* module, oid_subid* array,
                       std::size_t* length) {
  if (name == nullptr || module == nullptr || array == nullptr || length == nullptr) return 0;
  int module_id = -1;
  if (std::strcmp(module, "ANY") != 0) {
    // Without the standard modules no module could be loaded, only its
    // failures reported.
    if (mib_standard_modules_missing()) return 0;
    load_mib_module(module);
    module_id = module_id_of(module);
    if (module_id == -1) return 0;
  }
  const char* dot = std::strchr(name, '.');
  const std::string label = dot != nullptr ? std::string(name, dot) : std::string(name);
  mib_tree_node* node = lookup_tree_label(label.c_str(), module_id);
  if (node == nullptr) return 0;
  const std::size_t capacity = *length;
  if (tree_node_to_oid(node, array, length) == 0) return 0;
  if (dot == nullptr) return 1;
  std::string rest(dot + 1);
  return append_index_values(node, rest.data(), array, length, capacity);
}

// Returns the number of sub-identifiers, or 0 on failure. When array is too small *length becomes
// the size needed, and array then holds the lower end of the path rather than its old content.
int tree_node_to_oid(const mib_tree_node* node, oid_subid* array, std::size_t* length) {
  if (node == nullptr || array == nullptr || length == nullptr) return 0;
  const std::size_t capacity = *length;
  std::size_t needed = 0;
  // Parents are met from the bottom up, so the array is filled from its end: for the path 1.3.6
  // and a capacity of 10, slots 9, 8 and 7 get 6, 3 and 1, and position ends at 7.
  std::size_t position = capacity;
  for (const mib_tree_node* n = node; n != nullptr; n = n->parent) {
    ++needed;
    // The count goes on when the array is full, which is what makes the reported size right.
    if (position > 0) array[--position] = n->sub_identifier;
  }
  if (needed > capacity) {
    *length = needed;
    return 0;
  }
  // Shifts the path to the front. Source and destination can overlap, for example when 8 of 10
  // slots are used, so memcpy would not do.
  std::memmove(array, array + position, needed * sizeof(oid_subid));
  *length = needed;
  return static_cast<int>(needed);
}

// Appends to what array already holds, from *length on, and does not write the sub-identifier of
// start. Three stages share one reader: down the tree while there are children, then the INDEX
// values of a leaf, then whatever is left as plain pieces. A null start goes straight to the last
// stage.
int append_index_values(mib_tree_node* start, char* text, oid_subid* array, std::size_t* length,
                        std::size_t capacity) {
  if (text == nullptr || array == nullptr || length == nullptr) return 0;
  oid_output out{array, length, capacity};
  piece_reader reader{std::string_view(text)};
  failure_context context;
  context.node = start;
  mib_tree_node* node = start;
  if (!descend_by_pieces(reader, out, context, &node)) return 0;
  // A node that still has children means the text has ended, so there is no instance to read. Null
  // means the path left the known tree, where no INDEX clause can be found.
  if (node != nullptr && node->first_child == nullptr &&
      !append_column_index(reader, out, context, node)) {
    return 0;
  }
  return append_plain_pieces(reader, out, context) ? 1 : 0;
}

// Returns the last node of the first run of neighbours with this number. Nodes sharing a number
// must therefore stand next to each other; one further along the list is not found.
mib_tree_node* find_numbered_sibling(mib_tree_node* list, oid_subid subid) {
  mib_tree_node* node = list;
  while (node != nullptr && node->sub_identifier != subid) node = node->next_sibling;
  if (node == nullptr) return nullptr;
  while (node->next_sibling != nullptr && node->next_sibling->sub_identifier == subid) {
    node = node->next_sibling;
  }
  return node;
}

// Follows the numbers down as far as the tree goes and returns the deepest node reached, so a
// result does not mean that the whole identifier matched. Null comes back if even the first number
// is unknown or length is 0.
mib_tree_node* find_node_by_oid(const oid_subid* array, std::size_t length, mib_tree_node* list) {
  if (array == nullptr) return nullptr;
  mib_tree_node* deepest = nullptr;
  mib_tree_node* siblings = list;
  for (std::size_t i = 0; i < length && siblings != nullptr; ++i) {
    mib_tree_node* node = find_numbered_sibling(siblings, array[i]);
    if (node == nullptr) break;
    deepest = node;
    siblings = node->first_child;
  }
  return deepest;
}

// Marks each node it scores and does not remove the marks; clear_visit_marks must run before the
// next search. Equal scores keep the node met first, since only a strictly lower score replaces
// the best.
mib_tree_node* best_match_node(const char* pattern, mib_tree_node* list, unsigned* score) {
  unsigned best_score = MIB_NO_MATCH_SCORE;
  mib_tree_node* best = nullptr;
  if (pattern != nullptr) {
    // Depth first, each node before its children, without recursion: the
    // tree's depth depends on the MIB files.
    std::vector<mib_tree_node*> pending;
    if (list != nullptr) pending.push_back(list);
    // 0 means that the match begins at the start of the label and cannot be beaten, so the search
    // ends there.
    while (!pending.empty() && best_score != 0) {
      mib_tree_node* node = pending.back();
      pending.pop_back();
      // The sibling is pushed before the skip test, so a marked or unlabelled node hides only its
      // own children and not the rest of the list. Pushed first, it is also popped after those
      // children, which gives the depth-first order.
      if (node->next_sibling != nullptr) pending.push_back(node->next_sibling);
      if (node->visit_mark != 0 || node->label == nullptr) continue;
      node->visit_mark = 1;
      const unsigned s = match_score(pattern, node->label);
      if (s < best_score) {
        best_score = s;
        best = node;
      }
      if (node->first_child != nullptr) pending.push_back(node->first_child);
    }
  }
  if (score != nullptr) *score = best_score;
  return best;
}

// Visits every node below list whatever its mark, so marks left by a search that stopped early are
// cleared as well.
void clear_visit_marks(mib_tree_node* list) {
  std::vector<mib_tree_node*> pending;
  if (list != nullptr) pending.push_back(list);
  while (!pending.empty()) {
    mib_tree_node* node = pending.back();
    pending.pop_back();
    node->visit_mark = 0;
    if (node->next_sibling != nullptr) pending.push_back(node->next_sibling);
    if (node->first_child != nullptr) pending.push_back(node->first_child);
  }
}

// ---------------------------------------------------------------------------
// DISPLAY-HINT text to bytes.

namespace {

// Returns false at the size limit or when memory runs out. The bytes so far stay valid and owned
// by the builder in both cases, as a failed realloc keeps the old block; parse_hinted_octets frees
// them.
bool builder_put(hint_octet_builder* b, unsigned char byte) {
  if (b->count >= kMaxHintedBytes) return false;
  if (b->count == b->allocated) {
    const std::size_t grown = b->allocated == 0 ? 32 : b->allocated * 2;
    auto* bytes = static_cast<unsigned char*>(std::realloc(b->bytes, grown));
    if (bytes == nullptr) return false;
    b->bytes = bytes;
    b->allocated = grown;
  }
  b->bytes[b->count++] = byte;
  return true;
}

// Forgets the current field only. The bytes collected so far, their count and the allocation carry
// over to the next field.
void builder_clear_field(hint_octet_builder* b) {
  b->width = 0;
  b->repeat = 0;
  b->conversion = 0;
  b->separator = 0;
  b->terminator = 0;
}

// A signed number in the base at *text (wrapping modulo 2^64); false when
// no digit follows the optional sign.
bool read_hint_number(const char** text, unsigned base, std::uint64_t* value, bool* negative) {
  const char* p = *text;
  *negative = false;
  if (*p == '-' || *p == '+') *negative = *p++ == '-';
  std::uint64_t result = 0;
  const char* digits = p;
  for (int digit; (digit = hex_digit_value(*p)) >= 0 && static_cast<unsigned>(digit) < base; ++p) {
    // Unsigned arithmetic, so the wrapping is well defined. A minus sign then gives the two's
    // complement, and the low bytes of -1 are all 0xFF.
    result = result * base + static_cast<unsigned>(digit);
  }
  if (p == digits) return false;
  *value = *negative ? ~result + 1 : result;
  *text = p;
  return true;
}

// One item of the current field at *text.
bool apply_hint_item(hint_octet_builder* b, const char** text) {
  if (b->conversion == 'a') {
    // width is the most characters to take, not a required number. Separators and terminators are
    // not looked for inside them, so they are copied like other characters.
    const std::size_t n = strnlen(*text, b->width);
    for (std::size_t i = 0; i < n; ++i) {
      if (!builder_put(b, static_cast<unsigned char>((*text)[i]))) return false;
    }
    *text += n;
    return true;
  }
  const unsigned base = b->conversion == 'x' ? 16 : b->conversion == 'o' ? 8 : 10;
  std::uint64_t value = 0;
  bool negative = false;
  if (!read_hint_number(text, base, &value, &negative)) return false;
  // Most significant byte first; bytes beyond 64 bits carry the sign.
  for (unsigned i = b->width; i-- > 0;) {
    // With a width of 2, the text 258 gives the bytes 1 and 2. The i < 8 test also keeps the shift
    // below 64 bits, beyond which it would be undefined.
    const unsigned char byte = i < 8      ? static_cast<unsigned char>(value >> (8 * i))
                               : negative ? static_cast<unsigned char>(0xFF)
                                          : static_cast<unsigned char>(0x00);
    if (!builder_put(b, byte)) return false;
  }
  return true;
}

// Applies the field read from the hint so far to the text at *text.
bool apply_hint_field(hint_octet_builder* b, const char** text) {
  if (b->conversion == 0) return false;
  std::size_t count_slot = 0;
  if (b->repeat != 0) {
    // An index and not a pointer, because builder_put may move the buffer while the items are
    // added. The count itself is stored after the loop.
    count_slot = b->count;
    if (!builder_put(b, 0)) return false;
  }
  unsigned items = 0;
  while (true) {
    const char* before = *text;
    if (!apply_hint_item(b, text)) return false;
    // An item that takes no text would repeat for ever.
    if (*text == before) return false;
    ++items;
    if (b->separator != 0 && **text != '\0') {
      if (**text == b->separator) {
        // A separator is stepped over wherever it follows an item. Any other character is an
        // error, unless it is the terminator, which is dealt with next.
        ++*text;
      } else if (b->terminator == 0 || **text != b->terminator) {
        return false;
      }
    }
    if (b->terminator != 0 && **text == b->terminator) {
      ++*text;
      break;
    }
    // Without "*" a field is one item long. With it, items are read until the terminator or the
    // end of the text.
    if (b->repeat == 0 || **text == '\0') break;
  }
  if (b->repeat != 0) b->bytes[count_slot] = static_cast<unsigned char>(items);
  return true;
}

}  // namespace

// Returns null on success and otherwise the place in text where the conversion stopped. On success
// *bytes is a malloc block that the caller must free. The hint "2d-1d-1d" turns "2004-5-7" into
// the bytes 07 D4 05 07.
const char* parse_hinted_octets(const char* hint, const char* text, unsigned char** bytes,
                                std::size_t* count) {
  if (bytes != nullptr) *bytes = nullptr;
  if (count != nullptr) *count = 0;
  if (hint == nullptr || text == nullptr || bytes == nullptr || count == nullptr) return text;
  hint_octet_builder b;
  // The part of a field expected next: 1 is its start, "*" or the first width digit; 2 is more
  // width or the conversion letter; 3 is a separator; 4 is a terminator.
  int state = 1;
  bool failed = false;
  const char* t = text;
  // Stops as soon as the text is used up, so a text shorter than its hint is accepted.
  for (const char* h = hint; *h != '\0' && *t != '\0' && !failed; ++h) {
    const char c = *h;
    switch (state) {
      case 1:
        if (c == '*') {
          b.repeat = 1;
        } else if (is_digit(c)) {
          b.width = static_cast<unsigned>(c - '0');
        } else {
          failed = true;
        }
        state = 2;
        break;
      case 2:
        if (is_digit(c)) {
          b.width = b.width * 10 + static_cast<unsigned>(c - '0');
          // Tested after each digit, so the product stays far below the range of unsigned however
          // many digits follow.
          failed = b.width > kMaxHintWidth;
        } else if (c == 'x' || c == 'd' || c == 'o' || c == 'a') {
          b.conversion = c;
          state = 3;
        } else {
          failed = true;
        }
        break;
      default:
        if (c == '*' || is_digit(c)) {
          // A digit or "*" here begins the next field, so the finished one is applied first. For
          // the same reason neither character can serve as a separator or terminator.
          failed = !apply_hint_field(&b, &t);
          builder_clear_field(&b);
          if (c == '*') {
            b.repeat = 1;
          } else {
            b.width = static_cast<unsigned>(c - '0');
          }
          state = 2;
        } else if (state == 3) {
          b.separator = c;
          state = 4;
        } else {
          b.terminator = c;
          // The terminator completes the field, so it is applied at once and does not wait for the
          // next one to begin.
          failed = !apply_hint_field(&b, &t);
          builder_clear_field(&b);
          state = 1;
        }
        break;
    }
  }
  while (!failed && *t != '\0') failed = !apply_hint_field(&b, &t);
  if (failed) {
    std::free(b.bytes);
    return t;
  }
  // Nothing was collected, as with an empty text. One byte is allocated so that success comes with
  // a non-null pointer and a count of 0.
  if (b.bytes == nullptr) b.bytes = static_cast<unsigned char*>(std::malloc(1));
  if (b.bytes == nullptr) return t;
  *bytes = b.bytes;
  *count = b.count;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Option letters.

const char* apply_output_options(const char* letters) {
  // Returns null when all letters were accepted, else a pointer to the first one that was not; the
  // letters before it have already taken effect. Most letters toggle, so giving one twice restores
  // the setting, while among those that store a format number the last one wins.
  if (letters == nullptr) return nullptr;
  for (const char* p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case '0':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_2DIGIT_HEX_OUTPUT);
        break;
      case 'a':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT, 2);
        break;
      case 'b':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_DONT_BREAKDOWN_OIDS);
        break;
      case 'e':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_NUMERIC_ENUM);
        break;
      case 'E':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_ESCAPE_QUOTES);
        break;
      case 'f':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 3);
        break;
      case 'n':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 4);
        break;
      case 'q':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_QUICK_PRINT);
        break;
      case 'Q':
        // Set and not toggled, unlike the DS_LIB_QUICK_PRINT setting that goes with it.
        tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_QUICKE_PRINT, 1);
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_QUICK_PRINT);
        break;
      case 's':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 1);
        break;
      case 'S':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 2);
        break;
      case 't':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_NUMERIC_TIMETICKS);
        break;
      case 'T':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_HEX_TEXT);
        break;
      case 'u':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_OID_OUTPUT_FORMAT, 5);
        break;
      case 'U':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_DONT_PRINT_UNITS);
        break;
      case 'v':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_PRINT_BARE_VALUE);
        break;
      case 'x':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT, 3);
        break;
      case 'X':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_EXTENDED_INDEX);
        break;
      default:
        return p;
    }
  }
  return nullptr;
}

// Has the same return rule as apply_output_options. argc and argv serve only the letters that take
// a value, together with getopt's optind, which must be the index of the next unread argument.
const char* apply_input_options(const char* letters, int argc, char* const* argv) {
  if (letters == nullptr) return nullptr;
  for (const char* p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case 'b':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_REGEX_ACCESS);
        break;
      case 'h':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_NO_DISPLAY_HINT);
        break;
      case 'r':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_DONT_CHECK_RANGE);
        break;
      case 'R':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_RANDOM_ACCESS);
        break;
      case 'u':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_READ_UCD_STYLE_OID);
        break;
      case 's':
      case 'S': {
        // The rest of the letters is the value, so "rs.0" toggles the range check and sets the
        // suffix ".0". Nothing after s or S is read as an option, hence the return below.
        const char* value = p + 1;
        if (*value == '\0') {
          // No next argument to take the value from: the letter is refused.
          if (argv == nullptr || optind >= argc || argv[optind] == nullptr) return p;
          // Moving optind on tells getopt that the argument has been used; otherwise it would be
          // taken again as an ordinary one.
          value = argv[optind++];
        }
        tavrik_ds_set_string(DS_LIBRARY_ID, *p == 's' ? DS_LIB_OIDSUFFIX : DS_LIB_OIDPREFIX, value);
        return nullptr;
      }
      default:
        return p;
    }
  }
  return nullptr;
}

// Has the same return rule as the other two. w and W write the same setting, so the later one
// counts, whereas the other letters toggle.
const char* apply_parse_options(const char* letters) {
  if (letters == nullptr) return nullptr;
  for (const char* p = letters; *p != '\0'; ++p) {
    switch (*p) {
      case 'u':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL);
        break;
      case 'c':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM);
        break;
      case 'd':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS);
        break;
      case 'e':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_MIB_ERRORS);
        break;
      case 'w':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 1);
        break;
      case 'W':
        tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, 2);
        break;
      case 'R':
        tavrik_ds_toggle_boolean(DS_LIBRARY_ID, DS_LIB_MIB_REPLACE);
        break;
      default:
        return p;
    }
  }
  return nullptr;
}

namespace {

// Adds the prefix and the newline to each line; a null prefix counts as empty.
void print_help_lines(const char* prefix, FILE* stream, const char* const* lines,
                      std::size_t count) {
  if (prefix == nullptr) prefix = "";
  for (std::size_t i = 0; i < count; ++i) std::fprintf(stream, "%s%s\n", prefix, lines[i]);
}

}  // namespace

void output_options_help(const char* prefix, FILE* stream) {
  static const char* const kLines[] = {
      "0:  print leading 0 for single-digit hex characters",
      "a:  print all strings in ascii format",
      "b:  do not break OID indexes down",
      "e:  print enums numerically",
      "E:  escape quotes in string indices",
      "f:  print full OIDs on output",
      "n:  print OIDs numerically",
      "q:  quick print for easier parsing",
      "Q:  quick print with equal-signs",
      "s:  print only last symbolic element of OID",
      "S:  print MIB module-id plus last element",
      "t:  print timeticks unparsed as numeric integers",
      "T:  print human-readable text along with hex strings",
      "u:  print OIDs using OXA-style prefix suppression",
      "U:  don't print units",
      "v:  print values only (not OID = value)",
      "x:  print all strings in hex format",
      "X:  extended index format",
  };
  print_help_lines(prefix, stream, kLines, sizeof kLines / sizeof kLines[0]);
}

void input_options_help(const char* prefix, FILE* stream) {
  static const char* const kLines[] = {
      "b:  do best/regex matching to find a MIB node",
      "h:  don't apply DISPLAY-HINTs",
      "r:  do not check values for range/type legality",
      "R:  do random access to OID labels",
      "u:  top-level OIDs must have '.' prefix (OXA-style)",
      "s SUFFIX:  Append all textual OIDs with SUFFIX before parsing",
      "S PREFIX:  Prepend all textual OIDs with PREFIX before parsing",
  };
  print_help_lines(prefix, stream, kLines, sizeof kLines / sizeof kLines[0]);
}

// Reads the settings at the time of the call, so letters applied earlier change the wording.
// Printed before any option is read, it describes the defaults.
void parse_options_help(const char* prefix, FILE* stream) {
  if (prefix == nullptr) prefix = "";
  // Each line tells what giving the letter would do now.
  const bool underline = tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL) == 1;
  const bool comment = tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM) == 1;
  const bool descriptions = tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_SAVE_MIB_DESCRS) == 1;
  std::fprintf(stream, "%su:  %sallow the use of underlines in MIB symbols\n", prefix,
               underline ? "dis" : "");
  // Worded the opposite way from the u line: with DS_LIB_MIB_COMMENT_TERM on it says "allow", and
  // with it off "disallow".
  std::fprintf(stream, "%sc:  %sallow the use of \"--\" to terminate comments\n", prefix,
               comment ? "" : "dis");
  std::fprintf(stream, "%sd:  %ssave the DESCRIPTIONs of the MIB objects\n", prefix,
               descriptions ? "do not " : "");
  std::fprintf(stream, "%se:  disable errors when MIB symbols conflict\n", prefix);
  std::fprintf(stream, "%sw:  enable warnings when MIB symbols conflict\n", prefix);
  std::fprintf(stream, "%sW:  enable detailed warnings when MIB symbols conflict\n", prefix);
  std::fprintf(stream, "%sR:  replace MIB symbols from latest module\n", prefix);
}
