// The user-based security model's cryptography: a pass phrase to its master
// key (1 MiB of the protocol's hash, RFC 3414 A.2.1) for every
// authentication protocol, the HMAC signing and checking of one 1,400-byte
// message, from the bare key and from a key made ready once as the user's
// key is, and each privacy cipher over a scoped PDU of that size. Goals: Ku
// at most 1.8 ms with MD5, and within 1.2 times of `openssl speed` of the
// same hash on 1 MiB (bench/usm_keys_bench.py runs both, alternating);
// signing and checking together at most 5 us.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "snmplib/keytools.h"
#include "snmplib/md5.h"
#include "snmplib/scapi.h"
#include "snmplib/usm_privacy.h"
#include "snmplib/usm_protocols.h"

namespace {

// The authentication protocols by the hash names `openssl speed` takes.
const char* const kHashes[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
const char* const kProtocols[] = {"MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};

void BM_PassPhraseToKu(benchmark::State& state) {
  const usm_auth_protocol* protocol = usm_auth_protocol_named(kProtocols[state.range(0)]);
  const unsigned char phrase[] = "maplesyrup";
  unsigned char key[64];
  for (auto _ : state) {
    std::size_t length = sizeof key;
    if (sc_genKu(protocol->oid, 10, phrase, 10, key, &length) != 0) {
      state.SkipWithError("sc_genKu failed");
      break;
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetLabel(kHashes[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1048576);
}
BENCHMARK(BM_PassPhraseToKu)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Md5OneMiB(benchmark::State& state) {
  std::vector<unsigned char> data(1048576, 'm');
  unsigned char digest[16];
  for (auto _ : state) {
    md5_buffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1048576);
}
BENCHMARK(BM_Md5OneMiB)->Unit(benchmark::kMillisecond);

void BM_SignAndCheck1400(benchmark::State& state) {
  std::vector<unsigned char> message(1400, 0x5a);
  unsigned char key[16];
  std::memset(key, 0x42, sizeof key);
  unsigned char mac[16];
  for (auto _ : state) {
    std::size_t mac_length = 12;
    if (sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, sizeof key, message.data(), message.size(),
                      mac, &mac_length) != 0) {
      state.SkipWithError("the MAC could not be made");
      break;
    }
    const int checked = sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, sizeof key,
                                             message.data(), message.size(), mac, 12);
    if (checked != 0) {
      state.SkipWithError("the MAC did not check out");
      break;
    }
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_SignAndCheck1400)->Unit(benchmark::kMicrosecond);

// The same with the key made ready once, as a user's key is: HMAC-MD5-96
// (0), and HMAC-SHA-256-192 (1), what an authPriv GET with SHA-256 signs
// and checks.
void BM_SignAndCheck1400_PreparedKey(benchmark::State& state) {
  const usm_auth_protocol* protocol =
      usm_auth_protocol_named(state.range(0) == 0 ? "MD5" : "SHA-256");
  std::vector<unsigned char> message(1400, 0x5a);
  std::vector<unsigned char> key(protocol->digest_length, 0x42);
  sc_hmac_key prepared{};
  sc_hmac_key_prepare(&prepared, protocol->oid, 10, key.data(), key.size());
  unsigned char mac[64];
  for (auto _ : state) {
    std::size_t mac_length = protocol->mac_length;
    if (sc_keyed_hash(protocol->oid, 10, key.data(), key.size(), message.data(), message.size(),
                      mac, &mac_length, &prepared) != 0 ||
        sc_verify_keyed_hash(protocol->oid, 10, key.data(), key.size(), message.data(),
                             message.size(), mac, protocol->mac_length, &prepared) != 0) {
      state.SkipWithError("the MAC did not check out");
      break;
    }
    benchmark::DoNotOptimize(mac);
  }
  state.SetLabel(protocol->name);
  sc_hmac_key_clear(&prepared);
}
BENCHMARK(BM_SignAndCheck1400_PreparedKey)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// Encrypting and decrypting a 1,400-byte scoped PDU with each privacy
// protocol (salt, IV and the padding check included).
void BM_EncryptAndDecrypt1400(benchmark::State& state) {
  static const char* const kPrivacy[] = {"DES", "3DES", "AES", "AES-256"};
  const usm_priv_protocol* priv = usm_priv_protocol_named(kPrivacy[state.range(0)]);
  std::vector<unsigned char> plain(1400, 0x5a);
  plain[0] = 0x30;
  plain[1] = 0x82;
  plain[2] = 0x05;
  plain[3] = 0x74;  // one SEQUENCE of 1,396 bytes
  std::vector<unsigned char> cipher(1500);
  std::vector<unsigned char> back(1500);
  const std::vector<unsigned char> key(32, 0x42);
  for (auto _ : state) {
    std::size_t cipher_length = cipher.size();
    unsigned char salt[8];
    std::size_t back_length = back.size();
    if (usm_priv_encrypt(priv->oid, priv->oid_length, key.data(), key.size(), 1, 100, plain.data(),
                         plain.size(), cipher.data(), &cipher_length, salt) != 0 ||
        usm_priv_decrypt(priv->oid, priv->oid_length, key.data(), key.size(), 1, 100, salt, 8,
                         cipher.data(), cipher_length, back.data(), &back_length) != 0) {
      state.SkipWithError("the cipher failed");
      break;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetLabel(priv->name);
}
BENCHMARK(BM_EncryptAndDecrypt1400)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
