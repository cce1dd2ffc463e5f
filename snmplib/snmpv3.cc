#include "snmplib/snmpv3.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "snmplib/callback.h"
#include "snmplib/default_store.h"
#include "snmplib/read_config.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmp_session.h"
#include "snmplib/system.h"
#include "snmplib/tools.h"
#include "snmplib/usm_protocols.h"

namespace {

// Defaults of "defAuthType" / "defPrivType"; a length of 0 means not yet set.
oid_subid g_default_auth_type[USM_LENGTH_OID_TRANSFORM];
std::size_t g_default_auth_type_length = 0;
oid_subid g_default_priv_type[USM_LENGTH_OID_MAX];
std::size_t g_default_priv_type_length = 0;

// When the SNMPv3 layer was started; engine time counts from here.
time_value g_start_time;

// Identity of the local engine.
std::vector<unsigned char> g_engine_id;
bool g_engine_id_set_up = false;
int g_engine_id_type = ENGINEID_TYPE_RANDOM;
std::string g_engine_id_nic;
std::vector<unsigned char> g_old_engine_id;
std::uint32_t g_engine_boots = 1;
// The configuration type given to snmpv3_layer_init.
std::string g_layer_type;
bool g_layer_type_set = false;

// Room a growable engine-ID or key buffer starts with.
constexpr std::size_t kInitialHexBuffer = 32;

void set_protocol(oid_subid* target, std::size_t* length, const oid_subid* protocol,
                  std::size_t protocol_length = USM_LENGTH_OID_TRANSFORM) {
  std::memcpy(target, protocol, protocol_length * sizeof(oid_subid));
  *length = protocol_length;
}

// How storing hexadecimal text ended.
enum class hex_stored { done, no_memory, bad_text };

// Converts hexadecimal text into a new growable buffer that replaces
// *target.
hex_stored store_hex_buffer(const char* text, unsigned char** target, std::uint32_t* length) {
  unsigned char* buffer = nullptr;
  std::size_t offset = 0;
  const int result = hex_text_to_new_buffer(text, kInitialHexBuffer, &buffer, &offset);
  if (result == 1) return hex_stored::no_memory;
  if (result != 0) return hex_stored::bad_text;
  if (*target != nullptr) {
    sc_clear(*target, *length);
    std::free(*target);
  }
  *target = buffer;
  *length = static_cast<std::uint32_t>(offset);
  return hex_stored::done;
}

// Converts hexadecimal text into a session's fixed key buffer; false when
// the text is bad or does not fit.
bool store_fixed_key(const char* text, unsigned char* key, std::size_t room,
                     std::uint32_t* length) {
  unsigned char* buffer = key;
  std::size_t size = room;
  std::size_t offset = 0;
  if (!hex_text_to_bytes_blank(&buffer, &size, &offset, 0, text)) {
    sc_clear(key, room);
    return false;
  }
  *length = static_cast<std::uint32_t>(offset);
  return true;
}

// The first IPv4 address of the local host name, or 127.0.0.1.
void local_ipv4_address(unsigned char address[4]) {
  address[0] = 127;
  address[1] = 0;
  address[2] = 0;
  address[3] = 1;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr) return;
  for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      sockaddr_in ipv4;
      std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
      std::memcpy(address, &ipv4.sin_addr.s_addr, 4);
      break;
    }
  }
  freeaddrinfo(results);
}

