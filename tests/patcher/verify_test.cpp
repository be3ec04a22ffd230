#include "patcher/verify.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "support/child_process.hpp"
#include "support/digest.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using shared::FileDetails;
using shared::Version;

namespace {

using testsupport::sha;
using testsupport::upper;

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = tmp.path();
    game = top / "game";
    fs::create_directories(game);
    // Lets a child that has given up root still traverse the temporary folder down to the game
    // folder.
    fs::permissions(top, fs::perms(0755));
  }

  void put(const fs::path& relative, const std::string& content) {
    fs::create_directories((game / relative).parent_path());
    std::ofstream(game / relative, std::ios::binary) << content;
  }
  // Opens the game folder anew on each call.
  std::shared_ptr<platform::ConfinedDir> folder() {
    auto dir = platform::ConfinedDir::open(game.string());
    EXPECT_TRUE(dir);
    return *dir;
  }

  testsupport::TempDir tmp;
  fs::path top, game;
};

// Id is derived from the name, and FileSize defaults to 0 because verification ignores it.
FileDetails entry(std::string path, std::string name, std::string sum, std::int64_t size = 0) {
  return FileDetails{.Id = name + "-id", .FileName = name, .Path = path, .CheckSum = sum, .FileSize = size,
                     .LastUpdateDate = ""};
}

// The result holds references, so it is copied into values for EXPECT_EQ to compare and print.
std::vector<FileDetails> copies(const patcher::FileRefs& refs) { return {refs.begin(), refs.end()}; }

TEST_F(VerifyTest, TheVanillaReleaseChecksNothing) {
  platform::LogCapture log;
  const Version vanilla = shared::vanillaVersion();
  EXPECT_TRUE(patcher::verifyAgainstVersion(vanilla, *folder()).empty());
  // A vanilla release has no entries to check, so only the heading line is logged.
  EXPECT_EQ(log.text(), "Checking files against manifest for version Vanilla\n");
}

TEST_F(VerifyTest, ReportsEveryEntryThatIsMissingUnreadableOrDifferent) {
  put("VORLITH.exe", "game");
  put("data/maps/m1.map", "map one");
  put("data/wrong.pak", "stale");
  put("upper.txt", "upper");
  fs::create_directories(game / "adir");
  std::ofstream(top / "secret.txt") << "secret";
  // Points outside the game folder; alias below points inside it.
  fs::create_symlink("../secret.txt", game / "leak");
  fs::create_symlink("data/maps/m1.map", game / "alias");

  struct Case {
    FileDetails entry;
    std::string current;  // what the log shows as current; empty when it verifies
  };
  const Case cases[] = {
      {entry("", "VORLITH.exe", sha("game"), 999), ""},  // FileSize plays no part
      {entry("data/maps", "m1.map", sha("map one")), ""},
      {entry("", "alias", sha("map one")), ""},
      {entry("data/", "/maps/./m1.map", sha("map one")), ""},
      {entry("data", "wrong.pak", sha("fresh")), sha("stale")},
      {entry("", "upper.txt", upper(sha("upper"))), sha("upper")},
      {entry("data", "missing.pak", sha("x")), "[doesn't exist]"},
      {entry("nodir", "x", sha("x")), "[doesn't exist]"},
      {entry("", "adir", sha("")), "[???]"},
      {entry("data", "..", sha("")), "[???]"},
      {entry("..", "secret.txt", sha("secret")), "[doesn't exist]"},
      {entry("data/../..", "secret.txt", sha("secret")), "[doesn't exist]"},
      {entry(top.string(), "secret.txt", sha("secret")), "[doesn't exist]"},
      {entry("", (top / "secret.txt").string(), sha("secret")), "[doesn't exist]"},
      {entry("", "leak", sha("secret")), "[doesn't exist]"},
      {entry("", "", sha("")), "[doesn't exist]"},
      {entry("data", "wrong.pak", sha("fresh")), sha("stale")},  // listed twice, counted twice
  };
  // Entries are added in case order, so the expected log follows that same order.
  Version version{.PatchVersion = "1.2.3", .FileDetails = {}};
  std::vector<FileDetails> expected;
  std::string expectedLog = "Checking files against manifest for version 1.2.3\n";
  for (const Case& c : cases) {
    version.FileDetails.push_back(c.entry);
    const std::string& name = c.entry.FileName;
    if (c.current.empty()) {
      expectedLog += "File '" + name + "' is as expected on disk with wanted sum " + c.entry.CheckSum + "\n";
    } else {
      expected.push_back(c.entry);
      expectedLog += "File '" + name + "' isn't as expected (wanted: " + c.entry.CheckSum + ", current: " + c.current + ")\n";
    }
  }

  platform::LogCapture log;
  const auto result = patcher::verifyAgainstVersion(version, *folder());
  EXPECT_EQ(copies(result), expected);
  EXPECT_EQ(log.text(), expectedLog);
  // The entries of the release itself, not copies of them.
  for (const FileDetails& file : result) {
    // The addresses fall inside version.FileDetails, proving the result refers to the release's
    // own entries.
    EXPECT_GE(&file, version.FileDetails.data());
    EXPECT_LT(&file, version.FileDetails.data() + version.FileDetails.size());
  }
}

