// MIB lexer: tokens of SMI module text, the keyword table, the current line
// and file name, and the report routine of every MIB message.
#include "snmplib/mib_lexer.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "snmplib/default_store.h"
#include "snmplib/mib_state.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"

namespace {

constexpr mib_keyword keyword(const char* text, int kind) {
  return {text, static_cast<int>(std::string_view(text).size()), kind, 0, nullptr};
}

mib_keyword g_keywords[] = {
    keyword("OCTET", MIB_TOK_CONTINUE),
    keyword("BIT", MIB_TOK_CONTINUE),
    keyword("SYNTAX", MIB_TOK_SYNTAX),
    keyword("SEQUENCE", MIB_TOK_SEQUENCE),
    keyword("OF", MIB_TOK_OF),
    keyword("OBJECT-TYPE", MIB_TOK_OBJECT_TYPE),
    keyword("MAX-ACCESS", MIB_TOK_ACCESS),
    keyword("ACCESS", MIB_TOK_ACCESS),
    keyword("read-only", MIB_TOK_READ_ONLY),
    keyword("read-write", MIB_TOK_READ_WRITE),
    keyword("write-only", MIB_TOK_WRITE_ONLY),
    keyword("not-accessible", MIB_TOK_NOT_ACCESSIBLE),
    keyword("STATUS", MIB_TOK_STATUS),
    keyword("mandatory", MIB_TOK_MANDATORY),
    keyword("optional", MIB_TOK_OPTIONAL),
    keyword("obsolete", MIB_TOK_OBSOLETE),
    keyword("DESCRIPTION", MIB_TOK_DESCRIPTION),
    keyword("INDEX", MIB_TOK_INDEX),
    keyword("DEFVAL", MIB_TOK_DEFVAL),
    keyword("deprecated", MIB_TOK_DEPRECATED),
    keyword("SIZE", MIB_TOK_SIZE),
    keyword("OBJECT-GROUP", MIB_TOK_OBJECT_GROUP),
    keyword("NOTIFICATION-TYPE", MIB_TOK_NOTIFICATION_TYPE),
    keyword("AUGMENTS", MIB_TOK_AUGMENTS),
    keyword("MODULE-COMPLIANCE", MIB_TOK_MODULE_COMPLIANCE),
    keyword("read-create", MIB_TOK_READ_CREATE),
    keyword("UNITS", MIB_TOK_UNITS),
    keyword("REFERENCE", MIB_TOK_REFERENCE),
    keyword("NUM-ENTRIES", MIB_TOK_NUM_ENTRIES),
    keyword("MODULE-IDENTITY", MIB_TOK_MODULE_IDENTITY),
    keyword("LAST-UPDATED", MIB_TOK_LAST_UPDATED),
    keyword("ORGANIZATION", MIB_TOK_ORGANIZATION),
    keyword("CONTACT-INFO", MIB_TOK_CONTACT_INFO),
    keyword("current", MIB_TOK_CURRENT),
    keyword("DEFINITIONS", MIB_TOK_DEFINITIONS),
    keyword("END", MIB_TOK_END),
    keyword("TRAP-TYPE", MIB_TOK_TRAP_TYPE),
    keyword("ENTERPRISE", MIB_TOK_ENTERPRISE),
    keyword("BEGIN", MIB_TOK_BEGIN),
    keyword("IMPORTS", MIB_TOK_IMPORTS),
    keyword("EXPORTS", MIB_TOK_EXPORTS),
    keyword("accessible-for-notify", MIB_TOK_ACCESSIBLE_FOR_NOTIFY),
    keyword("TEXTUAL-CONVENTION", MIB_TOK_TEXTUAL_CONVENTION),
    keyword("DISPLAY-HINT", MIB_TOK_DISPLAY_HINT),
    keyword("FROM", MIB_TOK_FROM),
    keyword("AGENT-CAPABILITIES", MIB_TOK_AGENT_CAPABILITIES),
    keyword("MACRO", MIB_TOK_MACRO),
    keyword("IMPLIED", MIB_TOK_IMPLIED),
    keyword("SUPPORTS", MIB_TOK_SUPPORTS),
    keyword("INCLUDES", MIB_TOK_INCLUDES),
    keyword("VARIATION", MIB_TOK_VARIATION),
    keyword("REVISION", MIB_TOK_REVISION),
    keyword("not-implemented", MIB_TOK_NOT_IMPLEMENTED),
    keyword("OBJECTS", MIB_TOK_OBJECTS),
    keyword("NOTIFICATIONS", MIB_TOK_NOTIFICATIONS),
    keyword("MODULE", MIB_TOK_MODULE),
    keyword("MIN-ACCESS", MIB_TOK_MIN_ACCESS),
    keyword("PRODUCT-RELEASE", MIB_TOK_PRODUCT_RELEASE),
    keyword("WRITE-SYNTAX", MIB_TOK_WRITE_SYNTAX),
    keyword("CREATION-REQUIRES", MIB_TOK_CREATION_REQUIRES),
    keyword("NOTIFICATION-GROUP", MIB_TOK_NOTIFICATION_GROUP),
    keyword("MANDATORY-GROUPS", MIB_TOK_MANDATORY_GROUPS),
    keyword("GROUP", MIB_TOK_GROUP),
    keyword("OBJECT", MIB_TOK_OBJECT),
    keyword("IDENTIFIER", MIB_TOK_IDENTIFIER),
    keyword("CHOICE", MIB_TOK_CHOICE),
    keyword("IMPLICIT", MIB_TOK_IMPLICIT),
    keyword("VARIABLES", MIB_TOK_VARIABLES),
    keyword("OBJECT-IDENTITY", MIB_TOK_OBJECT_IDENTITY),
    keyword("OCTETSTRING", MIB_TOK_OCTETSTR),
    keyword("INTEGER", MIB_TOK_INTEGER),
    keyword("NetworkAddress", MIB_TOK_NETADDR),
    keyword("IpAddress", MIB_TOK_IPADDR),
    keyword("Counter", MIB_TOK_COUNTER),
    keyword("Counter32", MIB_TOK_COUNTER),
    keyword("Gauge", MIB_TOK_GAUGE),
    keyword("Gauge32", MIB_TOK_GAUGE),
    keyword("TimeTicks", MIB_TOK_TIMETICKS),
    keyword("Opaque", MIB_TOK_OPAQUE),
    keyword("NULL", MIB_TOK_NULL),
    keyword("BITSTRING", MIB_TOK_BITSTRING),
    keyword("BITS", MIB_TOK_BITSTRING),
    keyword("NsapAddress", MIB_TOK_NSAPADDRESS),
    keyword("Counter64", MIB_TOK_COUNTER64),
    keyword("UInteger32", MIB_TOK_UINTEGER32),
    keyword("ApplicationSyntax", MIB_TOK_APPSYNTAX),
    keyword("ObjectSyntax", MIB_TOK_OBJSYNTAX),
    keyword("SimpleSyntax", MIB_TOK_SIMPLESYNTAX),
    keyword("ObjectName", MIB_TOK_OBJNAME),
    keyword("NotificationName", MIB_TOK_NOTIFNAME),
    keyword("Unsigned32", MIB_TOK_UNSIGNED32),
    keyword("Integer32", MIB_TOK_INTEGER32),
};
static_assert(sizeof g_keywords / sizeof g_keywords[0] == MIB_KEYWORD_COUNT);

const mib_keyword* g_buckets[MIB_KEYWORD_BUCKETS];
bool g_keywords_ready = false;
// One bit for every hash value modulo 1024 that a keyword has: most words
// are labels, and this turns them away without walking a bucket.
std::uint32_t g_keyword_hashes[1024 / 32];

// The lexer's own position, and the current one.
mib_position g_own_position;
mib_position* g_position = &g_own_position;

// The entry whose text equals the word (of `length` characters) exactly.
const mib_keyword* lookup_keyword(const char* word, int length, unsigned hash) {
  if ((g_keyword_hashes[(hash / 32) % 32] & (1u << (hash % 32))) == 0) return nullptr;
  for (const mib_keyword* k = g_buckets[hash % MIB_KEYWORD_BUCKETS]; k != nullptr; k = k->next) {
    if (k->hash == hash && k->length == length &&
        std::memcmp(k->text, word, static_cast<std::size_t>(length)) == 0)
      return k;
  }
  return nullptr;
}

// ---- Character classes ----------------------------------------------------------
//
// The locale's classes of every input character, looked up in a table
// instead of a library call per character. Indexed by the stream's
// character + 1, so that EOF (-1) has an entry of its own; the table is
// sized to a power of two so that any index can be masked into it.

constexpr std::uint8_t kSpace = 0x01;
constexpr std::uint8_t kAlnum = 0x02;
constexpr std::uint8_t kDigit = 0x04;
constexpr std::uint8_t kDash = 0x08;
// Characters a comment stops to look at: its end of line, a "-" that may
// end it, the end of the input.
constexpr std::uint8_t kCommentStop = 0x10;

struct char_classes {
  std::uint8_t bits[512];
  std::string locale;  // LC_CTYPE name the table was read under
  bool ready = false;
};
char_classes g_classes;

void read_char_classes() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  g_classes.locale = locale != nullptr ? locale : "";
  std::memset(g_classes.bits, 0, sizeof g_classes.bits);
  g_classes.bits[0] = kCommentStop;
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    if (std::isspace(c)) bits |= kSpace;
    if (std::isalnum(c)) bits |= kAlnum;
    if (std::isdigit(c)) bits |= kDigit;
    if (c == '-') bits |= kDash | kCommentStop;
    if (c == '\n') bits |= kCommentStop;
    g_classes.bits[c + 1] = bits;
  }
  g_classes.ready = true;
}

