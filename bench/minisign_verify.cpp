// Signature check of a whole executable, as the self-update does it before writing anything.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/minisign.hpp"

namespace {

// A key pair and both signature forms made here with libsodium, so the benchmark needs no tool.
struct Signed {
  // The key bytes come from crypto_sign_keypair and the keyId is random; both signatures copy that
  // keyId.
  platform::minisign::PublicKey key;
  platform::minisign::Signature legacy, prehashed;
  std::string message;

  // Throws if libsodium fails to initialise. The message is `size` random bytes, and the secret
  // key exists only on this constructor's stack.
  explicit Signed(size_t size) : message(size, '\0') {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    randombytes_buf(message.data(), message.size());
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(key.key.data(), secret.data());
    randombytes_buf(key.keyId.data(), key.keyId.size());
    auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // A 64-byte crypto_generichash digest of the whole message. The prehashed signature signs
    // these 64 bytes, while the legacy one signs the message itself.
    std::array<unsigned char, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
    for (auto* sig : {&legacy, &prehashed}) {
      sig->prehashed = sig == &prehashed;
      sig->keyId = key.keyId;
      sig->trustedComment = "timestamp:0";
      if (sig->prehashed) {
        crypto_sign_detached(sig->signature.data(), nullptr, digest.data(), digest.size(), secret.data());
      } else {
        crypto_sign_detached(sig->signature.data(), nullptr, bytes, message.size(), secret.data());
      }
      // The global signature covers the 64 signature bytes followed by the trusted comment, so 64
      // + 11 = 75 bytes for "timestamp:0".
      std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
      global.insert(global.end(), sig->trustedComment.begin(), sig->trustedComment.end());
      crypto_sign_detached(sig->globalSignature.data(), nullptr, global.data(), global.size(),
                           secret.data());
    }
  }
};

void verify(benchmark::State& state, bool prehashed) {
  // Key generation, random fill and signing (up to 64 MiB) happen here, outside the timed loop, so
  // only verify is measured.
  Signed s(static_cast<size_t>(state.range(0)));
  const auto& sig = prehashed ? s.prehashed : s.legacy;
  for (auto _ : state) {
    auto e = platform::minisign::verify(s.key, sig, std::as_bytes(std::span(s.message)));
    // A failed check marks the run as an error instead of reporting a time for it.
    if (e) state.SkipWithError(e->text().c_str());
  }
  // Bytes per run times iterations gives a bytes-per-second figure, so the 1 MiB and 64 MiB runs
  // can be compared directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_VerifyPrehashed(benchmark::State& state) { verify(state, true); }
void BM_VerifyLegacy(benchmark::State& state) { verify(state, false); }

// Each algorithm is timed at 1 MiB and 64 MiB, reported in milliseconds.
BENCHMARK(BM_VerifyPrehashed)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
