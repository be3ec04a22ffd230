// Verification of a page-cached folder of about 2,000 files totalling 2 GiB, against the
// single-core SHA-256 rate of `openssl speed` and against `openssl dgst` and `sha256sum` over
// the same files. Run by hand: build/bench/bench_verify [folder]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_support.hpp"
#include "patcher/verify.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"

namespace fs = std::filesystem;

// Writes 2,000 files and a matching manifest, times verification against three references, and
// returns 2 if the 0.85 target is missed.
int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "starwake-bench-verify";
  constexpr int kFiles = 2000;
  constexpr std::uint64_t kTotal = std::uint64_t{2} << 30;

  // Sizes from 4 KiB to about 3 MiB, summing to 2 GiB: many small files, some large ones.
  std::vector<std::uint64_t> sizes(kFiles);
  std::uint64_t sum = 0;
  // Base size is 4096 + ((i·7919) mod 2000)·1571. Since 7919 shares no factor with 2000, every
  // residue 0–1999 occurs once: i = 0 gives 4096, i = 1 gives 3,018,845.
  for (int i = 0; i < kFiles; ++i) sum += sizes[i] = 4096 + (static_cast<std::uint64_t>(i) * 7919 % kFiles) * 1571;
  std::uint64_t scaled = 0;
  // Each scaled size rounds down, so the sum falls short of 2 GiB; the last file takes the
  // remainder to make the total exact.
  for (auto& s : sizes) scaled += s = s * kTotal / sum;
  sizes.back() += kTotal - scaled;

  fs::remove_all(folder);
  shared::Version version{.PatchVersion = "bench", .FileDetails = {}};
  bench::Filler filler;
  // 2^17 64-bit words give a 1 MiB buffer per write.
  std::vector<std::uint64_t> words(1 << 17);
  for (int i = 0; i < kFiles; ++i) {
    std::string dir = "data/" + std::to_string(i % 40);
    std::string name = "file" + std::to_string(i) + ".pak";
    fs::create_directories(folder / dir);
    platform::File out(::open((folder / dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), name);
    platform::Sha256 hash;
    for (std::uint64_t left = sizes[i]; left > 0;) {
      filler.fill(words);
      // The final chunk of each file is cut to the bytes still owed.
      auto bytes = std::as_bytes(std::span(words)).first(std::min<std::uint64_t>(left, words.size() * 8));
      if (out.writeAll(bytes)) return 1;
      hash.update(bytes);
      left -= bytes.size();
    }
    // The checksum covers exactly the bytes written, so a correct verifier reports no mismatch.
    version.FileDetails.push_back({.Id = name, .FileName = name, .Path = dir, .CheckSum = hash.finishHex(),
                                   .FileSize = static_cast<std::int64_t>(sizes[i]), .LastUpdateDate = ""});
  }
  // Reading every file once puts them all in the page cache, so the timings compare hashing rather
  // than disk.
  bench::run("cat $(find '" + folder.string() + "' -type f) > /dev/null");  // into the page cache

  auto dir = platform::ConfinedDir::open(folder.string());
  if (!dir) return 1;
  // Logging is silenced during the timed runs and restored afterwards with an empty sink.
  platform::setLogSink([](std::string_view) {});
  std::size_t mismatched = 0;
  // Best of three runs. Any mismatch fails the benchmark before any rates are printed.
  double ours = bench::bestSeconds(3, [&] { mismatched = patcher::verifyAgainstVersion(version, **dir).size(); });
  platform::setLogSink({});
  if (mismatched != 0) {
    std::fprintf(stderr, "%zu files did not verify\n", mismatched);
    return 1;
  }
  const std::string files = "cd '" + folder.string() + "' && find data -type f -print0 | xargs -0 ";
  double dgst = bench::bestSeconds(3, [&] { bench::run(files + "openssl dgst -sha256 > /dev/null"); });
  double sha256sum = bench::bestSeconds(3, [&] { bench::run(files + "sha256sum > /dev/null"); });
  double speed = bench::opensslSpeedSha256();

  const double bytes = static_cast<double>(kTotal);
  std::printf("verification of %d files, %.2f GiB, page-cached\n", kFiles, bench::gib(bytes));
  std::printf("  verifyAgainstVersion   %7.3f s  %7.1f MiB/s\n", ours, bytes / ours / 1048576);
  std::printf("  openssl dgst -sha256   %7.3f s  %7.1f MiB/s\n", dgst, bytes / dgst / 1048576);
  std::printf("  sha256sum              %7.3f s  %7.1f MiB/s\n", sha256sum, bytes / sha256sum / 1048576);
  std::printf("  openssl speed (1 MiB)             %7.1f MiB/s\n", speed / 1048576);
  // Our bytes per second divided by openssl speed's, both measured on one core.
  const double ratio = bytes / ours / speed;
  std::printf("  ratio to openssl speed %.3f (target >= 0.85): %s\n", ratio, ratio >= 0.85 ? "met" : "MISSED");
  // A value above 1 means verifyAgainstVersion finished faster than that tool.
  std::printf("  ratio to openssl dgst  %.3f, to sha256sum %.3f\n", dgst / ours, sha256sum / ours);
  fs::remove_all(folder);
  return ratio >= 0.85 ? 0 : 2;
}