// Class bits of a character as the stream gives it (EOF or 0 to 255).
inline std::uint8_t char_class(int c) {
  return g_classes.bits[static_cast<unsigned>(c + 1) & 511u];
}

// Lower-cased code of one character (0 to 255) for the name hash. MIB text
// is ASCII, so only A-Z are folded; that keeps a hash the same whatever the
// locale is when it is taken (labels are hashed into the tree at one time
// and looked up at another).
constexpr unsigned lower_code(int c) {
  const unsigned code = static_cast<unsigned>(c) & 0xFF;
  return code - 'A' < 26 ? code + ('a' - 'A') : code;
}

// The same as a table, for the loops over whole words.
constexpr struct lower_table {
  unsigned codes[256];
  constexpr lower_table() : codes() {
    for (int c = 0; c < 256; ++c) codes[c] = lower_code(c);
  }
  constexpr unsigned operator[](unsigned char c) const { return codes[c]; }
} g_lower;

// The stream, read one character at a time with one character of push-back.
// Where the C library shows its stream buffer (glibc: the same fields its
// inline getc uses), the characters are taken from that buffer through a
// window held in locals while a run of characters is scanned, and the
// stream's read position is set back when the reader is done; the stream is
// left exactly as getc and ungetc would have left it. Elsewhere every
// character is a getc.
class mib_input {
 public:
  explicit mib_input(FILE* stream) : stream_(stream) { open_window(); }
  ~mib_input() { close_window(); }
  mib_input(const mib_input&) = delete;
  mib_input& operator=(const mib_input&) = delete;

