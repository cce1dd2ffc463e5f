// Helpers shared by the unit tests: hexadecimal conversions, hand-built
// BER, error details, exact-size input blocks, argument vectors, files and
// temporary directories, command runners, log capture, a quiet agent and
// child-process checks.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "snmplib/asn1.h"
#include "snmplib/callback.h"
#include "snmplib/read_config.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/types.h"

namespace test_support {

// ---- Hexadecimal text ---------------------------------------------------

// Bytes from pairs of hexadecimal digits of either case; blanks are skipped.
inline std::vector<unsigned char> from_hex(std::string_view text) {
  std::vector<unsigned char> out;
  unsigned value = 0;
  int digits = 0;
  for (const char c : text) {
    if (c == ' ') continue;
    const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                                                : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
    if (++digits == 2) {
      out.push_back(static_cast<unsigned char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// "30 0A 02": upper-case pairs with a blank between them.
inline std::string to_hex(const unsigned char* p, std::size_t n) {
  std::string out;
  char piece[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", p[i]);
    out += piece;
  }
  return out;
}
inline std::string to_hex(const std::vector<unsigned char>& b) {
  return to_hex(b.data(), b.size());
}

// "300a02": lower-case pairs without separators.
inline std::string hex_digits(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string hex_digits(const std::vector<unsigned char>& b) {
  return hex_digits(b.data(), b.size());
}

// ---- Hand-built BER ---------------------------------------------------------

// An encoder of its own, independent of the library's, for crafting the
// messages tests feed to the decoders. Lengths take the shortest form.
namespace ber {

using bytes = std::vector<unsigned char>;

inline bytes length(std::size_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  if (n < 0x100) return {0x81, static_cast<unsigned char>(n)};
  if (n < 0x10000) return {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  return {0x83, static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
          static_cast<unsigned char>(n)};
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline bytes tlv(unsigned char tag, const bytes& content) {
  return cat({{tag}, length(content.size()), content});
}

// Minimal two's-complement form.
inline bytes integer(long long value, unsigned char tag = 0x02) {
  bytes content;
  for (int shift = 56; shift >= 0; shift -= 8) {
    content.push_back(static_cast<unsigned char>(value >> shift));
  }
  while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                                (content[0] == 0xFF && (content[1] & 0x80) != 0))) {
    content.erase(content.begin());
  }
  return tlv(tag, content);
}

inline bytes octets(const std::string& text, unsigned char tag = 0x04) {
  return tlv(tag, bytes(text.begin(), text.end()));
}

// At least two sub-identifiers.
inline bytes object_id(const std::vector<oid_subid>& subids) {
  bytes content;
  auto put = [&](std::uint32_t v) {
    bytes groups{static_cast<unsigned char>(v & 0x7F)};
    for (v >>= 7; v != 0; v >>= 7) {
      groups.insert(groups.begin(), static_cast<unsigned char>(0x80 | (v & 0x7F)));
    }
    content.insert(content.end(), groups.begin(), groups.end());
  };
  put(subids[0] * 40 + subids[1]);
  for (std::size_t i = 2; i < subids.size(); ++i) put(subids[i]);
  return tlv(0x06, content);
}

inline bytes binding(const bytes& name, const bytes& value) {
  return tlv(0x30, cat({name, value}));
}

// A PDU of the request/response layout; `bindings` is the content of its
// binding list.
inline bytes pdu_body(unsigned char tag, long long request_id, long long status, long long index,
                      const bytes& bindings) {
  return tlv(tag, cat({integer(request_id), integer(status), integer(index), tlv(0x30, bindings)}));
}

inline bytes community_message(long long version, const std::string& community, const bytes& pdu) {
  return tlv(0x30, cat({integer(version), octets(community), pdu}));
}

}  // namespace ber

// The reverse encoder's part of a test's stand-in security model: the
// header data and the model's parameters go in front of the scoped PDU
// already built at the buffer's end, and the whole becomes one SEQUENCE.
inline int standin_reverse_wrap(secmod_outgoing_params* p,
                                const std::vector<unsigned char>& params) {
  unsigned char** buffer = p->whole_message;
  std::size_t* size = p->whole_message_length;
  std::size_t* used = p->whole_message_offset;
  std::vector<unsigned char> prefix(p->global_data, p->global_data + p->global_data_length);
  prefix.insert(prefix.end(), params.begin(), params.end());
  while (*size - *used < prefix.size()) {
    if (asn_realloc(buffer, size) == 0) return SNMPERR_TOO_LONG;
  }
  std::memcpy(*buffer + *size - *used - prefix.size(), prefix.data(), prefix.size());
  *used += prefix.size();
  return asn_realloc_rbuild_seq(buffer, size, used, 1, 0x30, *used) ? 0 : SNMPERR_TOO_LONG;
}

// ---- Library state --------------------------------------------------------

// Takes the pending error detail ("" when none is pending).
inline std::string take_detail() {
  std::string text = snmp_error_text(SNMPERR_SUCCESS);
  if (text.size() >= 3 && text.compare(0, 2, " (") == 0) return text.substr(2, text.size() - 3);
  return text;
}

// Whether a protocol identifier of a session is `expected` (ten
// sub-identifiers, or as many as `expected_length` says).
inline bool is_protocol(const oid_subid* value, std::uint32_t length, const oid_subid* expected,
                        std::uint32_t expected_length = 10) {
  return value != nullptr && length == expected_length &&
         std::memcmp(value, expected, expected_length * sizeof(oid_subid)) == 0;
}

// The handler registered for a directive token of a configuration type, or
// null.
inline config_handler* find_config_handler(const char* type, const char* token) {
  for (config_handler* h = read_config_type_handlers(type); h != nullptr; h = h->next) {
    if (std::strcmp(h->token, token) == 0) return h;
  }
  return nullptr;
}

// ---- Input ------------------------------------------------------------------

// A heap block of exactly the input's size, so that any read past the end
// is caught by the address sanitizer.
struct exact {
  std::unique_ptr<unsigned char[]> block;
  std::size_t size;
  explicit exact(const std::vector<unsigned char>& b)
      : block(new unsigned char[b.empty() ? 1 : b.size()]), size(b.size()) {
    if (!b.empty()) std::memcpy(block.get(), b.data(), b.size());
  }
  const unsigned char* data() const { return block.get(); }
};

// A mutable argument vector, as main receives it; the texts stay inspectable
// after a parser has changed them (cleared secrets, for one).
class argument_vector {
 public:
  explicit argument_vector(std::vector<std::string> arguments) : texts_(std::move(arguments)) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }
  const std::string& text(int i) const { return texts_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// ---- Files, directories and commands ------------------------------------

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A new directory "<name>.XXXXXX" in the temporary directory; "" when none
// could be made.
inline std::string make_temp_dir(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes a directory with everything in it; false when that failed.
inline bool remove_temp_dir(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

// Where the standard MIB modules are kept beside the checkout
// (<repo>/../shared/mibs, holding ietf/ and iana/), read in place.
inline std::string corpus_mib_path() {
  return (std::filesystem::path(TEST_DATA_DIR) / ".." / ".." / ".." / "shared" / "mibs")
      .lexically_normal()
      .string();
}

// That place when both folders are there; "" otherwise.
inline std::string corpus_mib_root() {
  const std::filesystem::path root = corpus_mib_path();
  std::error_code error;
  return std::filesystem::is_directory(root / "ietf", error) &&
                 std::filesystem::is_directory(root / "iana", error)
             ? root.string()
             : std::string();
}

// A new temporary directory with one subdirectory per source directory (named
// like it) holding a link to each of its files. The MIB scan writes an index
// into every directory it reads, so tests scan links, never the originals.
// "" when it could not be made.
inline std::string link_mib_dirs(const std::string& name, const std::vector<std::string>& sources) {
  namespace fs = std::filesystem;
  const std::string root = make_temp_dir(name);
  if (root.empty()) return root;
  std::error_code error;
  for (const std::string& source : sources) {
    const fs::path to = fs::path(root) / fs::path(source).filename();
    fs::create_directory(to, error);
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
      const std::string file = it->path().filename().string();
      if (file[0] != '.' && it->is_regular_file()) fs::create_symlink(it->path(), to / file, error);
    }
    if (error) break;
  }
  if (error) {
    remove_temp_dir(root);
    return "";
  }
  return root;
}

// What a shell command wrote to its standard output, line by line.
struct command_output {
  bool started = false;
  int status = -1;  // as pclose gives it
  std::vector<std::string> lines;
  // Started and ended with status 0.
  bool ok() const { return started && status == 0; }
};

inline command_output run_command(const std::string& command) {
  command_output out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  out.started = true;
  std::string current;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      out.lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  if (!current.empty()) out.lines.push_back(current);
  out.status = pclose(pipe);
  return out;
}

// ---- A quiet agent -------------------------------------------------------------

// A UDP socket on 127.0.0.1 standing in for an agent that never answers; it
// tells whether anything arrived.
class quiet_agent {
 public:
  quiet_agent() : sock_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    name_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~quiet_agent() { close(sock_); }
  quiet_agent(const quiet_agent&) = delete;
  quiet_agent& operator=(const quiet_agent&) = delete;
  char* name() { return name_.data(); }
  bool heard_something() {
    pollfd p{sock_, POLLIN, 0};
    return poll(&p, 1, 50) == 1;
  }
  // How many datagrams arrived so far (each is read once).
  int heard() {
    int count = 0;
    unsigned char buffer[2048];
    while (heard_something() && recv(sock_, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
  }

 private:
  int sock_;
  std::string name_;
};

// "ENGINE BOOTS TIME AUTHENTICATED" of what a session handed the engine time
// cache, for comparing.
inline std::string engine_time_text(const unsigned char* id, std::size_t length,
                                    std::uint32_t boots, std::uint32_t time, int authenticated) {
  return std::string(reinterpret_cast<const char*>(id), length) + " " + std::to_string(boots) +
         " " + std::to_string(time) + " " + std::to_string(authenticated);
}

// An SNMPv3 record (filled with the defaults first) for the user "user" at
// `peer`, waiting 0.1 s for one send.
inline void v3_user_record(agent_session* in, char* peer) {
  snmp_session_init(in);
  in->version = SNMP_VERSION_3;
  in->security_model = SNMP_SEC_MODEL_USM;
  in->security_name = const_cast<char*>("user");
  in->security_name_length = 4;
  in->timeout = 100000;
  in->retries = 0;
  in->peer_name = peer;
}

// ---- Log capture --------------------------------------------------------------

namespace detail {

inline std::vector<std::string>*& capture_target() {
  static std::vector<std::string>* target = nullptr;
  return target;
}

inline int capture_log_text(int, int, void* server_arg, void*) {
  std::vector<std::string>* target = capture_target();
  if (target != nullptr) target->push_back(static_cast<log_callback_message*>(server_arg)->text);
  return 0;
}

inline void register_capture_callback() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  EXPECT_EQ(
      callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, capture_log_text, nullptr),
      0);
}

}  // namespace detail

// Collects the logged messages (trace lines included) while it lives, next
// to whatever other log handlers there are; the trace tokens given are
// selected and tracing is on until it goes.
class log_capture {
 public:
  explicit log_capture(const char* trace_tokens = nullptr) {
    static bool installed = false;
    if (!installed) {
      installed = true;
      EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
    }
    detail::register_capture_callback();
    detail::capture_target() = &lines;
    if (trace_tokens != nullptr) {
      debug_add_tokens(trace_tokens);
      debug_set_enabled(1);
    }
  }
  ~log_capture() {
    debug_set_enabled(0);
    detail::capture_target() = nullptr;
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& entry : lines) n += entry == line;
    return n;
  }
  bool has(const std::string& line) const { return count(line) > 0; }

  std::vector<std::string> lines;
};

// Collects the logged messages as the only log handler: the others are
// removed when it starts and all handlers when it goes, with tracing off.
class sole_log_capture {
 public:
  sole_log_capture() {
    callback_init();
    log_remove_all_handlers();
    detail::register_capture_callback();
    EXPECT_NE(log_register_handler(LOG_KIND_CALLBACK, LOG_DEBUG), nullptr);
    detail::capture_target() = &lines;
  }
  ~sole_log_capture() {
    detail::capture_target() = nullptr;
    debug_set_enabled(0);
    log_remove_all_handlers();
  }
  sole_log_capture(const sole_log_capture&) = delete;
  sole_log_capture& operator=(const sole_log_capture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace test_support

// Runs `body` in a child process whose log goes to standard error only, and
// expects the child to end with status 0 and its standard error to satisfy
// `matcher`. For state that lasts for the process, such as debug tokens.
#define EXPECT_CHILD_STDERR_THAT(body, matcher) \
  EXPECT_EXIT(                                  \
      {                                         \
        log_remove_all_handlers();              \
        log_enable_stderr();                    \
        body;                                   \
        std::fflush(stdout);                    \
        std::_Exit(0);                          \
      },                                        \
      ::testing::ExitedWithCode(0), matcher)

// The same, with the whole standard error compared.
#define EXPECT_CHILD_STDERR(body, expected) \
  EXPECT_CHILD_STDERR_THAT(body, ::testing::Eq(std::string(expected)))
