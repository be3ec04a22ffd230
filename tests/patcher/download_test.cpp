#include "patcher/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "patcher/verify.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "shared/decode.hpp"
#include "support/child_process.hpp"
#include "support/patch_server.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using shared::FileDetails;

namespace {

using testsupport::sha;
using testsupport::upper;

// The threads of this process.
long threadCount() {
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Three whole pieces and a ragged end, served by the local patch server as release 1.0.0's
// data/a.pak; the game folder holds an older data/a.pak.
class DownloadTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 3 * patcher::kDownloadPieceSize + 4321;

  void SetUp() override {
    ::umask(022);
    content = randomBytes(kSize, 1);
    server.addRelease("1.0.0", {{"data/a.pak", content}});
    top.write("game/data/a.pak", kOld);
    ::chmod((game / "data/a.pak").c_str(), 0750);
    auto dir = platform::ConfinedDir::open(game.string());
    ASSERT_TRUE(dir) << dir.error().text();
    folder = *dir;
    entry = FileDetails{.Id = testsupport::PatchServer::fileId("data/a.pak"), .FileName = "a.pak", .Path = "data",
                        .CheckSum = sha(content), .FileSize = static_cast<std::int64_t>(kSize),
                        .LastUpdateDate = ""};
  }

  std::string read(std::string_view relative) const { return testsupport::readFile(game / relative); }
  std::string filePath() const { return "/Patches/1.0.0/" + entry.Id; }

  platform::MaybeError fetch(const patcher::DownloadProgress& progress = {}) {
    return patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                      "1.0.0", *folder, server.baseUrl(), progress, entry);
  }

  // The old file is still there, whole, with its permission bits, and nothing else is.
  void expectOldFileKept() {
    EXPECT_EQ(read("data/a.pak"), kOld);
    EXPECT_EQ(fs::status(game / "data/a.pak").permissions(), fs::perms(0750));
    EXPECT_EQ(testsupport::listTree(game), (std::set<std::string>{"data", "data/a.pak"}));
  }

  static constexpr std::string_view kOld = "the player's old file";
  testsupport::PatchServer server;
  testsupport::TempDir top;  // holds the game folder, so that what lands beside it shows
  const fs::path game = top.path() / "game";
  std::shared_ptr<platform::ConfinedDir> folder;
  std::string content;
  FileDetails entry;
};

TEST_F(DownloadTest, WritesInWholePiecesAndKeepsThePermissionBits) {
  std::vector<std::int64_t> totals;
  platform::LogCapture log;
  auto error = fetch([&](std::int64_t total) {
    totals.push_back(total);
    return true;
  });
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(read("data/a.pak"), content);
  EXPECT_EQ(fs::status(game / "data/a.pak").permissions(), fs::perms(0750));
  EXPECT_EQ(totals, (std::vector<std::int64_t>{131072, 262144, 393216, static_cast<std::int64_t>(kSize)}));
  EXPECT_EQ(testsupport::listTree(game), (std::set<std::string>{"data", "data/a.pak"}));
  EXPECT_EQ(log.text(), "");
}

// A mirror that sends its files gzip- or deflate-encoded whatever was asked: the file's own bytes
// are written and hashed. A corrupt stream fails as a body cut short, naming the encoding, and
// the old file stays.
TEST_F(DownloadTest, AnEncodedFileIsWrittenDecodedAndACorruptOneLeavesTheOldFile) {
  for (const char* encoding : {"gzip", "deflate"}) {
    SCOPED_TRACE(encoding);
    top.write("game/data/a.pak", kOld);
    server.setRule(filePath(), {{"encoding", encoding}});
    auto error = fetch();
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(read("data/a.pak"), content);

    top.write("game/data/a.pak", kOld);
    ::chmod((game / "data/a.pak").c_str(), 0750);
    server.setRule(filePath(), {{"encoding", encoding}, {"corruptEncoding", true}});
    platform::LogCapture log;
    error = fetch();
    ASSERT_TRUE(error);
    const std::string why = "GET " + server.url(filePath()) + ": the body's content encoding \"" +
                            std::string(encoding) + "\" is corrupt or not supported";
    EXPECT_EQ(error->text(), why);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Error while fetching file: " + why});
    expectOldFileKept();
  }
}

