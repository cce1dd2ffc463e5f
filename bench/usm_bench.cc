// The user-based security model's cryptography: a pass phrase to its master
// key (1 MiB of MD5, RFC 3414 A.2.1) and the HMAC-MD5-96 signing and
// checking of one 1,400-byte message, from the bare key and from a key made
// ready once as the user's key is. Goals: Ku at most 1.8 ms; signing and
// checking together at most 5 us. Compare Ku with `openssl dgst -md5` over
// 1 MiB on the same machine (bench/usm_md5_reference.sh, per MiB).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "snmplib/keytools.h"
#include "snmplib/md5.h"
#include "snmplib/scapi.h"

namespace {

void BM_PassPhraseToKu(benchmark::State& state) {
  const unsigned char phrase[] = "maplesyrup";
  unsigned char key[32];
  for (auto _ : state) {
    std::size_t length = sizeof key;
    if (sc_genKu(usmHMACMD5AuthProtocol, 10, phrase, 10, key, &length) != 0) {
      state.SkipWithError("sc_genKu failed");
      break;
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1048576);
}
BENCHMARK(BM_PassPhraseToKu)->Unit(benchmark::kMillisecond);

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

// The same with the key made ready once, as a user's key is.
void BM_SignAndCheck1400_PreparedKey(benchmark::State& state) {
  std::vector<unsigned char> message(1400, 0x5a);
  unsigned char key[16];
  std::memset(key, 0x42, sizeof key);
  sc_hmac_key prepared{};
  sc_hmac_key_prepare(&prepared, key, sizeof key);
  unsigned char mac[16];
  for (auto _ : state) {
    std::size_t mac_length = 12;
    if (sc_keyed_hash(usmHMACMD5AuthProtocol, 10, key, sizeof key, message.data(), message.size(),
                      mac, &mac_length, &prepared) != 0) {
      state.SkipWithError("the MAC could not be made");
      break;
    }
    const int checked = sc_verify_keyed_hash(usmHMACMD5AuthProtocol, 10, key, sizeof key,
                                             message.data(), message.size(), mac, 12, &prepared);
    if (checked != 0) {
      state.SkipWithError("the MAC did not check out");
      break;
    }
    benchmark::DoNotOptimize(mac);
  }
  sc_hmac_key_clear(&prepared);
}
BENCHMARK(BM_SignAndCheck1400_PreparedKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
