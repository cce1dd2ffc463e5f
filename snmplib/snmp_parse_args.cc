#include "snmplib/snmp_parse_args.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/build_config.h"
#include "snmplib/default_store.h"
#include "snmplib/keytools.h"
#include "snmplib/mib.h"
#include "snmplib/mib_modules.h"
#include "snmplib/read_config.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_transport.h"
#include "snmplib/snmpv3.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"
#include "snmplib/usm_protocols.h"
#include "snmplib/version.h"

namespace {

// A colon after a letter means the option takes a value. The "-:" entry makes a lone "-" an option
// whose value is the next argument, so "- token=value" behaves like "--token=value". The letters s
// and S are listed here but have no case of their own in snmp_parse_args and go to the tool's
// handler.
constexpr const char kCommonOptions[] =
    "Y:VhHm:M:O:I:P:D:dv:r:t:c:Z:e:E:n:u:l:x:X:a:A:p:T:-:3:s:S:L:";
// Must hold the common letters, the tool's letters and a terminator; snmp_parse_args refuses a
// longer combination instead of cutting it.
constexpr std::size_t kOptionBufferSize = 512;
constexpr const char kHidden[] = "********";
// Room an engine-ID buffer starts with.
constexpr std::size_t kEngineIdBuffer = 32;
// Bounds in bytes, not hexadecimal digits, as SNMPv3 sets them for an engine ID.
constexpr std::size_t kEngineIdMin = 5;
constexpr std::size_t kEngineIdMax = 32;
constexpr const char kHelpPrefix[] = "\t\t\t  ";

// ---------------------------------------------------------------------------
// Option scanner state besides the C library's optind/optarg/optopt/opterr.

const char kEmpty[] = "";
// Next character to scan inside the current option cluster. It is never null: an empty string
// means that the next call must start on argv[optind].
const char* g_scan_position = kEmpty;

// ---------------------------------------------------------------------------
// Retained copies of command-line secrets. One slot per kind of value, so a
// repeated option replaces (and wipes) the copy of its predecessor and the
// table never holds more than four copies.

enum retained_kind { kRetainCommunity, kRetainSecurityName, kRetainAuthPass, kRetainPrivPass };

// The slots are indexed by retained_kind, so a new kind needs a larger array and a higher loop
// bound in the destructor as well as the enum entry.
struct retained_table {
  char* slots[4] = {nullptr, nullptr, nullptr, nullptr};

  // Wipes before freeing, so the secret does not stay behind in heap memory. Setting the slot to
  // null makes a second release, or a release of a kind that was never retained, do nothing.
  void release(int kind) {
    if (slots[kind] != nullptr) {
      sc_clear(slots[kind], std::strlen(slots[kind]));
      std::free(slots[kind]);
      slots[kind] = nullptr;
    }
  }
  // g_retained is a static object, so this runs at normal process exit and wipes whatever is still
  // held.
  ~retained_table() {
    for (int kind = 0; kind < 4; ++kind) release(kind);
  }
};

// A pointer taken from a slot stays valid until the same kind is retained again or released.
retained_table g_retained;

// Takes null so that v3_option can pass on the result of v3_value_position unchecked.
void wipe_text(char* text) {
  if (text != nullptr) sc_clear(text, std::strlen(text));
}

// Copies an argument into the retained table and clears the argument itself
// so the value no longer shows in the process's argument area. Null when
// memory is short.
char* retain_argument(retained_kind kind, char* argument) {
  const std::size_t length = std::strlen(argument);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  // Returning before the release below leaves the earlier copy and the argument untouched when
  // memory is short.
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, argument, length + 1);
  g_retained.release(kind);
  g_retained.slots[kind] = copy;
  // Clears only the characters, using the length measured before the copy. From here on the
  // argument must not be read for its value; callers go on with the returned copy.
  sc_clear(argument, length);
  return copy;
}

// The value of -c, -u, -A or -X (or -3A / -3X): with argument zeroing, a
// retained copy, the argument itself being wiped; else the argument. False,
// with the message printed, when memory is short.
bool keep_option_value(bool zeroing, retained_kind kind, char* argument, const char* flag,
                       char** value) {
  // Without zeroing, the value stays in argv and the retained table is not used, so later releases
  // of that kind find an empty slot.
  if (!zeroing) {
    *value = argument;
    return true;
  }
  char* copy = retain_argument(kind, argument);
  if (copy == nullptr) {
    std::fprintf(stderr, "malloc failure processing %s flag.\n", flag);
    return false;
  }
  *value = copy;
  return true;
}

// ---------------------------------------------------------------------------
// Argument trace with secret values hidden.

// Sub-options of -3 whose value is a secret.
bool secret_v3_letter(char letter) {
  // The explicit test for the terminator is needed because strchr also finds the '\0' that ends
  // its list, which would make an empty -3 text count as secret.
  return letter != '\0' && std::strchr("AXmMkK", letter);
}

// Where the value of a -3 option begins inside its text (after the letter,
// an optional "=" and white space); null when the text holds no value.
const char* v3_value_in_text(const char* text) {
  // For "A= phrase" the letter, the "=" and the space are skipped and the result points at
  // "phrase". For "A" or "A=" nothing is left, so the result is null and the value is expected in
  // the next argument.
  if (*text == '\0') return nullptr;
  const char* value = text + 1;
  if (*value == '=') ++value;
  while (*value != '\0' && std::isspace(static_cast<unsigned char>(*value))) ++value;
  return *value != '\0' ? value : nullptr;
}