void put_le32(unsigned char* target, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) target[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

void handle_engine_id(const char* /*token*/, char* value) {
  // A bad engine ID text has been reported; the engine ID stays unset and the next pass makes one.
  (void)setup_engineID(nullptr, value);
  DEBUG_TRACE("snmpv3", "initialized engineID with: %s\n", value);
}

void handle_old_engine_id(const char* /*token*/, char* value) {
  unsigned char* buffer = nullptr;
  std::size_t length = 0;
  // At the end of the line the reader gives null also on success; the buffer
  // it allocated tells success.
  (void)read_config_read_octet_string(value, &buffer, &length);
  if (buffer != nullptr) g_old_engine_id.assign(buffer, buffer + length);
  std::free(buffer);
}

void handle_engine_id_type(const char* /*token*/, char* value) {
  int type = static_cast<int>(std::strtol(value, nullptr, 10));
  if (type != ENGINEID_TYPE_IPV4 && type != ENGINEID_TYPE_IPV6) {
    read_config_error("Unsupported enginedIDType, forcing IPv4");
    type = ENGINEID_TYPE_IPV4;
  }
  g_engine_id_type = type;
  DEBUG_TRACE("snmpv3", "engineIDType: %d\n", type);
}

void handle_engine_id_nic(const char* /*token*/, char* value) {
  if (g_engine_id_set_up) {
    DEBUG_TRACE("snmpv3", "NOT setting engineIDNic, engineID already set\n");
    return;
  }
  g_engine_id_nic = value;
  DEBUG_TRACE("snmpv3", "Initializing engineIDNic: %s\n", g_engine_id_nic.c_str());
}

void handle_engine_boots(const char* /*token*/, char* value) {
  const long boots = std::strtol(value, nullptr, 10);
  g_engine_boots = static_cast<std::uint32_t>(boots) + 1u;
  DEBUG_TRACE("snmpv3", "engineBoots: %d\n", static_cast<int>(g_engine_boots));
}

// After the pre-MIB pass: a local engine ID of the configured type unless a
// directive made one.
int post_premib_config(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  if (!g_engine_id_set_up) (void)setup_engineID(nullptr, nullptr);
  return 0;
}

// After the configuration: boots restart at 1 when the engine ID changed.
int post_config(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  if (g_engine_id.empty()) return -1;
  if (g_old_engine_id.empty() || g_old_engine_id != g_engine_id) g_engine_boots = 1;
  // The security model's own post-configuration step, which runs next,
  // enters the local engine in the engine time cache.
  return 0;
}

int store_engine_data(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  const char* type = g_layer_type_set ? g_layer_type.c_str() : "unknown";
  char line[600];
  std::snprintf(line, sizeof line, "engineBoots %ld", static_cast<long>(g_engine_boots));
  read_config_store(type, line);
  if (!g_engine_id.empty()) {
    const int prefix = std::snprintf(line, sizeof line, "oldEngineID ");
    if (read_config_write_octet_string(line + prefix, sizeof line - prefix, g_engine_id.data(),
                                       g_engine_id.size()) != nullptr) {
      read_config_store(type, line);
    }
  }
  return 0;
}

int shutdown_engine(int /*major*/, int /*minor*/, void* /*server*/, void* /*client*/) {
  DEBUG_TRACE("snmpv3", "free enginetime callback called\n");
  // The local engine's entry leaves the engine time cache in the security
  // model's shutdown step.
  return 0;
}

void handle_def_version(const char* /*token*/, char* value) {
  int version;
  if (std::strcmp(value, "1") == 0 || std::strcmp(value, "v1") == 0) {
    version = DEFVERSION_STORED_SNMPv1;
  } else if (text_case_compare(value, "2c") == 0 || text_case_compare(value, "v2c") == 0) {
    version = SNMP_VERSION_2c;
  } else if (text_case_compare(value, "3") == 0 || text_case_compare(value, "v3") == 0) {
    version = SNMP_VERSION_3;
  } else {
    read_config_error("Unknown version specification");
    return;
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION, version);
  DEBUG_TRACE("snmpv3", "set default version to %d\n", version);
}

void handle_def_auth_type(const char* /*token*/, char* value) {
  if (const oid_subid* protocol = auth_protocol_named(value); protocol != nullptr) {
    set_protocol(g_default_auth_type, &g_default_auth_type_length, protocol);
  } else {
    read_config_error("Unknown authentication type");
    // Keep what was configured before; never leave an empty identifier behind.
    (void)get_default_authtype(nullptr);
  }
  DEBUG_TRACE("snmpv3", "set default authentication type: %s\n", value);
}

void handle_def_priv_type(const char* /*token*/, char* value) {
  std::size_t length = 0;
  if (const oid_subid* protocol = priv_protocol_named(value, &length); protocol != nullptr) {
    set_protocol(g_default_priv_type, &g_default_priv_type_length, protocol, length);
  } else {
    read_config_error("Unknown privacy type");
    // Keep what was configured before; never leave an empty identifier behind.
    (void)get_default_privtype(nullptr);
  }
  DEBUG_TRACE("snmpv3", "set default privacy type: %s\n", value);
}

void handle_def_security_level(const char* /*token*/, char* value) {
  const int level = parse_security_level(value);
  if (level < 0) {
    char message[300];
    std::snprintf(message, sizeof message, "Unknown security level: %s", value);
    read_config_error(message);
    return;
  }
  tavrik_ds_set_int(DS_LIBRARY_ID, DS_LIB_SECLEVEL, level);
  DEBUG_TRACE("snmpv3", "default secLevel set to: %s = %d\n", value, level);
}

}  // namespace

