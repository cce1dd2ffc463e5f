/*
 * Turns variable bindings into display text, appended to a growable buffer that the caller
 * describes by pointers to its address, size and offset. format_varbind writes the object's name,
 * then hands the value to the formatter stored in the MIB node, or to sprint_by_type, which
 * chooses by the value's own tag. A formatter wraps the three pointers in a text_out, compares the
 * tag with those it accepts, and appends the text or falls back to sprint_by_type behind a
 * wrong-type notice. Because the position lives behind the caller's pointers, nested formatter
 * calls and separate text_out objects continue the same text. A result of 0 means the text is
 * incomplete, and pieces already appended may remain in the buffer.
 */
#include "snmplib/mib_values.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "snmplib/asn1.h"
#include "snmplib/default_store.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/mib_output.h"
#include "snmplib/mib_tree.h"
#include "snmplib/parse.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/tools.h"

// One formatter stands for the shape here; the others are checked by the compiler where
// formatter_for_node_type returns them and sprint_by_type assigns them as a value_formatter.
static_assert(std::is_same_v<decltype(&format_integer), value_formatter>,
              "formatters must have the shape the MIB tree stores");
static_assert(std::is_same_v<decltype(&format_hex_bytes), debug_hex_printer_fn>,
              "the hexadecimal lines serve the debug layer's dumps");

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Size of the work area of a hinted integer; fraction digits are bounded
// so that the shifted text and its "." always fit.
constexpr std::size_t kHintedWorkSize = 256;
// Room for a sign, the point, the digits and the terminator.
constexpr unsigned kMaxFractionDigits = kHintedWorkSize - 3;
// Widest octet-string hint width taken; longer digit runs saturate here.
constexpr unsigned kMaxHintWidth = 65535;
// Text area of the uptime rendering.
constexpr std::size_t kUptimeSize = 40;

// Writes n in decimal at p ("%lu", or "%02lu" with two_digits); gives
// the end. At most 20 characters.
char* write_number(char* p, unsigned long n, bool two_digits = false) {
  // The limit p + 20 is a promise to to_chars, so the caller must own that much space. The largest
  // 64-bit number, 18446744073709551615, has exactly 20 digits, which is why the error code needs
  // no look. With two_digits, 5 becomes "05" and 12 stays "12".
  if (two_digits && n < 10) *p++ = '0';
  return std::to_chars(p, p + 20, n).ptr;
}

// Reads the default store on each call instead of keeping a copy, so a switch changed between two
// values already counts for the second.
bool setting(int slot) {
  return tavrik_ds_get_boolean(DS_LIBRARY_ID, slot) != 0;
}
bool quick_print() {
  return setting(DS_LIB_QUICK_PRINT);
}

// The caller's growable buffer. A piece of n bytes fits when
// offset + n + 1 < size; room() grows the buffer until it does, if allowed.
class text_out {
 public:
  // Borrows the caller's pointers and copies neither buffer nor offset. A formatter called with
  // the same pointers therefore moves this object's position too, and the two can take turns.
  text_out(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth)
      : buffer_(buffer), size_(size), offset_(offset), grow_(allow_growth != 0) {}

  // Must succeed before bytes are written directly. Growth may move the block, so a pointer into
  // *buffer has to be taken after this call and not kept across another one.
  [[nodiscard]] bool room(std::size_t n) {
    if (buffer_ == nullptr || size_ == nullptr || offset_ == nullptr) return false;
    // Keeps n + 1 in the loop below from wrapping to a small number.
    if (n > SIZE_MAX / 2) return false;
    // The test of size against offset comes first, since the subtraction would wrap if the offset
    // lay past the end. With size 256 and offset 250, a piece of 4 bytes fits (6 > 5) but one of 5
    // makes the buffer grow (6 <= 6). It is a loop because one growth step need not be enough.
    while (*buffer_ == nullptr || *size_ <= *offset_ || *size_ - *offset_ <= n + 1) {
      if (!grow_ || !buffer_grow(buffer_, size_)) return false;
    }
    return true;
  }
  // Appends n bytes as they are (NULs included) and terminates the text.
  [[nodiscard]] bool put(const char* bytes, std::size_t n) {
    // A piece goes in whole or not at all, so a failure leaves the text and its terminator as they
    // were. The bytes must not lie in the output buffer itself, because growth could move them
    // away.
    if (!room(n)) return false;
    if (n != 0) std::memcpy(*buffer_ + *offset_, bytes, n);
    *offset_ += n;
    (*buffer_)[*offset_] = 0;
    return true;
  }
  [[nodiscard]] bool put(const char* text) { return put(text, std::strlen(text)); }
  [[nodiscard]] bool put_char(char c) { return put(&c, 1); }
  // The number in base 8 or 16 (lower-case digits), as "%lo" or "%lx"
  // would give it, after a "0" when asked.
  [[nodiscard]] bool put_based(unsigned long number, int base, bool leading_zero = false) {
    // The longest case is a 64-bit number in octal, 22 digits, plus the leading zero: 23
    // characters. With base 16 and leading_zero, 10 gives "0a"; the caller decides whether the
    // zero is wanted.
    char piece[32];
    char* p = piece;
    if (leading_zero) *p++ = '0';
    p = std::to_chars(p, piece + sizeof piece, number, base).ptr;
    return put(piece, static_cast<std::size_t>(p - piece));
  }
  // One piece of `before`, the decimal number and `after` (short texts):
  // what "%lu" or "%ld" would give, without the formatting machinery.
  [[nodiscard]] bool put_decimal(unsigned long magnitude, bool negative, const char* before = "",
                                 const char* after = "") {
    const std::size_t before_length = std::strlen(before);
    const std::size_t after_length = std::strlen(after);
    // A sign and at most 20 digits between the two texts.
    char piece[64];
    // Leaves 43 bytes for the two texts together. A longer pair is refused just as a full buffer
    // would be, so a new caller with long texts must put them separately.
    if (before_length + 21 + after_length > sizeof piece) return false;
    std::memcpy(piece, before, before_length);
    char* p = piece + before_length;
    if (negative) *p++ = '-';
    p = write_number(p, magnitude);
    std::memcpy(p, after, after_length);
    p += after_length;
    // A single put keeps label, number and closing text together: a full buffer cannot end between
    // "(" and ")".
    return put(piece, static_cast<std::size_t>(p - piece));
  }
  [[nodiscard]] bool put_unsigned(unsigned long value, const char* before = "",
                                  const char* after = "") {
    return put_decimal(value, false, before, after);
  }
  [[nodiscard]] bool put_signed(long value, const char* before = "", const char* after = "") {
    const bool negative = value < 0;
    // The sign is taken off in unsigned arithmetic, because the smallest long has no positive
    // counterpart and negating it as a long would overflow. For -5 this gives 5 with negative set.
    const unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    return put_decimal(magnitude, negative, before, after);
  }
  // Makes sure a (possibly empty) terminated text exists.
  [[nodiscard]] bool terminate() { return put("", 0); }

  // Reads through the caller's pointer without a test, so the offset pointer must not be null
  // here.
  std::size_t used() const { return *offset_; }
  // Drops everything after `mark`.
  void cut(std::size_t mark) {
    *offset_ = mark;
    // The mark must come from an earlier used() or offset, as this only shortens the text. The
    // buffer keeps its size, and a buffer not yet allocated has nothing to terminate.
    if (*buffer_ != nullptr && mark < *size_) (*buffer_)[mark] = 0;
  }

