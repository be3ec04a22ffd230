// Downloads from the local patch server over loopback, against the machine's own limits:
//   1. 1 GiB through fetchAndWriteFile into tmpfs, against `curl -o` and the one-core SHA-256
//      rate of `openssl speed` (target: 0.85 of the smaller);
//   2. the same into a folder on disk, against a durable curl (`curl -o`, then `sync FILE`),
//      and what the early write-back start does to the flush before the rename;
//   3. the same into tmpfs with every core kept busy by this benchmark: hashing beside the
//      transfer against hashing inline (target: 0.9);
//   4. a patch run of 2,000 files of 64 KiB in nested folders into the disk folder, against one
//      curl process fetching the same URLs over one connection and then syncing each file
//      (target: 0.9), and into tmpfs against the same curl there (target: 0.95), with the
//      flush's share: files flushed behind the caller, as the run does, and each in turn.
// Run by hand: build/bench/bench_download [--small-files] [folder on disk, default beside the
// program]; --small-files runs part 4 alone. Exits non-zero when a target is missed.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "patcher/download.hpp"
#include "patcher/patch_run.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "support/patch_server.hpp"

namespace fs = std::filesystem;

namespace {

// Divisor for printing byte rates in MiB/s; for example, 1 GiB in 2 s prints as 512.0 MiB/s.
constexpr double kMiB = 1048576;

// Asks findmnt for the type of the file system that holds `path`, for the printout only. Trailing
// newlines and spaces are stripped, and an empty answer becomes "unknown": findmnt printing
// nothing, or popen failing, yields an empty string.
std::string fileSystemType(const fs::path& path) {
  std::string type = bench::output("findmnt -n -o FSTYPE --target '" + path.string() + "'");
  while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
  return type.empty() ? "unknown" : type;
}

// Every timed run starts from an empty folder. The folder is deleted with all its contents, made
// again and opened as a ConfinedDir, and the benchmark exits with the error's text when opening
// fails. The shared pointer is what PatchInputs takes as the game folder.
std::shared_ptr<platform::ConfinedDir> emptyFolder(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto folder = platform::ConfinedDir::open(dir.string());
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().text().c_str());
    std::exit(1);
  }
  return *folder;
}

// Removes the target first, so every timed download starts without the file. The folder is opened
// afresh on each call, and any error returned by fetchAndWriteFile ends the benchmark with its
// text.
void download(const fs::path& game, const std::string& baseUrl, const shared::FileDetails& entry,
              patcher::DownloadHashing hashing) {
  fs::remove(game / entry.FileName);
  auto folder = platform::ConfinedDir::open(game.string());
  if (auto e = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(), "bench", **folder, baseUrl, {},
                                         entry, hashing)) {
    std::fprintf(stderr, "%s\n", e->text().c_str());
    std::exit(1);
  }
}

// One thread per core that this process may run on, each spinning until the object goes.
class BusyCores {
 public:
  // The number of threads is the count of cores in this process's affinity mask, or 1 when
  // sched_getaffinity fails. The volatile counter keeps the loop from being optimised away, and a
  // relaxed load is enough because the flag carries no other data.
  BusyCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < cores; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  // Threads must be joined before the vector is destroyed, or std::terminate runs. Setting the
  // flag first is what lets every loop end.
  ~BusyCores() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::size_t count() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Milliseconds that writing `bytes` in download pieces and then flushing them take, split in
// the two, with an early write-back start every `step` bytes (0: none).
std::pair<double, double> writeThenSync(const fs::path& path, std::size_t bytes, std::size_t step) {
  // One download piece of filler, generated once before the clock starts, so the filler's cost
  // stays out of the write time and every piece carries the same bytes.
  std::vector<std::uint64_t> words(patcher::kDownloadPieceSize / 8);
  bench::Filler filler;
  filler.fill(words);
  platform::File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), path.string());
  auto start = std::chrono::steady_clock::now();
  std::size_t writtenBack = 0;
  for (std::size_t done = 0; done < bytes;) {
    // The last piece is cut to what remains. With 1 GiB and 128 KiB pieces, that makes 8192 full
    // pieces and no short one.
    auto piece = std::as_bytes(std::span(words)).first(std::min(patcher::kDownloadPieceSize, bytes - done));
    if (file.writeAll(piece)) std::exit(1);
    done += piece.size();
    // With an 8 MiB step and 128 KiB pieces, write-back starts every 64 pieces, over exactly the
    // bytes written since the last start. A tail shorter than the step is left for sync.
    if (step != 0 && done - writtenBack >= step) {
      file.startWriteback(off_t(writtenBack), off_t(done - writtenBack));
      writtenBack = done;
    }
  }
  auto written = std::chrono::steady_clock::now();
  // The flush is timed apart from the writes, so the two halves of the pair can be compared per
  // interval.
  if (file.sync()) std::exit(1);
  auto synced = std::chrono::steady_clock::now();
  // Each run deletes its 1 GiB file, so the disk does not fill over the repeated runs.
  fs::remove(path);
  return {std::chrono::duration<double, std::milli>(written - start).count(),
          std::chrono::duration<double, std::milli>(synced - written).count()};
}