// Many more pieces than the download keeps in flight, so the buffers are reused many times over,
// with the hash on its own thread and inline.
TEST_F(DownloadTest, AFileOfManyPiecesIsWrittenAndHashedInOrder) {
  content = randomBytes(37 * patcher::kDownloadPieceSize + 99, 2);
  server.addRelease("1.0.0", {{"data/a.pak", content}});
  entry.CheckSum = sha(content);
  for (auto hashing : {patcher::DownloadHashing::besideTheTransfer, patcher::DownloadHashing::inline_}) {
    SCOPED_TRACE(hashing == patcher::DownloadHashing::inline_ ? "inline" : "beside the transfer");
    fs::remove(game / "data/a.pak");
    auto error = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                            "1.0.0", *folder, server.baseUrl(), {}, entry, hashing);
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(read("data/a.pak"), content);
  }
}

// One hashing thread runs during a long download, and none is left after it, however it ended.
TEST_F(DownloadTest, TheHashingThreadEndsWithTheDownloadOnEveryPath) {
  constexpr std::int64_t kLate = 16 * patcher::kDownloadPieceSize;  // the thread runs by then
  content = randomBytes(20 * patcher::kDownloadPieceSize + 5, 3);
  server.addRelease("1.0.0", {{"data/a.pak", content}});
  entry.CheckSum = sha(content);
  struct Case {
    const char* name;
    nlohmann::json rule;  // for the file's path; null for none
    bool rightCheckSum = true;
    bool stop = false;   // the callback answers false late in the file
    bool raise = false;  // the callback throws late in the file
    bool succeeds = false;
  };
  const Case cases[] = {
      {"written and matched", nullptr, true, false, false, true},
      {"checksum mismatch", nullptr, false},
      {"stopped by the callback", nullptr, true, true},
      {"callback throws", nullptr, true, false, true},
      {"body cut short", {{"truncateAfter", kLate + 1000}}},
  };
  ASSERT_FALSE(fetch());  // whatever the HTTP client sets up once is up before the first count
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    top.write("game/data/a.pak", kOld);
    ::chmod((game / "data/a.pak").c_str(), 0750);
    server.clearRules();
    if (!c.rule.is_null()) server.setRule(filePath(), c.rule);
    entry.CheckSum = c.rightCheckSum ? sha(content) : sha("other");
    const long before = threadCount();
    long during = 0;
    auto progress = [&](std::int64_t total) {
      during = std::max(during, threadCount());
      if (total >= kLate) {
        if (c.raise) throw std::runtime_error("callback failed");
        if (c.stop) return false;
      }
      return true;
    };
    if (c.raise) {
      EXPECT_THROW(fetch(progress), std::runtime_error);
    } else {
      auto error = fetch(progress);
      EXPECT_EQ(!error, c.succeeds) << (error ? error->text() : "");
    }
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(threadCount(), before);
    if (c.succeeds) {
      EXPECT_EQ(read("data/a.pak"), content);
    } else {
      expectOldFileKept();
    }
  }
}

TEST_F(DownloadTest, TheSetIdAndStickyBitsOfTheOldFileAreNotCarriedOver) {
  ASSERT_EQ(::chmod((game / "data/a.pak").c_str(), 07755), 0);
  auto error = fetch();
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(read("data/a.pak"), content);
  EXPECT_EQ(fs::status(game / "data/a.pak").permissions(), fs::perms(0755));
}

TEST_F(DownloadTest, ANewFileGetsTheDefaultBitsLessTheMask) {
  fs::remove(game / "data/a.pak");
  ::umask(027);
  auto error = fetch();
  ::umask(022);
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(read("data/a.pak"), content);
  EXPECT_EQ(fs::status(game / "data/a.pak").permissions(), fs::perms(0640));
}

TEST_F(DownloadTest, AnEmptyBodyMakesAnEmptyFileWithoutProgress) {
  server.addRelease("1.0.0", {{"data/a.pak", ""}});
  int calls = 0;
  auto count = [&](std::int64_t) { return ++calls, true; };
  entry.CheckSum = sha("x");
  auto mismatch = fetch(count);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->text(), "hash mismatch on downloaded a.pak (expected: " + sha("x") + ", received: " + sha("") + ")");
  expectOldFileKept();

  entry.CheckSum = sha("");
  auto error = fetch(count);
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(read("data/a.pak"), "");
  EXPECT_EQ(calls, 0);
}