  // The raw pointers are handed on to functions that take the buffer as separate arguments; what
  // those append shows up in this object at once.
  unsigned char** buffer() const { return buffer_; }
  std::size_t* size() const { return size_; }
  std::size_t* offset() const { return offset_; }
  int growth() const { return grow_ ? 1 : 0; }

 private:
  unsigned char** buffer_;
  std::size_t* size_;
  std::size_t* offset_;
  bool grow_;
};

// Printable or white space by the current locale. The characters from
// blank to tilde are printable in every locale, which spares the lookup for
// the common case.
bool printable(unsigned char c) {
  // DEL, 0x7F, is left out of the quick range and goes to the locale test like the control bytes
  // and those from 0x80 up. The unsigned type keeps the argument in the range the character
  // functions accept.
  if (c >= 0x20 && c < 0x7F) return true;
  return std::isprint(c) || std::isspace(c);
}

const unsigned char* value_bytes(const varbind* binding) {
  return binding->value;
}
// A binding without a value block counts as empty whatever its stored length says, so loops
// bounded by this size do not touch a null pointer.
std::size_t value_size(const varbind* binding) {
  return binding->value != nullptr ? binding->value_length : 0;
}

// The wrong-type rule shared by every formatter: true when the value may be
// formatted here (its type is accepted, or the check is off).
bool type_ok(const varbind* binding, std::initializer_list<unsigned char> accepted) {
  // With the check switched off, a formatter may receive a value of a foreign type. Code behind
  // this test therefore cannot take the tag for granted, which is why format_counter64 allows for
  // other tags and format_ip_address looks at the size.
  for (const unsigned char type : accepted) {
    if (binding->type == type) return true;
  }
  return setting(DS_LIB_QUICKE_PRINT);
}

// The wrong-type text, then the value by its own type without MIB help.
int wrong_type(text_out& out, const varbind* binding, const char* text) {
  if (!out.put(text)) return 0;
  // Cannot go round in circles: sprint_by_type picks a formatter that accepts the tag it was
  // picked for, or the bad-type notice. Labels, hint and units are left out because they belong to
  // the type the MIB expects. A gauge of 7 under an INTEGER object reads "Wrong Type (should be
  // INTEGER): Gauge32: 7".
  return sprint_by_type(out.buffer(), out.size(), out.offset(), out.growth(), binding, nullptr,
                        nullptr, nullptr);
}

// A missing binding has no type to format by.
int no_value(text_out& out) {
  // Counts as success when it fits: the notice is a complete text, and 0 is kept for output that
  // is cut short.
  return out.put("Variable has bad type") ? 1 : 0;
}

bool put_units(text_out& out, const char* units) {
  // No units is a success with nothing added, so callers can chain this call without a test of
  // their own.
  if (units == nullptr) return true;
  return out.put_char(' ') && out.put(units);
}

const char* enum_label(const mib_enum_item* enums, std::int32_t value) {
  // The list is searched in order, so the first of two items with the same number supplies the
  // label. An empty list gives null, and callers then show the number.
  for (const mib_enum_item* item = enums; item != nullptr; item = item->next) {
    if (item->value == value) return item->label;
  }
  return nullptr;
}

// One hexadecimal line of count bytes.
bool hex_line(text_out& out, const unsigned char* bytes, std::size_t count) {
  // Each byte takes two digits and a blank, so 1F 02 is written as "1F 02 " with the blank kept at
  // the end. The first test keeps 3 * count + 1 from wrapping. A count of zero adds nothing but
  // still terminates the text.
  if (count > (SIZE_MAX - 1) / 3 || !out.room(3 * count + 1)) return false;
  unsigned char* p = *out.buffer() + out.used();
  for (std::size_t i = 0; i < count; ++i) {
    *p++ = static_cast<unsigned char>(kHexDigits[bytes[i] >> 4]);
    *p++ = static_cast<unsigned char>(kHexDigits[bytes[i] & 15]);
    *p++ = ' ';
  }
  *p = 0;
  *out.offset() += 3 * count;
  // The optional text column follows on the same line, so with it a line grows from 3 to 4
  // characters a byte plus 4 for the two blanks and the brackets.
  if (!setting(DS_LIB_PRINT_HEX_TEXT)) return true;
  // The hexadecimal digits are already in the text if this fails. The write pointer has to be
  // fetched again afterwards, since this request may have moved the buffer.
  if (!out.room(count + 5)) return false;
  p = *out.buffer() + out.used();
  *p++ = ' ';
  *p++ = ' ';
  *p++ = '[';
  // Only TAB and LF of the white space are copied: other control bytes
  // would act on the terminal (the hexadecimal digits hold every byte).
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    // printable() alone would also let CR, VT and FF through as white space, hence the lower limit
    // of 0x20 beside the two named exceptions. Bytes from 0x80 up are decided by the locale.
    const bool shown = c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7F && printable(c));
    *p++ = shown ? c : '.';
  }
  *p++ = ']';
  *p = 0;
  *out.offset() += count + 4;
  return true;
}

int hex_bytes(text_out& out, const unsigned char* bytes, std::size_t count) {
  if (bytes == nullptr) count = 0;
  const int width = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_HEX_OUTPUT_LENGTH);
  // A width of zero or less means one line for the whole value.
  const std::size_t line = width > 0 ? static_cast<std::size_t>(width) : count;
  // The strict comparison leaves the last line to the final call, so no line break trails the
  // text. With 16 bytes a line, 20 bytes give lines of 16 and 4, and 32 bytes give two full lines.
  while (line != 0 && count > line) {
    if (!hex_line(out, bytes, line) || !out.put_char('\n')) return 0;
    bytes += line;
    count -= line;
  }
  return hex_line(out, bytes, count) ? 1 : 0;
}

// How agent text shows a byte that would act on the terminal: escaped, so
// every byte stays visible, or as "." (strings forced to text with -O a,
// where a CR moves the cursor too and so is a "." even before a LF).
enum class unsafe_bytes { escaped, dots };