// A long option or -Y line as it may be shown.
std::string masked_directive(const char* line) {
  char buffer[1024];
  // The text is copied into the returned string before the local buffer goes out of scope.
  return read_config_mask_line(line, buffer, sizeof buffer);
}

// How many further arguments -L consumes for its option text.
int log_option_extra_arguments(const char* text) {
  // An empty text counts as the letter e, which takes no operand here.
  const char letter = *text != '\0' ? *text : 'e';
  const char* operand = *text != '\0' ? text + 1 : text;
  if (*operand == '=') ++operand;
  while (*operand == ' ') ++operand;
  const bool from_next = *operand == '\0';
  int extra = 0;
  // These letters need an operand, which comes from the next argument if none follows the letter:
  // "f" gives 1, while "f log.txt" in one argument gives 0.
  if (from_next && std::strchr("EONfsFS", letter) != nullptr) extra = 1;
  // F takes one argument more than the others: "F" alone gives 2, and "F" with its first operand
  // attached gives 1.
  if (letter == 'F') extra += 1;
  return extra;
}

// How many further arguments -I consumes for its letters.
int input_option_extra_arguments(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // An s or S takes the rest of the text as its operand, so the search stops there. With nothing
    // after it, as in "rs", the next argument is used up.
    if (*p == 's' || *p == 'S') return p[1] == '\0' ? 1 : 0;
  }
  return 0;
}

// Follows the scanner's rules far enough to know which texts are option
// values, and hides the secret ones. Arguments that are not scanned as
// options are shown unchanged.
void shown_arguments(int argc, char** argv, const char* options, std::string* shown) {
  // Each entry starts as the plain argument. The early returns below therefore leave everything
  // from that point on unmasked, as it was given.
  for (int i = 0; i < argc; ++i) shown[i] = argv[i] != nullptr ? argv[i] : "(null)";
  int i = 1;
  while (i < argc) {
    const char* argument = argv[i];
    // The first argument without a leading "-" is the agent name, where the scanner stops as well.
    if (argument[0] != '-') return;
    if (argument[1] == '-') {
      if (argument[2] == '\0') return;
      shown[i] = "--" + masked_directive(argument + 2);
      ++i;
      continue;
    }
    // Mirrors tavrik_getopt: a lone "-" is itself the option letter, otherwise scanning starts
    // after the dash.
    const char* p = argument[1] != '\0' ? argument + 1 : argument;
    int next = i + 1;
    for (; *p != '\0'; ++p) {
      const char letter = *p;
      // A colon is the value marker in the option list, not an option, so it must not be looked up
      // as a letter.
      const char* found = letter != ':' ? std::strchr(options, letter) : nullptr;
      if (found == nullptr) return;  // the scanner stops the parser here
      // A flag without a value lets the cluster go on: in "-dc public", d is passed over and c
      // then takes "public".
      if (found[1] != ':') continue;
      // The option's value: the rest of this argument, or the next one.
      int value_index = i;
      std::size_t value_offset = static_cast<std::size_t>(p + 1 - argument);
      // A value that starts in the next argument has offset 0. For "-cpublic" the value is in the
      // same argument at offset 2, and the prefix "-c" stays visible in front of the mask.
      if (p[1] == '\0') {
        if (next >= argc) return;
        value_index = next++;
        value_offset = 0;
      }
      const char* value = argv[value_index] + value_offset;
      std::string prefix = std::string(argv[value_index], value_offset);
      switch (letter) {
        case 'c':
        case 'A':
        case 'X':
          shown[value_index] = prefix + kHidden;
          break;
        case 'Y':
          shown[value_index] = prefix + masked_directive(value);
          break;
        case '-':
          shown[value_index] = prefix + masked_directive(value);
          break;
        case '3':
          // The secret may be attached or separate. "-3Aphrase" is shown as "-3A" plus the mask,
          // while for "-3 A phrase" the third text is hidden as a whole.
          if (secret_v3_letter(*value)) {
            const char* inner = v3_value_in_text(value);
            if (inner != nullptr) {
              shown[value_index] =
                  std::string(argv[value_index], inner - argv[value_index]) + kHidden;
            } else if (next < argc) {
              shown[next] = kHidden;
            }
          }
          // Applies to each -3 letter, secret or not: a value taken from the next argument must be
          // stepped over, or it would be read as an option or as the agent name.
          if (*value != '\0' && v3_value_in_text(value) == nullptr) ++next;
          break;
        case 'L':
          next += log_option_extra_arguments(value);
          break;
        case 'I':
          next += input_option_extra_arguments(value);
          break;
        case 'Z':
          // Without a comma the engine time is a separate argument, as in "-Z 5 120".
          if (std::strchr(value, ',') == nullptr) ++next;
          break;
        default:
          break;
      }
      // The value used up the rest of this argument, so the cluster ends and the outer loop goes
      // on at next.
      break;
    }
    i = next;
  }
}

