#include "snmplib/crypto_evp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <new>

#include "snmplib/tools.h"

namespace {

// Algorithms fetched once and kept for the life of the process: a fetch
// per message would cost more than the hashing.
const EVP_MD* g_digests[6] = {};
EVP_CIPHER* g_ciphers[5] = {};
OSSL_PROVIDER* g_legacy = nullptr;

constexpr const char* kDigestNames[6] = {nullptr, "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};

// The library is started without reading OpenSSL's configuration file
// (the algorithms taken from it are fixed) and without its clean-up at
// exit (the process's memory goes with it): each would cost every run that
// uses it a fifth of a millisecond or more.
void start_library() {
  static const bool started =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)started;
}

const EVP_MD* digest_of(usm_hash hash) {
  start_library();
  const auto index = static_cast<std::size_t>(hash);
  if (index == 0 || index >= 6) return nullptr;
  if (g_digests[index] == nullptr) {
    g_digests[index] = EVP_MD_fetch(nullptr, kDigestNames[index], nullptr);
  }
  return g_digests[index];
}

// The cipher of a kind and key length: 0 DES, 1 3DES, 2..4 AES-128..256.
EVP_CIPHER* cipher_of(usm_cipher cipher, std::size_t key_length) {
  start_library();
  std::size_t index = 0;
  const char* name = nullptr;
  switch (cipher) {
    case usm_cipher::des_cbc:
      index = 0;
      name = "DES-CBC";
      break;
    case usm_cipher::des_ede3_cbc:
      index = 1;
      name = "DES-EDE3-CBC";
      break;
    case usm_cipher::aes_cfb:
      if (key_length == 16) {
        index = 2;
        name = "AES-128-CFB";
      } else if (key_length == 24) {
        index = 3;
        name = "AES-192-CFB";
      } else if (key_length == 32) {
        index = 4;
        name = "AES-256-CFB";
      }
      break;
  }
  if (name == nullptr) return nullptr;
  if (g_ciphers[index] == nullptr) {
    // Single DES lives in the legacy provider; asking for it keeps the
    // default provider in use too.
    if (cipher == usm_cipher::des_cbc && g_legacy == nullptr) {
      g_legacy = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    }
    g_ciphers[index] = EVP_CIPHER_fetch(nullptr, name, nullptr);
  }
  return g_ciphers[index];
}

struct md_context {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~md_context() { EVP_MD_CTX_free(context); }
  md_context() = default;
  md_context(const md_context&) = delete;
  md_context& operator=(const md_context&) = delete;
};

}  // namespace

struct evp_hmac_key {
  EVP_MD_CTX* inner;
  EVP_MD_CTX* outer;
  // The working state of one MAC, kept so that a MAC allocates no context.
  EVP_MD_CTX* work;
  std::size_t digest_length;
};

std::size_t evp_digest_length(usm_hash hash) {
  switch (hash) {
    case usm_hash::md5:
      return 16;
    case usm_hash::sha1:
      return 20;
    case usm_hash::sha224:
      return 28;
    case usm_hash::sha256:
      return 32;
    case usm_hash::sha384:
      return 48;
    case usm_hash::sha512:
      return 64;
  }
  return 0;
}

std::size_t evp_block_length(usm_hash hash) {
  return hash == usm_hash::sha384 || hash == usm_hash::sha512 ? 128 : 64;
}

bool evp_hash(usm_hash hash, const unsigned char* data, std::size_t length, unsigned char* digest) {
  return evp_hash_repeated(hash, data, length, length, digest);
}

bool evp_hash_repeated(usm_hash hash, const unsigned char* pattern, std::size_t pattern_length,
                       std::size_t total, unsigned char* digest) {
  const EVP_MD* md = digest_of(hash);
  md_context c;
  if (md == nullptr || c.context == nullptr || (pattern_length == 0 && total != 0) ||
      EVP_DigestInit_ex2(c.context, md, nullptr) != 1) {
    return false;
  }
  for (std::size_t done = 0; done < total;) {
    const std::size_t piece = total - done < pattern_length ? total - done : pattern_length;
    if (EVP_DigestUpdate(c.context, pattern, piece) != 1) return false;
    done += piece;
  }
  unsigned int written = 0;
  return EVP_DigestFinal_ex(c.context, digest, &written) == 1 && written == evp_digest_length(hash);
}

