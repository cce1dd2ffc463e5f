/*
 * Grows malloc'd byte buffers, converts decimal and hexadecimal text to bytes, compares and splits
 * strings, and makes a peer's bytes printable. The converters and buffer_append take a buffer
 * pointer, its size and a write offset, and enlarge the buffer through buffer_grow, which may move
 * it. A conversion that fails midway leaves its earlier bytes in place with the offset past them,
 * so a caller wanting all or nothing has to discard them, as hex_text_to_new_buffer does. The
 * tokenizer's position and the formatters' fill count live with the caller.
 */
#include "snmplib/tools.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int lower(char c) {
  // tolower is undefined for negative values other than EOF, so bytes above 0x7F have to pass
  // through unsigned char.
  return std::tolower(static_cast<unsigned char>(c));
}

// Makes room for one more byte at *offset; 0 when it cannot.
int reserve_byte(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth) {
  // A null buffer counts as full whatever *size says, so the first byte triggers the allocation.
  while (*buffer == nullptr || *offset >= *size) {
    if (!allow_growth || !buffer_grow(buffer, size)) return 0;
  }
  return 1;
}

int valid_buffer_args(unsigned char** buffer, std::size_t* size, std::size_t* offset) {
  // An offset equal to the size is a full buffer and valid. A larger one would make *size -
  // *offset wrap round to a huge amount of room.
  return buffer != nullptr && size != nullptr && offset != nullptr && *offset <= *size;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decimal_text_to_u32(const char* text, const char** end, std::uint32_t* value) {
  // strtoull itself would skip blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* stop = nullptr;
  const unsigned long long number = std::strtoull(text, &stop, 10);
  // 4294967295 passes and 4294967296 does not. errno catches numbers too long even for 64 bits,
  // which is why it is zeroed before the call.
  if (errno != 0 || number > UINT32_MAX) return false;
  *value = static_cast<std::uint32_t>(number);
  *end = stop;
  return true;
}

int buffer_grow(unsigned char** buffer, std::size_t* size) {
  if (buffer == nullptr || size == nullptr) return BUFFER_SHORT;
  const std::size_t old_size = *size;
  std::size_t new_size;
  // Sizes go from 0 to 256, from 256 to 512, from 8192 to 16384 and from 20000 to 28192.
  if (old_size < 256) {
    new_size = old_size + 256;
  } else if (old_size < 8192) {
    new_size = old_size * 2;
  } else {
    if (old_size > SIZE_MAX - 8192) return BUFFER_SHORT;
    new_size = old_size + 8192;
  }
  // The result stays in its own pointer until checked, because a failed realloc leaves the old
  // block allocated and *buffer must still point to it.
  void* grown = *buffer == nullptr ? std::malloc(new_size) : std::realloc(*buffer, new_size);
  if (grown == nullptr) return BUFFER_SHORT;
  *buffer = static_cast<unsigned char*>(grown);
  *size = new_size;
  return BUFFER_DONE;
}

int buffer_append(unsigned char** buffer, std::size_t* size, std::size_t* offset, int allow_growth,
                  const char* text) {
  if (text == nullptr) return BUFFER_DONE;
  if (!valid_buffer_args(buffer, size, offset)) return BUFFER_SHORT;
  const std::size_t length = std::strlen(text);
  // Room for the text and its terminating NUL.
  while (*buffer == nullptr || *size - *offset < length + 1) {
    if (!allow_growth || !buffer_grow(buffer, size)) return BUFFER_SHORT;
  }
  // The NUL is copied but not counted in *offset. After "ab" at offset 0 the offset is 2, and the
  // next append overwrites that NUL.
  std::memcpy(*buffer + *offset, text, length + 1);
  *offset += length;
  return BUFFER_DONE;
}

void bytes_clear(void* bytes, std::size_t length) {
  if (bytes == nullptr || length == 0) return;
  std::memset(bytes, 0, length);
  // The compiler has to assume that the cleared bytes are read here, so the
  // stores stay even when the memory is freed or goes out of scope next.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

int bytes_duplicate(unsigned char** destination, const void* source, std::size_t size) {
  if (destination == nullptr) return -1;
  *destination = nullptr;
  if (source == nullptr) return 0;
  // malloc(0) may give null; one byte keeps "no memory" unambiguous.
  auto* copy = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (copy == nullptr) return -1;
  if (size != 0) std::memcpy(copy, source, size);
  *destination = copy;
  return 0;
}

int decimal_text_to_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                          int allow_growth, const char* text) {
  if (text == nullptr || !valid_buffer_args(buffer, size, offset)) return BUFFER_SHORT;
  const char* cp = text;
  while (*cp != '\0') {
    if (std::isspace(static_cast<unsigned char>(*cp)) || *cp == '.') {
      ++cp;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(*cp))) return BUFFER_SHORT;
    unsigned value = 0;
    while (std::isdigit(static_cast<unsigned char>(*cp))) {
      value = value * 10 + static_cast<unsigned>(*cp - '0');
      // Checking after each digit also keeps value from overflowing on long digit runs: it never
      // exceeds 255 * 10 + 9. For "1.3.300" the bytes 1 and 3 are already stored when 300 is
      // refused.
      if (value > 255) return BUFFER_SHORT;
      ++cp;
    }
    if (!reserve_byte(buffer, size, offset, allow_growth)) return BUFFER_SHORT;
    (*buffer)[(*offset)++] = static_cast<unsigned char>(value);
  }
  return BUFFER_DONE;
}