// Every failure once the request was sent: its own error text and log line, and the old
// file exactly as it was.
TEST_F(DownloadTest, FailuresLeaveTheOldFileAsItWas) {
  const std::string corrupted = [&] {
    std::string s = content;
    for (char& c : s) c = static_cast<char>(~c);
    return sha(s);
  }();
  struct Case {
    const char* name;
    nlohmann::json rule;  // for the file's path; null for none
    std::string checkSum;
    std::optional<std::int64_t> stopAt;  // the progress callback answers false at this total
    std::string error;                   // expected text; empty: a read failure of the client
    bool logged = false;                 // "Error while fetching file: " and the error text
  };
  const std::string mismatchText = "hash mismatch on downloaded a.pak (expected: ";
  const Case cases[] = {
      {"not found", {{"status", 404}}, sha(content), {}, "failed to fetch file a.pak"},
      {"server error", {{"status", 500}, {"body", "oops"}}, sha(content), {}, "failed to fetch file a.pak"},
      {"redirected to 404", {{"redirect", "/nowhere"}}, sha(content), {}, "failed to fetch file a.pak"},
      {"wrong bytes", {{"corrupt", true}}, sha(content), {},
       mismatchText + sha(content) + ", received: " + corrupted + ")"},
      {"upper-case checksum", nullptr, upper(sha(content)), {},
       mismatchText + upper(sha(content)) + ", received: " + sha(content) + ")"},
      {"stop on the first piece", nullptr, sha(content), 131072, "ending download because the app has been closed"},
      {"stop on the last piece", nullptr, sha(content), static_cast<std::int64_t>(kSize),
       "ending download because the app has been closed"},
      {"body cut short", {{"truncateAfter", 200000}}, sha(content), {}, "", true},
      {"body stalls, then the connection drops", {{"stallAfter", 150000}, {"stallMs", 300}}, sha(content), {}, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRules();
    if (!c.rule.is_null()) server.setRule(filePath(), c.rule);
    entry.CheckSum = c.checkSum;
    std::vector<std::int64_t> totals;
    platform::LogCapture log;
    auto error = fetch([&](std::int64_t total) {
      totals.push_back(total);
      return !c.stopAt || total != *c.stopAt;
    });
    ASSERT_TRUE(error);
    if (!c.error.empty()) {
      EXPECT_EQ(error->text(), c.error);
    }
    EXPECT_EQ(log.text(), c.logged ? "Error while fetching file: " + error->text() + "\n" : "");
    if (c.stopAt) {
      EXPECT_EQ(totals.back(), *c.stopAt);
    }
    expectOldFileKept();
  }
}

TEST_F(DownloadTest, ATransportFailureIsLoggedAndReturned) {
  struct Case {
    const char* name;
    std::string base;
  };
  server.stop();
  const Case cases[] = {
      {"server gone", server.baseUrl()},
      {"unparsable base URL", "http://bad host"},
      {"unsupported scheme", "ftp://127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    auto error = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                            "1.0.0", *folder, c.base, {}, entry);
    ASSERT_TRUE(error);
    EXPECT_EQ(log.text(), "Failed to fetch file a.pak: " + error->text() + "\n");
    expectOldFileKept();
  }
}

TEST_F(DownloadTest, ATargetThatCannotBeOpenedIsNotTouched) {
  fs::create_directories(game / "data/dir.pak/inner");
  struct Case {
    const char* name;
    std::string path;
    std::string fileName;
    std::string error;
  };
  const Case cases[] = {
      {"a directory in its place", "data", "dir.pak", "open data/dir.pak: Is a directory"},
      {"a missing directory", "newdir", "a.pak", "open newdir/a.pak: No such file or directory"},
      {"leaving the folder", "..", "a.pak", "open ../a.pak: path leads outside the folder"},
      {"an absolute path", "/tmp", "a.pak", "open /tmp/a.pak: path leads outside the folder"},
      {"no name at all", "", "", "open : No such file or directory"},
  };
  const auto before = testsupport::listTree(top.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entry.Path = c.path;
    entry.FileName = c.fileName;
    platform::LogCapture log;
    auto error = fetch();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), c.error);
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(server.requestCount(filePath()), static_cast<long>(std::size(cases)));
  EXPECT_EQ(testsupport::listTree(top.path()), before);
}

// JSON can spell NUL, and the kernel ends a name there: "..\0" would be ".." to it, and
// "autorun.sh\0/x" would create autorun.sh as the staged file and then fail to remove it after the
// mismatch. Through either resolver such an entry cannot be opened and nothing is written.
TEST_F(DownloadTest, AManifestNameHoldingNulWritesNothingAnywhere) {
  auto manifest = shared::decodeVersion(R"({"patchVersion":"1.0.0","fileDetails":[
      {"id":"up","path":"..\u0000","fileName":"a.pak","checkSum":")" + sha("up") + R"("},
      {"id":"cut","path":"autorun.sh\u0000","fileName":"x","checkSum":")" + sha("other") + R"("}]})");
  ASSERT_TRUE(manifest) << manifest.error().text();
  ASSERT_EQ(manifest->FileDetails.size(), 2u);
  server.setRule("/Patches/1.0.0/up", {{"body", "up"}});
  server.setRule("/Patches/1.0.0/cut", {{"body", "#!/bin/sh"}});
  const auto before = testsupport::listTree(top.path());
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    platform::ConfinedDir::useComponentWalkForTesting(walk);
    for (const FileDetails& e : manifest->FileDetails) {
      auto error = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                              "1.0.0", *folder, server.baseUrl(), {}, e);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->text(), "open " + patcher::relativePath(e) + ": name holds a NUL byte");
    }
    platform::ConfinedDir::useComponentWalkForTesting(false);
    EXPECT_EQ(testsupport::listTree(top.path()), before);
  }
}

