#include "snmplib/usm_privacy.h"

#include <cstring>

#include "snmplib/scapi.h"
#include "snmplib/snmp_debug.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmpv3.h"
#include "snmplib/tools.h"
#include "snmplib/usm_protocols.h"

namespace {

// Salt counters of outgoing messages, started by usm_privacy_seed.
std::uint32_t g_des_salt = 0;
std::uint64_t g_aes_salt = 0;

constexpr std::size_t kMaxIv = 16;

void put_be32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

const char* salt_label(const usm_priv_protocol* priv) {
  switch (priv->cipher) {
    case usm_cipher::des_cbc:
      return "DES-CBC";
    case usm_cipher::des_ede3_cbc:
      return "3DES-EDE";
    case usm_cipher::aes_cfb:
      break;
  }
  return "AES-CFB";
}

std::size_t iv_length(const usm_priv_protocol* priv) {
  return priv->cipher == usm_cipher::aes_cfb ? 16 : 8;
}

// The IV of a message from its salt: for AES boots, time and salt (RFC 3826
// 3.1.2.1); for DES and 3DES the salt XOR the pre-IV, the key bytes after
// the cipher key.
void iv_of(const usm_priv_protocol* priv, const unsigned char* key, std::uint32_t boots,
           std::uint32_t time, const unsigned char* salt, unsigned char* iv) {
  if (priv->cipher == usm_cipher::aes_cfb) {
    put_be32(iv, boots);
    put_be32(iv + 4, time);
    std::memcpy(iv + 8, salt, USM_SALT_LENGTH);
    return;
  }
  for (std::size_t i = 0; i < USM_SALT_LENGTH; ++i) iv[i] = salt[i] ^ key[priv->cipher_key + i];
}

// The total size of a BER SEQUENCE at the start of `data`, read without
// the decoders (whose error details would reach the user's message); 0
// when there is none within `length`.
std::size_t sequence_size(const unsigned char* data, std::size_t length) {
  if (length < 2 || data[0] != 0x30) return 0;
  std::size_t content = data[1];
  std::size_t header = 2;
  if (content & 0x80) {
    const std::size_t octets = content & 0x7f;
    if (octets == 0 || octets > 3 || length < 2 + octets) return 0;
    content = 0;
    for (std::size_t i = 0; i < octets; ++i) content = content << 8 | data[2 + i];
    header += octets;
  }
  return header + content <= length ? header + content : 0;
}

}  // namespace

void usm_privacy_seed(std::uint32_t des_counter, std::uint64_t aes_counter) {
  g_des_salt = des_counter;
  g_aes_salt = aes_counter;
}

int usm_make_salt(unsigned char* salt, std::size_t* salt_length, const unsigned char* source,
                  std::size_t source_length, unsigned char* copy) {
  if (salt == nullptr || salt_length == nullptr || *salt_length != USM_SALT_LENGTH ||
      source == nullptr || source_length < USM_SALT_LENGTH) {
    return -1;
  }
  put_be32(salt, snmpv3_engine_boots());
  put_be32(salt + 4, g_des_salt);
  ++g_des_salt;
  if (copy != nullptr) std::memcpy(copy, salt, USM_SALT_LENGTH);
  for (std::size_t i = 0; i < USM_SALT_LENGTH; ++i) salt[i] ^= source[i];
  return 0;
}

std::size_t usm_priv_encrypted_length(const oid_subid* priv_protocol,
                                      std::size_t priv_protocol_length, std::size_t length) {
  const usm_priv_protocol* priv = usm_priv_protocol_of(priv_protocol, priv_protocol_length);
  const std::size_t block = priv != nullptr ? priv->block : 8;
  return (length + block - 1) / block * block;
}