// Agent text as it may reach a terminal: what text_raw_unit passes and
// bytes printable in the current locale as they are, every other byte as
// `unsafe` says; with escape_quotes a backslash goes before every backslash
// and double quote. Every byte of the value is represented.
int peer_text(text_out& out, const unsigned char* bytes, std::size_t count, bool escape_quotes,
              unsafe_bytes unsafe = unsafe_bytes::escaped) {
  // Makes an empty value leave a terminated text, and refuses missing buffer pointers before the
  // loop starts.
  if (!out.terminate()) return 0;
  if (bytes == nullptr) count = 0;
  std::size_t i = 0;
  while (i < count) {
    // Where the worst case of a stretch fits, the bytes go in directly;
    // otherwise one piece at a time, so a fixed buffer is filled as far as
    // it goes.
    const std::size_t stretch = count - i < 256 ? count - i : 256;
    // Asking for the worst case is not yet a verdict. In a fixed buffer of 100 bytes, 50 plain
    // characters fail this request for four bytes each, yet fit when they are added piece by
    // piece.
    const bool direct = out.room(TEXT_ESCAPE_SIZE * stretch);
    // Taken after room() and used only for this stretch. Nothing in the direct path grows the
    // buffer, so the pointer stays valid until the stretch ends.
    unsigned char* start = direct ? *out.buffer() + out.used() : nullptr;
    unsigned char* p = start;
    const std::size_t end = i + stretch;
    while (i < end) {
      char piece[TEXT_ESCAPE_SIZE];
      // Gives how many bytes may go out unchanged from here, 0 for none. It is told the rest of
      // the whole value, not of the stretch, so a character lying across a stretch border is not
      // taken for a broken one.
      std::size_t n = text_raw_unit(bytes + i, count - i);
      const unsigned char c = bytes[i];
      const char* from = reinterpret_cast<const char*>(bytes + i);
      // Serves locales with one byte a character. Bytes 0x80 to 0x9F stay excluded because the
      // Latin character sets of ISO 8859 have control codes there.
      if (n == 0 && c >= 0xA0 && std::isprint(c)) n = 1;
      if (unsafe == unsafe_bytes::dots && (n == 0 || c == '\r')) {
        // Only this one byte is consumed even if the unit was longer, so the byte after a CR is
        // judged on its own in the next round.
        piece[0] = '.';
        from = piece;
        n = 1;
        i += 1;
      } else if (n == 0) {
        // One byte of the value becomes TEXT_ESCAPE_SIZE characters of output, so n and the step
        // of i differ here.
        text_escape_byte(c, piece);
        from = piece;
        n = TEXT_ESCAPE_SIZE;
        i += 1;
      } else if (n == 1 && escape_quotes && (c == '\\' || c == '"')) {
        // Without the backslash, a quote inside the value would look like the end of the quoted
        // text: a"b is written as a\"b. The test for n == 1 keeps multi-byte characters whole.
        piece[0] = '\\';
        piece[1] = static_cast<char>(c);
        from = piece;
        n = 2;
        i += 1;
      } else {
        // A multi-byte character may run past the stretch; the room of the
        // stretch covers it (four bytes a byte).
        i += n;
      }
      if (direct) {
        std::memcpy(p, from, n);
        // Pieces put before a failure stay, so the caller's text ends after the last whole
        // character or escape that fitted.
        p += n;
      } else if (!out.put(from, n)) {
        return 0;
      }
    }
    // The direct path wrote past the offset without moving it; only here do terminator and offset
    // catch up. The piecewise path has no such step, as put() does both each time.
    if (direct) {
      *p = 0;
      *out.offset() += static_cast<std::size_t>(p - start);
    }
  }
  return 1;
}

// Adds no quotes around the text; a caller that wants them puts them itself, and the escaping is
// already right for that.
int ascii_bytes(text_out& out, const unsigned char* bytes, std::size_t count) {
  return peer_text(out, bytes, count, true);
}

// The enumerated-integer rule of format_integer and format_unsigned.
int enumerated_integer(text_out& out, std::int32_t raw, bool is_signed, const mib_enum_item* enums,
                       const char* hint, const char* units) {
  // Passing through uint32_t stops sign extension: a raw -1 shown as unsigned is 4294967295. If
  // long has only 32 bits the number turns negative here, but the later cast to unsigned long
  // restores it.
  const long number =
      is_signed ? static_cast<long>(raw) : static_cast<long>(static_cast<std::uint32_t>(raw));
  // The lookup uses the signed 32 bits even for an unsigned value, because that is how the
  // enumeration items store their numbers.
  const char* label = enum_label(enums, raw);
  bool ok;
  // A label wins over a hint. The value 1 labelled "up" reads "up" in quick mode, "up(1)"
  // otherwise, and "1", or its hinted form, when numeric output is asked for.
  if (label == nullptr || setting(DS_LIB_PRINT_NUMERIC_ENUM)) {
    if (hint != nullptr) {
      // Appends through the same three pointers, so the units below follow directly after its
      // text.
      ok = format_hinted_integer(out.buffer(), out.size(), out.offset(), out.growth(), number,
                                 is_signed ? 'd' : 'u', hint) != 0;
    } else {
      ok =
          is_signed ? out.put_signed(number) : out.put_unsigned(static_cast<unsigned long>(number));
    }
  } else if (quick_print()) {
    ok = out.put(label);
  } else {
    ok = out.put(label) &&
         (is_signed ? out.put_signed(number, "(", ")")
                    : out.put_unsigned(static_cast<unsigned long>(number), "(", ")"));
  }
  return ok && put_units(out, units) ? 1 : 0;
}

// One field of an octet-string hint (repeat, width, conversion, punctuation).
struct hint_field {
  // Stays 1 unless the hint has a leading "*". A count byte of 0 makes the field consume nothing
  // beyond that byte.
  unsigned repeat = 1;
  unsigned width = 1;
  char conversion = 'd';
  char separator = 0;
  char terminator = 0;
};

// Whether c, following a field of the given (unadjusted) width,
// is a separator or terminator rather than the start of the next one.
bool hint_punctuation(char c, unsigned width) {
  // A digit or "*" always opens the next field. The letters x, d and o do so only after a field
  // without a width: in "xd" the d is a second field, while in "1xd" it is the separator of the
  // first. This is why the width is passed as it was read, before 0 is turned into 1.
  if (c == 0 || c == '*' || std::isdigit(static_cast<unsigned char>(c))) return false;
  return width != 0 || (c != 'x' && c != 'd' && c != 'o');
}

// Reads one field at *hint; a leading "*" takes the repeat count
// from the next value byte, which moves *position.
void read_hint_field(const char** hint, const unsigned char* bytes, std::size_t* position,
                     hint_field* field) {
  const char* h = *hint;
  if (*h == '*') {
    // Consumes a value byte, so *position must be below the value's length; the outer loop of
    // hinted_octets makes sure of that before each call.
    field->repeat = bytes[(*position)++];
    ++h;
  }
  unsigned width = 0;
  while (std::isdigit(static_cast<unsigned char>(*h))) {
    width = width * 10 + static_cast<unsigned>(*h - '0');
    // Holding the width down at each digit keeps the multiplication within range however long the
    // digit run is. A written 70000 becomes 65535, and hinted_octets later cuts it to the bytes
    // that are left.
    if (width > kMaxHintWidth) width = kMaxHintWidth;
    ++h;
  }
  // A hint that ends after its digits gives the conversion 0, which hinted_octets rejects like an
  // unknown letter. The test on the next line keeps the pointer from stepping past the terminator.
  field->conversion = *h;
  if (*h != 0) ++h;
  field->separator = 0;
  field->terminator = 0;
  if (hint_punctuation(*h, width)) {
    field->separator = *h++;
    // A terminator can only follow a separator, so a single punctuation character is a separator.
    if (hint_punctuation(*h, width)) field->terminator = *h++;
  }
  // Set last, because the punctuation tests needed the width as written. A width of at least 1
  // also makes each application of the field consume a byte, without which the loop in
  // hinted_octets would not end.
  field->width = width == 0 ? 1 : width;
  *hint = h;
}

