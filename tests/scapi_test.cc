/*
 * Checks the USM key derivation, digest, HMAC, random and cipher functions against published
 * vectors, a digest worked out by hand, and stored pysnmp results. Tests run in the order a key
 * takes: a pass phrase goes through sc_genKu to Ku, generate_kul ties Ku to an engine ID, and
 * keyed hashes are then made and verified with a key. Lengths passed by pointer carry the buffer's
 * room in and the bytes written out, so tables set them afresh before a call. Refusals are tested
 * beside successes, often one byte either side of a limit. The tests share no state of their own.
 */
#include "snmplib/scapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "snmplib/keytools.h"
#include "snmplib/md5.h"
#include "snmplib/snmp_errors.h"
#include "snmplib/snmp_logging.h"
#include "tests/test_support.h"
#include "tests/usm_vectors.h"

namespace {

using test_support::hex_digits;

// Gives a view of the same storage and copies nothing, so the result is good only as long as the
// text is. Callers pass the length separately; the terminating null is not counted.
const unsigned char* bytes_of(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// The result is the full digest length in bytes, not the shorter length a MAC is cut to:
// HMAC128SHA224 gives 28, though its MAC is 16 bytes. The value -1 covers both a protocol without
// a hash and an unusable identifier.
TEST(Scapi, HashLengthByProtocol) {
  // The MD5 protocol's ten sub-identifiers with a stray 7 after them, which must not change the
  // answer.
  const oid_subid md5_longer[11] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2, 7};
  EXPECT_EQ(sc_hash_length(usmHMACMD5AuthProtocol, 10), 16);
  EXPECT_EQ(sc_hash_length(usmHMACSHAAuthProtocol, 10), 20);
  EXPECT_EQ(sc_hash_length(usmHMAC128SHA224AuthProtocol, 10), 28);
  EXPECT_EQ(sc_hash_length(usmHMAC192SHA256AuthProtocol, 10), 32);
  EXPECT_EQ(sc_hash_length(usmHMAC256SHA384AuthProtocol, 10), 48);
  EXPECT_EQ(sc_hash_length(usmHMAC384SHA512AuthProtocol, 10), 64);
  EXPECT_EQ(sc_hash_length(usmNoAuthProtocol, 10), -1);
  EXPECT_EQ(sc_hash_length(usmDESPrivProtocol, 10), -1);
  // Only the first ten sub-identifiers count; fewer cannot name a protocol.
  EXPECT_EQ(sc_hash_length(md5_longer, 11), 16);
  EXPECT_EQ(sc_hash_length(usmHMACMD5AuthProtocol, 9), -1);
  EXPECT_EQ(sc_hash_length(nullptr, 10), -1);
}

// RFC 3414 A.3.1: pass phrase to Ku, and Ku localized to engine ID
// 00...02 (twelve octets).
TEST(KeyDerivation, Rfc3414Md5Vector) {
  // Zeroed beforehand because the check on the bytes after the key compares them with zeros.
  unsigned char ku[32] = {};
  std::size_t ku_length = sizeof ku;
  // ASSERT rather than EXPECT: the localization below takes this Ku and its length, so going on
  // after a failure would test nothing useful.
  ASSERT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, bytes_of("maplesyrup"), 10, ku, &ku_length), 0);
  ASSERT_EQ(ku_length, 16u);
  EXPECT_EQ(hex_digits(ku, ku_length), "9faf3283884e92834ebc9847d8edd963");
  // The 16 bytes after the key print as 32 hex digits, hence a string of 32 zeros.
  EXPECT_EQ(hex_digits(ku + 16, 16), std::string(32, '0')) << "nothing written past the key";

  const unsigned char engine_id[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  unsigned char kul[16] = {};
  std::size_t kul_length = sizeof kul;
  // Ku goes in with the length sc_genKu reported, 16, and kul has room for exactly one MD5 digest,
  // the least that is accepted.
  ASSERT_EQ(generate_kul(usmHMACMD5AuthProtocol, 10, engine_id, sizeof engine_id, ku, ku_length,
                         kul, &kul_length),
            0);
  ASSERT_EQ(kul_length, 16u);
  EXPECT_EQ(hex_digits(kul, kul_length), "526f5eed9fcce26f8964c2930787d82b");
}