  int get() { return next_ < end_ ? static_cast<unsigned char>(*next_++) : refill(); }
  // Pushes back the character just read.
  void unget(int c) {
    if (c == EOF) return;
    if (next_ > begin_ && static_cast<unsigned char>(next_[-1]) == c) {
      --next_;
      return;
    }
    close_window();
    ungetc(c, stream_);
    open_window();
  }
  // Reads characters while `more(class bits)` holds, handing each to
  // `each`; gives the first other character (not pushed back).
  template <typename More, typename Each>
  int scan(More more, Each each) {
    const char* p = next_;
    const char* end = end_;
    for (;;) {
      // The buffered characters, without the end-of-input case.
      while (p < end) {
        const int c = static_cast<unsigned char>(*p++);
        if (!more(g_classes.bits[c + 1])) {
          next_ = p;
          return c;
        }
        each(c);
      }
      next_ = p;
      const int c = refill();
      p = next_;
      end = end_;
      if (!more(char_class(c))) return c;
      each(c);
    }
  }
  // Skips white space, counting line feeds; gives the first other
  // character or EOF. Runs of blanks (indentation, alignment) are passed
  // over eight at a time.
  int skip_space() {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
    const char* p = next_;
    const char* end = end_;
    for (;;) {
      while (p < end) {
        const int c = static_cast<unsigned char>(*p++);
        if (c == ' ') {
          std::uint64_t eight;
          while (end - p >= 8 && (std::memcpy(&eight, p, sizeof eight), eight == kBlanks)) p += 8;
          continue;
        }
        if ((g_classes.bits[c + 1] & kSpace) == 0) {
          next_ = p;
          return c;
        }
        if (c == '\n') ++g_position->line;
      }
      next_ = p;
      const int c = refill();
      p = next_;
      end = end_;
      if ((char_class(c) & kSpace) == 0) return c;
      if (c == '\n') ++g_position->line;
    }
  }
  // What the input holds buffered beyond the characters read (empty when
  // nothing is, or when the buffer cannot be seen), and skipping over the
  // first n characters of it.
  std::string_view window() const { return {next_, static_cast<std::size_t>(end_ - next_)}; }
  void skip(std::size_t n) { next_ += n; }