// Octet string under a DISPLAY-HINT. Gives -1 for a conversion character
// the hint language does not have.
int hinted_octets(text_out& out, const unsigned char* bytes, std::size_t count, const char* hint,
                  const char* units) {
  // Written before the hint is known to be usable. When the result is -1, format_octet_string
  // removes this prefix together with the fields already shown.
  if (!quick_print() && !out.put("STRING: ")) return 0;
  hint_field field;
  const char* h = hint;
  std::size_t i = 0;
  while (i < count) {
    field.repeat = 1;
    // Once the hint is used up, the last field stays in force for the remaining bytes. Under "1x:"
    // the bytes 00 1B 2C give "0:1b:2c", all three from the one field. Its repeat count is then 1;
    // a "*" is not read again.
    if (*h != 0) read_hint_field(&h, bytes, &i, &field);
    for (; field.repeat != 0 && i < count; --field.repeat) {
      // The last field may find fewer bytes than its width and then takes what is there.
      const std::size_t n = field.width < count - i ? field.width : count - i;
      const char c = field.conversion;
      if (c == 'a' || c == 't') {
        // Quotes are not escaped, since hinted text is not put in quotes. Bytes unfit for a
        // terminal are still escaped.
        if (!peer_text(out, bytes + i, n, false)) return 0;
        i += n;
      } else if (c == 'x' || c == 'd' || c == 'o') {
        unsigned long number = 0;
        // The bytes form one number with the most significant first: 01 00 under "2d" is 256. In a
        // field wider than an unsigned long, the leading bytes are shifted out and the last ones
        // remain.
        for (std::size_t k = 0; k < n; ++k) number = (number << 8) | bytes[i + k];
        i += n;
        bool ok;
        if (c == 'x') {
          // Pads only numbers of one digit, whatever the width of the field: 0A reads "0a", while
          // 00 FF under "2x" reads "ff".
          ok = out.put_based(number, 16, setting(DS_LIB_2DIGIT_HEX_OUTPUT) && number < 16);
        } else if (c == 'd') {
          ok = out.put_signed(static_cast<long>(number));
        } else {
          ok = out.put_based(number, 8);
        }
        if (!ok) return 0;
      } else {
        // May come after earlier fields have been written, so the caller has to restore the old
        // end of the text. It differs from 0, which means lack of room.
        return -1;
      }
      // The test for remaining bytes keeps a separator from trailing the value.
      if (i < count && field.separator != 0 && !out.put_char(field.separator)) return 0;
    }
    // Written only between fields, like the separator. It also follows a field whose repeat count
    // was 0, as long as bytes remain.
    if (field.terminator != 0) {
      if (i >= count) break;
      if (!out.put_char(field.terminator)) return 0;
    }
  }
  return put_units(out, units) ? 1 : 0;
}

// The type a damaged value claims, by its tag.
const char* claimed_type(unsigned char type) {
  switch (type) {
    case ASN_INTEGER:
      return "INTEGER";
    case ASN_BIT_STR:
      return "BIT STRING";
    case ASN_OCTET_STR:
      return "OCTET STRING";
    case ASN_NULL:
      return "NULL";
    case ASN_OBJECT_ID:
      return "OBJECT IDENTIFIER";
    case ASN_IPADDRESS:
      return "IpAddress";
    case ASN_COUNTER:
      return "Counter32";
    case ASN_GAUGE:
      return "Gauge32";
    case ASN_TIMETICKS:
      return "Timeticks";
    case ASN_OPAQUE:
      return "Opaque";
    case ASN_NSAP:
      return "NsapAddress";
    case ASN_COUNTER64:
      return "Counter64";
    case ASN_UINTEGER:
      return "UInteger32";
    case ASN_OPAQUE_COUNTER64:
      return "Opaque Counter64";
    case ASN_OPAQUE_FLOAT:
      return "Opaque Float";
    case ASN_OPAQUE_DOUBLE:
      return "Opaque Double";
    case ASN_OPAQUE_I64:
      return "Opaque Int64";
    case ASN_OPAQUE_U64:
      return "Opaque UInt64";
    default:
      // A tag without a name is left to damaged_value, which shows its number instead.
      return nullptr;
  }
}

// A value that did not decode as the type it claims: one form for every
// kind, whatever the output switches say, so that it never passes for a
// value. 'Damaged INTEGER value (9 octets): 01 02 ... 09', the received
// content bytes in upper-case hexadecimal separated by blanks.
int damaged_value(text_out& out, const varbind* binding) {
  const char* type = claimed_type(binding->type);
  bool ok = out.put("Damaged ");
  if (type != nullptr) {
    ok = ok && out.put(type);
  } else {
    // An unnamed tag such as 0x30 with the bytes AB CD reads "Damaged type 0x30 value (2 octets):
    // AB CD".
    const char digits[] = {kHexDigits[binding->type >> 4], kHexDigits[binding->type & 15]};
    ok = ok && out.put("type 0x") && out.put(digits, sizeof digits);
  }
  const unsigned char* bytes = value_bytes(binding);
  const std::size_t count = value_size(binding);
  ok = ok && out.put_unsigned(count, " value (", count == 1 ? " octet):" : " octets):");
  // Here the blank goes before each byte, unlike in hex_line, so the text ends with a digit. An
  // empty value ends at the colon.
  if (!ok || count > (SIZE_MAX - 1) / 3 || !out.room(3 * count)) return 0;
  unsigned char* p = *out.buffer() + out.used();
  for (std::size_t i = 0; i < count; ++i) {
    *p++ = ' ';
    *p++ = static_cast<unsigned char>(kHexDigits[bytes[i] >> 4]);
    *p++ = static_cast<unsigned char>(kHexDigits[bytes[i] & 15]);
  }
  *p = 0;
  *out.offset() += 3 * count;
  return 1;
}

struct malloc_deleter {
  // The buffer of fprint_varbind begins as a calloc block, which must be given back with free and
  // not with delete.
  void operator()(unsigned char* block) const { std::free(block); }
};

// Splits time ticks into the parts of the uptime text.
struct uptime_parts {
  unsigned long days, hours, minutes, seconds, centis;
};
uptime_parts split_ticks(std::uint32_t ticks) {
  // Ticks are hundredths of a second. For 9006101 the days are 1, the seconds within the day are
  // 90061 % 86400 = 3661, and these split into 1 hour, 1 minute and 1 second, with 1 hundredth
  // over.
  const unsigned long day_seconds = (ticks / 100UL) % 86400UL;
  return {ticks / 8640000UL, day_seconds / 3600UL, (day_seconds % 3600UL) / 60UL,
          day_seconds % 60UL, ticks % 100UL};
}

}  // namespace

// ---- Helpers ----------------------------------------------------------------

int format_hex_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                     int allow_growth, const unsigned char* bytes, std::size_t count) {
  // Null bytes count as an empty value. When room runs out at 0, the lines completed before stay
  // in the text.
  text_out out(buffer, size, offset, allow_growth);
  return hex_bytes(out, bytes, count);
}

// Gives the escaped text without a type prefix or surrounding quotes; both are left to the caller.
int format_ascii_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                       int allow_growth, const unsigned char* bytes, std::size_t count) {
  text_out out(buffer, size, offset, allow_growth);
  return ascii_bytes(out, bytes, count);
}