// Ku is MD5 over the pass phrase repeated to 1 MiB, whatever the pass
// phrase's length and however it divides the 64-byte blocks.
TEST(KeyDerivation, KuIsTheDigestOfTheRepeatedPassPhrase) {
  for (std::size_t length : {8u, 9u, 63u, 64u, 65u, 100u, 1000u, 4096u}) {
    std::string phrase;
    // Steps of 7 through 26 letters visit them all before repeating (a, h, o, v, c, ...), so
    // neighbouring bytes differ and a copy started at the wrong offset is likely to change the
    // digest.
    for (std::size_t i = 0; i < length; ++i) phrase += static_cast<char>('a' + (i * 7) % 26);
    std::vector<unsigned char> expansion(1048576);
    // Wraps at the phrase's end and stops at 1048576 bytes, even inside a copy. With length 1000
    // that is 1048 whole copies and the first 576 bytes of another; 8, 64 and 4096 divide evenly.
    for (std::size_t i = 0; i < expansion.size(); ++i) expansion[i] = phrase[i % length];
    // One 512-bit update per block, as the digest's own interface takes them.
    md5_state state;
    md5_init(&state);
    // The count given to md5_update is in bits, so 512 stands for the 64 bytes the offset moves
    // by. 1048576 / 64 makes 16384 full blocks with nothing left over.
    for (std::size_t at = 0; at < expansion.size(); at += 64) {
      ASSERT_EQ(md5_update(&state, expansion.data() + at, 512), 0);
    }
    // The data ends on a block boundary, so no short last block closes the message; this update of
    // zero bits does so before the digest is read.
    ASSERT_EQ(md5_update(&state, nullptr, 0), 0);
    unsigned char expected[16];
    md5_digest(&state, expected, sizeof expected);
    unsigned char key[32];
    std::size_t key_length = sizeof key;
    ASSERT_EQ(
        sc_genKu(usmHMACMD5AuthProtocol, 10, bytes_of(phrase.c_str()), length, key, &key_length),
        0);
    EXPECT_EQ(hex_digits(key, 16), hex_digits(expected, 16)) << length;
  }
}

// RFC 3414 A.3.2: the SHA-1 key of the same pass phrase and engine, all 20
// bytes of it.
TEST(KeyDerivation, Rfc3414ShaVector) {
  unsigned char ku[64];
  // A fill other than zero also shows up zeros written past the key, which a cleared buffer would
  // hide.
  std::memset(ku, 0xAA, sizeof ku);
  std::size_t ku_length = sizeof ku;
  ASSERT_EQ(sc_genKu(usmHMACSHAAuthProtocol, 10, bytes_of("maplesyrup"), 10, ku, &ku_length), 0);
  ASSERT_EQ(ku_length, 20u);
  EXPECT_EQ(hex_digits(ku, 20), "9fb5cc0381497b3793528939ff788d5d79145211");
  EXPECT_EQ(hex_digits(ku + 20, 4), "aaaaaaaa") << "nothing written past the key";
  const unsigned char engine_id[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  unsigned char kul[20] = {};
  std::size_t kul_length = sizeof kul;
  ASSERT_EQ(generate_kul(usmHMACSHAAuthProtocol, 10, engine_id, sizeof engine_id, ku, ku_length,
                         kul, &kul_length),
            0);
  ASSERT_EQ(kul_length, 20u);
  EXPECT_EQ(hex_digits(kul, kul_length), "6695febc9288e36282235fc7151f128497b38f3f");
}

TEST(KeyDerivation, PassPhraseOfSevenCharactersIsRefusedWithLogAndDetail) {
  // The refusal is reported through the log, so stderr logging has to be on before the call for
  // the capture to hold the message.
  log_enable_stderr();
  unsigned char key[32] = {};
  std::size_t length = sizeof key;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, bytes_of("1234567"), 7, key, &length), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: passphrase chosen is below the length requirements of the USM (min=8).\n");
  // The generic text for the code is followed by the detail of the latest failure in parentheses,
  // so this has to be read before another call can replace it.
  EXPECT_STREQ(snmp_error_text(SNMPERR_GENERR),
               "Generic error (The supplied password length is too short.)");
  // A refusal leaves the length as it was, so it still states the buffer's room for the next call.
  EXPECT_EQ(length, sizeof key);

  // Eight characters is the shortest phrase accepted, one more than the refused one.
  EXPECT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, bytes_of("12345678"), 8, key, &length), 0);
  EXPECT_EQ(length, 16u);
}

