// Fuzz target for the DISPLAY-HINT text-to-bytes parser.
//
// Input: byte 0 is the length of the hint (modulo 64), then the hint, then
// the text; both end at the first NUL. A conversion must either hand over
// bytes (at most 65535, never a null block) or fail at a position inside the
// text with nothing handed over. A hint of only "<width>a" copies the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "snmplib/mib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t hint_length = data[0] % 64 < size - 1 ? data[0] % 64 : size - 1;
  const char* bytes_in = reinterpret_cast<const char*>(data + 1);
  const std::string hint(bytes_in, strnlen(bytes_in, hint_length));
  const char* text_in = bytes_in + hint_length;
  const std::string text(text_in, strnlen(text_in, size - 1 - hint_length));
  // Exactly sized copies, so that reading past either end is caught.
  fuzz_support::ExactBlock hint_block(reinterpret_cast<const unsigned char*>(hint.c_str()),
                                      hint.size() + 1);
  fuzz_support::ExactBlock text_block(reinterpret_cast<const unsigned char*>(text.c_str()),
                                      text.size() + 1);
  const char* hint_text = reinterpret_cast<const char*>(hint_block.get());
  const char* text_text = reinterpret_cast<const char*>(text_block.get());

  unsigned char* out = nullptr;
  std::size_t count = 1;
  const char* failed = parse_hinted_octets(hint_text, text_text, &out, &count);
  if (failed != nullptr) {
    FUZZ_CHECK(failed >= text_text && failed <= text_text + text.size());
    FUZZ_CHECK(out == nullptr && count == 0);
    return 0;
  }
  FUZZ_CHECK(out != nullptr && count <= 65535);
  // "<width>a" alone copies the text, width characters at a time.
  std::size_t digits = 0;
  while (digits < hint.size() && hint[digits] >= '0' && hint[digits] <= '9') ++digits;
  if (digits > 0 && digits <= 4 && digits + 1 == hint.size() && hint[digits] == 'a' &&
      hint[0] != '0') {
    FUZZ_CHECK(count == text.size() && std::memcmp(out, text.data(), count) == 0);
  }
  std::free(out);
  return 0;
}