int usm_priv_encrypt(const oid_subid* priv_protocol, std::size_t priv_protocol_length,
                     const unsigned char* key, std::size_t key_length, std::uint32_t boots,
                     std::uint32_t time, const unsigned char* plain, std::size_t plain_length,
                     unsigned char* cipher, std::size_t* cipher_length,
                     unsigned char salt[USM_SALT_LENGTH]) {
  const usm_priv_protocol* priv = usm_priv_protocol_of(priv_protocol, priv_protocol_length);
  if (priv == nullptr) {
    DEBUG_TRACE("usm", "encryption error.\n");
    return SNMPERR_USM_ENCRYPTIONERROR;
  }
  unsigned char iv[kMaxIv];
  if (key == nullptr || key_length < priv->key_length) {
    DEBUG_TRACE("usm", "Can't set %s salt.\n", salt_label(priv));
    return SNMPERR_USM_GENERICERROR;
  }
  if (priv->cipher == usm_cipher::aes_cfb) {
    for (std::size_t i = 0; i < USM_SALT_LENGTH; ++i) {
      salt[i] = static_cast<unsigned char>(g_aes_salt >> (56 - 8 * i));
    }
    ++g_aes_salt;
    iv_of(priv, key, boots, time, salt, iv);
  } else {
    std::size_t length = USM_SALT_LENGTH;
    // The key is long enough for its pre-IV: the salt can be made.
    (void)usm_make_salt(iv, &length, key + priv->cipher_key, key_length - priv->cipher_key, salt);
  }
  // CBC input is padded with zeros to whole blocks; the padding goes
  // through the cipher from a copy of the last part block.
  const std::size_t padded =
      usm_priv_encrypted_length(priv_protocol, priv_protocol_length, plain_length);
  int result = SNMPERR_SUCCESS;
  if (cipher == nullptr || cipher_length == nullptr || *cipher_length < padded ||
      plain == nullptr) {
    result = SNMPERR_USM_ENCRYPTIONERROR;
  } else {
    std::memcpy(cipher, plain, plain_length);
    std::memset(cipher + plain_length, 0, padded - plain_length);
    std::size_t written = *cipher_length;
    if (sc_cipher_encrypt(priv_protocol, priv_protocol_length, key, key_length, iv, iv_length(priv),
                          cipher, padded, cipher, &written) != SNMPERR_SUCCESS) {
      bytes_clear(cipher, padded);
      result = SNMPERR_USM_ENCRYPTIONERROR;
    } else {
      *cipher_length = written;
    }
  }
  if (result != SNMPERR_SUCCESS) DEBUG_TRACE("usm", "encryption error.\n");
  bytes_clear(iv, sizeof iv);
  return result;
}

int usm_priv_decrypt(const oid_subid* priv_protocol, std::size_t priv_protocol_length,
                     const unsigned char* key, std::size_t key_length, std::uint32_t boots,
                     std::uint32_t time, const unsigned char* salt, std::size_t salt_length,
                     const unsigned char* cipher, std::size_t cipher_length, unsigned char* plain,
                     std::size_t* plain_length) {
  const usm_priv_protocol* priv = usm_priv_protocol_of(priv_protocol, priv_protocol_length);
  if (priv != nullptr && priv->block > 1 && cipher_length % priv->block != 0) {
    DEBUG_TRACE("usm", "Ciphertext is %lu bytes, not an integer multiple of %d (rem %d)\n",
                static_cast<unsigned long>(cipher_length), static_cast<int>(priv->block),
                static_cast<int>(cipher_length % priv->block));
    return SNMPERR_USM_DECRYPTIONERROR;
  }
  const std::size_t room = *plain_length;
  unsigned char iv[kMaxIv];
  bool ok = priv != nullptr && key != nullptr && key_length >= priv->key_length &&
            salt != nullptr && salt_length == USM_SALT_LENGTH && cipher_length <= room;
  if (ok) {
    iv_of(priv, key, boots, time, salt, iv);
    std::size_t written = room;
    ok =
        sc_cipher_decrypt(priv_protocol, priv_protocol_length, key, key_length, iv, iv_length(priv),
                          cipher, cipher_length, plain, &written) == SNMPERR_SUCCESS;
    bytes_clear(iv, sizeof iv);
  }
  // A wrong key or a damaged message decrypts to bytes that are no scoped
  // PDU, or that leave more after it than the sender may have padded.
  const std::size_t found = ok ? sequence_size(plain, cipher_length) : 0;
  if (found == 0 || cipher_length - found > priv->padding_limit) {
    if (ok) bytes_clear(plain, cipher_length);
    DEBUG_TRACE("usm", "%s\n", "Failed decryption.");
    return SNMPERR_USM_DECRYPTIONERROR;
  }
  *plain_length = found;
  return SNMPERR_SUCCESS;
}