evp_hmac_key* evp_hmac_key_new(usm_hash hash, const unsigned char* key, std::size_t key_length) {
  const EVP_MD* md = digest_of(hash);
  const std::size_t block = evp_block_length(hash);
  if (md == nullptr || key_length > block) return nullptr;
  auto* prepared = new (std::nothrow) evp_hmac_key{nullptr, nullptr, nullptr, 0};
  if (prepared == nullptr) return nullptr;
  prepared->inner = EVP_MD_CTX_new();
  prepared->outer = EVP_MD_CTX_new();
  prepared->work = EVP_MD_CTX_new();
  prepared->digest_length = evp_digest_length(hash);
  unsigned char pad[EVP_CRYPTO_MAX_BLOCK];
  bool ok = prepared->inner != nullptr && prepared->outer != nullptr && prepared->work != nullptr;
  const auto start = [&](EVP_MD_CTX* context, unsigned char fill) {
    std::memset(pad, fill, block);
    for (std::size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
    return EVP_DigestInit_ex2(context, md, nullptr) == 1 &&
           EVP_DigestUpdate(context, pad, block) == 1;
  };
  ok = ok && start(prepared->inner, 0x36) && start(prepared->outer, 0x5c);
  bytes_clear(pad, sizeof pad);
  if (!ok) {
    evp_hmac_key_free(prepared);
    return nullptr;
  }
  return prepared;
}

void evp_hmac_key_free(evp_hmac_key* key) {
  if (key == nullptr) return;
  // Freeing a context clears its hash state.
  EVP_MD_CTX_free(key->inner);
  EVP_MD_CTX_free(key->outer);
  EVP_MD_CTX_free(key->work);
  delete key;
}

bool evp_hmac(const evp_hmac_key* key, const unsigned char* message, std::size_t length,
              unsigned char* mac) {
  if (key == nullptr) return false;
  unsigned char inner[EVP_CRYPTO_MAX_DIGEST];
  unsigned int written = 0;
  bool ok = EVP_MD_CTX_copy_ex(key->work, key->inner) == 1 &&
            EVP_DigestUpdate(key->work, message, length) == 1 &&
            EVP_DigestFinal_ex(key->work, inner, &written) == 1 && written == key->digest_length;
  ok = ok && EVP_MD_CTX_copy_ex(key->work, key->outer) == 1 &&
       EVP_DigestUpdate(key->work, inner, key->digest_length) == 1 &&
       EVP_DigestFinal_ex(key->work, mac, &written) == 1 && written == key->digest_length;
  bytes_clear(inner, sizeof inner);
  return ok;
}

bool evp_cipher_run(usm_cipher cipher, bool encrypt, const unsigned char* key,
                    std::size_t key_length, const unsigned char* iv, const unsigned char* input,
                    std::size_t length, unsigned char* output) {
  EVP_CIPHER* algorithm = cipher_of(cipher, key_length);
  if (algorithm == nullptr || key == nullptr || iv == nullptr || input == nullptr ||
      output == nullptr ||
      static_cast<std::size_t>(EVP_CIPHER_get_key_length(algorithm)) != key_length) {
    return false;
  }
  const std::size_t block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(algorithm));
  if (block > 1 && length % block != 0) return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  // The lengths OpenSSL takes are int: a message is far below that.
  int written = 0;
  int last = 0;
  const bool ok =
      length <= 0x7fffffff &&
      EVP_CipherInit_ex2(context, algorithm, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
      EVP_CipherUpdate(context, output, &written, input, static_cast<int>(length)) == 1 &&
      EVP_CipherFinal_ex(context, output + written, &last) == 1 &&
      static_cast<std::size_t>(written) + static_cast<std::size_t>(last) == length;
  // Freeing the context clears the key schedule.
  EVP_CIPHER_CTX_free(context);
  return ok;
}
