/*
 * Checks the lookups of authentication and privacy protocols, first by name and then by object
 * identifier. A name leads to an entry holding identifier, sizes and alias, and looking up that
 * identifier must lead back to the same entry. The names and aliases collected on the way are
 * joined and compared with the library's own listings, so the order of the rows matters in the
 * second test.
 */
#include "snmplib/usm_protocols.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every spelling a user may give, and some that name nothing.
TEST(UsmProtocols, NamesWithoutRegardToCaseAndWithAnOptionalHyphen) {
  // One hyphen may stand before the digits, but a doubled, trailing or dangling one names nothing.
  // "SHA" alone and "SHA-1" are the same protocol, while "SHA2" is none.
  struct {
    const char* name;
    const oid_subid* expected;  // null: no authentication protocol
  } auth[] = {
      {"MD5", usmHMACMD5AuthProtocol},
      {"md5", usmHMACMD5AuthProtocol},
      {"MD-5", usmHMACMD5AuthProtocol},
      {"SHA", usmHMACSHAAuthProtocol},
      {"sha-1", usmHMACSHAAuthProtocol},
      {"SHA1", usmHMACSHAAuthProtocol},
      {"SHA-224", usmHMAC128SHA224AuthProtocol},
      {"sha224", usmHMAC128SHA224AuthProtocol},
      {"SHA256", usmHMAC192SHA256AuthProtocol},
      {"Sha-256", usmHMAC192SHA256AuthProtocol},
      {"SHA-384", usmHMAC256SHA384AuthProtocol},
      {"SHA512", usmHMAC384SHA512AuthProtocol},
      {"SHA-", nullptr},
      {"SHA--256", nullptr},
      {"SHA2", nullptr},
      {"SHA-256-", nullptr},
      {"", nullptr},
      {"DES", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : auth) {
    const usm_auth_protocol* found = usm_auth_protocol_named(c.name);
    // Compares addresses, not contents: the entry must point at the very identifier array named in
    // the row. A failed lookup counts as null, so it can be compared without being dereferenced.
    EXPECT_EQ(found != nullptr ? found->oid : nullptr, c.expected)
        << (c.name != nullptr ? c.name : "(null)");
  }
  struct {
    const char* name;
    const oid_subid* expected;
  } priv[] = {
      {"DES", usmDESPrivProtocol},
      {"des", usmDESPrivProtocol},
      {"3DES", usm3DESEDEPrivProtocol},
      {"3des", usm3DESEDEPrivProtocol},
      {"AES", usmAesCfb128Protocol},
      {"AES128", usmAesCfb128Protocol},
      {"aes-128", usmAesCfb128Protocol},
      {"AES-192", usmAesCfb192Protocol},
      {"aes192", usmAesCfb192Protocol},
      {"AES256", usmAesCfb256Protocol},
      {"AES-192C", usmAesCfb192CProtocol},
      {"aes256c", usmAesCfb256CProtocol},
      {"AES-256C", usmAesCfb256CProtocol},
      {"AES-256-C", nullptr},
      {"3-DES", nullptr},
      {"AES-", nullptr},
      {"MD5", nullptr},
      {"AES512", nullptr},
  };
  // The final C belongs directly to the digits: "AES-256C" is found and "AES-256-C" is not. Plain
  // "AES" means the 128-bit form.
  for (const auto& c : priv) {
    const usm_priv_protocol* found = usm_priv_protocol_named(c.name);
    EXPECT_EQ(found != nullptr ? found->oid : nullptr, c.expected) << c.name;
  }
}

// The sizes each protocol needs, found again from its identifier; the
// listings name every protocol the lookups know.
TEST(UsmProtocols, SizesByIdentifierAndTheListings) {
  // Sizes are in bytes. The MAC is shorter than the digest: SHA-256 makes 32 bytes, of which 24
  // are sent, the 192 bits in its identifier's name.
  struct {
    const char* name;
    std::size_t digest;
    std::size_t mac;
  } auth[] = {{"MD5", 16, 12},     {"SHA", 20, 12},     {"SHA-224", 28, 16},
              {"SHA-256", 32, 24}, {"SHA-384", 48, 32}, {"SHA-512", 64, 48}};
  std::string auth_list;
  for (const auto& c : auth) {
    const usm_auth_protocol* named = usm_auth_protocol_named(c.name);
    ASSERT_NE(named, nullptr) << c.name;
    // Pointer equality: both lookups must give the one shared entry, not an equal copy.
    EXPECT_EQ(usm_auth_protocol_of(named->oid, USM_LENGTH_OID_TRANSFORM), named);
    EXPECT_EQ(named->digest_length, c.digest) << c.name;
    EXPECT_EQ(named->mac_length, c.mac) << c.name;
    auth_list += std::string(auth_list.empty() ? "" : "|") + named->name;
    // The alias follows its own name directly, as in the listing.
    if (named->alias != nullptr) auth_list += std::string("|") + named->alias;
  }
  // Holds only if the rows above cover every listed protocol in the listing's order, so a new
  // protocol needs a row at the matching place.
  EXPECT_EQ(auth_list, usm_auth_protocol_list());
  EXPECT_EQ(usm_auth_protocol_of(usmNoAuthProtocol, 10), nullptr);
  // One subidentifier short: a prefix of a known identifier must not match.
  EXPECT_EQ(usm_auth_protocol_of(usmHMACMD5AuthProtocol, 9), nullptr);

  // Keys longer than 16 bytes name an extension rule, since the shortest digest, MD5's, gives only
  // 16. AES-256 and AES-256C agree in both sizes and differ just in that rule. A block of 1 means
  // the ciphertext needs no padding.
  struct {
    const char* name;
    std::size_t key;
    std::size_t block;
    usm_key_extension extension;
  } priv[] = {{"DES", 16, 8, usm_key_extension::none},
              {"3DES", 32, 8, usm_key_extension::key_derivation},
              {"AES", 16, 1, usm_key_extension::none},
              {"AES-192", 24, 1, usm_key_extension::hash_chain},
              {"AES-256", 32, 1, usm_key_extension::hash_chain},
              {"AES-192C", 24, 1, usm_key_extension::key_derivation},
              {"AES-256C", 32, 1, usm_key_extension::key_derivation}};
  std::string priv_list;
  for (const auto& c : priv) {
    const usm_priv_protocol* named = usm_priv_protocol_named(c.name);
    ASSERT_NE(named, nullptr) << c.name;
    // Uses the entry's own length, because privacy identifiers are not all equally long.
    EXPECT_EQ(usm_priv_protocol_of(named->oid, named->oid_length), named);
    EXPECT_EQ(usm_priv_protocol_of(named->oid, named->oid_length - 1), nullptr) << c.name;
    EXPECT_EQ(named->key_length, c.key) << c.name;
    EXPECT_EQ(named->block, c.block) << c.name;
    EXPECT_EQ(named->extension, c.extension) << c.name;
    priv_list += std::string(priv_list.empty() ? "" : "|") + named->name;
    if (named->alias != nullptr) priv_list += std::string("|") + named->alias;
  }
  EXPECT_EQ(priv_list, usm_priv_protocol_list());
  // The identifier for no privacy is valid in itself but has no entry, so callers must expect null
  // for it.
  EXPECT_EQ(usm_priv_protocol_of(usmNoPrivProtocol, 10), nullptr);
}

}  // namespace
