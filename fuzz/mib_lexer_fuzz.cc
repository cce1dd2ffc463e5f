// Fuzz target for the MIB lexer.
//
// The first input byte chooses the settings: bit 0 "strictCommentTerm",
// bit 1 "mibAllowUnderline", bits 2-3 "mibWarningLevel", bits 4-6 the text
// limit (one of kLimits), bit 7 a second reading. The rest is module text,
// read to its end with that limit. Every token must fit its limit and have
// the form of its kind, the keyword kinds must be what the keyword table says
// of the text, and at the end every line feed of the input must have been
// counted. The second reading goes through a stream buffer of a few bytes, so
// that tokens, comments and strings cross the refills of the buffer; it must
// give the same tokens on the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "snmplib/default_store.h"
#include "snmplib/mib_lexer.h"
#include "snmplib/snmp_logging.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int kLimits[] = {MIB_TOKEN_LIMIT, MIB_LONG_TOKEN_LIMIT, 1, 2, 3, 6, 8, 64};

bool is_number_text(const char* text) {
  if (*text != '-' && (*text < '0' || *text > '9')) return false;
  for (const char* p = text + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Kinds that come from punctuation alone, with their one text.
const char* punctuation_text(int kind) {
  switch (kind) {
    case MIB_TOK_EQUALS:
      return "::=";
    case MIB_TOK_LEFT_BRACE:
      return "{";
    case MIB_TOK_RIGHT_BRACE:
      return "}";
    case MIB_TOK_LEFT_PAREN:
      return "(";
    case MIB_TOK_RIGHT_PAREN:
      return ")";
    case MIB_TOK_COMMA:
      return ",";
    case MIB_TOK_SEMICOLON:
      return ";";
    case MIB_TOK_BAR:
      return "|";
    case MIB_TOK_RANGE:
      return "..";
    case MIB_TOK_LEFT_BRACKET:
      return "[";
    case MIB_TOK_RIGHT_BRACKET:
      return "]";
    default:
      return nullptr;
  }
}

std::size_t limit_size(int limit) {
  return static_cast<std::size_t>(limit);
}

void check_token(int kind, const char* text, int limit) {
  const std::size_t length = std::strlen(text);
  FUZZ_CHECK(length < static_cast<std::size_t>(limit));
  if (kind == MIB_TOK_ENDOFFILE) {
    FUZZ_CHECK(length == 0);
    return;
  }
  if (kind == MIB_TOK_QUOTED_STRING) {
    FUZZ_CHECK(std::strchr(text, '\r') == nullptr);
    return;
  }
  if (kind == MIB_TOK_NUMBER) {
    // A cut number may lose its digits but keeps its form.
    FUZZ_CHECK(length == 0 || is_number_text(text));
    return;
  }
  if (kind == MIB_TOK_LABEL) {
    // A word cut at the limit may read like a keyword.
    const mib_keyword* k = find_mib_keyword(text);
    FUZZ_CHECK(k == nullptr || k->kind == MIB_TOK_CONTINUE || length + 1 == limit_size(limit));
    return;
  }
  if (const char* punctuation = punctuation_text(kind)) {
    FUZZ_CHECK(std::strncmp(text, punctuation, length) == 0);
    return;
  }
  const mib_keyword* k = find_mib_keyword(text);
  FUZZ_CHECK(k != nullptr && k->kind == kind);
}

// Folds one token into a running digest of a reading.
std::uint64_t digest(std::uint64_t hash, int kind, const char* text, int line) {
  const auto mix = [&hash](std::uint64_t value) {
    hash ^= value;
    hash *= 1099511628211u;
  };
  mix(static_cast<std::uint64_t>(kind));
  mix(static_cast<std::uint64_t>(line));
  for (const char* p = text; *p != '\0'; ++p) mix(static_cast<unsigned char>(*p));
  return hash;
}

// Reads the whole text; gives the digest of its tokens and lines. A buffer
// size of 0 leaves the stream's own buffering.
std::uint64_t read_all(const fuzz_support::ExactBlock& text, int limit, std::size_t buffer_size) {
  FILE* stream = fmemopen(text.get(), text.size, "r");
  FUZZ_CHECK(stream != nullptr);
  std::unique_ptr<char[]> stream_buffer;
  if (buffer_size > 0) {
    stream_buffer.reset(new char[buffer_size]);
    FUZZ_CHECK(setvbuf(stream, stream_buffer.get(), _IOFBF, buffer_size) == 0);
  }
  set_mib_file_name("fuzz.mib");
  set_mib_line(1);
  fuzz_support::ExactBlock token(static_cast<std::size_t>(limit));
  char* buffer = reinterpret_cast<char*>(token.get());
  // Every token takes at least one character, so the input bounds the count.
  std::size_t tokens = 0;
  int line = 1;
  std::uint64_t hash = 14695981039346656037u;
  for (;;) {
    const int kind = next_mib_token(stream, buffer, limit);
    check_token(kind, buffer, limit);
    FUZZ_CHECK(mib_line() >= line);
    line = mib_line();
    hash = digest(hash, kind, buffer, line);
    if (kind == MIB_TOK_ENDOFFILE) break;
    FUZZ_CHECK(++tokens <= text.size);
  }
  std::fclose(stream);
  return hash;
}

int setup() {
  FUZZ_CHECK(log_register_handler(LOG_KIND_DISCARD, LOG_DEBUG) != nullptr);
  prepare_mib_keywords();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 2) return 0;
  const unsigned options = data[0];
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_COMMENT_TERM, options & 1);
  tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_MIB_PARSE_LABEL, (options >> 1) & 1);
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_MIB_WARNINGS, (options >> 2) & 3);
  const int limit = kLimits[(options >> 4) & 7];

  fuzz_support::ExactBlock text(data + 1, size - 1);
  int line_feeds = 0;
  for (std::size_t i = 0; i < text.size; ++i) line_feeds += text.get()[i] == '\n';
  const std::uint64_t first = read_all(text, limit, 0);
  FUZZ_CHECK(mib_line() == 1 + line_feeds);
  if ((options & 0x80) != 0) {
    FUZZ_CHECK(read_all(text, limit, 1 + size % 7) == first);
    FUZZ_CHECK(mib_line() == 1 + line_feeds);
  }
  return 0;
}