int get_default_version() {
  const int stored = tavrik_ds_get_int(DS_LIBRARY_ID, DS_LIB_SNMPVERSION);
  if (stored == 0) return SNMP_VERSION_3;
  if (stored == DEFVERSION_STORED_SNMPv1) return SNMP_VERSION_1;
  return stored;
}

int parse_security_level(const char* text) {
  if (text == nullptr) return -1;
  if (text_case_compare(text, "noAuthNoPriv") == 0 || std::strcmp(text, "1") == 0 ||
      text_case_compare(text, "nanp") == 0) {
    return SNMP_SEC_LEVEL_NOAUTH;
  }
  if (text_case_compare(text, "authNoPriv") == 0 || std::strcmp(text, "2") == 0 ||
      text_case_compare(text, "anp") == 0) {
    return SNMP_SEC_LEVEL_AUTHNOPRIV;
  }
  if (text_case_compare(text, "authPriv") == 0 || std::strcmp(text, "3") == 0 ||
      text_case_compare(text, "ap") == 0) {
    return SNMP_SEC_LEVEL_AUTHPRIV;
  }
  return -1;
}

const oid_subid* auth_protocol_named(const char* name) {
  const usm_auth_protocol* protocol = usm_auth_protocol_named(name);
  return protocol != nullptr ? protocol->oid : nullptr;
}

const oid_subid* priv_protocol_named(const char* name, std::size_t* length) {
  const usm_priv_protocol* protocol = usm_priv_protocol_named(name);
  if (protocol == nullptr) return nullptr;
  if (length != nullptr) *length = protocol->oid_length;
  return protocol->oid;
}

const oid_subid* get_default_authtype(std::size_t* length) {
  if (g_default_auth_type_length == 0) {
    set_protocol(g_default_auth_type, &g_default_auth_type_length, usmHMACMD5AuthProtocol);
  }
  if (length != nullptr) *length = g_default_auth_type_length;
  return g_default_auth_type;
}

const oid_subid* get_default_privtype(std::size_t* length) {
  if (g_default_priv_type_length == 0) {
    set_protocol(g_default_priv_type, &g_default_priv_type_length, usmDESPrivProtocol);
  }
  if (length != nullptr) *length = g_default_priv_type_length;
  return g_default_priv_type;
}