TEST(KeyDerivation, BadArgumentsAreRefused) {
  unsigned char key[32] = {};
  const unsigned char* phrase = bytes_of("maplesyrup");
  // Each row spoils one argument and leaves the rest usable. The buffer really holds 32 bytes;
  // room is just what the call is told. MD5 needs 16, so 15 is one short, and 16 is too little for
  // SHA-1's 20.
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t protocol_length;
    std::size_t room;
  } cases[] = {
      {"no protocol", nullptr, 10, 32},
      {"protocol of 9 sub-identifiers", usmHMACMD5AuthProtocol, 9, 32},
      {"no room", usmHMACMD5AuthProtocol, 10, 0},
      {"protocol without digest", usmNoAuthProtocol, 10, 32},
      {"room below the digest length", usmHMACMD5AuthProtocol, 10, 15},
      {"room below the SHA digest length", usmHMACSHAAuthProtocol, 10, 16},
  };
  for (const auto& c : cases) {
    std::size_t length = c.room;
    EXPECT_EQ(sc_genKu(c.protocol, c.protocol_length, phrase, 10, key, &length), -1) << c.what;
  }
  // Null pointers are tried one at a time: phrase, key buffer, then length.
  std::size_t length = sizeof key;
  EXPECT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, nullptr, 10, key, &length), -1);
  EXPECT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, phrase, 10, nullptr, &length), -1);
  EXPECT_EQ(sc_genKu(usmHMACMD5AuthProtocol, 10, phrase, 10, key, nullptr), -1);
}

TEST(KeyDerivation, LocalizationRefusesWhatDoesNotFit) {
  unsigned char ku[16] = {1};
  unsigned char key[16];
  // As large as the work area, so the longest engine ID in the table, 4065 bytes, still lies
  // inside the array.
  unsigned char engine_id[4096] = {};
  // Localization hashes Ku, engine ID, Ku, so the work area has to hold the engine ID and two
  // copies of Ku. With a 16-byte Ku, 4064 + 32 = 4096 just fits and is accepted, while 4065 + 32 =
  // 4097 is refused.
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t engine_id_length;
    std::size_t ku_length;
    std::size_t room;
    int expected;
  } cases[] = {
      {"empty engine ID", usmHMACMD5AuthProtocol, 0, 16, 16, -1},
      {"empty Ku", usmHMACMD5AuthProtocol, 12, 0, 16, -1},
      {"no room", usmHMACMD5AuthProtocol, 12, 16, 0, -1},
      {"room below the digest", usmHMACMD5AuthProtocol, 12, 16, 15, -1},
      {"Ku below the digest", usmHMACMD5AuthProtocol, 12, 15, 16, -1},
      {"no digest", usmNoAuthProtocol, 12, 16, 16, -1},
      {"engine ID filling the work area", usmHMACMD5AuthProtocol, 4096 - 32, 16, 16, 0},
      {"engine ID past the work area", usmHMACMD5AuthProtocol, 4096 - 31, 16, 16, -1},
  };
  for (const auto& c : cases) {
    std::size_t length = c.room;
    EXPECT_EQ(
        generate_kul(c.protocol, 10, engine_id, c.engine_id_length, ku, c.ku_length, key, &length),
        c.expected)
        << c.what;
  }
}

TEST(Scapi, DigestOfABuffer) {
  unsigned char digest[20];
  std::memset(digest, 0, sizeof digest);
  std::size_t length = sizeof digest;
  ASSERT_EQ(sc_digest(usmHMACMD5AuthProtocol, 10, bytes_of("abc"), 3, digest, &length), 0);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(hex_digits(digest, 16), "900150983cd24fb0d6963f7d28e17f72");

  // One byte less than an MD5 digest: the call is refused, not answered with a shortened digest.
  length = 15;
  EXPECT_EQ(sc_digest(usmHMACMD5AuthProtocol, 10, bytes_of("abc"), 3, digest, &length), -1);
  // Room is put back to 16 so that the empty input is the one thing wrong with the next call.
  length = 16;
  EXPECT_EQ(sc_digest(usmHMACMD5AuthProtocol, 10, bytes_of("abc"), 0, digest, &length), -1);
  EXPECT_EQ(sc_digest(usmNoAuthProtocol, 10, bytes_of("abc"), 3, digest, &length), -1);
}

