// Fuzz target for the decrypting half of SNMPv3 message decoding: the
// harness wraps the input in an authPriv message of one of its users (each
// privacy protocol, under authentication protocols of every MAC length),
// signs it with that user's key so that every check before decryption
// passes, and decodes it with snmp_parse through the real user-based
// security model.
//
// Input: one mode byte, eight salt bytes, then the payload.
//   bits 0-2  the user (kUsers below)
//   bit 3     the payload is a scoped PDU that the harness encrypts (with a
//             salt of its own); otherwise it is the ciphertext as sent
//   bit 4     only the first seven salt bytes are sent
//   bit 5     the message is signed with another key: it must fail its MAC
//             check and nothing may be decrypted
//   bit 7     every trace token is on
//
// A message that decodes carries a PDU decoded from the decrypted text;
// usmStatsDecryptionErrors counts exactly the decryption errors, and no
// message that fails its MAC check reaches the decryption.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "snmplib/lcd_time.h"
#include "snmplib/scapi.h"
#include "snmplib/snmp_api.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_library.h"
#include "snmplib/snmp_logging.h"
#include "snmplib/snmp_message.h"
#include "snmplib/snmp_pdu.h"
#include "snmplib/snmp_secmod.h"
#include "snmplib/snmpusm.h"
#include "snmplib/usm_privacy.h"
#include "snmplib/usm_protocols.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/library_start.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kEngine[] = {0x80, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04};
constexpr std::uint32_t kBoots = 5;
constexpr std::uint32_t kTime = 1000;

struct fuzz_user_spec {
  const char* name;
  const char* auth;
  const char* priv;
};
constexpr fuzz_user_spec kUsers[8] = {
    {"des", "MD5", "DES"},          {"3des", "SHA", "3DES"},
    {"aes", "SHA-256", "AES"},      {"aes192", "SHA-224", "AES-192"},
    {"aes256", "SHA-384", "AES-256"}, {"aes192c", "SHA-512", "AES-192C"},
    {"aes256c", "MD5", "AES-256C"}, {"des-sha512", "SHA-512", "DES"},
};

// The keys of user `index`: authentication and privacy, of the lengths
// their protocols take.
Bytes auth_key(std::size_t index, bool wrong = false) {
  const usm_auth_protocol* auth = usm_auth_protocol_named(kUsers[index].auth);
  return Bytes(auth->digest_length,
               static_cast<unsigned char>((index + 1) * 0x11 ^ (wrong ? 0xFF : 0)));
}
Bytes priv_key(std::size_t index) {
  const usm_priv_protocol* priv = usm_priv_protocol_named(kUsers[index].priv);
  Bytes key(priv->key_length);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x5A ^ i ^ index);
  return key;
}

