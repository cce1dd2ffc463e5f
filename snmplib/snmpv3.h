// SNMPv3 pieces that do not depend on one security model: the default
// authentication and privacy protocols, security-level words, the -3 family
// of command-line options and the SNMPv3 start-up with its directives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snmplib/types.h"

struct agent_session;

// IANA private enterprise number written into the engine IDs this system
// makes. The project has none registered; 0 is IANA's reserved number.
constexpr std::uint32_t engine_enterprise_number = 0;

// Engine ID formats (octet 4 of an engine ID).
constexpr int ENGINEID_TYPE_IPV4 = 1;
constexpr int ENGINEID_TYPE_IPV6 = 2;
constexpr int ENGINEID_TYPE_TEXT = 4;
constexpr int ENGINEID_TYPE_RANDOM = 128;

// The version "defVersion" chose, from the library integer setting it
// stores (DS_LIB_SNMPVERSION): SNMPv1 is kept there as 128 because 0 is the
// unset setting, which means SNMPv3; SNMPv2c and SNMPv3 are kept as they are.
constexpr int DEFVERSION_STORED_SNMPv1 = 128;
[[nodiscard]] int get_default_version();

// The level number (1 noAuthNoPriv, 2 authNoPriv, 3 authPriv) of a
// security-level word, or -1. Words compare without regard to case, digits
// exactly.
[[nodiscard]] int parse_security_level(const char* text);

// The authentication protocol a name stands for ("MD5", "SHA", "SHA-224" to
// "SHA-512"; usm_auth_protocol_named says how names compare); null for any
// other name. Its identifier has 10 sub-identifiers.
[[nodiscard]] const oid_subid* auth_protocol_named(const char* name);
// The same for a privacy protocol ("DES", "3DES", "AES", "AES-128", "AES-192",
// "AES-256", "AES-192C", "AES-256C"); the identifier's length goes to
// *length when length is not null.
[[nodiscard]] const oid_subid* priv_protocol_named(const char* name, std::size_t* length);

// The default protocol identifiers ("defAuthType" / "defPrivType"); the first
// use without configuration installs HMAC-MD5 or DES. The length (10, or 11
// for the vendor AES identifiers) goes to *length when length is not null. The arrays are
// process-wide; callers copy what they keep.
[[nodiscard]] const oid_subid* get_default_authtype(std::size_t* length);
[[nodiscard]] const oid_subid* get_default_privtype(std::size_t* length);

// Handles one -3 option: `option_text` starts with the sub-option letter.
// A value missing from the text is taken from argv[optind] (and `optind`
// advances). The A and X sub-options hand back their pass phrase through
// *auth_passphrase / *priv_passphrase (pointers into the argument vector).
// Buffers allocated into the session are std::malloc'd. Gives 0 or -1 after
// printing the message.
[[nodiscard]] int snmpv3_options(char* option_text, agent_session* session, char** auth_passphrase,
                                 char** priv_passphrase, int argc, char** argv);

// Start-up of the SNMPv3 layer for an application's configuration type (null
// means "__snmpapp__"): records the start time, registers the engine-identity
// callbacks, starts the security-model registry and registers the SNMPv3
// directives. Part of the library start-up.
void snmpv3_layer_init(const char* type);

// Builds an engine ID from the configured type (or from `text`, format 4).
// With a null `out` it becomes the local engine ID; otherwise *out receives a
// new std::malloc'd value. Gives its length, or -1.
[[nodiscard]] int setup_engineID(unsigned char** out, const char* text);
// Copies the local engine ID into buffer; its length, or 0 when there is none
// or it does not fit.
[[nodiscard]] int snmpv3_get_engineID(unsigned char* buffer, std::size_t capacity);
// A std::malloc'd copy of the local engine ID (null and *length 0 when none).
[[nodiscard]] unsigned char* snmpv3_copy_engineID(std::size_t* length);
// Frees *target and makes it a std::malloc'd copy of source; gives the new
// length (0 for an empty or null source, or when memory is short).
[[nodiscard]] std::size_t snmpv3_clone_engineID(unsigned char** target, std::size_t* target_length,
                                                const unsigned char* source,
                                                std::size_t source_length);
// The local engine's boots, and its time: whole seconds since
// snmpv3_layer_init.
[[nodiscard]] std::uint32_t snmpv3_engine_boots();
[[nodiscard]] std::uint32_t snmpv3_engine_time();