int format_hinted_integer(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                          int allow_growth, long value, char default_letter, const char* hint) {
  text_out out(buffer, size, offset, allow_growth);
  // An empty hint has the letter 0, which leads to the default branch below: plain decimal, signed
  // or not by default_letter.
  if (hint == nullptr) hint = "";
  // A "d" in the hint follows the caller's letter, so a gauge above 2147483647 does not turn
  // negative even where long has 32 bits.
  const char letter = hint[0] == 'd' ? default_letter : hint[0];
  unsigned fraction = 0;
  // The first test is needed before hint[1] may be read: in an empty hint that character lies
  // behind the terminator. "d-2" gives a fraction of 2, "d" alone gives 0.
  if (hint[0] != 0 && hint[1] == '-') {
    for (const char* p = hint + 2; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      fraction = fraction * 10 + static_cast<unsigned>(*p - '0');
      if (fraction > kMaxFractionDigits) fraction = kMaxFractionDigits;
    }
  }
  // The conversion letter comes from MIB text, so it is mapped onto a
  // known conversion instead of being handed to the formatting routine.
  char work[kHintedWorkSize];
  // One place is kept for the terminator.
  char* const last = work + sizeof work - 1;
  // Hexadecimal and octal show this unsigned pattern over the full width of long, so a negative
  // value comes out as a long run of digits and not with a minus sign.
  const unsigned long bits = static_cast<unsigned long>(value);
  char* end = work;
  switch (letter) {
    case 'x':
      // None of the conversions can run out of room: the longest result is the 32 binary digits,
      // far below the 255 places offered.
      end = std::to_chars(work, last, bits, 16).ptr;
      break;
    case 'o':
      end = std::to_chars(work, last, bits, 8).ptr;
      break;
    case 'u':
      end = std::to_chars(work, last, bits).ptr;
      break;
    case 'b':
      // Binary digits of the value's 32 bits, leading zeros dropped.
      end = std::to_chars(work, last, static_cast<std::uint32_t>(bits), 2).ptr;
      break;
    default:
      // Reached for a letter without a case of its own, for no hint, and for a signed "d". The
      // caller's letter then decides on the sign.
      end = default_letter == 'u' ? std::to_chars(work, last, bits).ptr
                                  : std::to_chars(work, last, value).ptr;
      break;
  }
  *end = 0;
  // The sign stays in front: only the digits behind it are shifted, so -5
  // with two fraction digits reads -.05 like 5 reads .05.
  char* const digits = work[0] == '-' ? work + 1 : work;
  const std::size_t n = static_cast<std::size_t>(end - digits);
  if (fraction > 0) {
    if (fraction <= n) {
      // Opens a gap of one place for the point, moving the fraction digits and, with them, the
      // terminator. 1234 with two fraction digits becomes 12.34; 50 becomes .50, without a zero in
      // front.
      std::memmove(digits + n - fraction + 1, digits + n - fraction, fraction + 1);
      digits[n - fraction] = '.';
    } else {
      const std::size_t pad = fraction - n;
      // Too few digits: the number moves right to make room for the point and the missing zeros.
      // For 5 with three fraction digits, pad is 2 and the result is .005. At the largest
      // fraction, sign, point, 253 digits and terminator fill the work area exactly.
      std::memmove(digits + 1 + pad, digits, n + 1);
      digits[0] = '.';
      std::memset(digits + 1, '0', pad);
    }
  }
  return out.put(work) ? 1 : 0;
}

// Gives back the caller's text pointer so that the call can stand inside another, as in
// format_timeticks. A size of zero leaves the area unwritten.
char* format_uptime(std::uint32_t ticks, char* text, std::size_t text_size) {
  if (text == nullptr || text_size == 0) return text;
  // Built digit by digit (it is on every time-ticks line); the longest
  // text, "497 days, 23:59:59.99", is far below the area's size.
  char work[kUptimeSize];
  char* p = work;
  if (setting(DS_LIB_NUMERIC_TIMETICKS)) {
    p = write_number(p, ticks);
  } else {
    const uptime_parts t = split_ticks(ticks);
    // Quick form keeps the days even when they are 0 and uses a colon, so the number of parts is
    // fixed: 9006101 ticks read "1:1:01:01.01". The long form reads "1 day, 1:01:01.01" and leaves
    // out zero days. The hours are not padded in either.
    if (quick_print()) {
      p = write_number(p, t.days);
      *p++ = ':';
    } else if (t.days != 0) {
      p = write_number(p, t.days);
      const char* unit = t.days == 1 ? " day, " : " days, ";
      const std::size_t unit_length = std::strlen(unit);
      std::memcpy(p, unit, unit_length);
      p += unit_length;
    }
    p = write_number(p, t.hours);
    *p++ = ':';
    p = write_number(p, t.minutes, true);
    *p++ = ':';
    p = write_number(p, t.seconds, true);
    *p++ = '.';
    p = write_number(p, t.centis, true);
  }
  std::size_t length = static_cast<std::size_t>(p - work);
  // Text that is too long is cut without a sign of it; an area of kUptimeSize bytes holds the
  // longest form.
  if (length > text_size - 1) length = text_size - 1;
  std::memcpy(text, work, length);
  text[length] = 0;
  return text;
}

void mib_values_init() {
  debug_set_hex_printer(format_hex_bytes);
}

namespace {

// Goes by the type the MIB declares, while the tag that really arrived is checked later by the
// formatter itself. That split is what makes a mismatch between agent and MIB visible as a
// wrong-type notice.
value_formatter formatter_for_node_type(int type) {
  switch (type) {
    case TYPE_OBJID:
      return format_object_id;
    case TYPE_OCTETSTR:
      return format_octet_string;
    case TYPE_INTEGER:
    case TYPE_INTEGER32:
      return format_integer;
    case TYPE_NETADDR:
      return format_network_address;
    case TYPE_IPADDR:
      return format_ip_address;
    case TYPE_COUNTER:
      return format_counter;
    case TYPE_GAUGE:
    case TYPE_UNSIGNED32:
      return format_gauge;
    case TYPE_TIMETICKS:
      return format_timeticks;
    case TYPE_OPAQUE:
      return format_opaque;
    case TYPE_NULL:
      return format_null;
    case TYPE_COUNTER64:
      return format_counter64;
    case TYPE_BITSTRING:
      return format_bits;
    case TYPE_NSAPADDRESS:
      return format_nsap_address;
    case TYPE_UINTEGER:
      return format_unsigned;
    default:
      // Without a formatter for the declared type, the arriving tag decides.
      return sprint_by_type;
  }
}

// Handed over as a hook rather than called at registration, so the printers are set when the MIB
// code runs its hook.
void install_debug_printers() {
  mib_values_init();
  mib_output_init();
}

}  // namespace

// Only stores callbacks and formats nothing. A node left without a formatter can still be shown,
// because format_varbind then uses sprint_by_type.
void register_mib_printers() {
  set_mib_formatter_choice(formatter_for_node_type);
  set_hinted_index_formatter(format_octet_string);
  set_mib_startup_hook(install_debug_printers);
}

// ---- Formatters -------------------------------------------------------------

int format_bad_type(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                    int allow_growth, const varbind*, const mib_enum_item*, const char*,
                    const char*) {
  text_out out(buffer, size, offset, allow_growth);
  return no_value(out);
}