template <typename T>
T* owned_copy(const T* source, std::size_t count) {
  auto* copy = static_cast<T*>(std::malloc(count * sizeof(T)));
  FUZZ_CHECK(copy != nullptr);
  std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

usm_user* make_user(std::size_t index) {
  const usm_auth_protocol* auth = usm_auth_protocol_named(kUsers[index].auth);
  const usm_priv_protocol* priv = usm_priv_protocol_named(kUsers[index].priv);
  usm_user* user = usm_user_new();
  FUZZ_CHECK(user != nullptr && auth != nullptr && priv != nullptr);
  user->name = strdup(kUsers[index].name);
  user->security_name = strdup(kUsers[index].name);
  user->engine_id = owned_copy(kEngine, sizeof kEngine);
  user->engine_id_length = sizeof kEngine;
  std::memcpy(user->auth_protocol, auth->oid, USM_LENGTH_OID_TRANSFORM * sizeof(oid_subid));
  std::free(user->priv_protocol);
  user->priv_protocol = owned_copy(priv->oid, priv->oid_length);
  user->priv_protocol_length = priv->oid_length;
  const Bytes a = auth_key(index);
  const Bytes p = priv_key(index);
  user->auth_key = owned_copy(a.data(), a.size());
  user->auth_key_length = a.size();
  user->priv_key = owned_copy(p.data(), p.size());
  user->priv_key_length = p.size();
  sc_hmac_key_prepare(&user->auth_hmac, user->auth_protocol, user->auth_protocol_length,
                      user->auth_key, user->auth_key_length);
  return user;
}

// ---- BER of the message the harness builds ----------------------------------

Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes integer(std::uint32_t value) {
  Bytes content;
  for (int shift = 24; shift >= 0; shift -= 8) {
    content.push_back(static_cast<unsigned char>(value >> shift));
  }
  while (content.size() > 1 && content[0] == 0 && content[1] < 0x80) content.erase(content.begin());
  return tlv(0x02, content);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The whole message, with the MAC placeholder's offset in *mac_at.
Bytes message_of(std::size_t index, const Bytes& salt, const Bytes& cipher, std::size_t* mac_at) {
  const usm_auth_protocol* auth = usm_auth_protocol_named(kUsers[index].auth);
  const Bytes name(kUsers[index].name, kUsers[index].name + std::strlen(kUsers[index].name));
  const Bytes before_mac = cat({tlv(0x04, Bytes(kEngine, kEngine + sizeof kEngine)),
                                integer(kBoots), integer(kTime), tlv(0x04, name)});
  const Bytes mac = tlv(0x04, Bytes(auth->mac_length, 0));
  const Bytes salt_field = tlv(0x04, salt);
  const Bytes fields = cat({before_mac, mac, salt_field});
  const Bytes usm = tlv(0x30, fields);
  const Bytes params = tlv(0x04, usm);
  const Bytes version = integer(3);
  const Bytes header = tlv(0x30, cat({integer(77), integer(1472), tlv(0x04, {0x03}), integer(3)}));
  const Bytes body = cat({version, header, params, tlv(0x04, cipher)});
  const Bytes message = tlv(0x30, body);
  // Past the headers of the message, of the parameters and of their
  // SEQUENCE, the fields before the MAC and the MAC's own header.
  *mac_at = (message.size() - body.size()) + version.size() + header.size() +
            (params.size() - usm.size()) + (usm.size() - fields.size()) + before_mac.size() +
            (mac.size() - auth->mac_length);
  return message;
}

void sign(std::size_t index, Bytes* message, std::size_t mac_at, bool wrong_key) {
  const usm_auth_protocol* auth = usm_auth_protocol_named(kUsers[index].auth);
  const Bytes key = auth_key(index, wrong_key);
  std::size_t mac_length = auth->mac_length;
  FUZZ_CHECK(sc_keyed_hash(auth->oid, USM_LENGTH_OID_TRANSFORM, key.data(), key.size(),
                           message->data(), message->size(), message->data() + mac_at,
                           &mac_length) == 0);
  FUZZ_CHECK(mac_length == auth->mac_length);
}

int setup() {
  fuzz_support::start_library_without_files();
  for (std::size_t i = 0; i < 8; ++i) usm_user_insert(make_user(i));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int ready = setup();
  (void)ready;
  if (size < 9) return 0;
  const unsigned mode = data[0];
  const std::size_t index = mode & 7;
  const bool encrypt = (mode & 0x08) != 0;
  const bool short_salt = (mode & 0x10) != 0;
  const bool wrong_key = (mode & 0x20) != 0;
  debug_set_enabled((mode & 0x80) != 0 ? 1 : 0);
  lcd_clear_enginetime_for_tests();
  FUZZ_CHECK(lcd_set_enginetime(kEngine, sizeof kEngine, kBoots, kTime, 1) == 0);

  Bytes salt(data + 1, data + 9);
  Bytes payload(data + 9, data + size);
  Bytes cipher = payload;
  // An empty scoped PDU has no encryption: it goes as an empty ciphertext.
  if (encrypt && !payload.empty()) {
    const usm_priv_protocol* priv = usm_priv_protocol_named(kUsers[index].priv);
    const Bytes key = priv_key(index);
    cipher.assign(payload.size() + 16, 0);
    std::size_t cipher_length = cipher.size();
    FUZZ_CHECK(usm_priv_encrypt(priv->oid, priv->oid_length, key.data(), key.size(), kBoots, kTime,
                                payload.data(), payload.size(), cipher.data(), &cipher_length,
                                salt.data()) == 0);
    cipher.resize(cipher_length);
  }
  if (short_salt) salt.pop_back();
  std::size_t mac_at = 0;
  Bytes message = message_of(index, salt, cipher, &mac_at);
  sign(index, &message, mac_at, wrong_key);

  agent_session session{};
  session.version = SNMP_VERSION_3;
  session.security_model = SNMP_DEFAULT_SECMODEL;
  session.receive_max_size = SNMP_DEFAULT_RECEIVE_MAX_SIZE;
  session.is_authoritative = 0;
  // The decoder writes into the message (it zeroes the MAC while checking):
  // an exactly sized copy for the address sanitizer to guard.
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[message.size()]);
  std::memcpy(bytes.get(), message.data(), message.size());
  const std::uint32_t errors_before = snmp_statistic_get(STAT_USMSTATSDECRYPTIONERRORS);
  pdu_record* pdu = snmp_pdu_new(0);
  FUZZ_CHECK(pdu != nullptr);
  const int result = snmp_parse(nullptr, &session, pdu, bytes.get(), message.size());
  const std::uint32_t errors = snmp_statistic_get(STAT_USMSTATSDECRYPTIONERRORS) - errors_before;
  if (short_salt) {
    // Refused before anything else is looked at.
    FUZZ_CHECK(result == SNMPERR_USM_DECRYPTIONERROR && errors == 1);
  } else if (wrong_key) {
    FUZZ_CHECK(result == SNMPERR_USM_AUTHENTICATIONFAILURE && errors == 0);
  } else {
    FUZZ_CHECK((result == SNMPERR_USM_DECRYPTIONERROR) == (errors == 1) && errors <= 1);
    if (result == 0) {
      FUZZ_CHECK(pdu->security_level == SNMP_SEC_LEVEL_AUTHPRIV);
      FUZZ_CHECK(pdu->command >= SNMP_MSG_GET && pdu->command <= SNMP_MSG_REPORT);
      FUZZ_CHECK(pdu->context_engine_id_length <= 32 && pdu->context_name_length <= 256);
    }
  }
  if (result != 0) FUZZ_CHECK(pdu->security_state_ref == nullptr);
  snmp_pdu_release(pdu);
  debug_set_enabled(0);
  return 0;
}
