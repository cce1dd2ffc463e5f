#include "snmplib/usm_privacy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snmplib/keytools.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmpv3.h"
#include "snmplib/usm_protocols.h"
#include "tests/test_support.h"
#include "tests/usm_vectors.h"

namespace {

using test_support::from_hex;
using test_support::hex_digits;

std::string hex_of(const std::vector<unsigned char>& bytes, std::size_t length) {
  return hex_digits(bytes.data(), length);
}

// Every privacy key pysnmp derives from one pass phrase, for every pair of
// authentication and privacy protocols: localised with the authentication
// hash and extended by the privacy protocol's own rule.
TEST(PrivacyKeys, EveryPairAgreesWithPysnmp) {
  const auto vectors = usm_vectors::lines("privkey");
  ASSERT_EQ(vectors.size(), 42u);
  for (const auto& words : vectors) {
    const usm_auth_protocol& auth = usm_vectors::auth(words[0]);
    const usm_priv_protocol& priv = usm_vectors::priv(words[1]);
    const auto engine = from_hex(words[2]);
    const auto phrase = from_hex(words[3]);
    const auto expected = from_hex(words[4]);
    unsigned char ku[64];
    std::size_t ku_length = sizeof ku;
    ASSERT_EQ(sc_genKu(auth.oid, 10, phrase.data(), phrase.size(), ku, &ku_length), 0);
    std::vector<unsigned char> key(64, 0xee);
    std::size_t key_length = key.size();
    ASSERT_EQ(generate_priv_kul(auth.oid, 10, priv.oid, priv.oid_length, engine.data(),
                                engine.size(), ku, ku_length, key.data(), &key_length),
              0)
        << words[0] << " " << words[1];
    // pysnmp cuts every key to what the cipher takes; the cipher reads no
    // further here either.
    ASSERT_GE(key_length, expected.size()) << words[0] << " " << words[1];
    EXPECT_GE(key_length, priv.key_length);
    EXPECT_EQ(hex_of(key, expected.size()), words[4]) << words[0] << " " << words[1];
  }
}

// Each cipher against pysnmp's on the same key, salt and boots/time: our
// encryption is its ciphertext (without the extra padding pysnmp adds), and
// its ciphertext, padding and all, decrypts to the scoped PDU.
TEST(PrivacyCiphers, EncryptAndDecryptAgreeWithPysnmp) {
  const auto vectors = usm_vectors::lines("cipher");
  ASSERT_EQ(vectors.size(), 28u);
  ASSERT_EQ(snmpv3_engine_boots(), 1u) << "the DES salts begin with the local boots";
  for (const auto& words : vectors) {
    const usm_priv_protocol& priv = usm_vectors::priv(words[0]);
    const auto key = from_hex(words[1]);
    const auto boots = static_cast<std::uint32_t>(std::stoul(words[2]));
    const auto time = static_cast<std::uint32_t>(std::stoul(words[3]));
    const auto counter = std::stoull(words[4]);
    const auto plain = from_hex(words[5]);
    const auto salt = from_hex(words[6]);
    const auto expected = from_hex(words[7]);
    const std::string what = words[0] + " at time " + words[3];

    usm_privacy_seed(static_cast<std::uint32_t>(counter), counter);
    std::vector<unsigned char> cipher(plain.size() + 64);
    std::size_t cipher_length = cipher.size();
    unsigned char our_salt[USM_SALT_LENGTH];
    ASSERT_EQ(usm_priv_encrypt(priv.oid, priv.oid_length, key.data(), key.size(), boots, time,
                               plain.data(), plain.size(), cipher.data(), &cipher_length, our_salt),
              0)
        << what;
    EXPECT_EQ(hex_digits(our_salt, sizeof our_salt), words[6]) << what;
    EXPECT_EQ(cipher_length, usm_priv_encrypted_length(priv.oid, priv.oid_length, plain.size()));
    EXPECT_EQ(cipher_length % priv.block, 0u) << what;
    ASSERT_LE(cipher_length, expected.size()) << what;
    EXPECT_EQ(hex_of(cipher, cipher_length), words[7].substr(0, 2 * cipher_length)) << what;

    for (const auto& [input, input_length] :
         {std::pair{expected.data(), expected.size()}, {cipher.data(), cipher_length}}) {
      std::vector<unsigned char> decrypted(1472, 0);
      std::size_t decrypted_length = decrypted.size();
      ASSERT_EQ(usm_priv_decrypt(priv.oid, priv.oid_length, key.data(), key.size(), boots, time,
                                 salt.data(), salt.size(), input, input_length, decrypted.data(),
                                 &decrypted_length),
                0)
          << what;
      EXPECT_EQ(hex_of(decrypted, decrypted_length), words[5]) << what;
    }
  }
}

// One AES-128 and one DES message of our own, and what may go wrong with it
// on the way back: each refusal is a decryption error that leaves nothing
// decrypted behind.
TEST(PrivacyCiphers, DecryptionErrors) {
  const auto scoped = from_hex("30150404010203040400a00b0201000201000201003000");
  const std::vector<unsigned char> key(32, 0x42);
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t protocol_length;
    std::size_t cut;           // bytes taken off the ciphertext's end
    std::size_t added;         // bytes of junk encrypted after the scoped PDU
    std::size_t salt_length;   // of the salt given back
    unsigned char key_change;  // XORed into the first key byte when decrypting
    int expected;
  } cases[] = {
      {"AES as sent", usmAesCfb128Protocol, 10, 0, 0, 8, 0, 0},
      {"AES with a block of padding", usmAesCfb128Protocol, 10, 0, 16, 8, 0, 0},
      {"AES with more than a block after it", usmAesCfb128Protocol, 10, 0, 17, 8, 0,
       SNMPERR_USM_DECRYPTIONERROR},
      {"AES cut short", usmAesCfb128Protocol, 10, 1, 0, 8, 0, SNMPERR_USM_DECRYPTIONERROR},
      {"AES with a salt of 7 bytes", usmAesCfb128Protocol, 10, 0, 0, 7, 0,
       SNMPERR_USM_DECRYPTIONERROR},
      {"AES with another key", usmAesCfb128Protocol, 10, 0, 0, 8, 1, SNMPERR_USM_DECRYPTIONERROR},
      {"DES as sent", usmDESPrivProtocol, 10, 0, 0, 8, 0, 0},
      {"DES of odd length", usmDESPrivProtocol, 10, 3, 0, 8, 0, SNMPERR_USM_DECRYPTIONERROR},
      {"DES with two blocks after it", usmDESPrivProtocol, 10, 0, 16, 8, 0,
       SNMPERR_USM_DECRYPTIONERROR},
      // The low bit of each DES key byte is parity, which the cipher ignores.
      {"DES with another key", usmDESPrivProtocol, 10, 0, 0, 8, 0x80, SNMPERR_USM_DECRYPTIONERROR},
      {"DES with a salt of 16 bytes", usmDESPrivProtocol, 10, 0, 0, 16, 0,
       SNMPERR_USM_DECRYPTIONERROR},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> plain = scoped;
    plain.resize(plain.size() + c.added, 0x77);
    std::vector<unsigned char> cipher(plain.size() + 64);
    std::size_t cipher_length = cipher.size();
    unsigned char salt[16] = {};
    ASSERT_EQ(usm_priv_encrypt(c.protocol, c.protocol_length, key.data(), key.size(), 3, 1000,
                               plain.data(), plain.size(), cipher.data(), &cipher_length, salt),
              0)
        << c.what;
    std::vector<unsigned char> other_key = key;
    other_key[0] ^= c.key_change;
    std::vector<unsigned char> decrypted(1472, 0);
    std::size_t decrypted_length = decrypted.size();
    EXPECT_EQ(usm_priv_decrypt(c.protocol, c.protocol_length, other_key.data(), other_key.size(), 3,
                               1000, salt, c.salt_length, cipher.data(), cipher_length - c.cut,
                               decrypted.data(), &decrypted_length),
              c.expected)
        << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(hex_of(decrypted, decrypted_length), hex_digits(scoped)) << c.what;
    } else {
      EXPECT_EQ(hex_of(decrypted, 64), std::string(128, '0')) << c.what << ": nothing left";
    }
  }
}

