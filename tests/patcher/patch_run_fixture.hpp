/*
 * Builds a game folder holding VORLITH.exe, and a PatchServer on which publish() places release
 * 2.0. publish() also records the matching Version in `release`, for the patch run to compare the
 * folder against. Helpers write and read files inside the game folder, count the server's requests
 * for one release file, and filter the log. publish() must come before any use of `release`.
 */
#pragma once
// Release 2.0 on a local patch server and a game folder holding VORLITH.exe, for tests of the
// patch run: on its own (Base is PatcherFixture) or behind the Patch button (WindowFixture).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/download.hpp"
#include "patcher/patcher_fixture.hpp"
#include "shared/version.hpp"
#include "support/digest.hpp"
#include "support/patch_server.hpp"

namespace patcher::testing {

// Tests size their files in multiples of the download piece, so the number of byte reports per
// file is predictable.
inline constexpr std::size_t kPiece = kDownloadPieceSize;

// A fixed seed yields the same bytes on every run; each byte is the low eight bits of one mt19937
// output.
inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

template <class Base>
class PublishedRelease : public Base {
 protected:
  using Base::logLines;
  using Base::makeFolder;

  void SetUp() override {
    Base::SetUp();
    ::umask(022);
    game = makeFolder("game", {"VORLITH.exe"});
  }

  // Release 2.0 on the server with `files`; the manifest lists them in this order.
  void publish(const std::vector<testsupport::ReleaseFile>& files) {
    server.addRelease("2.0", files);
    std::vector<shared::FileDetails> details;
    for (const auto& f : files) details.push_back(entry(f));
    // The manifest is built here from the same files and in the same order, not fetched, so the
    // run checks against exactly what was published.
    release = std::make_shared<const shared::Version>(shared::Version{"2.0", details});
  }
  // Splits the path at its last '/': "data/maps/deep/c.map" gives Path "data/maps/deep" and
  // FileName "c.map", while a name without a slash gets Path "".
  static shared::FileDetails entry(const testsupport::ReleaseFile& f) {
    auto slash = f.path.rfind('/');
    return shared::FileDetails{.Id = testsupport::PatchServer::fileId(f.path),
                               .FileName = slash == std::string::npos ? f.path : f.path.substr(slash + 1),
                               .Path = slash == std::string::npos ? "" : f.path.substr(0, slash),
                               .CheckSum = testsupport::sha(f.content),
                               .FileSize = static_cast<std::int64_t>(f.content.size()),
                               .LastUpdateDate = ""};
  }
  long requests(const std::string& path) const {
    // Counts GETs of one file's URL, keyed by the fileId of its relative path under /Patches/2.0/.
    return server.requestCount("/Patches/2.0/" + testsupport::PatchServer::fileId(path));
  }
  void put(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories((std::filesystem::path(game) / relative).parent_path());
    std::ofstream(std::filesystem::path(game) / relative, std::ios::binary) << content;
  }
  std::string read(const std::string& relative) const {
    return testsupport::readFile(std::filesystem::path(game) / relative);
  }

  // The run's own log lines, without the check's line per file.
  std::vector<std::string> runLog() const {
    std::vector<std::string> out;
    for (const auto& line : logLines()) {
      if (!line.starts_with("File '") && !line.starts_with("Checking files against manifest")) out.push_back(line);
    }
    return out;
  }

  long linesStartingWith(std::string_view prefix) const {
    auto lines = logLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  testsupport::PatchServer server;
  std::string game;
  std::shared_ptr<const shared::Version> release;
};

}  // namespace patcher::testing