 private:
  int refill() {
    close_window();
    const int c = getc_unlocked(stream_);
    open_window();
    return c;
  }
#if defined(__GLIBC__)
  void open_window() {
    begin_ = stream_->_IO_read_base;
    next_ = stream_->_IO_read_ptr;
    end_ = stream_->_IO_read_end;
  }
  void close_window() {
    if (next_ != nullptr) stream_->_IO_read_ptr = const_cast<char*>(next_);
  }
#else
  void open_window() {}
  void close_window() {}
#endif

  FILE* stream_;
  const char* begin_ = nullptr;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
};

// The caller's token buffer: characters beyond limit - 1 are refused, the
// text is always NUL-terminated when it is handed back.
class token_text {
 public:
  token_text(char* text, int limit)
      : text_(text), limit_(text == nullptr || limit < 0 ? 0 : limit) {
    terminate();
  }
  // False when the character did not fit and was dropped.
  [[nodiscard]] bool put(int c) {
    if (length_ + 1 >= limit_) return false;
    text_[length_++] = static_cast<char>(c);
    return true;
  }
  // Appends what fits of n characters; false when some were dropped.
  [[nodiscard]] bool append(const char* piece, std::size_t n) {
    const std::size_t room = limit_ > 0 ? static_cast<std::size_t>(limit_ - 1 - length_) : 0;
    const std::size_t taken = std::min(n, room);
    if (taken > 0) std::memcpy(text_ + length_, piece, taken);
    length_ += static_cast<int>(taken);
    return taken == n;
  }
  // Takes the characters of the classes `label` from the input while they
  // come, adding their lower-cased codes to *hash; sets *dropped when some
  // did not fit. Gives the first other character (not pushed back).
  int take_while(mib_input& in, std::uint8_t label, unsigned* hash, bool* dropped) {
    // Locals instead of the members: the stores into the text could alias
    // them, which would cost reloads for every character.
    char* p = limit_ > 0 ? text_ + length_ : nullptr;
    char* const end = limit_ > 0 ? text_ + (limit_ - 1) : nullptr;
    unsigned h = *hash;
    bool lost = false;
    const int c = in.scan([label](std::uint8_t bits) { return (bits & label) != 0; },
                          [&](int k) {
                            h += lower_code(k);
                            if (p < end) {
                              *p++ = static_cast<char>(k);
                            } else {
                              lost = true;
                            }
                          });
    if (limit_ > 0) length_ = static_cast<int>(p - text_);
    *hash = h;
    if (lost) *dropped = true;
    return c;
  }
  void clear() { length_ = 0; }
  int length() const { return length_; }
  // The text as it stands ("" when the buffer has no room at all).
  const char* c_str() {
    terminate();
    return limit_ > 0 ? text_ : "";
  }
  // The end of the input always comes with an empty text.
  int done(int kind) {
    if (kind == MIB_TOK_ENDOFFILE) length_ = 0;
    terminate();
    return kind;
  }