// Encryption needs a privacy key of the protocol's length; without one, or
// with a protocol of no cipher, nothing is made.
TEST(PrivacyCiphers, EncryptionRefusals) {
  const std::vector<unsigned char> key(32, 0x42);
  const unsigned char plain[20] = {0x30, 18};
  unsigned char cipher[64];
  unsigned char salt[8];
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t protocol_length;
    const unsigned char* key;
    std::size_t key_length;
    std::size_t room;
    int expected;
  } cases[] = {
      {"DES without a key", usmDESPrivProtocol, 10, nullptr, 0, 64, SNMPERR_USM_GENERICERROR},
      {"DES with 15 bytes of key", usmDESPrivProtocol, 10, key.data(), 15, 64,
       SNMPERR_USM_GENERICERROR},
      {"3DES with 24 bytes of key (no pre-IV)", usm3DESEDEPrivProtocol, 10, key.data(), 24, 64,
       SNMPERR_USM_GENERICERROR},
      {"AES-256 with 24 bytes of key", usmAesCfb256Protocol, 11, key.data(), 24, 64,
       SNMPERR_USM_GENERICERROR},
      {"DES into too little room", usmDESPrivProtocol, 10, key.data(), 16, 20,
       SNMPERR_USM_ENCRYPTIONERROR},
      {"no privacy protocol", usmNoPrivProtocol, 10, key.data(), 32, 64,
       SNMPERR_USM_ENCRYPTIONERROR},
  };
  for (const auto& c : cases) {
    std::size_t length = c.room;
    EXPECT_EQ(usm_priv_encrypt(c.protocol, c.protocol_length, c.key, c.key_length, 1, 1, plain,
                               sizeof plain, cipher, &length, salt),
              c.expected)
        << c.what;
  }
}

}  // namespace