TEST_F(DownloadTest, VersionAndIdAreOneEscapedSegmentEach) {
  server.setRule("/Patches/1.0%20b%2F2/x%2Fy%20z", {{"body", "segment"}});
  entry.Id = "x/y z";
  entry.CheckSum = sha("segment");
  auto error = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                          "1.0 b/2", *folder, server.baseUrl() + "/", {}, entry);
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(read("data/a.pak"), "segment");
}

// A full disk, as a file-size limit in a child process.
TEST_F(DownloadTest, AFullDiskIsAWriteFailure) {
  EXPECT_TRUE(testsupport::passesInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{200000, 200000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    auto error = fetch();
    bool ok = error && error->text().starts_with("failed writing to disk (full?): write data/.starwake-") &&
              error->text().ends_with(".part: File too large") && error->cause() != nullptr &&
              error->cause()->errnum() == EFBIG;
    if (!ok) std::fprintf(stderr, "%s\n", error ? error->text().c_str() : "no error");
    return ok;
  }));
  expectOldFileKept();
}

// A disk that is really full: a small tmpfs, mounted in a mount namespace of a child process of
// its own (so nothing is left mounted whatever happens), holding the game folder. The staged file
// is removed and the old file stays.
TEST_F(DownloadTest, ARealFullDiskRemovesTheStagedFileAndKeepsTheOldOne) {
  const fs::path small = top.path() / "small";
  fs::create_directories(small);
  auto mountSmall = [&] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") == 0;
  };
  if (!testsupport::passesInChild(mountSmall)) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  EXPECT_TRUE(testsupport::passesInChild([&] {
    if (!mountSmall()) return false;
    std::error_code ec;
    fs::create_directories(small / "data", ec);
    { std::ofstream(small / "data/a.pak") << kOld; }
    auto dir = platform::ConfinedDir::open(small.string());
    if (!dir) return false;
    auto error = patcher::fetchAndWriteFile(platform::http::Client::defaultClient(),
                                            "1.0.0", **dir, server.baseUrl(), {}, entry);
    bool ok = error && error->text().starts_with("failed writing to disk (full?): write data/.starwake-") &&
              error->text().ends_with(".part: No space left on device") && error->cause() != nullptr &&
              error->cause()->errnum() == ENOSPC;
    if (!ok) std::fprintf(stderr, "%s\n", error ? error->text().c_str() : "no error");
    const auto left = testsupport::listTree(small);
    if (left != std::set<std::string>{"data", "data/a.pak"}) {
      for (const auto& name : left) std::fprintf(stderr, "left: %s\n", name.c_str());
      ok = false;
    }
    if (testsupport::readFile(small / "data/a.pak") != kOld) {
      std::fprintf(stderr, "the old file changed\n");
      ok = false;
    }
    return ok;
  }));
}

}  // namespace