 private:
  void terminate() {
    if (limit_ > 0) text_[length_] = '\0';
  }
  char* text_;
  int limit_;
  int length_ = 0;
};

// The two settings are read only where they matter (at an underline, in a
// comment), not for every token.
bool underline_allowed() {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL) > 0;
}

// After "--": skips to the end of the comment. False when the input ended
// inside it.
bool skip_comment(mib_input& in) {
  const bool strict = tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM) > 0;
  for (;;) {
    // The buffered input is searched for the line end and, up to it, for a
    // "-" that may end the comment early.
    int c;
    if (const std::string_view rest = in.window(); !rest.empty()) {
      const char* begin = rest.data();
      const void* line_end = std::memchr(begin, '\n', rest.size());
      const std::size_t line =
          line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - begin)
                              : rest.size();
      const void* dash = strict ? nullptr : std::memchr(begin, '-', line);
      if (dash != nullptr) {
        in.skip(static_cast<std::size_t>(static_cast<const char*>(dash) - begin) + 1);
        c = '-';
      } else if (line_end != nullptr) {
        in.skip(line + 1);
        c = '\n';
      } else {
        in.skip(rest.size());
        continue;
      }
    } else {
      c = in.scan([](std::uint8_t bits) { return (bits & kCommentStop) == 0; }, [](int) {});
    }
    if (c == EOF) return false;
    if (c == '\n') {
      ++g_position->line;
      return true;
    }
    if (!strict) {
      const int next = in.get();
      if (next == '-') return true;
      in.unget(next);
    }
  }
}

// A word starting with `first` (already in the text): keywords, two-word
// type names, numbers and labels.
int read_word(mib_input& in, token_text& out, int first) {
  unsigned hash = 0;
  bool dropped = false;
  auto take = [&](int c) {
    hash += lower_code(c);
    if (!out.put(c)) dropped = true;
  };
  out.clear();
  take(first);
  bool joined = false;
  // Most words lie whole in the buffered input: measured there, hashed and
  // copied in one piece, without a call per character.
  bool whole = false;
  if (const std::string_view rest = in.window(); !rest.empty()) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(rest.data());
    const auto* const stop = begin + rest.size();
    const auto* q = begin;
    unsigned h = hash;
    while (q < stop && (g_classes.bits[*q + 1u] & (kAlnum | kDash)) != 0) h += g_lower[*q++];
    const auto n = static_cast<std::size_t>(q - begin);
    if (q < stop && !(*q == '_' && underline_allowed())) {
      if (!out.append(rest.data(), n)) dropped = true;
      in.skip(n);
      hash = h;
      whole = true;
    }
  }
  for (;;) {
    if (!whole) {
      int c;
      while ((c = out.take_while(in, kAlnum | kDash, &hash, &dropped)) == '_' &&
             underline_allowed())
        take(c);
      in.unget(c);
    }
    whole = false;
    const mib_keyword* k = lookup_keyword(out.c_str(), out.length(), hash);
    if (k != nullptr && k->kind != MIB_TOK_CONTINUE) {
      if (dropped) report_mib_error("Warning: token too long", out.c_str(), MIB_TOK_CONTINUE);
      return out.done(k->kind);
    }
    if (k == nullptr || joined) break;
    // "OCTET" or "BIT": a second word joins it ("OCTET STRING" reads as
    // "OCTETSTRING").
    const int c = in.skip_space();
    if (c == EOF) return out.done(MIB_TOK_ENDOFFILE);
    if ((char_class(c) & kAlnum) == 0) {
      in.unget(c);
      break;
    }
    joined = true;
    take(c);
  }
  if (dropped) report_mib_error("Warning: token too long", out.c_str(), MIB_TOK_CONTINUE);
  const char* word = out.c_str();
  if (*word != '-' && (char_class(static_cast<unsigned char>(*word)) & kDigit) == 0) {
    return out.done(MIB_TOK_LABEL);
  }
  for (const char* p = word + 1; *p != '\0'; ++p) {
    if ((char_class(static_cast<unsigned char>(*p)) & kDigit) == 0) {
      return out.done(MIB_TOK_LABEL);
    }
  }
  return out.done(*word != '\0' ? MIB_TOK_NUMBER : MIB_TOK_LABEL);
}

