#pragma once
// Helpers for the hand-run benchmarks: timing, running the system's tools, a fast filler.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>

namespace bench {

// Seconds that `fn` takes, best of `runs` (the page cache is warm after the first).
inline double bestSeconds(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// Runs a shell command; exits the benchmark when it fails.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Standard output of a shell command.
inline std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Single-core SHA-256 rate of this machine in bytes per second, as `openssl speed` measures it
// on 1 MiB blocks.
inline double opensslSpeedSha256() {
  std::string text = output("openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | tail -1");
  auto at = text.find_last_of(' ');
  return std::strtod(text.c_str() + at + 1, nullptr) * 1000.0;
}

// Incompressible filler (xorshift), fast enough not to dominate setting up.
struct Filler {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  void fill(std::span<std::uint64_t> words) {
    for (auto& w : words) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
  }
};

inline double gib(double bytes) { return bytes / (1024.0 * 1024.0 * 1024.0); }

}  // namespace bench