// The kernel ends a name at NUL, so "..\0" would lead above the folder during the component
// walk and "VORLITH.exe\0" would verify VORLITH.exe under another name.
TEST_F(VerifyTest, ANameHoldingNulCountsAsMissingWithEitherResolver) {
  using namespace std::string_literals;
  put("VORLITH.exe", "game");
  std::ofstream(top / "secret.txt") << "secret";
  // The s suffix keeps the NUL inside the strings instead of ending them there.
  const Version version{.PatchVersion = "1", .FileDetails = {entry("..\0"s, "secret.txt", sha("secret")),
                                                              entry("", "VORLITH.exe\0"s, sha("game"))}};
  // Both resolvers must refuse the NUL names: the default one and the component walk.
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "component walk" : "openat2");
    platform::ConfinedDir::useComponentWalkForTesting(walk);
    platform::LogCapture log;
    auto result = patcher::verifyAgainstVersion(version, *folder());
    // Reset before the checks, so a failing expectation cannot leave the component walk on for
    // later tests.
    platform::ConfinedDir::useComponentWalkForTesting(false);
    EXPECT_EQ(copies(result), version.FileDetails);
    EXPECT_EQ(log.text(), "Checking files against manifest for version 1\n"
                          "File 'secret.txt' isn't as expected (wanted: " + sha("secret") + ", current: [doesn't exist])\n"
                          "File 'VORLITH.exe\\x00' isn't as expected (wanted: " + sha("game") + ", current: [doesn't exist])\n");
  }
}

// A FIFO once held verification in open() for good: it opens without waiting and counts as
// unreadable. In a child with an alarm, so that a hang fails instead of stalling the suite.
TEST_F(VerifyTest, AFifoAtAnEntrysNameIsUnreadableWithoutWaiting) {
  put("after.txt", "after");
  ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);
  // after.txt follows the pipe to show verification goes on past it.
  const Version version{.PatchVersion = "3", .FileDetails = {entry("", "pipe", sha("")), entry("", "after.txt", sha("after"))}};
  auto dir = folder();
  EXPECT_TRUE(testsupport::passesInChild([&] {
    ::alarm(10);
    platform::LogCapture log;
    auto result = patcher::verifyAgainstVersion(version, *dir);
    bool ok = result.size() == 1 && result[0].get().FileName == "pipe" &&
              log.text() == "Checking files against manifest for version 3\n"
                            "File 'pipe' isn't as expected (wanted: " + sha("") + ", current: [???])\n"
                            "File 'after.txt' is as expected on disk with wanted sum " + sha("after") + "\n";
    // The child's log is not visible otherwise, so a mismatch prints it for diagnosis.
    if (!ok) std::fputs(log.text().c_str(), stderr);
    return ok;
  }));
}

// Root reads everything, so the refusal is checked in a child that has given up root.
TEST_F(VerifyTest, AFileWithoutReadPermissionCountsAsMissing) {
  put("open.txt", "open");
  put("locked.txt", "locked");
  fs::permissions(game / "locked.txt", fs::perms::none);
  Version version{.PatchVersion = "2", .FileDetails = {entry("", "open.txt", sha("open")),
                                                        entry("", "locked.txt", sha("locked"))}};
  auto dir = folder();
  EXPECT_TRUE(testsupport::passesInChild([&] {
    // Groups and gid are dropped before uid, since once the uid is no longer root they can no
    // longer be changed.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      // A child that cannot give up root would read the locked file, so it fails rather than pass
      // falsely.
      return false;
    }
    platform::LogCapture log;
    auto result = patcher::verifyAgainstVersion(version, *dir);
    bool ok = result.size() == 1 && result[0].get().FileName == "locked.txt" &&
              log.text() == "Checking files against manifest for version 2\n"
                            "File 'open.txt' is as expected on disk with wanted sum " + sha("open") + "\n"
                            "File 'locked.txt' isn't as expected (wanted: " + sha("locked") +
                            ", current: [doesn't exist])\n";
    if (!ok) std::fputs(log.text().c_str(), stderr);
    return ok;
  }));
}

}  // namespace