// Value of one digit of a binary (2) or hexadecimal (16) constant, -1 when
// the character is not one.
int constant_digit(char c, int base) {
  if (base == 2) return c == '0' || c == '1' ? c - '0' : -1;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After a single quote (already in the text): '...'B and '...'H constants.
int read_constant(mib_input& in, token_text& out, int limit) {
  for (int kept = 0;; ++kept) {
    int c = in.get();
    if (c == EOF) return out.done(MIB_TOK_LABEL);
    if (c == '\'') break;
    if (kept >= limit - 2) {
      in.unget(c);
      return out.done(MIB_TOK_LABEL);
    }
    if (c == '\n') ++g_position->line;
    // Fits: fewer than limit - 2 characters are kept.
    (void)out.put(c);
  }
  const int suffix = in.get();
  if (suffix == EOF) return out.done(MIB_TOK_ENDOFFILE);
  int base;
  if (suffix == 'B' || suffix == 'b') {
    base = 2;
  } else if (suffix == 'H' || suffix == 'h') {
    base = 16;
  } else {
    in.unget(suffix);
    return out.done(MIB_TOK_LABEL);
  }
  std::uint32_t value = 0;
  // The digits follow the opening quote (none are kept when the limit has
  // no room for the quote itself).
  const char* digits = out.c_str();
  for (int i = 1; i < out.length(); ++i) {
    const int digit = constant_digit(digits[i], base);
    if (digit < 0) return out.done(MIB_TOK_LABEL);
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  // Thirty-two bits written as a signed number: 'FFFFFFFF'H reads as -1.
  char number[16];
  std::snprintf(number, sizeof number, "%ld", static_cast<long>(static_cast<std::int32_t>(value)));
  out.clear();
  // A buffer too short for the number cuts it, as it cuts any token.
  for (const char* p = number; *p != '\0'; ++p) (void)out.put(*p);
  return out.done(MIB_TOK_NUMBER);
}

// Line feeds in a text, found with memchr: a text has few of them, and a
// search runs far faster than a test per character.
int count_line_feeds(std::string_view text) {
  int count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (found == nullptr) break;
    ++count;
    p = static_cast<const char*>(found) + 1;
  }
  return count;
}

// After the opening double quote. The text is taken a piece at a time: the
// characters up to the closing quote or the end of what the input has
// buffered, so that the search, the line count and the copy run over whole
// pieces rather than character by character.
int quoted_text(mib_input& in, char* text, int limit) {
  token_text out(text, limit);
  bool dropped = false;
  bool closed = false;
  while (!closed) {
    const std::string_view window = in.window();
    if (window.empty()) {
      // Nothing buffered (or no window onto the buffer): one character.
      const int c = in.get();
      if (c == EOF) return out.done(MIB_TOK_ENDOFFILE);
      if (c == '"') break;
      if (c == '\r') continue;
      if (c == '\n') ++g_position->line;
      if (!out.put(c)) dropped = true;
      continue;
    }
    std::size_t length = window.find('"');
    closed = length != std::string_view::npos;
    if (!closed) length = window.size();
    const std::string_view piece = window.substr(0, length);
    in.skip(closed ? length + 1 : length);
    g_position->line += count_line_feeds(piece);
    // Carriage returns are dropped.
    if (piece.find('\r') == std::string_view::npos) {
      if (!out.append(piece.data(), piece.size())) dropped = true;
    } else {
      for (const char c : piece) {
        if (c != '\r' && !out.put(c)) dropped = true;
      }
    }
  }
  if (dropped && tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS) > 1) {
    char head[51];
    std::snprintf(head, sizeof head, "%s", out.c_str());
    report_mib_error("Warning: string too long", head, MIB_TOK_QUOTED_STRING);
  }
  return out.done(MIB_TOK_QUOTED_STRING);
}

}  // namespace