// RFC 2104's HMAC-MD5 cases with a 16-byte key; the check takes the first
// 12 bytes (HMAC-MD5-96) and nothing else.
TEST(KeyedHash, Rfc2104CasesAndTheTwelveByteCheck) {
  const std::string hi = "Hi There";
  // Fifty bytes of 0xdd, the data of the RFC's third case.
  const std::string dd(50, '\xdd');
  struct {
    unsigned char key_byte;
    // A reference, so hi and dd must outlive the table; they are declared before it for that
    // reason.
    const std::string& data;
    const char* digest;
  } cases[] = {
      {0x0b, hi, "9294727a3638bb1c13f48ef8158bfc9d"},
      {0xaa, dd, "56be34521d144c88dbb8c733f0e8b3f6"},
  };
  for (const auto& c : cases) {
    unsigned char key[16];
    std::memset(key, c.key_byte, sizeof key);
    const auto* data = bytes_of(c.data.c_str());
    unsigned char mac[32] = {};
    // Offers 32 bytes of room; the call must bring the length down to the 16 that MD5 yields.
    std::size_t mac_length = sizeof mac;
    ASSERT_EQ(
        sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data, c.data.size(), mac, &mac_length),
        0);
    EXPECT_EQ(mac_length, 16u) << "asked for more than the digest";
    EXPECT_EQ(hex_digits(mac, 16), c.digest);

    // A message shorter than a MAC cannot carry one.
    EXPECT_EQ(
        sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data, c.data.size(), mac, 12),
        c.data.size() < 12 ? SNMPERR_SC_GENERAL_FAILURE : 0);
    EXPECT_EQ(
        sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data, c.data.size(), mac, 16),
        SNMPERR_SC_GENERAL_FAILURE)
        << "only 12 bytes are a MAC";
    // Flips the lowest bit of the twelfth byte, the last one the check looks at. The 50-byte
    // message is the telling case here, since the 8-byte one is refused for its length alone.
    mac[11] ^= 0x01;
    EXPECT_EQ(
        sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data, c.data.size(), mac, 12),
        SNMPERR_SC_GENERAL_FAILURE)
        << "one bit changed";
  }
}

// A key made ready once gives the MACs of the bare key; one made from
// another key, or not ready, is passed over.
TEST(KeyedHash, PreparedKeysGiveTheSameMacs) {
  unsigned char key[16];
  std::memset(key, 0x0b, sizeof key);
  unsigned char other[16];
  std::memset(other, 0xaa, sizeof other);
  sc_hmac_key prepared{};
  sc_hmac_key_prepare(&prepared, usmHMACMD5AuthProtocol, 10, key, sizeof key);
  ASSERT_EQ(prepared.ready, 1);
  // Made from a different key than the calls below pass. If it were used without being compared
  // with that key, the MACs would come out wrong.
  sc_hmac_key stale{};
  sc_hmac_key_prepare(&stale, usmHMACMD5AuthProtocol, 10, other, sizeof other);
  sc_hmac_key unready{};
  sc_hmac_key_prepare(&unready, usmHMACMD5AuthProtocol, 10, key, 20);
  EXPECT_EQ(unready.ready, 0) << "only keys of the digest's length are made ready";
  sc_hmac_key other_protocol{};
  sc_hmac_key_prepare(&other_protocol, usmHMACSHAAuthProtocol, 10, key, sizeof key);
  EXPECT_EQ(other_protocol.ready, 0) << "a 16-byte key is no SHA-1 key";
  // Lengths around the block and the final block's room for the bit count.
  for (std::size_t length : {1u, 8u, 55u, 56u, 63u, 64u, 65u, 1400u}) {
    // The inner hash starts with a full 64-byte key block, so the message's own length decides the
    // padding. 55 bytes, one padding byte and the 8-byte bit count fill 64 exactly; 56 bytes need
    // another block.
    const std::vector<unsigned char> data(length, 0x5a);
    unsigned char bare[16];
    std::size_t bare_length = sizeof bare;
    // The prepared key is left out here, so this MAC comes from the plain key and serves as the
    // reference for the three variants.
    ASSERT_EQ(
        sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data.data(), length, bare, &bare_length),
        0);
    // All three must match the reference: the first by being used, the other two by falling back
    // to the key bytes passed in.
    for (const sc_hmac_key* use : {&prepared, &stale, &unready}) {
      unsigned char mac[16];
      std::size_t mac_length = sizeof mac;
      ASSERT_EQ(sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data.data(), length, mac,
                              &mac_length, use),
                0);
      EXPECT_EQ(hex_digits(mac, 16), hex_digits(bare, 16)) << length;
      // Messages of 1 and 8 bytes are shorter than the 12-byte MAC and would be refused whatever
      // the MAC, so they are left out of the check.
      if (length >= 12) {
        EXPECT_EQ(sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data.data(), length,
                                       bare, 12, use),
                  0);
        mac[0] ^= 0x80;
        EXPECT_EQ(sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data.data(), length,
                                       mac, 12, use),
                  SNMPERR_SC_GENERAL_FAILURE);
      }
    }
  }
  // The key is sixteen 0x0b bytes, as in the RFC's first case, so the prepared path is also held
  // to a published value and not just to the plain path.
  const std::string hi = "Hi There";
  unsigned char mac[16];
  std::size_t mac_length = sizeof mac;
  ASSERT_EQ(sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, bytes_of(hi.c_str()), hi.size(), mac,
                          &mac_length, &prepared),
            0);
  EXPECT_EQ(hex_digits(mac, 16), "9294727a3638bb1c13f48ef8158bfc9d");
  sc_hmac_key_clear(&prepared);
  EXPECT_EQ(prepared.ready, 0);
  // Sized from the field itself, so the comparison covers the whole key copy and not just the 16
  // bytes in use.
  const unsigned char zeros[sizeof prepared.key] = {};
  EXPECT_EQ(std::memcmp(prepared.key, zeros, sizeof zeros), 0) << "the key copy is cleared";
}

