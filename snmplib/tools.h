// Growable byte buffers, text-to-bytes conversions and string helpers.
//
// Growable buffers are allocated with std::malloc/std::realloc and released
// with std::free by their owner. A buffer is described by a pointer to the
// buffer pointer (it may move when the buffer grows), a pointer to its
// allocated size and, for appending operations, a pointer to the count of
// bytes used so far (the offset where the next byte goes).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Results of the growable-buffer helpers and text conversions below, and of
// every text formatter that writes through them: the text is whole (or
// converted), or it did not fit (or did not convert).
constexpr int BUFFER_DONE = 1;
constexpr int BUFFER_SHORT = 0;

// Grows *buffer: sizes below 256 grow by 256, below 8192 they double, larger
// ones grow by 8192. A null *buffer is allocated with the new size. Gives
// BUFFER_DONE, or BUFFER_SHORT when memory is short (the old buffer and size are kept).
[[nodiscard]] int buffer_grow(unsigned char** buffer, std::size_t* size);

// Appends text (and keeps the buffer NUL-terminated) at *offset, growing
// while needed and allowed, and moves *offset to the new end. Gives 1; a
// null text gives 1 without change; 0 when the text does not fit.
[[nodiscard]] int buffer_append(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                int allow_growth, const char* text);

// Overwrites the bytes with zeros in a way the optimiser keeps (key material).
void bytes_clear(void* bytes, std::size_t length);

// *destination becomes a new std::malloc'd copy of size bytes of source.
// A null source gives *destination = nullptr and 0; -1 when memory is short.
[[nodiscard]] int bytes_duplicate(unsigned char** destination, const void* source,
                                  std::size_t size);

// The value of one hexadecimal digit of either case, or -1.
[[nodiscard]] int hex_digit_value(char c);

// A decimal unsigned 32-bit number at the start of text, with no sign or
// blank before it. True with *value and *end (the position after the
// digits) set; false, storing nothing, when text is null, does not start
// with a digit or the value does not fit.
[[nodiscard]] bool decimal_text_to_u32(const char* text, const char** end, std::uint32_t* value);

// Numbers 0..255 separated by dots or white space, one byte each, appended at
// *offset. Gives 1, or 0 on any other character or a number above 255; the
// bytes converted so far stay in the buffer.
[[nodiscard]] int decimal_text_to_bytes(unsigned char** buffer, std::size_t* size,
                                        std::size_t* offset, int allow_growth, const char* text);

// Optional "0x"/"0X" prefix, then pairs of hexadecimal digits, one byte per
// pair, appended at *offset; characters in delimiters (may be null) are
// skipped between pairs. Gives 1, or 0 on any other character or a lone
// digit left over.
[[nodiscard]] int hex_text_to_bytes(unsigned char** buffer, std::size_t* size, std::size_t* offset,
                                    int allow_growth, const char* text, const char* delimiters);
// The same with a blank as the only delimiter.
[[nodiscard]] int hex_text_to_bytes_blank(unsigned char** buffer, std::size_t* size,
                                          std::size_t* offset, int allow_growth, const char* text);

// Hexadecimal text, as hex_text_to_bytes_blank reads it, into a new
// std::malloc'd growable buffer of `initial` bytes to start with. Gives
// HEX_BUFFER_DONE with *buffer and *length set; HEX_BUFFER_NO_MEMORY when the
// buffer cannot be had; HEX_BUFFER_BAD_TEXT when the text is not hexadecimal
// or does not fit: the partial result is wiped (the text may be a key) and
// freed, and *buffer and *length are left alone.
constexpr int HEX_BUFFER_DONE = 0;
constexpr int HEX_BUFFER_NO_MEMORY = 1;
constexpr int HEX_BUFFER_BAD_TEXT = 2;
[[nodiscard]] int hex_text_to_new_buffer(const char* text, std::size_t initial,
                                         unsigned char** buffer, std::size_t* length);

// Case-insensitive comparison of at most n characters: the difference of the
// first differing lower-cased characters, 1 when b ends first, -1 when a ends
// first, 0 when equal. A null text compares below a present one.
[[nodiscard]] int text_ncase_compare(const char* a, const char* b, std::size_t n);
[[nodiscard]] int text_case_compare(const char* a, const char* b);

// First case-insensitive occurrence of needle in haystack, or null. An empty
// needle gives the haystack itself when the haystack is not empty.
[[nodiscard]] const char* text_case_find(const char* haystack, const char* needle);
[[nodiscard]] inline char* text_case_find(char* haystack, const char* needle) {
  return const_cast<char*>(text_case_find(static_cast<const char*>(haystack), needle));
}

// Re-entrant tokenizer: pass the text on the first call and null afterwards;
// *state keeps the position. Separators are overwritten with NUL. Null when
// no token is left.
[[nodiscard]] char* text_tokenize(char* text, const char* separators, char** state);

// ---- Text from a peer on a terminal -------------------------------------------
//
// Bytes that came from an agent never reach a terminal as control
// characters: such bytes are written as "\x" and two upper-case hexadecimal
// digits, and everything else is kept, so every byte stays visible.

// Size of one escaped byte ("\x1B"), without a terminator.
constexpr std::size_t TEXT_ESCAPE_SIZE = 4;

// How many bytes from text[0] (count > 0 bytes there) may be written as they
// are, as one unit: 1 for printable ASCII, TAB, LF and a CR that a LF
// follows; 2 to 4 for a well-formed UTF-8 sequence of a character that is
// no control character (C1 controls U+0080..U+009F count as controls). 0
// when text[0] is to be written escaped.
[[nodiscard]] std::size_t text_raw_unit(const unsigned char* text, std::size_t count);

// Writes the escaped form of one byte into out[0..TEXT_ESCAPE_SIZE).
void text_escape_byte(unsigned char byte, char* out);

// One byte for a message, NUL-terminated in out[0..TEXT_ESCAPE_SIZE]: the byte
// itself when it is printable ASCII (blank to tilde), else its escaped form.
void text_show_byte(unsigned char byte, char* out);

// ---- Bounded formatting -----------------------------------------------------

// printf-style text appended at *used in a fixed buffer of `size` bytes that
// stays NUL-terminated; *used moves to the new end. What does not fit is cut
// and *used stops at size - 1: this is for messages and dumps with a fixed
// room. Nothing happens when buffer or used is null, size is 0 or *used is
// not inside the buffer.
void text_append_format(char* buffer, std::size_t size, std::size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void text_append_vformat(char* buffer, std::size_t size, std::size_t* used, const char* format,
                         va_list args) __attribute__((format(printf, 4, 0)));