// Every event is a no-op, so the timed patch run spends nothing on reporting.
struct PatchEventsIgnored : patcher::PatchEvents {
  void checking() override {}
  void upToDate() override {}
  void downloading(std::size_t) override {}
  void fileStarted(const shared::FileDetails&) override {}
  void received(std::int64_t) override {}
  void fileWritten(std::size_t) override {}
  void failed() override {}
  void finished() override {}
};

// A ratio equal to or above the target counts as met: 0.87 against 0.85 is met. The result is
// folded into allMet by the callers.
bool report(const char* what, double ratio, double target) {
  const bool met = ratio >= target;
  std::printf("  RATIO %-52s %.3f (target >= %.2f): %s\n", what, ratio, target, met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  // The flag must come first. Dropping it shifts argv, so the disk folder is still read from
  // argv[1].
  const bool smallFilesOnly = argc > 1 && std::string_view(argv[1]) == "--small-files";
  if (smallFilesOnly) --argc, ++argv;
  const fs::path memory = "/dev/shm/starwake-bench-download";
  // Without an argument, the disk folder sits beside the executable, found through /proc/self/exe.
  const fs::path disk = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path() / "starwake-bench-download";
  constexpr std::size_t kSize = std::size_t{1} << 30;
  constexpr auto beside = patcher::DownloadHashing::besideTheTransfer;
  constexpr auto inlineHash = patcher::DownloadHashing::inline_;
  bool allMet = true;
  // Line buffering makes each result line appear as soon as it is printed, even when output goes
  // to a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The load average is printed at the start and at the end, so a busy machine can be told from a
  // slow result.
  std::printf("load average at the start: %s", bench::output("cut -d' ' -f1-3 /proc/loadavg").c_str());
  bench::Filler filler;
  testsupport::PatchServer server;
  if (!smallFilesOnly) {
    std::string content(kSize, '\0');
    // Fills the 1 GiB with filler and hashes it, giving the checksum the download must match.
    filler.fill(std::span(reinterpret_cast<std::uint64_t*>(content.data()), kSize / 8));
    platform::Sha256 hash;
    hash.update(std::as_bytes(std::span(content)));
    const shared::FileDetails entry{.Id = testsupport::PatchServer::fileId("big.bin"), .FileName = "big.bin",
                                    .Path = "", .CheckSum = hash.finishHex(),
                                    .FileSize = static_cast<std::int64_t>(kSize), .LastUpdateDate = ""};

    server.addRelease("bench", {{"big.bin", content}});
    // Releases the 1 GiB copy once the server holds the file, so it does not sit in memory during
    // the timings.
    content = std::string();
    const std::string url = server.url("/Patches/bench/" + entry.Id);
    // Reading the served file once puts it in the page cache, so the first timed transfer is not
    // reading from disk.
    bench::run("cat '" + (server.root() / "releases/bench/big.bin").string() + "' > /dev/null");
    const double sha256Rate = bench::opensslSpeedSha256();

    // 1. tmpfs: receive, write and hash, with next to nothing to flush.
    std::printf("1. %.2f GiB into tmpfs (%s)\n", bench::gib(kSize), memory.c_str());
    emptyFolder(memory);
    const fs::path memoryTarget = memory / entry.FileName;
    const double curlMemory = bench::bestSeconds(3, [&] {
      fs::remove(memoryTarget);
      bench::run("curl -s -o '" + memoryTarget.string() + "' '" + url + "'");
    });
    const double oursMemory = bench::bestSeconds(3, [&] { download(memory, server.baseUrl(), entry, beside); });
    const double inlineMemory = bench::bestSeconds(3, [&] { download(memory, server.baseUrl(), entry, inlineHash); });
    const double oursMemoryRate = kSize / oursMemory;
    // The limit is the smaller of curl's rate and the SHA-256 rate. For example, curl at 2.0 GiB/s
    // and SHA-256 at 1.5 GiB/s give a limit of 1.5; ours at 1.3 gives 0.867, which meets 0.85.
    const double limit = std::min(kSize / curlMemory, sha256Rate);
    std::printf("    fetchAndWriteFile          %7.3f s  %7.1f MiB/s\n", oursMemory, oursMemoryRate / kMiB);
    std::printf("    the same, hashing inline   %7.3f s  %7.1f MiB/s\n", inlineMemory, kSize / inlineMemory / kMiB);
    std::printf("    curl -o                    %7.3f s  %7.1f MiB/s\n", curlMemory, kSize / curlMemory / kMiB);
    std::printf("    openssl speed sha256 1 MiB            %7.1f MiB/s\n", sha256Rate / kMiB);
    allMet &= report("tmpfs: to the smaller of curl -o and SHA-256", oursMemoryRate / limit, 0.85);
    // The first figure is a ratio of times, curl's over ours, so it equals our rate over curl's.
    std::printf("    (to curl -o %.3f, to SHA-256 %.3f)\n", curlMemory / oursMemory, oursMemoryRate / sha256Rate);
    fs::remove_all(memory);

    // 2. Disk, where the flush before the rename counts.
    std::printf("2. %.2f GiB into %s (%s)\n", bench::gib(kSize), disk.c_str(), fileSystemType(disk.parent_path()).c_str());
    emptyFolder(disk);
    const fs::path diskTarget = disk / entry.FileName;
    const double curlDisk = bench::bestSeconds(3, [&] {
      fs::remove(diskTarget);
      // Adding sync FILE makes curl's copy durable before the clock stops, so it is compared
      // fairly with a download that flushes before its rename.
      bench::run("curl -s -o '" + diskTarget.string() + "' '" + url + "' && sync '" + diskTarget.string() + "'");
    });
    const double oursDisk = bench::bestSeconds(3, [&] { download(disk, server.baseUrl(), entry, beside); });
    std::printf("    fetchAndWriteFile          %7.3f s  %7.1f MiB/s\n", oursDisk, kSize / oursDisk / kMiB);
    std::printf("    curl -o, then sync FILE    %7.3f s  %7.1f MiB/s\n", curlDisk, kSize / curlDisk / kMiB);
    allMet &= report("disk: to a durable curl -o", curlDisk / oursDisk, 0.85);
    fs::remove(diskTarget);
    std::printf("    writing %.2f GiB in 128 KiB pieces, then the flush, by write-back start interval:\n",
                bench::gib(kSize));
    // Intervals of none, 2, 8, 32 and 128 MiB.
    for (std::size_t step : {std::size_t{0}, std::size_t{2} << 20, std::size_t{8} << 20, std::size_t{32} << 20,
                             std::size_t{128} << 20}) {
      // The best write time and the best flush time are kept separately over three runs, so
      // "together" may add up halves taken from different runs.
      double write = 1e300, sync = 1e300;
      for (int i = 0; i < 3; ++i) {
        auto [w, s] = writeThenSync(disk / "flush.bin", kSize, step);
        write = std::min(write, w);
        sync = std::min(sync, s);
      }
      std::printf("      %-9s write %8.1f ms, flush %8.1f ms, together %8.1f ms\n",
                  step == 0 ? "none" : (std::to_string(step >> 20) + " MiB").c_str(), write, sync, write + sync);
    }

    // 3. Every core busy: hashing beside the transfer must never lose to hashing inline.
    {
      emptyFolder(memory);
      // The busy threads run through both timings below and stop when this block ends.
      BusyCores busy;
      std::printf("3. %.2f GiB into tmpfs with %zu busy-looping threads, one per core\n", bench::gib(kSize),
                  busy.count());
      double two = 1e300, one = 1e300;
      for (int i = 0; i < 3; ++i) {  // taken in turns, so that a change in the load hits both
        two = std::min(two, bench::bestSeconds(1, [&] { download(memory, server.baseUrl(), entry, beside); }));
        one = std::min(one, bench::bestSeconds(1, [&] { download(memory, server.baseUrl(), entry, inlineHash); }));
      }
      std::printf("    hashing beside the transfer %7.3f s  %7.1f MiB/s\n", two, kSize / two / kMiB);
      std::printf("    hashing inline              %7.3f s  %7.1f MiB/s\n", one, kSize / one / kMiB);
      // The ratio is the inline time over the beside time; above 1 means hashing beside the
      // transfer was faster.
      allMet &= report("busy cores: two threads to one", one / two, 0.9);
      fs::remove_all(memory);
    }
    // Removes the 1 GiB file from the server's folder before part 4 adds its own release.
    fs::remove(server.root() / "releases/bench/big.bin");
  }

  // 4. Many small files: per-file costs (request, staging, flush, rename) dominate.
  constexpr int kFiles = 2000;
  constexpr std::size_t kSmall = 64 << 10;
  std::vector<testsupport::ReleaseFile> files;
  auto release = std::make_shared<shared::Version>();
  release->PatchVersion = "many";
  // The buffer is refilled for each file, so no two files share their bytes.
  std::vector<std::uint64_t> words(kSmall / 8);
  for (int i = 0; i < kFiles; ++i) {
    filler.fill(words);
    std::string bytes(reinterpret_cast<const char*>(words.data()), kSmall);
    // 10 top folders by i % 10 and 20 subfolders by (i / 10) % 20 make 200 folders of 10 files
    // each. For example, i = 1234 gives d4/e3/f1234.bin.
    const std::string dir = "d" + std::to_string(i % 10) + "/e" + std::to_string(i / 10 % 20);
    const std::string name = "f" + std::to_string(i) + ".bin";
    platform::Sha256 h;
    h.update(std::as_bytes(std::span(bytes)));
    release->FileDetails.push_back({.Id = testsupport::PatchServer::fileId(dir + "/" + name), .FileName = name,
                                    .Path = dir, .CheckSum = h.finishHex(),
                                    .FileSize = static_cast<std::int64_t>(kSmall), .LastUpdateDate = ""});
    // The entry's Id and the served file both derive from the same relative path string.
    files.push_back({dir + "/" + name, std::move(bytes)});
  }
  server.addRelease("many", files);
  fs::create_directories(disk);
  const fs::path config = disk / "curl.config";
  const fs::path curlGame = disk / "curl";
  const fs::path memoryConfig = disk / "curl-memory.config";
  const fs::path curlMemoryGame = memory / "curl";
  // Writes two curl config files, both kept in the disk folder. Each holds a url and output pair
  // per file, one set aimed at disk/curl and the other at the tmpfs folder.
  for (const auto& [file, into] : {std::pair{config, curlGame}, std::pair{memoryConfig, curlMemoryGame}}) {
    std::ofstream out(file);
    for (const auto& f : release->FileDetails)
      out << "url = \"" << server.url("/Patches/many/" + f.Id) << "\"\noutput = \""
          << (into / f.Path / f.FileName).string() << "\"\n";
  }
  std::printf("4. a patch of %d files of %zu KiB in nested folders into %s\n", kFiles, kSmall >> 10, disk.c_str());
  const double curlMany = bench::bestSeconds(3, [&] {
    fs::remove_all(curlGame);
    // One curl process is given all 2,000 URLs, and --create-dirs makes the nested folders.
    bench::run("curl -s --create-dirs -K '" + config.string() + "'");
  });
  const double curlManyDurable = bench::bestSeconds(3, [&] {
    fs::remove_all(curlGame);
    // Syncing starts only after every download is done; find batches the paths into few sync
    // calls.
    bench::run("curl -s --create-dirs -K '" + config.string() + "' && find '" + curlGame.string() +
               "' -type f -exec sync {} +");
  });
  fs::remove_all(curlGame);
  const double curlManyInMemory = bench::bestSeconds(3, [&] {
    fs::remove_all(curlMemoryGame);
    bench::run("curl -s --create-dirs -K '" + memoryConfig.string() + "'");
  });
  fs::remove_all(curlMemoryGame);
  const fs::path patchGame = disk / "game";
  PatchEventsIgnored events;
  // Never set, so the patch runs are never asked to stop.
  std::atomic<bool> closing{false};
  auto patchInto = [&](const fs::path& game) {
    return bench::bestSeconds(3, [&] {
      // A fresh, empty game folder on each of the three runs, so every run downloads all 2,000
      // files.
      patcher::PatchInputs inputs{release, emptyFolder(game), server.baseUrl(),
                                   platform::http::Client::defaultClient()};
      platform::LogCapture quiet;
      // Any outcome other than finished ends the benchmark, since a partial run would give a
      // misleading time.
      if (patcher::runPatch(inputs, closing, events) != patcher::PatchOutcome::finished) {
        std::fprintf(stderr, "the patch run failed\n");
        std::exit(1);
      }
    });
  };
  const double ours = patchInto(patchGame);
  const double oursInMemory = patchInto(memory);
  fs::remove_all(memory);
  // The flush's share: staging, writing and committing each file with and without the flush.
  enum class Flush { none, eachFolderAtOnce, foldersAtTheEnd, behind };
  // Times staging and committing the same files locally, with no network. The none mode writes a
  // .part file and renames it without flushing. The behind mode hands files to the commit queue.
  // The two other modes commit each file in turn, deferring folder flushes to `later` or not.
  auto stageAll = [&](Flush flush) {
    return bench::bestSeconds(3, [&] {
      emptyFolder(patchGame);
      platform::DirectoryFlushes later;
      platform::CommitQueue commits(later);
      for (const auto& f : files) {
        const fs::path target = patchGame / f.path;
        fs::create_directories(target.parent_path());
        const auto bytes = std::as_bytes(std::span(f.content));
        if (flush == Flush::none) {
          const fs::path temporary = target.string() + ".part";
          // O_EXCL fails if a .part file is already there; emptyFolder at the start of each run
          // keeps that from happening.
          platform::File file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), temporary.string());
          if (file.writeAll(bytes) || ::rename(temporary.c_str(), target.c_str()) != 0) std::exit(1);
          continue;
        }
        auto staged = platform::AtomicFile::create(target.string(), 0644);
        if (!staged || staged->file().writeAll(bytes)) std::exit(1);
        if (flush == Flush::behind) {
          commits.add(std::move(*staged));
          continue;
        }
        if (staged->commit(flush == Flush::foldersAtTheEnd ? &later : nullptr)) std::exit(1);
      }
      // Called in every mode; the modes that added nothing to the queue or to `later` leave them
      // without entries from this loop.
      if (commits.finish()) std::exit(1);
      later.flush();
    });
  };
  const double withFlushBehind = stageAll(Flush::behind);
  const double withFlush = stageAll(Flush::foldersAtTheEnd);
  const double withEachFolderFlush = stageAll(Flush::eachFolderAtOnce);
  const double withoutFlush = stageAll(Flush::none);
  fs::remove_all(patchGame);
  // Milliseconds per file. For example, 4 s over 2,000 files is 2 ms a file.
  const double perFile = ours / kFiles * 1e3;
  std::printf("    runPatch                       %7.3f s  %6.3f ms a file\n", ours, perFile);
  std::printf("    runPatch into tmpfs            %7.3f s  %6.3f ms a file\n", oursInMemory,
              oursInMemory / kFiles * 1e3);
  std::printf("    one curl, one connection       %7.3f s  %6.3f ms a file\n", curlMany, curlMany / kFiles * 1e3);
  std::printf("    the same into tmpfs            %7.3f s  %6.3f ms a file\n", curlManyInMemory,
              curlManyInMemory / kFiles * 1e3);
  std::printf("    the same, then sync each file  %7.3f s  %6.3f ms a file\n", curlManyDurable,
              curlManyDurable / kFiles * 1e3);
  // The flush's share is the staging time with the flushes behind minus the time without any
  // flush, over the whole run. For example, 1.2 s, 0.8 s and a 4 s run give 10 %.
  std::printf("    staging and committing alone: with the flushes behind, as runPatch does, %.3f ms a file,"
              " without a flush %.3f ms; the flush's share of runPatch %.0f %%\n",
              withFlushBehind / kFiles * 1e3, withoutFlush / kFiles * 1e3,
              (withFlushBehind - withoutFlush) / ours * 100);
  std::printf("    (the same with each file flushed in turn: folders at the end %.3f ms a file, each folder after"
              " its rename %.3f ms)\n",
              withFlush / kFiles * 1e3, withEachFolderFlush / kFiles * 1e3);
  // Printed for reference, with no target attached.
  std::printf("  RATIO %-52s %.3f\n", "2,000 files: to one curl process", curlMany / ours);
  allMet &= report("2,000 files: to one curl process, then sync", curlManyDurable / ours, 0.9);
  allMet &= report("2,000 files into tmpfs: to one curl process", curlManyInMemory / oursInMemory, 0.95);
  fs::remove_all(disk);
  std::printf("load average at the end: %s", bench::output("cut -d' ' -f1-3 /proc/loadavg").c_str());
  // Failures during setup or a run exit with 1, so 2 means only that a target was missed.
  return allMet ? 0 : 2;
}