int hex_text_to_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                      int allow_growth, const char* text, const char* delimiters) {
  if (text == nullptr || !valid_buffer_args(buffer, size, offset)) return BUFFER_SHORT;
  const char* cp = text;
  // The prefix is recognised only at the very start. "0x" with nothing after it converts to no
  // bytes and still succeeds.
  if (cp[0] == '0' && (cp[1] == 'x' || cp[1] == 'X')) cp += 2;
  while (*cp != '\0') {
    if (delimiters != nullptr && std::strchr(delimiters, *cp) != nullptr) {
      ++cp;
      continue;
    }
    // "1F" gives 1 * 16 + 15 = 31. Reading cp[1] stays inside the text, since cp[0] is not the
    // NUL, and a NUL in cp[1] counts as no digit.
    const int high = hex_digit_value(cp[0]);
    if (high < 0) return BUFFER_SHORT;
    // A lone digit at the end, or one followed by anything but a digit.
    const int low = hex_digit_value(cp[1]);
    if (low < 0) return BUFFER_SHORT;
    if (!reserve_byte(buffer, size, offset, allow_growth)) return BUFFER_SHORT;
    (*buffer)[(*offset)++] = static_cast<unsigned char>(high * 16 + low);
    cp += 2;
  }
  return BUFFER_DONE;
}

int hex_text_to_bytes_blank(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                            int allow_growth, const char* text) {
  return hex_text_to_bytes(buffer, size, offset, allow_growth, text, " ");
}

int hex_text_to_new_buffer(const char* text, std::size_t initial, unsigned char** buffer,
                           std::size_t* length) {
  std::size_t size = initial;
  std::size_t offset = 0;
  unsigned char* made = static_cast<unsigned char*>(std::malloc(size));
  if (made == nullptr) return HEX_BUFFER_NO_MEMORY;
  // made and size are passed by address because growth changes both; the wipe below then covers
  // the buffer at its current size.
  if (!hex_text_to_bytes_blank(&made, &size, &offset, 1, text)) {
    bytes_clear(made, size);
    std::free(made);
    return HEX_BUFFER_BAD_TEXT;
  }
  *buffer = made;
  *length = offset;
  return HEX_BUFFER_DONE;
}

int text_ncase_compare(const char* a, const char* b, std::size_t n) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  for (std::size_t i = 0; i < n; ++i) {
    // "ab" against "ABC" gives -1 at the third character, but 0 when n is 2.
    if (a[i] == '\0') return b[i] == '\0' ? 0 : -1;
    if (b[i] == '\0') return 1;
    const int difference = lower(a[i]) - lower(b[i]);
    if (difference != 0) return difference;
  }
  return 0;
}

