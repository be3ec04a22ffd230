// Peak resident memory of a self-update whose new executable is large and badly signed, in both
// signature algorithms, against holding the same body in memory whole (the reference: what the
// update cost while it read the executable into memory before checking it). Target: the update's
// peak at most 8 MiB above where it started, whatever the size.
// Run by hand: build/bench/bench_self_update_memory [MiB, default 511] [folder, default beside
// the program]; exits non-zero when the target is missed.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_support.hpp"
#include "platform/self_update.hpp"

namespace fs = std::filesystem;

namespace {

// `size` bytes of filler, produced as they are read, so that the body itself costs nothing.
class GeneratedBody final : public platform::http::Body {
 public:
  explicit GeneratedBody(std::size_t size) : left_(size) {}
  platform::http::ReadResult read(std::span<std::byte> buffer) override {
    const std::size_t n = std::min(left_, buffer.size() / 8 * 8);
    filler_.fill(std::span(reinterpret_cast<std::uint64_t*>(buffer.data()), n / 8));
    left_ -= n;
    return {.n = n, .end = left_ == 0, .error = std::nullopt};
  }

 private:
  std::size_t left_;
  bench::Filler filler_;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
double statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line[std::strlen(field)] == ':') return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr);
  }
  return -1;
}

// MiB by which the peak resident memory rises above the current during `fn`, and its seconds.
std::pair<double, double> peakRise(const std::function<void()>& fn) {
  // Writing 5 sets the peak back to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = statusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {(statusKiB("VmHWM") - before) / 1024, took.count()};
}

// A verifier for a key made here and a signature of other bytes.
platform::minisign::Verifier badlySigned(bool prehashed) {
  platform::minisign::PublicKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_keypair(key.key.data(), secret.data());
  platform::minisign::Signature sig;
  sig.prehashed = prehashed;
  const std::string other = "not the executable";
  crypto_sign_detached(sig.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(other.data()),
                       other.size(), secret.data());
  sig.trustedComment = "timestamp:0";
  return platform::minisign::Verifier(key, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 511;
  const std::size_t size = mib << 20;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path() / "starwake-bench-self-update";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("load average at the start: %s", bench::output("cut -d' ' -f1-3 /proc/loadavg").c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path target = dir / "starwake-patcher";
  fs::copy_file("/bin/true", target);

  bool met = true;
  std::printf("a self-update of %zu MiB with a bad signature, into %s:\n", mib, dir.c_str());
  for (bool prehashed : {true, false}) {
    const auto verifier = badlySigned(prehashed);
    platform::MaybeError outcome;
    const auto [rise, seconds] = peakRise([&] {
      GeneratedBody body(size);
      outcome = platform::selfupdate::apply(body, verifier, {.targetPath = target.string()});
    });
    if (!outcome || outcome->text() != "signature verification failed") {
      std::fprintf(stderr, "unexpected outcome: %s\n", outcome ? outcome->text().c_str() : "success");
      return 1;
    }
    const bool ok = rise <= 8;
    met &= ok;
    std::printf("  %-10s peak +%7.1f MiB in %6.2f s (target <= 8 MiB: %s)\n", prehashed ? "prehashed" : "legacy",
                rise, seconds, ok ? "met" : "MISSED");
  }
  const auto [held, heldSeconds] = peakRise([&] {
    GeneratedBody body(size);
    auto all = platform::http::readAll(body, size);
    if (!all) std::exit(1);
  });
  std::printf("  reference: the body held whole, peak +%7.1f MiB in %6.2f s\n", held, heldSeconds);
  if (std::distance(fs::directory_iterator(dir), fs::directory_iterator()) != 1) {
    std::fprintf(stderr, "the update left files beside the target\n");
    met = false;
  }
  fs::remove_all(dir);
  std::printf("load average at the end: %s", bench::output("cut -d' ' -f1-3 /proc/loadavg").c_str());
  return met ? 0 : 2;
}
