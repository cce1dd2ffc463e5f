#include "snmplib/crypto_evp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "snmplib/tools.h"

namespace {

// libcrypto is opened the first time one of its hashes or ciphers is
// needed rather than linked: loading it costs a process about a millisecond
// (its relocations), which every run that uses MD5 alone, or no SNMPv3,
// would pay for nothing. These are the functions taken from it.
struct libcrypto {
  decltype(&OPENSSL_init_crypto) init_crypto;
  decltype(&OSSL_PROVIDER_try_load) provider_try_load;
  decltype(&EVP_MD_fetch) md_fetch;
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_MD_CTX_copy_ex) md_ctx_copy;
  decltype(&EVP_DigestInit_ex2) digest_init;
  decltype(&EVP_DigestUpdate) digest_update;
  decltype(&EVP_DigestFinal_ex) digest_final;
  decltype(&EVP_CIPHER_fetch) cipher_fetch;
  decltype(&EVP_CIPHER_get_key_length) cipher_key_length;
  decltype(&EVP_CIPHER_get_block_size) cipher_block_size;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding;
  decltype(&EVP_CipherInit_ex2) cipher_init;
  decltype(&EVP_CipherUpdate) cipher_update;
  decltype(&EVP_CipherFinal_ex) cipher_final;
};