int text_case_compare(const char* a, const char* b) {
  // The bound stands in for "no limit": texts that agree in their first 1000000 characters compare
  // equal.
  return text_ncase_compare(a, b, 1000000);
}

const char* text_case_find(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr || *haystack == '\0') return nullptr;
  if (*needle == '\0') return haystack;
  // Each start position is tried in turn, so "uptime" is found in "sysUpTime" at index 3.
  for (const char* start = haystack; *start != '\0'; ++start) {
    std::size_t i = 0;
    while (needle[i] != '\0' && start[i] != '\0' && lower(start[i]) == lower(needle[i])) ++i;
    if (needle[i] == '\0') return start;
    if (start[i] == '\0') break;  // the rest of the haystack is too short
  }
  return nullptr;
}

char* text_tokenize(char* text, const char* separators, char** state) {
  if (state == nullptr || separators == nullptr) return nullptr;
  char* cp = text != nullptr ? text : *state;
  if (cp == nullptr) return nullptr;
  // Skipping a whole run of separators means that no empty tokens come out: "a,,b" split at commas
  // gives "a" and "b".
  cp += std::strspn(cp, separators);
  if (*cp == '\0') {
    *state = cp;
    return nullptr;
  }
  char* token = cp;
  cp += std::strcspn(cp, separators);
  // Steps past the NUL just written so the next call resumes behind it. At the end of the text the
  // position stays on the final NUL, and the next call gives null.
  if (*cp != '\0') *cp++ = '\0';
  *state = cp;
  return token;
}

std::size_t text_raw_unit(const unsigned char* text, std::size_t count) {
  if (text == nullptr || count == 0) return 0;
  const unsigned char c = text[0];
  if (c >= 0x20 && c < 0x7F) return 1;
  if (c == '\t' || c == '\n') return 1;
  // A bare CR would send the cursor back over text already shown. A CR that is the last byte
  // available is refused too, as no LF can be seen after it.
  if (c == '\r') return count > 1 && text[1] == '\n' ? 1 : 0;
  if (c < 0xC2 || c > 0xF4) return 0;  // controls, DEL, stray continuations, overlong leads
  const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (count < length) return 0;
  // The shift leaves the lead byte's payload: mask 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
  // For C3 A9 this gives 3, then 3 * 64 + 0x29 = 0xE9.
  std::uint32_t code = c & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3FU);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // Catches the C1 controls, which arrive as two well-formed bytes: C2 9B decodes to U+009B.
  if (code <= 0x9F) return 0;
  return length;
}

void text_escape_byte(unsigned char byte, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Byte 0x1B becomes \x1B. No NUL is written, so a caller that needs a string adds its own.
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kDigits[byte >> 4];
  out[3] = kDigits[byte & 15];
}

void text_show_byte(unsigned char byte, char* out) {
  if (byte >= 0x20 && byte < 0x7F) {
    out[0] = static_cast<char>(byte);
    out[1] = '\0';
    return;
  }
  text_escape_byte(byte, out);
  out[TEXT_ESCAPE_SIZE] = '\0';
}

void text_append_vformat(char* buffer, std::size_t size, std::size_t* used, const char* format,
                         va_list args) {
  if (buffer == nullptr || used == nullptr || size == 0 || *used >= size || format == nullptr) {
    return;
  }
  const int n = std::vsnprintf(buffer + *used, size - *used, format, args);
  if (n <= 0) return;
  // vsnprintf gives the length the whole text would have had. With size 10, *used 6 and an
  // 8-character text, end is 14; three characters fit and *used becomes 9, the position of the
  // NUL.
  const std::size_t end = *used + static_cast<std::size_t>(n);
  *used = end < size ? end : size - 1;
}

void text_append_format(char* buffer, std::size_t size, std::size_t* used, const char* format,
                        ...) {
  va_list args;
  va_start(args, format);
  text_append_vformat(buffer, size, used, format, args);
  va_end(args);
}
