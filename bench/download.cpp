// A 1 GiB download through fetchAndWriteFile against `curl -o` from the same local patch
// server, into tmpfs and into a folder on disk, and the cost of the flush that comes before each
// rename. Run by hand: build/bench/bench_download [folder on disk]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench_support.hpp"
#include "patcher/download.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"
#include "support/patch_server.hpp"

namespace fs = std::filesystem;

namespace {

// Seconds that writing `bytes` and then flushing them takes, split in the two.
std::pair<double, double> writeThenSync(const fs::path& path, std::size_t bytes) {
  std::vector<std::uint64_t> words(patcher::kDownloadPieceSize / 8);
  bench::Filler filler;
  filler.fill(words);
  platform::File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), path.string());
  auto start = std::chrono::steady_clock::now();
  for (std::size_t done = 0; done < bytes; done += patcher::kDownloadPieceSize) {
    auto piece = std::as_bytes(std::span(words)).first(std::min(patcher::kDownloadPieceSize, bytes - done));
    if (file.writeAll(piece)) std::exit(1);
  }
  auto written = std::chrono::steady_clock::now();
  if (file.sync()) std::exit(1);
  auto synced = std::chrono::steady_clock::now();
  fs::remove(path);
  return {std::chrono::duration<double>(written - start).count(), std::chrono::duration<double>(synced - written).count()};
}

struct Run {
  double ours;
  double curl;
};

// Best of three of each, into `game` (emptied first).
Run measure(const fs::path& game, const std::string& url, const std::string& baseUrl, const shared::FileDetails& entry) {
  fs::remove_all(game);
  fs::create_directories(game);
  auto folder = platform::ConfinedDir::open(game.string());
  if (!folder) std::exit(1);
  const std::string target = (game / entry.FileName).string();
  Run run{};
  run.curl = bench::bestSeconds(3, [&] {
    fs::remove(target);
    bench::run("curl -s -o '" + target + "' '" + url + "'");
  });
  run.ours = bench::bestSeconds(3, [&] {
    fs::remove(target);
    if (auto e = patcher::fetchAndWriteFile("bench", **folder, baseUrl, {}, entry)) {
      std::fprintf(stderr, "%s\n", e->text().c_str());
      std::exit(1);
    }
  });
  fs::remove_all(game);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // The flush costs next to nothing on tmpfs: there the ratio is that of download, write and
  // hash; on the disk folder it includes the flush before the rename.
  const fs::path memory = "/dev/shm/starwake-bench-download";
  const fs::path disk = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "starwake-bench-download";
  constexpr std::size_t kSize = std::size_t{1} << 30;

  std::string content(kSize, '\0');
  bench::Filler filler;
  filler.fill(std::span(reinterpret_cast<std::uint64_t*>(content.data()), kSize / 8));
  platform::Sha256 hash;
  hash.update(std::as_bytes(std::span(content)));
  const shared::FileDetails entry{.Id = testsupport::PatchServer::fileId("big.bin"), .FileName = "big.bin",
                                  .Path = "", .CheckSum = hash.finishHex(),
                                  .FileSize = static_cast<std::int64_t>(kSize), .LastUpdateDate = ""};

  testsupport::PatchServer server;
  server.addRelease("bench", {{"big.bin", content}});
  content = std::string();
  const std::string url = server.url("/Patches/bench/" + entry.Id);
  bench::run("cat '" + (server.root() / "releases/bench/big.bin").string() + "' > /dev/null");

  std::printf("download of %.2f GiB from the local patch server\n", bench::gib(kSize));
  double memoryRatio = 0;
  for (const fs::path& game : {memory, disk}) {
    Run run = measure(game, url, server.baseUrl(), entry);
    const double ratio = run.curl / run.ours;
    std::printf("  into %s\n", game.c_str());
    std::printf("    fetchAndWriteFile  %7.3f s  %7.1f MiB/s\n", run.ours, kSize / run.ours / 1048576);
    std::printf("    curl -o            %7.3f s  %7.1f MiB/s\n", run.curl, kSize / run.curl / 1048576);
    std::printf("    ratio to curl -o   %.3f\n", ratio);
    if (game == memory) memoryRatio = ratio;
  }
  std::printf("  download, write and hash: ratio %.3f (target >= 0.8): %s\n", memoryRatio,
              memoryRatio >= 0.8 ? "met" : "MISSED");

  std::printf("  flush before the rename, after writing, into %s:\n", disk.c_str());
  fs::create_directories(disk);
  for (std::size_t size : {std::size_t{128} << 10, std::size_t{1} << 20, std::size_t{16} << 20, kSize}) {
    double write = 1e300, sync = 1e300;
    for (int i = 0; i < 3; ++i) {
      auto [w, s] = writeThenSync(disk / "flush.bin", size);
      write = std::min(write, w);
      sync = std::min(sync, s);
    }
    std::printf("    %8.1f MiB: write %8.3f ms, flush %8.3f ms\n", size / 1048576.0, write * 1000, sync * 1000);
  }
  fs::remove_all(disk);
  return memoryRatio >= 0.8 ? 0 : 2;
}