// Has to run before the scan, since the scan wipes values from argv and moves optind. A -D on the
// same command line is handled later and so cannot switch this trace on.
void trace_arguments(int argc, char** argv, const char* options) {
  if (!debug_is_enabled()) return;
  DEBUG_TRACE("snmp_parse_args", "starting: %d/%d\n", optind, argc);
  std::vector<std::string> shown(static_cast<std::size_t>(argc > 0 ? argc : 0));
  shown_arguments(argc, argv, options, shown.data());
  for (int i = 0; i < argc; ++i) {
    DEBUG_TRACE("snmp_parse_args", " arg %d = %s\n", i, shown[static_cast<std::size_t>(i)].c_str());
  }
}

// ---------------------------------------------------------------------------
// Number options.

// The value of the leading decimal digits of text; false when text does not
// start with a digit or the value does not fit.
bool leading_decimal(const char* text, long* value) {
  // Testing for a digit first turns away the signs and leading white space that strtol would
  // accept, so "-1" fails while "5x" gives 5.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a failure here.
  errno = 0;
  const long number = std::strtol(text, nullptr, 10);
  // The separate upper limit is needed where long is wider than 32 bits, because callers store the
  // result in an int32_t.
  if (errno != 0 || number > INT32_MAX) return false;
  *value = number;
  return true;
}

// -a NAME: the authentication protocol. 0, or -1 after the message.
int auth_protocol_option(const char* text, agent_session* session) {
  const oid_subid* protocol = auth_protocol_named(text);
  if (protocol == nullptr) {
    std::fprintf(stderr, "Invalid authentication protocol specified after -a flag: %s\n", text);
    return -1;
  }
  return snmp_oid_replace(&session->auth_protocol, &session->auth_protocol_length, protocol,
                          USM_LENGTH_OID_TRANSFORM);
}

// -x NAME: the privacy protocol. 0, or -1 after the message.
int priv_protocol_option(const char* text, agent_session* session) {
  std::size_t length = 0;
  const oid_subid* protocol = priv_protocol_named(text, &length);
  if (protocol == nullptr) {
    std::fprintf(stderr, "Invalid privacy protocol specified after -x flag: %s\n", text);
    return -1;
  }
  return snmp_oid_replace(&session->priv_protocol, &session->priv_protocol_length, protocol,
                          length);
}