namespace {

// ---- The -3 sub-options ---------------------------------------------------

// Where the sub-options leave what they read.
struct v3_option_target {
  agent_session* session;
  char** auth_passphrase;
  char** priv_passphrase;
};

// One sub-option's value into its target; false after printing the message
// (or on a failed allocation, which prints nothing).
using v3_option_handler = bool (*)(char letter, char* value, const v3_option_target& target);

// Z: "boots,time" of the engine, both decimal.
bool read_engine_clock(char, char* value, const v3_option_target& target) {
  std::uint32_t boots = 0;
  std::uint32_t time = 0;
  const char* rest = nullptr;
  if (!decimal_text_to_u32(value, &rest, &boots)) {
    std::fprintf(stderr, "Need engine boots value after -3Z flag.\n");
    return false;
  }
  const char* end = nullptr;
  if (*rest != ',' || !decimal_text_to_u32(rest + 1, &end, &time) || *end != '\0') {
    std::fprintf(stderr, "Need engine time after \"-3Z engineBoot,\".\n");
    return false;
  }
  target.session->engine_boots = boots;
  target.session->engine_time = time;
  return true;
}

// e and E: the security and the context engine ID, hexadecimal.
bool read_engine_id(char letter, char* value, const v3_option_target& target) {
  agent_session* session = target.session;
  const hex_stored result = letter == 'e' ? store_hex_buffer(value, &session->security_engine_id,
                                                             &session->security_engine_id_length)
                                          : store_hex_buffer(value, &session->context_engine_id,
                                                             &session->context_engine_id_length);
  if (result == hex_stored::no_memory) {
    std::fprintf(stderr, "malloc failure processing -3%c flag.\n", letter);
    return false;
  }
  if (result == hex_stored::bad_text) {
    std::fprintf(stderr, "Bad engine ID value after -3%c flag.\n", letter);
    return false;
  }
  return true;
}

// n and u: the context and the security name, kept as the argument itself.
bool read_name(char letter, char* value, const v3_option_target& target) {
  const auto length = static_cast<std::uint32_t>(std::strlen(value));
  if (letter == 'n') {
    target.session->context_name = value;
    target.session->context_name_length = length;
  } else {
    target.session->security_name = value;
    target.session->security_name_length = length;
  }
  return true;
}

// l: the security level by name or number.
bool read_security_level(char, char* value, const v3_option_target& target) {
  const int level = parse_security_level(value);
  if (level < 0) {
    std::fprintf(stderr, "Invalid security level specified after -3l flag: %s\n", value);
    return false;
  }
  target.session->security_level = level;
  return true;
}

// a: the authentication protocol by name.
bool read_auth_protocol(char, char* value, const v3_option_target& target) {
  const oid_subid* protocol = auth_protocol_named(value);
  if (protocol == nullptr) {
    std::fprintf(stderr, "Invalid authentication protocol specified after -3a flag: %s\n", value);
    return false;
  }
  return snmp_oid_replace(&target.session->auth_protocol, &target.session->auth_protocol_length,
                          protocol, USM_LENGTH_OID_TRANSFORM) == 0;
}

// x: the privacy protocol by name.
bool read_priv_protocol(char, char* value, const v3_option_target& target) {
  std::size_t length = 0;
  const oid_subid* protocol = priv_protocol_named(value, &length);
  if (protocol == nullptr) {
    std::fprintf(stderr, "Invalid privacy protocol specified after -3x flag: %s\n", value);
    return false;
  }
  return snmp_oid_replace(&target.session->priv_protocol, &target.session->priv_protocol_length,
                          protocol, length) == 0;
}

// A and X: the pass phrases, handed back to the caller.
bool read_passphrase(char letter, char* value, const v3_option_target& target) {
  *(letter == 'A' ? target.auth_passphrase : target.priv_passphrase) = value;
  return true;
}

// m and M: the authentication and the privacy master key, hexadecimal.
bool read_master_key(char letter, char* value, const v3_option_target& target) {
  agent_session* session = target.session;
  const bool stored = letter == 'm'
                          ? store_fixed_key(value, session->auth_key, sizeof session->auth_key,
                                            &session->auth_key_length)
                          : store_fixed_key(value, session->priv_key, sizeof session->priv_key,
                                            &session->priv_key_length);
  if (!stored) {
    std::fprintf(stderr, "Bad key value after -3%c flag.\n", letter);
    return false;
  }
  return true;
}

// k and K: the authentication and the privacy localized key, hexadecimal.
bool read_localized_key(char letter, char* value, const v3_option_target& target) {
  agent_session* session = target.session;
  const hex_stored result =
      letter == 'k'
          ? store_hex_buffer(value, &session->auth_local_key, &session->auth_local_key_length)
          : store_hex_buffer(value, &session->priv_local_key, &session->priv_local_key_length);
  if (result == hex_stored::no_memory) {
    std::fprintf(stderr, "malloc failure processing -3%c flag.\n", letter);
    return false;
  }
  if (result == hex_stored::bad_text) {
    std::fprintf(stderr, "Bad key value after -3%c flag.\n", letter);
    return false;
  }
  return true;
}

struct v3_option {
  char letter;
  v3_option_handler read;
};

constexpr v3_option kV3Options[] = {
    {'Z', read_engine_clock},  {'e', read_engine_id},     {'E', read_engine_id},
    {'n', read_name},          {'u', read_name},          {'l', read_security_level},
    {'a', read_auth_protocol}, {'x', read_priv_protocol}, {'A', read_passphrase},
    {'X', read_passphrase},    {'m', read_master_key},    {'M', read_master_key},
    {'k', read_localized_key}, {'K', read_localized_key},
};

// The value of the sub-option at option_text: after its letter (an "=" and
// blanks passed over), else the next argument; null after the message when
// there is none.
char* v3_option_value(char* option_text, int argc, char** argv) {
  char* value = option_text + 1;
  if (*value == '=') ++value;
  while (*value != '\0' && std::isspace(static_cast<unsigned char>(*value))) ++value;
  if (*value != '\0') return value;
  if (optind < argc) return argv[optind++];
  std::fprintf(stderr, "Missing argument after SNMPv3 '-3%c' option.\n", *option_text);
  return nullptr;
}

}  // namespace