void prepare_mib_keywords() {
  for (const mib_keyword*& bucket : g_buckets) bucket = nullptr;
  for (std::uint32_t& bits : g_keyword_hashes) bits = 0;
  for (mib_keyword& k : g_keywords) {
    k.hash = mib_name_hash(k.text);
    const unsigned b = k.hash % MIB_KEYWORD_BUCKETS;
    k.next = g_buckets[b];
    g_buckets[b] = &k;
    g_keyword_hashes[(k.hash / 32) % 32] |= 1u << (k.hash % 32);
  }
  g_keywords_ready = true;
  // The locale may still change before the first file is read.
  g_classes.ready = false;
}

void prepare_mib_char_classes() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  if (!g_classes.ready || g_classes.locale != (locale != nullptr ? locale : "")) {
    read_char_classes();
  }
}

const mib_keyword* find_mib_keyword(const char* text) {
  if (text == nullptr) return nullptr;
  if (!g_keywords_ready) prepare_mib_keywords();
  return lookup_keyword(text, static_cast<int>(std::strlen(text)), mib_name_hash(text));
}

const mib_keyword* mib_keyword_bucket(int bucket) {
  if (bucket < 0 || bucket >= MIB_KEYWORD_BUCKETS) return nullptr;
  if (!g_keywords_ready) prepare_mib_keywords();
  return g_buckets[bucket];
}

unsigned mib_name_hash(const char* text) {
  unsigned hash = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) hash += lower_code(static_cast<unsigned char>(*p));
  return hash;
}

mib_position* use_mib_position(mib_position* position) {
  return std::exchange(g_position, position != nullptr ? position : &g_own_position);
}

int mib_line() {
  return g_position->line;
}

void set_mib_line(int line) {
  g_position->line = line;
}

const char* mib_file_name() {
  return g_position->file_name.c_str();
}

void set_mib_file_name(const char* name) {
  g_position->file_name = name != nullptr ? name : "(none)";
}