int sprint_by_type(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                   const varbind* binding, const mib_enum_item* enums, const char* hint,
                   const char* units) {
  if (binding == nullptr) {
    text_out out(buffer, size, offset, allow_growth);
    return no_value(out);
  }
  DEBUG_TRACE("output", "sprint_by_type, type %d\n", binding->type);
  // Comes before the choice by tag, so the formatters called from here need not handle content
  // that failed to decode. format_counter64 relies on this.
  if (binding->damaged != 0) {
    text_out out(buffer, size, offset, allow_growth);
    return damaged_value(out, binding);
  }
  value_formatter formatter = nullptr;
  switch (binding->type) {
    case ASN_INTEGER:
      formatter = format_integer;
      break;
    case ASN_BIT_STR:
      formatter = format_bits;
      break;
    case ASN_OCTET_STR:
      formatter = format_octet_string;
      break;
    case ASN_NULL:
      formatter = format_null;
      break;
    case ASN_OBJECT_ID:
      formatter = format_object_id;
      break;
    case ASN_IPADDRESS:
      formatter = format_ip_address;
      break;
    case ASN_COUNTER:
      formatter = format_counter;
      break;
    case ASN_GAUGE:
      formatter = format_gauge;
      break;
    case ASN_TIMETICKS:
      formatter = format_timeticks;
      break;
    case ASN_OPAQUE:
      formatter = format_opaque;
      break;
    // These four share the eight-byte form; format_counter64 looks at the tag again to choose
    // prefix and sign.
    case ASN_COUNTER64:
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_I64:
    case ASN_OPAQUE_U64:
      formatter = format_counter64;
      break;
    case ASN_UINTEGER:
      formatter = format_unsigned;
      break;
    case ASN_OPAQUE_FLOAT:
      formatter = format_float;
      break;
    case ASN_OPAQUE_DOUBLE:
      formatter = format_double;
      break;
    default:
      DEBUG_TRACE("sprint_by_type", "bad type: %d\n", binding->type);
      formatter = format_bad_type;
      break;
  }
  // Labels, hint and units are passed on unchanged, and a formatter ignores those that mean
  // nothing for its type.
  return formatter(buffer, size, offset, allow_growth, binding, enums, hint, units);
}

int format_integer(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                   const varbind* binding, const mib_enum_item* enums, const char* hint,
                   const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  // The tag is checked before the prefix is written, so a mismatch shows the prefix of the type
  // that arrived and not "INTEGER: ".
  if (!type_ok(binding, {ASN_INTEGER})) {
    return wrong_type(out, binding, "Wrong Type (should be INTEGER): ");
  }
  if (!quick_print() && !out.put("INTEGER: ")) return 0;
  return enumerated_integer(out, varbind_int_value(binding), true, enums, hint, units);
}

int format_unsigned(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                    int allow_growth, const varbind* binding, const mib_enum_item* enums,
                    const char* hint, const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_UINTEGER})) {
    return wrong_type(out, binding, "Wrong Type (should be UInteger32): ");
  }
  // No type prefix is written here in either mode; the text begins with the label or number.
  return enumerated_integer(out, varbind_int_value(binding), false, enums, hint, units);
}

int format_gauge(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                 const varbind* binding, const mib_enum_item*, const char* hint,
                 const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_GAUGE})) {
    return wrong_type(out, binding, "Wrong Type (should be Gauge32 or Unsigned32): ");
  }
  if (!quick_print() && !out.put("Gauge32: ")) return 0;
  const unsigned long value = varbind_uint_value(binding);
  // The cast to long loses nothing: the letter 'u' makes the callee turn the same bits back into
  // an unsigned number. With the hint "d-1", 125 reads 12.5.
  const bool ok = hint != nullptr ? format_hinted_integer(buffer, size, offset, allow_growth,
                                                          static_cast<long>(value), 'u', hint) != 0
                                  : out.put_unsigned(value);
  return ok && put_units(out, units) ? 1 : 0;
}

int format_counter(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                   const varbind* binding, const mib_enum_item*, const char*, const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_COUNTER})) {
    return wrong_type(out, binding, "Wrong Type (should be Counter32): ");
  }
  if (!quick_print() && !out.put("Counter32: ")) return 0;
  // Counters take no hint and no labels; the number is shown as it is, with the units if there are
  // any.
  const unsigned long value = varbind_uint_value(binding);
  return out.put_unsigned(value) && put_units(out, units) ? 1 : 0;
}

int format_counter64(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                     int allow_growth, const varbind* binding, const mib_enum_item*, const char*,
                     const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_COUNTER64, ASN_OPAQUE_COUNTER64, ASN_OPAQUE_I64, ASN_OPAQUE_U64})) {
    return wrong_type(out, binding, "Wrong Type (should be Counter64): ");
  }
  const unsigned char type = binding->type;
  if (!quick_print()) {
    // The wrapped kinds carry both words, as in "Opaque: Int64: -5", while a plain counter has
    // only "Counter64: ".
    if (type != ASN_COUNTER64 && !out.put("Opaque: ")) return 0;
    // Another type (only with the type check off) has no kind of its own.
    const char* kind = type == ASN_OPAQUE_I64                                  ? "Int64: "
                       : type == ASN_OPAQUE_U64                                ? "UInt64: "
                       : type == ASN_COUNTER64 || type == ASN_OPAQUE_COUNTER64 ? "Counter64: "
                                                                               : "";
    if (!out.put(kind)) return 0;
  }
  // Starts at zero so that both halves hold a defined value before the call below, whose result is
  // not looked at.
  counter64 value{};
  // The type was checked, and a decoded 64-bit value has its eight bytes (a
  // damaged one is shown before it gets here).
  (void)varbind_u64_value(binding, &value.high, &value.low);
  char text[U64_TEXT_SIZE];
  // Signedness comes from the tag alone: eight bytes of FF read -1 as Int64 and
  // 18446744073709551615 under the other tags.
  if (type == ASN_OPAQUE_I64) {
    i64_print(text, &value);
  } else {
    u64_print(text, &value);
  }
  return out.put(text) && put_units(out, units) ? 1 : 0;
}

int format_float(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                 const varbind* binding, const mib_enum_item*, const char*, const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_OPAQUE_FLOAT})) {
    return wrong_type(out, binding, "Wrong Type (should be Float): ");
  }
  // Asks in advance for more than the prefix (15 bytes) and the number (at most 50) need, so a
  // small fixed buffer gets neither instead of a prefix without its number.
  if (!out.room(129)) return 0;
  if (!quick_print() && !out.put("Opaque: Float: ")) return 0;
  // The widest single-precision value with nine decimals needs 50 bytes.
  // to_chars gives the text of "%.9f" without the formatting machinery.
  char text[64];
  // to_chars does not follow the locale, so the decimal point is a point everywhere. 1.5 reads
  // 1.500000000.
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, static_cast<double>(varbind_float_value(binding)),
                    std::chars_format::fixed, 9);
  if (end.ec != std::errc()) return 0;
  return out.put(text, static_cast<std::size_t>(end.ptr - text)) && put_units(out, units) ? 1 : 0;
}