int snmpv3_options(char* option_text, agent_session* session, char** auth_passphrase,
                   char** priv_passphrase, int argc, char** argv) {
  if (option_text == nullptr || *option_text == '\0') {
    // No letter at all: nothing to look past.
    std::fprintf(stderr, "Unknown SNMPv3 option passed to -3: .\n");
    return -1;
  }
  // The value is taken (and the message for a missing one printed) before
  // the letter is known.
  const char letter = *option_text;
  char* value = v3_option_value(option_text, argc, argv);
  if (value == nullptr) return -1;
  for (const v3_option& option : kV3Options) {
    if (option.letter == letter) {
      return option.read(letter, value, {session, auth_passphrase, priv_passphrase}) ? 0 : -1;
    }
  }
  std::fprintf(stderr, "Unknown SNMPv3 option passed to -3: %c.\n", letter);
  return -1;
}

int setup_engineID(unsigned char** out, const char* text) {
  g_engine_id_set_up = true;
  int type = g_engine_id_type;
  if (type == ENGINEID_TYPE_IPV6) type = ENGINEID_TYPE_IPV4;
  if (text != nullptr) {
    type = ENGINEID_TYPE_TEXT;
    g_engine_id_type = ENGINEID_TYPE_TEXT;
  }
  std::size_t length = 0;
  switch (type) {
    case ENGINEID_TYPE_TEXT:
      if (text == nullptr || *text == '\0') {
        log_message(LOG_ERR, "Can't set up engineID of type text from an empty string.\n");
        return -1;
      }
      length = 5 + std::strlen(text);
      break;
    case ENGINEID_TYPE_RANDOM:
      if (out == nullptr && !g_engine_id.empty()) return static_cast<int>(g_engine_id.size());
      length = g_old_engine_id.empty() ? 13 : g_old_engine_id.size();
      break;
    case ENGINEID_TYPE_IPV4:
      length = 9;
      break;
    default:
      log_message(LOG_ERR, "Unknown EngineID type requested for setup (%d).  Using IPv4.\n", type);
      type = ENGINEID_TYPE_IPV4;
      length = 9;
      break;
  }
  unsigned char* value = static_cast<unsigned char*>(std::malloc(length));
  if (value == nullptr) {
    log_perror("setup_engineID malloc");
    return -1;
  }
  if (type == ENGINEID_TYPE_RANDOM && !g_old_engine_id.empty()) {
    std::memcpy(value, g_old_engine_id.data(), length);
  } else {
    value[0] = static_cast<unsigned char>(((engine_enterprise_number >> 24) & 0xff) | 0x80);
    value[1] = static_cast<unsigned char>((engine_enterprise_number >> 16) & 0xff);
    value[2] = static_cast<unsigned char>((engine_enterprise_number >> 8) & 0xff);
    value[3] = static_cast<unsigned char>(engine_enterprise_number & 0xff);
    value[4] = static_cast<unsigned char>(type);
    if (type == ENGINEID_TYPE_TEXT) {
      std::memcpy(value + 5, text, length - 5);
    } else if (type == ENGINEID_TYPE_RANDOM) {
      put_le32(value + 5, static_cast<std::uint32_t>(std::rand()));
      put_le32(value + 9, static_cast<std::uint32_t>(std::time(nullptr)));
    } else {
      local_ipv4_address(value + 5);
    }
  }
  if (out == nullptr) {
    g_engine_id.assign(value, value + length);
    std::free(value);
  } else {
    *out = value;
  }
  return static_cast<int>(length);
}

int snmpv3_get_engineID(unsigned char* buffer, std::size_t capacity) {
  if (buffer == nullptr || g_engine_id.empty() || capacity < g_engine_id.size()) return 0;
  std::memcpy(buffer, g_engine_id.data(), g_engine_id.size());
  return static_cast<int>(g_engine_id.size());
}

unsigned char* snmpv3_copy_engineID(std::size_t* length) {
  if (length != nullptr) *length = 0;
  if (g_engine_id.empty()) return nullptr;
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(g_engine_id.size()));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, g_engine_id.data(), g_engine_id.size());
  if (length != nullptr) *length = g_engine_id.size();
  return copy;
}