int next_mib_token(FILE* stream, char* text, int limit) {
  token_text out(text, limit);
  if (stream == nullptr) return out.done(MIB_TOK_ENDOFFILE);
  if (!g_keywords_ready) prepare_mib_keywords();
  if (!g_classes.ready) read_char_classes();
  mib_input in(stream);
  for (;;) {
    const int c = in.skip_space();
    if (c == EOF) return out.done(MIB_TOK_ENDOFFILE);
    out.clear();
    // Here and below a buffer too short for the token cuts it, as it cuts
    // any token.
    (void)out.put(c);
    switch (c) {
      case '"':
        return quoted_text(in, text, limit);
      case '\'':
        return read_constant(in, out, limit);
      case '(':
        return out.done(MIB_TOK_LEFT_PAREN);
      case ')':
        return out.done(MIB_TOK_RIGHT_PAREN);
      case ',':
        return out.done(MIB_TOK_COMMA);
      case ';':
        return out.done(MIB_TOK_SEMICOLON);
      case '[':
        return out.done(MIB_TOK_LEFT_BRACKET);
      case ']':
        return out.done(MIB_TOK_RIGHT_BRACKET);
      case '{':
        return out.done(MIB_TOK_LEFT_BRACE);
      case '}':
        return out.done(MIB_TOK_RIGHT_BRACE);
      case '|':
        return out.done(MIB_TOK_BAR);
      case '.': {
        const int next = in.get();
        if (next == '.') {
          (void)out.put(next);
          return out.done(MIB_TOK_RANGE);
        }
        in.unget(next);
        return out.done(MIB_TOK_LABEL);
      }
      case ':': {
        int next = in.get();
        if (next != ':') {
          in.unget(next);
          return out.done(MIB_TOK_LABEL);
        }
        (void)out.put(next);
        next = in.get();
        if (next == '=') {
          (void)out.put(next);
          return out.done(MIB_TOK_EQUALS);
        }
        in.unget(next);
        return out.done(MIB_TOK_LABEL);
      }
      case '-': {
        const int next = in.get();
        if (next == '-') {
          if (!skip_comment(in)) return out.done(MIB_TOK_ENDOFFILE);
          continue;
        }
        in.unget(next);
        return read_word(in, out, c);
      }
      default:
        if ((char_class(c) & (kAlnum | kDash)) != 0 || (c == '_' && underline_allowed()))
          return read_word(in, out, c);
        return out.done(MIB_TOK_LABEL);
    }
  }
}

int read_quoted_text(FILE* stream, char* text, int limit) {
  if (stream == nullptr) return token_text(text, limit).done(MIB_TOK_ENDOFFILE);
  if (!g_classes.ready) read_char_classes();
  mib_input in(stream);
  return quoted_text(in, text, limit);
}

void report_mib_error(const char* message, const char* token, int kind) {
  DEBUG_TRACE("parse-mibs", "\n");
  if (message == nullptr) message = "";
  const char* file = mib_file_name();
  if (kind == MIB_TOK_ENDOFFILE) {
    log_message(LOG_ERR, "%s (EOF): At line %d in %s\n", message, g_position->line, file);
  } else if (token != nullptr && *token != '\0') {
    log_message(LOG_ERR, "%s (%s): At line %d in %s\n", message, token, g_position->line, file);
  } else {
    log_message(LOG_ERR, "%s: At line %d in %s\n", message, g_position->line, file);
  }
}

// ---- The lexer's part of the load's copy ------------------------------------------------

namespace {

class lexer_pending final : public mib_state_pending {
 public:
  void install() override {
    set_mib_line(line);
    set_mib_file_name(file.c_str());
  }

  int line = 0;
  std::string file;
};

void put_position(mib_state_writer& w) {
  w.i32(mib_line());
  w.text(mib_file_name());
}

class lexer_part final : public mib_state_part {
 public:
  void put_settings(mib_state_writer& w) const override {
    // The character classes of the locale decide what a token is.
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    w.text(locale != nullptr ? locale : "");
    std::string classes(256, '\0');
    for (int c = 0; c < 256; ++c) {
      classes[static_cast<std::size_t>(c)] = static_cast<char>(
          (std::isspace(c) ? 1 : 0) | (std::isalnum(c) ? 2 : 0) | (std::isdigit(c) ? 4 : 0));
    }
    w.text(std::string_view(classes));
    for (int slot : {DS_LIB_MIB_COMMENT_TERM, DS_LIB_MIB_PARSE_LABEL})
      w.i32(tavrik_ds_get_boolean(DS_LIBRARY_ID, slot));
  }
  bool put_start(mib_state_writer& w) override {
    put_position(w);
    return true;
  }
  bool put_state(mib_state_writer& w, bool) const override {
    put_position(w);
    return true;
  }
  std::unique_ptr<mib_state_pending> get_state(mib_state_reader& r) const override {
    auto pending = std::make_unique<lexer_pending>();
    std::string_view file;
    if (!r.integer(pending->line) || !r.view(file)) return nullptr;
    pending->file = file;
    return pending;
  }
};

lexer_part g_lexer_part;

}  // namespace

mib_state_part& mib_lexer_state_part() {
  return g_lexer_part;
}