int format_double(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                  const varbind* binding, const mib_enum_item*, const char*, const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_OPAQUE_DOUBLE})) {
    return wrong_type(out, binding, "Wrong Type (should be Double): ");
  }
  if (!quick_print() && !out.put("Opaque: Float: ")) return 0;
  // "%f" of the largest double has 309 integer digits.
  char text[400];
  // Sign, 309 digits, point and six decimals come to 317 characters, within the area. Here 1.5
  // reads 1.500000.
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, varbind_double_value(binding), std::chars_format::fixed, 6);
  if (end.ec != std::errc()) return 0;
  return out.put(text, static_cast<std::size_t>(end.ptr - text)) && put_units(out, units) ? 1 : 0;
}

int format_opaque(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                  const varbind* binding, const mib_enum_item* enums, const char* hint,
                  const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_OPAQUE, ASN_OPAQUE_COUNTER64, ASN_OPAQUE_FLOAT, ASN_OPAQUE_DOUBLE,
                         ASN_OPAQUE_I64, ASN_OPAQUE_U64})) {
    return wrong_type(out, binding, "Wrong Type (should be Opaque): ");
  }
  // The choice comes before the prefix, because the three formatters called here write their own.
  // Each of them accepts the tags sent to it, so none comes back with a wrong-type notice.
  switch (binding->type) {
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_I64:
    case ASN_OPAQUE_U64:
      return format_counter64(buffer, size, offset, allow_growth, binding, enums, hint, units);
    case ASN_OPAQUE_FLOAT:
      return format_float(buffer, size, offset, allow_growth, binding, enums, hint, units);
    case ASN_OPAQUE_DOUBLE:
      return format_double(buffer, size, offset, allow_growth, binding, enums, hint, units);
    default:
      break;
  }
  if (!quick_print() && !out.put("OPAQUE: ")) return 0;
  // Opaque content without a known inner type is shown as bytes, not interpreted.
  return hex_bytes(out, value_bytes(binding), value_size(binding)) && put_units(out, units) ? 1 : 0;
}

int format_object_id(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                     int allow_growth, const varbind* binding, const mib_enum_item*, const char*,
                     const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_OBJECT_ID})) {
    return wrong_type(out, binding, "Wrong Type (should be OBJECT IDENTIFIER): ");
  }
  if (!quick_print() && !out.put("OID: ")) return 0;
  std::size_t count = 0;
  const oid_subid* name = varbind_objid_value(binding, &count);
  // format_oid_tree reports lack of room through this flag; its result is the MIB node, which is
  // of no use for a value and so is ignored.
  int overflow = 0;
  format_oid_tree(buffer, size, offset, allow_growth, &overflow, name, count);
  if (overflow) return 0;
  return put_units(out, units) ? 1 : 0;
}

int format_timeticks(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                     int allow_growth, const varbind* binding, const mib_enum_item*, const char*,
                     const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_TIMETICKS})) {
    return wrong_type(out, binding, "Wrong Type (should be Timeticks): ");
  }
  const std::uint32_t ticks = varbind_uint_value(binding);
  // The numeric form is the bare tick count, without prefix or units, in quick mode and otherwise.
  if (setting(DS_LIB_NUMERIC_TIMETICKS)) {
    return out.put_unsigned(ticks) ? 1 : 0;
  }
  // Puts the raw count before the readable time: "Timeticks: (9006101) 1 day, 1:01:01.01".
  if (!quick_print() && !out.put_unsigned(ticks, "Timeticks: (", ") ")) {
    return 0;
  }
  char text[kUptimeSize];
  return out.put(format_uptime(ticks, text, sizeof text)) && put_units(out, units) ? 1 : 0;
}

int format_ip_address(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                      int allow_growth, const varbind* binding, const mib_enum_item*, const char*,
                      const char*) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_IPADDRESS})) {
    return wrong_type(out, binding, "Wrong Type (should be IpAddress): ");
  }
  if (!quick_print() && !out.put("IpAddress: ")) return 0;
  // The longest address has 15 characters. Asking for the room at once keeps a fixed buffer from
  // ending in a shortened address that could pass for a different one.
  if (!out.room(17)) return 0;
  // A value shorter than four bytes prints the bytes it has.
  const unsigned char* bytes = value_bytes(binding);
  // A longer value shows only its first four bytes.
  const std::size_t count = value_size(binding) < 4 ? value_size(binding) : 4;
  for (std::size_t i = 0; i < count; ++i) {
    if (!out.put_unsigned(bytes[i], i == 0 ? "" : ".")) return 0;
  }
  // In quick mode an empty value has written nothing yet, so this is what leaves a terminated
  // text.
  return out.terminate() ? 1 : 0;
}

int format_network_address(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                           int allow_growth, const varbind* binding, const mib_enum_item*,
                           const char*, const char*) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_IPADDRESS})) {
    return wrong_type(out, binding, "Wrong Type (should be NetworkAddress): ");
  }
  if (!quick_print() && !out.put("Network Address: ")) return 0;
  const unsigned char* bytes = value_bytes(binding);
  const std::size_t count = value_size(binding);
  // Counts three characters for each byte; the first test keeps that product from wrapping.
  if (count > (SIZE_MAX - 2) / 3 || !out.room(3 * count + 2)) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char piece[3] = {':', kHexDigits[bytes[i] >> 4], kHexDigits[bytes[i] & 15]};
    // The first byte skips the colon at the front of the piece, so C0 A8 reads "C0:A8".
    if (i == 0 ? !out.put(piece + 1, 2) : !out.put(piece, 3)) return 0;
  }
  return out.terminate() ? 1 : 0;
}

int format_null(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                const varbind* binding, const mib_enum_item*, const char*, const char*) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_NULL})) {
    return wrong_type(out, binding, "Wrong Type (should be NULL): ");
  }
  // Any content bytes are ignored; the tag alone decides the text.
  return out.put("NULL") ? 1 : 0;
}

int format_nsap_address(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                        int allow_growth, const varbind* binding, const mib_enum_item*, const char*,
                        const char*) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_NSAP})) {
    return wrong_type(out, binding, "Wrong Type (should be NsapAddress): ");
  }
  if (!quick_print() && !out.put("NsapAddress: ")) return 0;
  return hex_bytes(out, value_bytes(binding), value_size(binding));
}

int format_bits(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                const varbind* binding, const mib_enum_item* enums, const char*, const char*) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  // Both tags are accepted because BITS values travel as octet strings in SNMP.
  if (!type_ok(binding, {ASN_BIT_STR, ASN_OCTET_STR})) {
    return wrong_type(out, binding, "Wrong Type (should be BITS): ");
  }
  const unsigned char* bytes = value_bytes(binding);
  const std::size_t count = value_size(binding);
  // Quick form gives the bytes in quotes and no bit names. The blank that hex_line leaves stands
  // before the closing quote: "80 ".
  if (quick_print()) {
    return out.put_char('"') && hex_bytes(out, bytes, count) && out.put_char('"') ? 1 : 0;
  }
  if (!out.put("BITS: ") || !hex_bytes(out, bytes, count)) return 0;
  const bool numeric = setting(DS_LIB_PRINT_NUMERIC_ENUM);
  for (std::size_t i = 0; i < count; ++i) {
    for (int position = 0; position < 8; ++position) {
      // Bit 0 is the highest bit of the first byte. For 40 01 the set bits are 1 (byte 0, position
      // 1) and 15 (1 * 8 + 7), shown as "BITS: 40 01 1 15 " when there are no labels.
      if ((bytes[i] & (0x80U >> position)) == 0) continue;
      const std::size_t number = i * 8 + static_cast<std::size_t>(position);
      // Enumeration numbers have 32 bits, so the range is checked before the cast; otherwise a
      // huge bit number could wrap onto the label of another bit.
      const char* label =
          number <= INT32_MAX ? enum_label(enums, static_cast<std::int32_t>(number)) : nullptr;
      const bool ok = label != nullptr && !numeric
                          ? out.put(label) && out.put_unsigned(number, "(", ") ")
                          : out.put_unsigned(number, "", " ");
      if (!ok) return 0;
    }
  }
  return 1;
}