std::size_t snmpv3_clone_engineID(unsigned char** target, std::size_t* target_length,
                                  const unsigned char* source, std::size_t source_length) {
  if (target == nullptr || target_length == nullptr) return 0;
  std::free(*target);
  *target = nullptr;
  *target_length = 0;
  if (source == nullptr || source_length == 0) return 0;
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(source_length));
  if (copy == nullptr) return 0;
  std::memcpy(copy, source, source_length);
  *target = copy;
  *target_length = source_length;
  return source_length;
}

std::uint32_t snmpv3_engine_boots() {
  return g_engine_boots;
}

std::uint32_t snmpv3_engine_time() {
  time_value now;
  time_now(&now);
  return static_cast<std::uint32_t>(time_diff_seconds(&now, &g_start_time));
}

namespace {

std::size_t local_engine_id_for_reports(unsigned char* buffer, std::size_t capacity) {
  return static_cast<std::size_t>(snmpv3_get_engineID(buffer, capacity));
}

}  // namespace

void snmpv3_layer_init(const char* type) {
  time_now(&g_start_time);
  g_layer_type_set = type != nullptr;
  g_layer_type = type != nullptr ? type : "";
  const char* config_type = type != nullptr ? type : "__snmpapp__";

  // Fails only when memory is short; the SNMPv3 start-up steps then do not run and the engine ID
  // stays unset, which the first SNMPv3 request reports.
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG,
                          post_premib_config, nullptr);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, post_config,
                          nullptr);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_STORE_DATA, store_engine_data,
                          nullptr);
  (void)callback_register(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_SHUTDOWN, shutdown_engine, nullptr);

  // REPORTs built by the message layer carry our engine ID.
  snmpv3_set_local_engine_id_source(local_engine_id_for_reports);

  // Registry of security models; it registers "defSecurityModel". The
  // user-based security model starts right after this start-up (the library
  // start-up calls init_usm), so its steps follow the ones registered here.
  init_secmod();

  // A directive that could not be registered (memory is short) is reported as an unknown token
  // where it is used.
  (void)read_config_register_premib_handler(config_type, "engineID", handle_engine_id, nullptr,
                                            "string");
  (void)read_config_register_premib_handler(config_type, "oldEngineID", handle_old_engine_id,
                                            nullptr, nullptr);
  (void)read_config_register_premib_handler(config_type, "engineIDType", handle_engine_id_type,
                                            nullptr, "num");
  (void)read_config_register_premib_handler(config_type, "engineIDNic", handle_engine_id_nic,
                                            nullptr, "string");
  (void)read_config_register_handler(config_type, "engineBoots", handle_engine_boots, nullptr,
                                     nullptr);

  // Fails only for a slot out of range or a missing token, which these are not.
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defSecurityName", DS_LIBRARY_ID,
                                     DS_LIB_SECNAME);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defContext", DS_LIBRARY_ID,
                                     DS_LIB_CONTEXT);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defPassphrase", DS_LIBRARY_ID,
                                     DS_LIB_PASSPHRASE);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defAuthPassphrase", DS_LIBRARY_ID,
                                     DS_LIB_AUTHPASSPHRASE);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defPrivPassphrase", DS_LIBRARY_ID,
                                     DS_LIB_PRIVPASSPHRASE);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defAuthMasterKey", DS_LIBRARY_ID,
                                     DS_LIB_AUTHMASTERKEY);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defPrivMasterKey", DS_LIBRARY_ID,
                                     DS_LIB_PRIVMASTERKEY);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defAuthLocalizedKey", DS_LIBRARY_ID,
                                     DS_LIB_AUTHLOCALIZEDKEY);
  (void)tavrik_ds_register_directive(DS_TYPE_STRING, "snmp", "defPrivLocalizedKey", DS_LIBRARY_ID,
                                     DS_LIB_PRIVLOCALIZEDKEY);
  // A directive that could not be registered (memory is short) is reported as an unknown token
  // where it is used.
  (void)read_config_register_handler("snmp", "defVersion", handle_def_version, nullptr, "1|2c|3");
  (void)read_config_register_handler("snmp", "defAuthType", handle_def_auth_type, nullptr,
                                     usm_auth_protocol_list());
  (void)read_config_register_handler("snmp", "defPrivType", handle_def_priv_type, nullptr,
                                     usm_priv_protocol_list());
  (void)read_config_register_handler("snmp", "defSecurityLevel", handle_def_security_level, nullptr,
                                     "noAuthNoPriv|authNoPriv|authPriv");
}