template <typename Function>
bool bind(void* library, const char* name, Function* slot) {
  void* symbol = dlsym(library, name);
  *slot = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

// Opens and starts the library once, without reading OpenSSL's
// configuration file (the algorithms taken from it are fixed) and without
// its clean-up at exit (the process's memory goes with it), each a fifth of
// a millisecond or more. Null when it cannot be had: then no SHA hash or
// cipher works, and what needs one fails as a failing hash or cipher does.
const libcrypto* crypto() {
  static libcrypto api{};
  static const bool loaded = [] {
    void* library = dlopen(TAVRIK_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    const bool bound = bind(library, "OPENSSL_init_crypto", &api.init_crypto) &&
                       bind(library, "OSSL_PROVIDER_try_load", &api.provider_try_load) &&
                       bind(library, "EVP_MD_fetch", &api.md_fetch) &&
                       bind(library, "EVP_MD_CTX_new", &api.md_ctx_new) &&
                       bind(library, "EVP_MD_CTX_free", &api.md_ctx_free) &&
                       bind(library, "EVP_MD_CTX_copy_ex", &api.md_ctx_copy) &&
                       bind(library, "EVP_DigestInit_ex2", &api.digest_init) &&
                       bind(library, "EVP_DigestUpdate", &api.digest_update) &&
                       bind(library, "EVP_DigestFinal_ex", &api.digest_final) &&
                       bind(library, "EVP_CIPHER_fetch", &api.cipher_fetch) &&
                       bind(library, "EVP_CIPHER_get_key_length", &api.cipher_key_length) &&
                       bind(library, "EVP_CIPHER_get_block_size", &api.cipher_block_size) &&
                       bind(library, "EVP_CIPHER_CTX_new", &api.cipher_ctx_new) &&
                       bind(library, "EVP_CIPHER_CTX_free", &api.cipher_ctx_free) &&
                       bind(library, "EVP_CIPHER_CTX_set_padding", &api.cipher_ctx_set_padding) &&
                       bind(library, "EVP_CipherInit_ex2", &api.cipher_init) &&
                       bind(library, "EVP_CipherUpdate", &api.cipher_update) &&
                       bind(library, "EVP_CipherFinal_ex", &api.cipher_final);
    return bound &&
           api.init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  }();
  return loaded ? &api : nullptr;
}

// Algorithms fetched once and kept for the life of the process: a fetch
// per message would cost more than the hashing.
const EVP_MD* g_digests[6] = {};
EVP_CIPHER* g_ciphers[5] = {};
OSSL_PROVIDER* g_legacy = nullptr;

constexpr const char* kDigestNames[6] = {nullptr, "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};

const EVP_MD* digest_of(usm_hash hash) {
  const libcrypto* lib = crypto();
  const auto index = static_cast<std::size_t>(hash);
  if (lib == nullptr || index == 0 || index >= 6) return nullptr;
  if (g_digests[index] == nullptr) {
    g_digests[index] = lib->md_fetch(nullptr, kDigestNames[index], nullptr);
  }
  return g_digests[index];
}

// The cipher of a kind and key length: 0 DES, 1 3DES, 2..4 AES-128..256.
EVP_CIPHER* cipher_of(usm_cipher cipher, std::size_t key_length) {
  const libcrypto* lib = crypto();
  if (lib == nullptr) return nullptr;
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
      g_legacy = lib->provider_try_load(nullptr, "legacy", 1);
    }
    g_ciphers[index] = lib->cipher_fetch(nullptr, name, nullptr);
  }
  return g_ciphers[index];
}

// A digest context of a loaded library.
struct md_context {
  const libcrypto* lib;
  EVP_MD_CTX* context;
  explicit md_context(const libcrypto* loaded) : lib(loaded), context(lib->md_ctx_new()) {}
  ~md_context() { lib->md_ctx_free(context); }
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
  if (md == nullptr || (pattern_length == 0 && total != 0)) return false;
  const libcrypto* lib = crypto();
  md_context c(lib);
  if (c.context == nullptr || lib->digest_init(c.context, md, nullptr) != 1) return false;
  for (std::size_t done = 0; done < total;) {
    const std::size_t piece = total - done < pattern_length ? total - done : pattern_length;
    if (lib->digest_update(c.context, pattern, piece) != 1) return false;
    done += piece;
  }
  unsigned int written = 0;
  return lib->digest_final(c.context, digest, &written) == 1 && written == evp_digest_length(hash);
}

evp_hmac_key* evp_hmac_key_new(usm_hash hash, const unsigned char* key, std::size_t key_length) {
  const EVP_MD* md = digest_of(hash);
  const std::size_t block = evp_block_length(hash);
  if (md == nullptr || key_length > block) return nullptr;
  const libcrypto* lib = crypto();
  auto* prepared = new (std::nothrow) evp_hmac_key{nullptr, nullptr, nullptr, 0};
  if (prepared == nullptr) return nullptr;
  prepared->inner = lib->md_ctx_new();
  prepared->outer = lib->md_ctx_new();
  prepared->work = lib->md_ctx_new();
  prepared->digest_length = evp_digest_length(hash);
  unsigned char pad[EVP_CRYPTO_MAX_BLOCK];
  bool ok = prepared->inner != nullptr && prepared->outer != nullptr && prepared->work != nullptr;
  const auto start = [&](EVP_MD_CTX* context, unsigned char fill) {
    std::memset(pad, fill, block);
    for (std::size_t i = 0; i < key_length; ++i) pad[i] ^= key[i];
    return lib->digest_init(context, md, nullptr) == 1 &&
           lib->digest_update(context, pad, block) == 1;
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
  // A key was made with the library loaded. Freeing a context clears its
  // hash state.
  const libcrypto* lib = crypto();
  lib->md_ctx_free(key->inner);
  lib->md_ctx_free(key->outer);
  lib->md_ctx_free(key->work);
  delete key;
}

bool evp_hmac(const evp_hmac_key* key, const unsigned char* message, std::size_t length,
              unsigned char* mac) {
  if (key == nullptr) return false;
  const libcrypto* lib = crypto();
  unsigned char inner[EVP_CRYPTO_MAX_DIGEST];
  unsigned int written = 0;
  bool ok = lib->md_ctx_copy(key->work, key->inner) == 1 &&
            lib->digest_update(key->work, message, length) == 1 &&
            lib->digest_final(key->work, inner, &written) == 1 && written == key->digest_length;
  ok = ok && lib->md_ctx_copy(key->work, key->outer) == 1 &&
       lib->digest_update(key->work, inner, key->digest_length) == 1 &&
       lib->digest_final(key->work, mac, &written) == 1 && written == key->digest_length;
  bytes_clear(inner, sizeof inner);
  return ok;
}

bool evp_cipher_run(usm_cipher cipher, bool encrypt, const unsigned char* key,
                    std::size_t key_length, const unsigned char* iv, const unsigned char* input,
                    std::size_t length, unsigned char* output) {
  EVP_CIPHER* algorithm = cipher_of(cipher, key_length);
  const libcrypto* lib = crypto();
  if (algorithm == nullptr || key == nullptr || iv == nullptr || input == nullptr ||
      output == nullptr ||
      static_cast<std::size_t>(lib->cipher_key_length(algorithm)) != key_length) {
    return false;
  }
  const std::size_t block = static_cast<std::size_t>(lib->cipher_block_size(algorithm));
  if (block > 1 && length % block != 0) return false;
  EVP_CIPHER_CTX* context = lib->cipher_ctx_new();
  if (context == nullptr) return false;
  // The lengths OpenSSL takes are int: a message is far below that.
  int written = 0;
  int last = 0;
  const bool ok =
      length <= 0x7fffffff &&
      lib->cipher_init(context, algorithm, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
      lib->cipher_ctx_set_padding(context, 0) == 1 &&
      lib->cipher_update(context, output, &written, input, static_cast<int>(length)) == 1 &&
      lib->cipher_final(context, output + written, &last) == 1 &&
      static_cast<std::size_t>(written) + static_cast<std::size_t>(last) == length;
  // Freeing the context clears the key schedule.
  lib->cipher_ctx_free(context);
  return ok;
}