int format_octet_string(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                        int allow_growth, const varbind* binding, const mib_enum_item* enums,
                        const char* hint, const char* units) {
  text_out out(buffer, size, offset, allow_growth);
  if (binding == nullptr) return no_value(out);
  if (!type_ok(binding, {ASN_OCTET_STR})) {
    return wrong_type(out, binding, "Wrong Type (should be OCTET STRING): ");
  }
  const unsigned char* bytes = value_bytes(binding);
  const std::size_t count = value_size(binding);
  // An empty DISPLAY-HINT gives no rule to apply and counts as none.
  if (hint != nullptr && *hint != 0) {
    // Remembers the end of the text before the hint is tried, because hinted_octets may have
    // written several fields by the time it meets a letter it does not know.
    const std::size_t mark = out.used();
    // An empty value never reaches the hint's letters, so it gives just the prefix and units and
    // cannot report a bad hint.
    const int result = hinted_octets(out, bytes, count, hint, units);
    if (result >= 0) return result;
    out.cut(mark);
    if (!out.put("(Bad hint ignored: ") || !out.put(hint) || !out.put(") ")) return 0;
    // Runs once more without a hint, so it cannot come back here. "abc" under the hint "1z" reads
    // (Bad hint ignored: 1z) STRING: "abc", with the units left out.
    return format_octet_string(buffer, size, offset, allow_growth, binding, enums, nullptr,
                               nullptr);
  }
  // An empty string is shown as a pair of quotes in both modes, without prefix or units.
  if (count == 0) return out.put("\"\"") ? 1 : 0;
  const bool quick = quick_print();
  int choice = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_STRING_OUTPUT_FORMAT);
  bool hex = choice == 3;
  // Choice 2 forces text and 3 forces hexadecimal; with others the bytes decide. A single
  // unprintable byte turns the whole value to hexadecimal, so 41 00 reads "Hex-STRING: 41 00 ".
  if (choice != 2 && choice != 3) {
    for (std::size_t i = 0; i < count && !hex; ++i) hex = !printable(bytes[i]);
  }
  bool ok;
  if (hex) {
    ok = out.put(quick ? "\"" : "Hex-STRING: ") && hex_bytes(out, bytes, count) &&
         (!quick || out.put_char('"'));
  } else {
    // Forced text is the case that gets here without the printable test, so it is the one where
    // control bytes are to be expected; they become dots.
    const unsafe_bytes unsafe = choice == 2 ? unsafe_bytes::dots : unsafe_bytes::escaped;
    ok = (quick || out.put("STRING: ")) && out.put_char('"') &&
         peer_text(out, bytes, count, true, unsafe) && out.put_char('"');
  }
  return ok && put_units(out, units) ? 1 : 0;
}

// ---- The binding line ---------------------------------------------------------

int format_varbind(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                   const oid_subid* name, std::size_t name_length, const varbind* binding) {
  text_out out(buffer, size, offset, allow_growth);
  // The constructor above only stores the pointers; the offset itself is read on the next line and
  // so needs this test first.
  if (offset == nullptr) return 0;
  const std::size_t start = *offset;
  int overflow = 0;
  // Writes the name and finds the node in one step. It is needed even when only the value is
  // wanted, as the node carries the formatter, labels, hint and units.
  const mib_tree_node* node =
      format_oid_tree(buffer, size, offset, allow_growth, &overflow, name, name_length);
  // Checked before the name is dropped below, so a fixed buffer needs room for the name even in
  // bare-value output.
  if (overflow) return 0;
  if (setting(DS_LIB_PRINT_BARE_VALUE)) {
    // Only what this line added is dropped; text before it is the caller's.
    out.cut(start);
  } else {
    // Quick mode separates name and value by a blank, but the DS_LIB_QUICKE_PRINT switch brings "
    // = " back.
    const char* separator = quick_print() && !setting(DS_LIB_QUICKE_PRINT) ? " " : " = ";
    if (!out.put(separator)) return 0;
  }
  if (binding == nullptr) return no_value(out);
  // These three tags stand for the absence of a value. They must be caught before the node's
  // formatter, which would report them as a wrong type.
  switch (binding->type) {
    case SNMP_NOSUCHOBJECT:
      return out.put("No Such Object available on this agent at this OID") ? 1 : 0;
    case SNMP_NOSUCHINSTANCE:
      return out.put("No Such Instance currently exists at this OID") ? 1 : 0;
    case SNMP_ENDOFMIBVIEW:
      return out.put("No more variables left in this MIB View (It is past the end of the MIB tree)")
                 ? 1
                 : 0;
    default:
      break;
  }
  // Has to come before the node's formatter is called: that path does not pass through
  // sprint_by_type, and the formatters themselves do not look at the damaged mark.
  if (binding->damaged != 0) return damaged_value(out, binding);
  if (node == nullptr) {
    return sprint_by_type(buffer, size, offset, allow_growth, binding, nullptr, nullptr, nullptr);
  }
  // A switch takes units or hint away by passing null, which the formatters treat as none given;
  // they need not know these switches.
  const char* units = setting(DS_LIB_DONT_PRINT_UNITS) ? nullptr : node->units;
  const char* hint = setting(DS_LIB_NO_DISPLAY_HINT) ? nullptr : node->display_hint;
  // A node without a formatter still supplies labels, hint and units, but the arriving tag chooses
  // how they are used.
  const value_formatter formatter = node->formatter != nullptr ? node->formatter : sprint_by_type;
  return formatter(buffer, size, offset, allow_growth, binding, node->enumerations, hint, units);
}

void fprint_varbind(std::FILE* stream, const oid_subid* name, std::size_t name_length,
                    const varbind* binding) {
  if (stream == nullptr) return;
  std::size_t size = 256;
  std::size_t offset = 0;
  unsigned char* raw = static_cast<unsigned char*>(std::calloc(1, size));
  // Even without memory a line is written, so the output keeps one line for each binding.
  if (raw == nullptr) {
    std::fprintf(stream, "[TRUNCATED]\n");
    return;
  }
  // Growth is allowed, so a result of 0 is not due to the starting size of 256. The part already
  // formatted is still printed, followed by the truncation mark.
  const int whole = format_varbind(&raw, &size, &offset, 1, name, name_length, binding);
  // The buffer may have moved while growing; own it only afterwards.
  const std::unique_ptr<unsigned char, malloc_deleter> text(raw);
  // Written by length: the line is text, but nothing in it may end it early.
  std::fwrite(text.get(), 1, offset, stream);
  std::fputs(whole ? "\n" : " [TRUNCATED]\n", stream);
}

void print_varbind(const oid_subid* name, std::size_t name_length, const varbind* binding) {
  fprint_varbind(stdout, name, name_length, binding);
}