TEST(KeyedHash, RefusedKeysAndProtocols) {
  unsigned char key[32];
  std::memset(key, 0x0b, sizeof key);
  const auto* data = bytes_of("Hi There");
  unsigned char mac[32];
  // A key must have exactly the digest's length, and the code tells which way it is wrong: too
  // short gives SNMPERR_SC_GENERAL_FAILURE, too long gives SNMPERR_GENERR. MD5 wants 16, so 4
  // takes the first and 20 the second. A protocol without a hash also gives SNMPERR_GENERR.
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t key_length;
    int expected;
  } cases[] = {
      {"SHA with a 16-byte key", usmHMACSHAAuthProtocol, 16, SNMPERR_SC_GENERAL_FAILURE},
      {"SHA-256 with a 20-byte key", usmHMAC192SHA256AuthProtocol, 20, SNMPERR_SC_GENERAL_FAILURE},
      {"SHA-224 with a 32-byte key", usmHMAC128SHA224AuthProtocol, 32, SNMPERR_GENERR},
      {"MD5 with a 4-byte key (RFC 2104 case 2)", usmHMACMD5AuthProtocol, 4,
       SNMPERR_SC_GENERAL_FAILURE},
      {"MD5 with a 20-byte key", usmHMACMD5AuthProtocol, 20, SNMPERR_GENERR},
      {"no authentication", usmNoAuthProtocol, 16, SNMPERR_GENERR},
  };
  for (const auto& c : cases) {
    std::size_t mac_length = 12;
    EXPECT_EQ(sc_keyed_hash(c.protocol, 10, key, c.key_length, data, 8, mac, &mac_length),
              c.expected)
        << c.what;
  }
  std::size_t mac_length = 12;
  // Nine sub-identifiers name no protocol, and below an empty message is refused by the check;
  // both give the general failure code.
  EXPECT_EQ(sc_keyed_hash(usmHMACMD5AuthProtocol, 9, key, 16, data, 8, mac, &mac_length),
            SNMPERR_SC_GENERAL_FAILURE);
  EXPECT_EQ(sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, 16, data, 0, mac, 12),
            SNMPERR_SC_GENERAL_FAILURE);
}