// Derives the master key (Ku) of -A (auth) or -X into the session's key
// buffer; a missing protocol takes its default. The privacy key, too, is
// derived with the authentication protocol's hash. The pass phrase's
// retained copy is wiped either way. False, with the messages printed, when
// no key comes of it.
bool master_key_option(agent_session* session, const char* passphrase, bool auth,
                       retained_kind kind, int argc, char** argv) {
  // Pointers to the protocol fields let the auth and privacy cases share the code below, including
  // the storing of a default.
  oid_subid** protocol = auth ? &session->auth_protocol : &session->priv_protocol;
  std::uint32_t* protocol_length =
      auth ? &session->auth_protocol_length : &session->priv_protocol_length;
  if (*protocol == nullptr || *protocol_length == 0) {
    std::size_t length = 0;
    const oid_subid* fallback =
        auth ? get_default_authtype(&length) : get_default_privtype(&length);
    // The configured default comes first. If there is none, MD5 is used for authentication and DES
    // for privacy.
    if (fallback == nullptr || length == 0) {
      fallback = auth ? usmHMACMD5AuthProtocol : usmDESPrivProtocol;
      length = USM_LENGTH_OID_TRANSFORM;
    }
    if (snmp_oid_replace(protocol, protocol_length, fallback, length) != 0) {
      g_retained.release(kind);
      return false;
    }
  }
  unsigned char* key = auth ? session->auth_key : session->priv_key;
  std::uint32_t* key_length = auth ? &session->auth_key_length : &session->priv_key_length;
  // An in-out value: the size of the key buffer going into sc_genKu and the length of the key
  // coming out, which is then stored in the session.
  std::size_t length = auth ? USM_AUTH_KU_LEN : USM_PRIV_KU_LEN;
  *key_length = static_cast<std::uint32_t>(length);
  const int result = sc_genKu(session->auth_protocol, session->auth_protocol_length,
                              reinterpret_cast<const unsigned char*>(passphrase),
                              std::strlen(passphrase), key, &length);
  // Must follow sc_genKu, because passphrase may point into the slot that is wiped and freed here.
  g_retained.release(kind);
  if (result != SNMPERR_SUCCESS) {
    // Clears the whole buffer, not just the reported length, so no part of a half-made key stays
    // in the session.
    sc_clear(key, auth ? USM_AUTH_KU_LEN : USM_PRIV_KU_LEN);
    *key_length = 0;
    snmp_set_library_error(result);
    snmp_report_error(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    std::fprintf(stderr, "Error generating a key (Ku) from the supplied %s pass phrase. \n",
                 auth ? "authentication" : "privacy");
    return false;
  }
  *key_length = static_cast<std::uint32_t>(length);
  return true;
}

// -e / -E: 5 to 32 bytes from hexadecimal text into a new buffer that
// replaces *target.
int engine_id_option(char letter, const char* text, unsigned char** target, std::uint32_t* length) {
  unsigned char* buffer = nullptr;
  std::size_t offset = 0;
  const int result = hex_text_to_new_buffer(text, kEngineIdBuffer, &buffer, &offset);
  if (result == 1) {
    std::fprintf(stderr, "malloc failure processing -%c flag.\n", letter);
    return -1;
  }
  if (result != 0) {
    std::fprintf(stderr, "Bad engine ID value after -%c flag.\n", letter);
    return -1;
  }
  // The limits apply to decoded bytes. The help text's example 800000020109840301 has 18 digits,
  // which make 9 bytes, and passes.
  if (offset < kEngineIdMin || offset > kEngineIdMax) {
    std::fprintf(stderr, "Invalid engine ID value after -%c flag.\n", letter);
    std::free(buffer);
    return -1;
  }
  // Reached only after every check has passed, so a rejected value leaves the earlier engine ID in
  // place. Freeing the old buffer keeps a repeated option from leaking it; the session owns the
  // new one.
  std::free(*target);
  *target = buffer;
  *length = static_cast<std::uint32_t>(offset);
  return 0;
}

// -Z BOOTS,TIME (or BOOTS and TIME in the next argument).
int engine_boots_option(agent_session* session, const char* text, int argc, char** argv) {
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  const char* rest = nullptr;
  if (!decimal_text_to_u32(text, &rest, &boots)) {
    std::fprintf(stderr, "Need engine boots value after -Z flag.\n");
    return -1;
  }
  const char* end = nullptr;
  // Traced for "5,120": boots becomes 5, rest points at ",120" and time becomes 120. Text left
  // over after the time, as in "5,120x", is refused.
  if (*rest == ',') {
    if (!decimal_text_to_u32(rest + 1, &end, &time) || *end != '\0') {
      std::fprintf(stderr, "Need engine time after \"-Z engineBoot,\".\n");
      return -1;
    }
  } else {
    // The time is the next argument, which is consumed so that it is not
    // taken for the agent name.
    if (*rest != '\0' || optind >= argc || !decimal_text_to_u32(argv[optind], &end, &time) ||
        *end != '\0') {
      std::fprintf(stderr, "Need engine time after \"-Z engineBoot\".\n");
      return -1;
    }
    // tavrik_getopt has already moved optind past the option's own value, so argv[optind] was the
    // time and this steps over it.
    ++optind;
  }
  // Both fields are set together after both numbers have been read, so a failure changes neither.
  session->engine_boots = boots;
  session->engine_time = time;
  return 0;
}

// Each level has a full name, a digit and two short forms. The names ignore case; other text gives
// -1, which the caller reports.
int security_level_option(const char* text) {
  if (text_case_compare(text, "noAuthNoPriv") == 0 || std::strcmp(text, "1") == 0 ||
      text_case_compare(text, "noauth") == 0 || text_case_compare(text, "nanp") == 0) {
    return SNMP_SEC_LEVEL_NOAUTH;
  }
  if (text_case_compare(text, "authNoPriv") == 0 || std::strcmp(text, "2") == 0 ||
      text_case_compare(text, "auth") == 0 || text_case_compare(text, "anp") == 0) {
    return SNMP_SEC_LEVEL_AUTHNOPRIV;
  }
  if (text_case_compare(text, "authPriv") == 0 || std::strcmp(text, "3") == 0 ||
      text_case_compare(text, "priv") == 0 || text_case_compare(text, "ap") == 0) {
    return SNMP_SEC_LEVEL_AUTHPRIV;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// -M: settle the MIB directory list first (so that a "+" or "-" list extends
// it), then store the argument.
void mib_directory_option(const char* text) {
  get_mib_directory();
  set_mib_directory(text);
}

// --token=value, --token value, --token, --help, --version: 0, or the
// parser's result for help and version.
int long_option(const char* text) {
  if (text_case_compare(text, "help") == 0) return SNMP_PARSE_ARGS_ERROR_USAGE;
  if (text_case_compare(text, "version") == 0) {
    std::fprintf(stderr, "TAVRIK version: %s\n", tavrik_version());
    return SNMP_PARSE_ARGS_ANSWERED;
  }
  const std::size_t length = std::strlen(text);
  // Room for " 1" and the terminator.
  char* line = static_cast<char*>(std::malloc(length + 3));
  if (line == nullptr) return 0;
  std::memcpy(line, text, length + 1);
  if (char* equals = std::strchr(line, '='); equals != nullptr) {
    *equals = ' ';
  } else if (std::strchr(line, ' ') == nullptr) {
    std::memcpy(line + length, " 1", 3);
  }
  read_config_command_line_directive(line);
  sc_clear(line, std::strlen(line));
  std::free(line);
  return 0;
}

// Clears the value of a secret directive ("token value" or "token=value")
// from the argument area once the configuration reader holds its own copy.
void wipe_secret_directive_value(char* text) {
  // The token ends at the first space, tab or "=". For "token=value" the wipe starts right after
  // the separator and leaves the token readable; without a separator there is no value to wipe.
  const std::size_t token_length = std::strcspn(text, " \t=");
  if (text[token_length] == '\0') return;
  const std::string token(text, token_length);
  if (read_config_is_secret_token(token.c_str())) wipe_text(text + token_length + 1);
}

// After a -3 option: where its value was in the argument vector, so that a
// secret can be wiped. `consumed` tells that the value was the next argument.
char* v3_value_position(char* text, bool consumed, char** argv) {
  // The handler of the -3 option moved optind past the argument it used, so the value is the one
  // just before.
  if (consumed) return argv[optind - 1];
  return const_cast<char*>(v3_value_in_text(text));
}

}  // namespace

// ---------------------------------------------------------------------------

void tavrik_getopt_reset() {
  // A parse that returns in the middle of a cluster, as for the h in "-hd", leaves the position
  // pointing into that argv. Without a reset the next parse would go on from there.
  g_scan_position = kEmpty;
}

// Returns the option letter, '-' for a long option, '?' or ':' for an error, and -1 at the end.
// Arguments are not reordered: the first one without a leading "-" ends the scan, so options after
// the agent name are not seen.
int tavrik_getopt(int argc, char* const* argv, const char* option_string) {
  if (*g_scan_position == '\0') {
    // optind is left on the argument that ended the scan, which is how the caller finds the agent
    // name.
    if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-') {
      g_scan_position = kEmpty;
      return -1;
    }
    const char* argument = argv[optind];
    // Long options are returned without a look at option_string, with optarg pointing past the two
    // dashes. A bare "--" is stepped over and ends the scan.
    if (argument[1] == '-') {
      ++optind;
      g_scan_position = kEmpty;
      if (argument[2] == '\0') return -1;
      optarg = const_cast<char*>(argument + 2);
      optopt = '-';
      return '-';
    }
    // "-" alone is the option character '-' itself.
    g_scan_position = argument[1] != '\0' ? argument + 1 : argument;
  }
  optopt = static_cast<unsigned char>(*g_scan_position++);
  const char* found = optopt != ':' ? std::strchr(option_string, optopt) : nullptr;
  if (found == nullptr) {
    // If '-' is not listed as an option, a lone "-" ends the scan and optind still points at it,
    // leaving it as an operand.
    if (optopt == '-') return -1;
    // optind moves on only when the cluster is used up. In "-dV" it stays on the same argument
    // after d, so the next call returns V.
    if (*g_scan_position == '\0') ++optind;
    if (opterr && *option_string != ':') {
      std::fprintf(stderr, "%s: illegal option -- %c\n", "getopt", optopt);
    }
    return '?';
  }
  if (found[1] != ':') {
    optarg = nullptr;
    if (*g_scan_position == '\0') ++optind;
    return optopt;
  }
  // "-v2c" gives optarg "2c" from the same argument; for "-v 2c" the test below first moves optind
  // to the next argument and takes that.
  if (*g_scan_position != '\0') {
    optarg = const_cast<char*>(g_scan_position);
  } else if (argc <= ++optind) {
    g_scan_position = kEmpty;
    // A leading colon in option_string asks for ':' instead of '?' when a value is missing, and
    // for no message.
    if (*option_string == ':') return ':';
    if (opterr) std::fprintf(stderr, "%s: option requires an argument -- %c\n", "getopt", optopt);
    return '?';
  } else {
    optarg = argv[optind];
  }
  g_scan_position = kEmpty;
  // Steps past the argument that held the value, in either form. Options that use further
  // arguments, such as -Z, rely on argv[optind] being the next unread one.
  ++optind;
  return optopt;
}

// Ends without a newline, so whatever is printed next continues the same line.
void print_common_usage(FILE* stream) {
  std::fprintf(stream, "[OPTIONS] AGENT");
}

void print_common_descriptions(FILE* stream) {
  std::fprintf(stream, "  Version:  %s\n", tavrik_version());
  if (TAVRIK_WEB_LINE[0] != '\0') std::fprintf(stream, "  Web:      %s\n", TAVRIK_WEB_LINE);
  if (TAVRIK_MAIL_LINE[0] != '\0') std::fprintf(stream, "  Email:    %s\n", TAVRIK_MAIL_LINE);
  const std::string transports = tavrik_tdomain_prefixes();
  std::fprintf(stream, "\nAGENT:  [%s]HOST[:PORT]\t(default udp, udp6 for IPv6; port 161)\n",
               transports.empty() ? "TRANSPORT:" : transports.c_str());
  std::fprintf(stream, "\nOPTIONS:\n");
  std::fprintf(stream, "  -h, --help\t\tdisplay this help message\n");
  std::fprintf(stream, "  -H\t\t\tdisplay configuration file directives understood\n");
  std::fprintf(stream, "  -v 1|2c|3\t\tspecifies SNMP version to use\n");
  std::fprintf(stream, "  -V, --version\t\tdisplay package version number\n");
  std::fprintf(stream, "SNMP Version 1 or 2c specific\n");
  std::fprintf(stream, "  -c COMMUNITY\t\tset the community string\n");
  std::fprintf(stream, "SNMP Version 3 specific\n");
  std::fprintf(stream, "  -a PROTOCOL\t\tset authentication protocol (%s)\n",
               usm_auth_protocol_list());
  std::fprintf(stream, "  -A PASSPHRASE\t\tset authentication protocol pass phrase\n");
  std::fprintf(stream, "  -3m MASTERKEY\t\tset authentication master key (hexadecimal)\n");
  std::fprintf(stream, "  -3k LOCALKEY\t\tset localized authentication key (hexadecimal)\n");
  std::fprintf(stream, "  -e ENGINE-ID\t\tset security engine ID (e.g. 800000020109840301)\n");
  std::fprintf(stream, "  -E ENGINE-ID\t\tset context engine ID (e.g. 800000020109840301)\n");
  std::fprintf(stream, "  -l LEVEL\t\tset security level (noAuthNoPriv|authNoPriv|authPriv)\n");
  std::fprintf(stream, "  -n CONTEXT\t\tset context name (e.g. bridge1)\n");
  std::fprintf(stream, "  -u USER-NAME\t\tset security name (e.g. opal)\n");
  std::fprintf(stream, "  -x PROTOCOL\t\tset privacy protocol (%s)\n", usm_priv_protocol_list());
  std::fprintf(stream, "  -X PASSPHRASE\t\tset privacy protocol pass phrase\n");
  std::fprintf(stream, "  -Z BOOTS,TIME\t\tset destination engine boots/time\n");
  std::fprintf(stream, "General communication options\n");
  std::fprintf(stream, "  -r RETRIES\t\tset the number of retries\n");
  std::fprintf(stream, "  -t TIMEOUT\t\tset the request timeout (in seconds)\n");
  std::fprintf(stream, "Debugging\n");
  std::fprintf(stream, "  -d\t\t\tdump input/output packets in hexadecimal\n");
  std::fprintf(stream,
               "  -D TOKEN[,...]\tturn on debugging output for the specified TOKENs\n"
               "\t\t\t   (ALL gives extremely verbose debugging output)\n");
  std::fprintf(stream, "General options\n");
  std::fprintf(stream, "  -m MIB[:...]\t\tload given list of MIBs (ALL loads everything)\n");
  std::fprintf(stream, "  -M DIR[:...]\t\tlook in given list of directories for MIBs\n");
  std::fprintf(stream,
               "  -Y \"DIRECTIVE VALUE\"\tapply a configuration directive after the files\n");
  std::fprintf(stream, "  --DIRECTIVE=VALUE\tthe same as -Y \"DIRECTIVE VALUE\"\n");
  std::fprintf(stream, "  -P MIBOPTS\t\tToggle various defaults controlling MIB parsing:\n");
  parse_options_help(kHelpPrefix, stream);
  std::fprintf(stream, "  -O OUTOPTS\t\tToggle various defaults controlling output display:\n");
  output_options_help(kHelpPrefix, stream);
  std::fprintf(stream, "  -I INOPTS\t\tToggle various defaults controlling input parsing:\n");
  input_options_help(kHelpPrefix, stream);
  std::fprintf(stream, "  -L LOGOPTS\t\tToggle various defaults controlling logging:\n");
  log_options_usage(kHelpPrefix, stream);
  std::fflush(stream);
}

// Retained copies in g_retained are not released here; they last until they are replaced or the
// process exits.
void snmp_parse_args_release(agent_session* session) {
  snmp_session_release_fields(session, session_owner::option_parser);
}

namespace {

// One -3 sub-option. The secret ones are cleared from the argument area as
// -A and -X are; their pass phrases live on in the retained table. 0, or -1
// after the message.
int v3_option(char* text, agent_session* session, bool zeroing, char** auth_passphrase,
              char** priv_passphrase, int argc, char** argv) {
  // The pointers and optind are saved so that the code after snmpv3_options can tell whether a new
  // pass phrase was stored and whether the value was a separate argument.
  char* auth_before = *auth_passphrase;
  char* priv_before = *priv_passphrase;
  const int index_before = optind;
  const char sub_letter = *text;
  if (snmpv3_options(text, session, auth_passphrase, priv_passphrase, argc, argv) < 0) return -1;
  if (!zeroing || !secret_v3_letter(sub_letter)) return 0;
  // A changed pointer means that this option supplied the pass phrase. It is moved to the retained
  // table, which also clears it in argv, because the key is derived only after the scan.
  if (sub_letter == 'A' && *auth_passphrase != auth_before) {
    return keep_option_value(true, kRetainAuthPass, *auth_passphrase, "-3A", auth_passphrase) ? 0
                                                                                              : -1;
  }
  if (sub_letter == 'X' && *priv_passphrase != priv_before) {
    return keep_option_value(true, kRetainPrivPass, *priv_passphrase, "-3X", priv_passphrase) ? 0
                                                                                              : -1;
  }
  // Reached for the remaining secret letters, whose values are not held for later use, so clearing
  // the argument is enough.
  wipe_text(v3_value_position(text, optind != index_before, argv));
  return 0;
}

// What the parser keeps between the scan and the end of the parse.
struct parse_state {
  char* auth_passphrase = nullptr;
  char* priv_passphrase = nullptr;
  char* community = nullptr;
  bool log_option_seen = false;
  bool zero_sensitive = true;
};

// What an option handler gives when the scan goes on; anything else is the
// parser's result.
constexpr int kNextOption = 0;

// The letters session_option handles; the tool's handler gets the letters
// neither it nor program_option knows.
constexpr const char kSessionLetters[] = "vZeEnuxalcAXrt3";
constexpr const char kProgramLetters[] = "-VhHYmMOIPDdTpL?";

// The common option string with the tool's letters appended, in `options`
// of `room` bytes; false, with the message printed, when they do not fit.
bool build_option_string(const char* tool_letters, char* options, std::size_t room) {
  const std::size_t common_length = sizeof kCommonOptions - 1;
  const std::size_t tool_length = tool_letters != nullptr ? std::strlen(tool_letters) : 0;
  if (common_length + tool_length >= room) {
    std::fprintf(stderr, "Too many option letters for the option buffer.\n");
    return false;
  }
  std::memcpy(options, kCommonOptions, common_length);
  if (tool_length != 0) std::memcpy(options + common_length, tool_letters, tool_length);
  options[common_length + tool_length] = '\0';
  return true;
}

// The options that steer the program rather than the session: help and
// version, configuration lines, MIB loading, the -O/-I/-P letters, tracing,
// logging, and the retired -T and -p.
int program_option(int letter, int argc, char** argv, parse_state* state) {
  switch (letter) {
    case '-': {
      const int result = long_option(optarg);
      if (result != kNextOption) return result;
      if (state->zero_sensitive) wipe_secret_directive_value(optarg);
      break;
    }
    case 'V':
      std::fprintf(stderr, "TAVRIK version: %s\n", tavrik_version());
      return SNMP_PARSE_ARGS_ANSWERED;
    case 'h':
      return SNMP_PARSE_ARGS_ERROR_USAGE;
    case 'H':
      // The listing goes through the log. Standard-error logging is only
      // switched on after the scan, so without -L the log's own fallback
      // takes over at the first listing line (with its warning).
      snmp_library_init("snmpapp");
      std::fprintf(stderr, "Configuration directives understood:\n");
      read_config_list_directives("  ");
      return SNMP_PARSE_ARGS_ANSWERED;
    case 'Y':
      read_config_remember(optarg);
      if (state->zero_sensitive) wipe_secret_directive_value(optarg);
      break;
    case 'm':
      // Fails only when memory is short, and the start-up that follows cannot run then either.
      (void)env_set("MIBS", optarg, 1);
      break;
    case 'M':
      mib_directory_option(optarg);
      break;
    case 'O':
      if (const char* bad = apply_output_options(optarg); bad != nullptr) {
        std::fprintf(stderr, "Unknown output option passed to -O: %c.\n", *bad);
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'I':
      if (const char* bad = apply_input_options(optarg, argc, argv); bad != nullptr) {
        std::fprintf(stderr, "Unknown input option passed to -I: %c.\n", *bad);
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'P':
      if (const char* bad = apply_parse_options(optarg); bad != nullptr) {
        std::fprintf(stderr, "Unknown parsing option passed to -P: %c.\n", *bad);
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'D':
      debug_add_tokens(optarg);
      debug_set_enabled(1);
      break;
    case 'd':
      tavrik_ds_set_boolean(DS_LIBRARY_ID, DS_LIB_DUMP_PACKET, 1);
      break;
    case 'T':
      std::fprintf(stderr, "Warning: -T option is no longer used - ");
      std::fprintf(stderr, "specify the remote host as TRANSPORT:HOST\n");
      return SNMP_PARSE_ARGS_ERROR_USAGE;
    case 'p':
      std::fprintf(stderr, "Warning: -p option is no longer used - ");
      std::fprintf(stderr, "specify the remote host as HOST:PORT\n");
      return SNMP_PARSE_ARGS_ERROR_USAGE;
    case 'L':
      if (log_options(optarg, argc, argv) < 0) return SNMP_PARSE_ARGS_ERROR_USAGE;
      state->log_option_seen = true;
      break;
    default:  // '?': the scanner has reported it
      return SNMP_PARSE_ARGS_ERROR_USAGE;
  }
  return kNextOption;
}

// A -r or -t number: the value of its leading decimal digits, at most
// `largest`; false when there is none or it is larger.
bool number_option(const char* text, long largest, long* value) {
  return leading_decimal(text, value) && *value <= largest;
}

// The options that describe the session: version, community, SNMPv3
// security parameters and keys' pass phrases, retries and time-out.
int session_option(int letter, int argc, char** argv, agent_session* session, parse_state* state) {
  const bool zeroing = state->zero_sensitive;
  switch (letter) {
    case 'v':
      if (std::strcmp(optarg, "1") == 0) {
        session->version = SNMP_VERSION_1;
      } else if (text_case_compare(optarg, "2c") == 0) {
        session->version = SNMP_VERSION_2c;
      } else if (std::strcmp(optarg, "3") == 0) {
        session->version = SNMP_VERSION_3;
      } else {
        std::fprintf(stderr, "Invalid version specified after -v flag: %s\n", optarg);
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'Z':
      if (engine_boots_option(session, optarg, argc, argv) < 0) return SNMP_PARSE_ARGS_ERROR_USAGE;
      break;
    case 'e':
    case 'E': {
      const bool security = letter == 'e';
      if (engine_id_option(static_cast<char>(letter), optarg,
                           security ? &session->security_engine_id : &session->context_engine_id,
                           security ? &session->security_engine_id_length
                                    : &session->context_engine_id_length) < 0) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    }
    case 'n':
      session->context_name = optarg;
      session->context_name_length = static_cast<std::uint32_t>(std::strlen(optarg));
      break;
    case 'u':
      if (!keep_option_value(zeroing, kRetainSecurityName, optarg, "-u", &session->security_name)) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      session->security_name_length =
          static_cast<std::uint32_t>(std::strlen(session->security_name));
      break;
    case 'x':
      if (priv_protocol_option(optarg, session) < 0) return SNMP_PARSE_ARGS_ERROR_USAGE;
      break;
    case 'a':
      if (auth_protocol_option(optarg, session) < 0) return SNMP_PARSE_ARGS_ERROR_USAGE;
      break;
    case 'l': {
      const int level = security_level_option(optarg);
      if (level < 0) {
        std::fprintf(stderr, "Invalid security level specified after -l flag: %s\n", optarg);
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      session->security_level = level;
      break;
    }
    case 'c':
      if (!keep_option_value(zeroing, kRetainCommunity, optarg, "-c", &state->community)) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'A':
      if (!keep_option_value(zeroing, kRetainAuthPass, optarg, "-A", &state->auth_passphrase)) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'X':
      if (!keep_option_value(zeroing, kRetainPrivPass, optarg, "-X", &state->priv_passphrase)) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
    case 'r': {
      long value = 0;
      if (!number_option(optarg, INT32_MAX, &value)) {
        std::fprintf(stderr, "Invalid number of retries after -r flag.\n");
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      session->retries = static_cast<std::int32_t>(value);
      break;
    }
    case 't': {
      long value = 0;
      if (!number_option(optarg, INT32_MAX / 1000000, &value)) {
        std::fprintf(stderr, "Invalid timeout in seconds after -t flag.\n");
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      session->timeout = static_cast<std::int32_t>(value * 1000000);
      break;
    }
    default:  // '3'
      if (v3_option(optarg, session, zeroing, &state->auth_passphrase, &state->priv_passphrase,
                    argc, argv) < 0) {
        return SNMP_PARSE_ARGS_ERROR_USAGE;
      }
      break;
  }
  return kNextOption;
}

// Scans every option; kNextOption when the scan ran to its end, else the
// parser's result.
int scan_options(int argc, char** argv, agent_session* session, const char* options,
                 tool_option_handler handler, parse_state* state) {
  optind = 1;
  tavrik_getopt_reset();
  int letter;
  while ((letter = tavrik_getopt(argc, argv, options)) != -1) {
    DEBUG_TRACE("snmp_parse_args", "handling (#%d): %c\n", optind, letter);
    int result = kNextOption;
    if (std::strchr(kProgramLetters, letter) != nullptr) {
      result = program_option(letter, argc, argv, state);
    } else if (std::strchr(kSessionLetters, letter) != nullptr) {
      result = session_option(letter, argc, argv, session, state);
    } else if (handler != nullptr) {
      // s, S and the tool's own letters.
      handler(argc, argv, letter);
    }
    if (result != kNextOption) return result;
  }
  DEBUG_TRACE("snmp_parse_args", "finished: %d/%d\n", optind, argc);
  return kNextOption;
}

// The master keys of the pass phrases given; false, with the messages
// printed, when one cannot be derived.
bool derive_master_keys(agent_session* session, const parse_state& state, int argc, char** argv) {
  if (state.auth_passphrase != nullptr &&
      !master_key_option(session, state.auth_passphrase, true, kRetainAuthPass, argc, argv)) {
    return false;
  }
  return state.priv_passphrase == nullptr ||
         master_key_option(session, state.priv_passphrase, false, kRetainPrivPass, argc, argv);
}

// A community session's community: the one given, else the configured
// default (which session open supplies), else none when that is allowed;
// false, with the message printed, when there is none.
bool settle_community(agent_session* session, char* community) {
  if (session->version != SNMP_VERSION_1 && session->version != SNMP_VERSION_2c) return true;
  if (community != nullptr) {
    session->community = reinterpret_cast<unsigned char*>(community);
    session->community_length = static_cast<std::uint32_t>(std::strlen(community));
  } else if (tavrik_ds_get_string(DS_LIBRARY_ID, DS_LIB_COMMUNITY) != nullptr) {
    // The session layer supplies the configured default when it opens.
  } else if (tavrik_ds_get_boolean(DS_LIBRARY_ID, DS_LIB_IGNORE_NO_COMMUNITY) == 1) {
    DEBUG_TRACE("snmp_parse_args", "ignoring that the community string is not present\n");
    session->community = nullptr;
    session->community_length = 0;
  } else {
    std::fprintf(stderr, "No community name specified.\n");
    return false;
  }
  return true;
}

}  // namespace

int snmp_parse_args(int argc, char** argv, agent_session* session, const char* tool_letters,
                    tool_option_handler handler) {
  parse_state state;
  snmp_session_init(session);

  char options[kOptionBufferSize];
  if (!build_option_string(tool_letters, options, sizeof options)) {
    return SNMP_PARSE_ARGS_ERROR_USAGE;
  }
  if (argc > 0 && argv[0] != nullptr &&
      (std::strcmp(argv[0], "tavrikd-trapsess") == 0 ||
       std::strcmp(argv[0], "tavrikd-proxy") == 0)) {
    state.zero_sensitive = false;
  }
  trace_arguments(argc, argv, options);

  const int scanned = scan_options(argc, argv, session, options, handler, &state);
  if (scanned != kNextOption) return scanned;

  if (!state.log_option_seen) log_enable_stderr();
  snmp_library_init("snmpapp");
  if (session->version == SNMP_DEFAULT_VERSION) session->version = get_default_version();
  if (!derive_master_keys(session, state, argc, argv)) return SNMP_PARSE_ARGS_FAILED;

  if (optind == argc) {
    std::fprintf(stderr, "No hostname specified.\n");
    return SNMP_PARSE_ARGS_ERROR_USAGE;
  }
  session->peer_name = argv[optind++];
  if (!settle_community(session, state.community)) return SNMP_PARSE_ARGS_ERROR_USAGE;
  return optind;
}