TEST(Scapi, RandomBytes) {
  unsigned char buffer[8];
  std::memset(buffer, 0x5a, sizeof buffer);
  // Asks for 6 of the 8 bytes. Random contents cannot be predicted, so the test looks at the
  // result, the count and the two untouched bytes.
  std::size_t length = 6;
  EXPECT_EQ(sc_random(buffer, &length), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(hex_digits(buffer + 6, 2), "5a5a") << "nothing past the length";
}

// What each cipher refuses: the key, IV and input sizes it cannot take, and
// identifiers of no privacy protocol.
TEST(Scapi, CiphersRefuseWhatTheyCannotTake) {
  unsigned char key[32] = {1, 2, 3};
  unsigned char iv[16] = {};
  unsigned char input[24] = {};
  unsigned char output[24];
  // DES and 3DES take whole 8-byte blocks, so 24 bytes pass and 20 do not. AES runs in CFB mode
  // and takes 21 bytes, but needs 21 of room, so 20 is refused. The AES-192 and AES-256
  // identifiers have 11 sub-identifiers, and cutting one to 10 must not match another cipher. All
  // sizes stay within the buffers above.
  struct {
    const char* what;
    const oid_subid* protocol;
    std::size_t protocol_length;
    std::size_t key_length;
    std::size_t iv_length;
    std::size_t input_length;
    std::size_t room;
    int expected;
  } cases[] = {
      {"DES", usmDESPrivProtocol, 10, 16, 8, 24, 24, 0},
      {"DES, a part block", usmDESPrivProtocol, 10, 16, 8, 20, 24, SNMPERR_SC_GENERAL_FAILURE},
      {"DES, a 16-byte IV", usmDESPrivProtocol, 10, 16, 16, 24, 24, SNMPERR_SC_GENERAL_FAILURE},
      {"DES, a 7-byte key", usmDESPrivProtocol, 10, 7, 8, 24, 24, SNMPERR_SC_GENERAL_FAILURE},
      {"3DES", usm3DESEDEPrivProtocol, 10, 32, 8, 24, 24, 0},
      {"3DES, a 16-byte key", usm3DESEDEPrivProtocol, 10, 16, 8, 24, 24,
       SNMPERR_SC_GENERAL_FAILURE},
      {"AES, any length", usmAesCfb128Protocol, 10, 16, 16, 21, 24, 0},
      {"AES, an 8-byte IV", usmAesCfb128Protocol, 10, 16, 8, 16, 24, SNMPERR_SC_GENERAL_FAILURE},
      {"AES, no room", usmAesCfb128Protocol, 10, 16, 16, 21, 20, SNMPERR_SC_GENERAL_FAILURE},
      {"AES-256, a 24-byte key", usmAesCfb256Protocol, 11, 24, 16, 16, 24,
       SNMPERR_SC_GENERAL_FAILURE},
      {"AES-256C", usmAesCfb256CProtocol, 11, 32, 16, 16, 24, 0},
      {"AES-192 cut to 10 sub-identifiers", usmAesCfb192Protocol, 10, 32, 16, 16, 24,
       SNMPERR_SC_GENERAL_FAILURE},
      {"no privacy", usmNoPrivProtocol, 10, 16, 8, 16, 24, SNMPERR_SC_GENERAL_FAILURE},
      {"an authentication protocol", usmHMACMD5AuthProtocol, 10, 16, 8, 16, 24,
       SNMPERR_SC_GENERAL_FAILURE},
  };
  for (const auto& c : cases) {
    for (const bool encrypt : {true, false}) {
      std::size_t out_length = c.room;
      // Both directions have the same signature and must refuse the same things with the same
      // code, so one table serves both.
      const auto run = encrypt ? sc_cipher_encrypt : sc_cipher_decrypt;
      EXPECT_EQ(run(c.protocol, c.protocol_length, key, c.key_length, iv, c.iv_length, input,
                    c.input_length, output, &out_length),
                c.expected)
          << c.what << (encrypt ? " (encrypt)" : " (decrypt)");
      if (c.expected == 0) {
        // No padding is added or removed, so output is as long as input in either direction.
        EXPECT_EQ(out_length, c.input_length) << c.what;
      }
    }
  }
}

// Ku and Kul of every hash, and HMAC of every protocol, as pysnmp and
// Python's hashlib compute them.
TEST(KeyDerivation, EveryHashAgreesWithPysnmp) {
  const auto ku_lines = usm_vectors::lines("ku");
  const auto kul_lines = usm_vectors::lines("kul");
  // Fixed counts keep a missing or shortened vector set from passing with loops that run few times
  // or not at all.
  ASSERT_EQ(ku_lines.size(), 12u);
  ASSERT_EQ(kul_lines.size(), 24u);
  for (const auto& words : ku_lines) {
    const usm_auth_protocol& protocol = usm_vectors::auth(words[0]);
    const auto phrase = test_support::from_hex(words[1]);
    // Large enough for SHA-512, whose 64-byte digest is the longest of these hashes.
    unsigned char ku[64];
    std::size_t ku_length = sizeof ku;
    ASSERT_EQ(sc_genKu(protocol.oid, 10, phrase.data(), phrase.size(), ku, &ku_length), 0)
        << words[0];
    EXPECT_EQ(hex_digits(ku, ku_length), words[2]) << words[0] << " " << words[1];
  }
  for (const auto& words : kul_lines) {
    const usm_auth_protocol& protocol = usm_vectors::auth(words[0]);
    const auto engine = test_support::from_hex(words[1]);
    // Ku is read from the vector, not taken from the loop above, so a fault in sc_genKu does not
    // spread to the localization results.
    const auto ku = test_support::from_hex(words[2]);
    unsigned char kul[64];
    std::size_t kul_length = sizeof kul;
    ASSERT_EQ(generate_kul(protocol.oid, 10, engine.data(), engine.size(), ku.data(), ku.size(),
                           kul, &kul_length),
              0);
    EXPECT_EQ(hex_digits(kul, kul_length), words[3]) << words[0] << " " << words[1];
  }
}

TEST(KeyedHash, EveryProtocolAgreesWithPysnmp) {
  const auto hmac_lines = usm_vectors::lines("hmac");
  ASSERT_EQ(hmac_lines.size(), 12u);
  for (const auto& words : hmac_lines) {
    const usm_auth_protocol& protocol = usm_vectors::auth(words[0]);
    const auto key = test_support::from_hex(words[1]);
    const auto message = test_support::from_hex(words[2]);
    sc_hmac_key prepared{};
    sc_hmac_key_prepare(&prepared, protocol.oid, 10, key.data(), key.size());
    EXPECT_EQ(prepared.ready, 1) << words[0];
    // The first pass uses the plain key, the second the prepared one, against the same expected
    // MAC. The casts give both list elements one type, without which the loop's list would not
    // compile.
    for (const sc_hmac_key* use :
         {static_cast<const sc_hmac_key*>(nullptr), static_cast<const sc_hmac_key*>(&prepared)}) {
      unsigned char mac[64];
      // Asks for just the protocol's MAC length, so the result is the digest cut short: 12 of 16
      // bytes for MD5.
      std::size_t mac_length = protocol.mac_length;
      ASSERT_EQ(sc_keyed_hash(protocol.oid, 10, key.data(), key.size(), message.data(),
                              message.size(), mac, &mac_length, use),
                0)
          << words[0];
      EXPECT_EQ(hex_digits(mac, mac_length), words[3]) << words[0];
      // A message shorter than its MAC cannot carry it.
      EXPECT_EQ(sc_verify_keyed_hash(protocol.oid, 10, key.data(), key.size(), message.data(),
                                     message.size(), mac, mac_length, use),
                message.size() < mac_length ? SNMPERR_SC_GENERAL_FAILURE : 0)
          << words[0];
      // The check takes the protocol's MAC length and no other.
      EXPECT_EQ(sc_verify_keyed_hash(protocol.oid, 10, key.data(), key.size(), message.data(),
                                     message.size(), mac, mac_length - 1, use),
                SNMPERR_SC_GENERAL_FAILURE)
          << words[0];
      // Changes the last MAC byte, so a comparison that stopped early would wrongly accept it.
      mac[mac_length - 1] ^= 0x01;
      EXPECT_EQ(sc_verify_keyed_hash(protocol.oid, 10, key.data(), key.size(), message.data(),
                                     message.size(), mac, mac_length, use),
                SNMPERR_SC_GENERAL_FAILURE)
          << words[0] << ": one bit changed";
    }
    // Comes after both passes, as the second still reads the prepared key. Clearing must leave evp
    // null as well as ready at 0.
    sc_hmac_key_clear(&prepared);
    EXPECT_EQ(prepared.ready, 0);
    EXPECT_EQ(prepared.evp, nullptr);
  }
}

}  // namespace
