#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using platform::AtomicFile;

namespace {

void put(AtomicFile& staged, std::string_view text) {
  auto e = staged.file().writeAll(std::as_bytes(std::span(text)));
  ASSERT_FALSE(e) << e->text();
}

TEST(AtomicFile, TheTargetChangesOnlyOnCommitAndGetsExactlyTheMode) {
  testsupport::TempDir dir;
  const fs::path target = dir.write("target", "old");
  ::umask(077);
  {
    auto staged = AtomicFile::create(target.string(), 0754);
    ASSERT_TRUE(staged) << staged.error().text();
    put(*staged, "new");
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_EQ(testsupport::listTree(dir.path()).size(), 2u);  // the target and the temporary
    auto e = staged->commit();
    ASSERT_FALSE(e) << e->text();
  }
  ::umask(022);
  EXPECT_EQ(testsupport::readFile(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0754));
  EXPECT_EQ(testsupport::listTree(dir.path()), (std::set<std::string>{"target"}));
}

TEST(AtomicFile, DroppedOrDiscardedItLeavesTheTargetAndNoTemporary) {
  testsupport::TempDir dir;
  const fs::path target = dir.write("target", "old");
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discarded" : "dropped");
    {
      auto staged = AtomicFile::create(target.string(), 0644);
      ASSERT_TRUE(staged) << staged.error().text();
      put(*staged, "half");
      if (discard) {
        EXPECT_FALSE(staged->discard());
      }
    }
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_EQ(testsupport::listTree(dir.path()), (std::set<std::string>{"target"}));
  }
}

// A rename that cannot replace the target (a directory stands there) fails and leaves nothing.
TEST(AtomicFile, AFailedCommitRemovesTheTemporary) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "target" / "inner");
  auto staged = AtomicFile::create((dir.path() / "target").string(), 0644);
  ASSERT_TRUE(staged) << staged.error().text();
  put(*staged, "new");
  auto e = staged->commit();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errnum(), EISDIR) << e->text();
  EXPECT_EQ(testsupport::listTree(dir.path()), (std::set<std::string>{"target", "target/inner"}));
}

TEST(AtomicFile, AMissingFolderFailsNamingTheTarget) {
  testsupport::TempDir dir;
  const std::string target = (dir.path() / "missing" / "target").string();
  auto staged = AtomicFile::create(target, 0644);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "open " + target + ": No such file or directory");
}

// What a killed process leaves: the temporary by the name create() gives it, in a nested folder.
std::string leftoverName(const fs::path& dir) {
  auto staged = AtomicFile::create((dir / "probe").string(), 0644);
  EXPECT_TRUE(staged) << staged.error().text();
  for (const auto& name : testsupport::listTree(dir))
    if (name != "probe") return name;
  return "";
}

TEST(AtomicFile, LeftoversGoFromEveryFolderBelowAndNothingElseDoes) {
  testsupport::TempDir top;
  const fs::path game = top.path() / "game";
  const fs::path outside = top.path() / "outside";
  fs::create_directories(game);
  const std::string leftover = leftoverName(game);
  ASSERT_TRUE(AtomicFile::isTemporaryName(leftover)) << leftover;

  const std::set<std::string> kept = {
      "a.pak", "data", "data/maps", "data/maps/m.map",
      // Near the form but not of it: another program's or the player's own files.
      ".starwake-0123456789ABCDEF.part", ".starwake-0123456789abcde.part", ".starwake-0123456789abcdef.partx",
      "x.starwake-0123456789abcdef.part", "data/.starwake-0123456789abcdef.tmp",
      // A folder named like a temporary is no temporary.
      ".starwake-1111111111111111.part", ".starwake-1111111111111111.part/inner",
      // Links lead out of the folder: neither they nor what they reach are walked into.
      "linked-dir", "linked-file"};
  for (const auto& name : {"a.pak", "data/maps/m.map", ".starwake-0123456789ABCDEF.part",
                           ".starwake-0123456789abcde.part", ".starwake-0123456789abcdef.partx",
                           "x.starwake-0123456789abcdef.part", "data/.starwake-0123456789abcdef.tmp",
                           ".starwake-1111111111111111.part/inner"})
    top.write("game/" + std::string(name), "game content");
  for (const auto& name : {leftover, "data/" + leftover, "data/maps/" + leftover})
    top.write("game/" + name, "half a download");
  top.write("outside/" + leftover, "not ours to remove");
  fs::create_directory_symlink(outside, game / "linked-dir");
  fs::create_symlink(outside / leftover, game / "linked-file");
  // A link named like a temporary goes itself; what it points to stays.
  fs::create_symlink(outside / leftover, game / "data" / ".starwake-2222222222222222.part");

  int dir = ::open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  AtomicFile::removeLeftovers(dir);
  ::close(dir);

  EXPECT_EQ(testsupport::listTree(game), kept);
  EXPECT_EQ(testsupport::readFile(game / "data/maps/m.map"), "game content");
  EXPECT_EQ(testsupport::listTree(outside), (std::set<std::string>{leftover}));
  EXPECT_EQ(testsupport::readFile(outside / leftover), "not ours to remove");
}

// A wide and a deep tree, each folder holding a leftover, swept with few descriptors to spare:
// the sweep reaches every folder however many there are and however deep they go.
TEST(AtomicFile, LeftoversGoFromTreesWiderAndDeeperThanTheDescriptorLimit) {
  testsupport::TempDir top;
  const fs::path game = top.path() / "game";
  fs::create_directories(game);
  const std::string leftover = leftoverName(game);
  fs::remove(game / leftover);
  constexpr int kWide = 400, kDeep = 300;
  std::set<std::string> kept;
  for (int i = 0; i < kWide; ++i) {
    const std::string name = "wide/" + std::to_string(i);
    fs::create_directories(game / name);
    top.write("game/" + name + "/" + leftover, "half a download");
    top.write("game/" + name + "/file", "game content");
    kept.insert({name, name + "/file"});
  }
  kept.insert("wide");
  std::string deep;
  for (int i = 0; i < kDeep; ++i) {
    deep += (i == 0 ? "" : "/") + std::string(i % 7 == 3 ? "branch" : "d");
    fs::create_directories(game / deep);
    top.write("game/" + deep + "/" + leftover, "half a download");
    kept.insert(deep);
    // A side folder now and then, so the walk comes back up through folders it let go.
    if (i % 50 == 10) {
      fs::create_directories(game / deep / "side" / "below");
      top.write("game/" + deep + "/side/below/" + leftover, "half a download");
      kept.insert({deep + "/side", deep + "/side/below"});
    }
  }

  EXPECT_TRUE(testsupport::passesInChild([&] {
    int dir = ::open(game.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    // A few descriptors above those open now; one per pending folder would need hundreds.
    rlimit limit{static_cast<rlim_t>(dir) + 24, static_cast<rlim_t>(dir) + 24};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    AtomicFile::removeLeftovers(dir);
    return true;
  }));
  EXPECT_EQ(testsupport::listTree(game), kept);
}

// Commits whose folder flushes wait: each target is replaced at its commit, and the folders
// waiting for their flush hold few descriptors however many there are.
TEST(AtomicFile, CommitsWithTheFolderFlushLaterReplaceAtOnceAndHoldFewDescriptors) {
  testsupport::TempDir dir;
  constexpr int kFolders = 100;
  std::set<std::string> expected;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "f" + std::to_string(i);
    dir.write(folder + "/target", "old");
    expected.insert({folder, folder + "/target"});
  }
  EXPECT_TRUE(testsupport::passesInChild([&] {
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Room for the flushes' bound and the commit's own few; one per folder would need 100.
    rlimit limit{static_cast<rlim_t>(lowest) + 80, static_cast<rlim_t>(lowest) + 80};
    if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    platform::DirectoryFlushes later;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kFolders; ++i) {
        const fs::path target = dir.path() / ("f" + std::to_string(i)) / "target";
        auto staged = AtomicFile::create(target.string(), 0644);
        const std::string text = "new " + std::to_string(round);
        if (!staged || staged->file().writeAll(std::as_bytes(std::span(text))) || staged->commit(&later)) {
          std::fprintf(stderr, "commit %d failed: %s\n", i, staged ? "write or commit" : staged.error().text().c_str());
          return false;
        }
        if (testsupport::readFile(target) != text) return false;
      }
    }
    later.flush();
    return true;
  }));
  EXPECT_EQ(testsupport::listTree(dir.path()), expected);
}

// The threads of this process, once any thread has run (ThreadSanitizer starts one of its own
// with the first).
long threadCount() {
  std::thread([] {}).join();
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

AtomicFile stagedWith(const fs::path& target, const std::string& text) {
  auto staged = AtomicFile::create(target.string(), 0640);
  EXPECT_TRUE(staged) << staged.error().text();
  put(*staged, text);
  return std::move(*staged);
}

// Files handed over replace their targets in the order given, whichever flush ends first: of
// many files for one target the last one given is what stays. Twice as many files as the
// queue holds, so that handing over waits for room.
TEST(CommitQueue, CommitsEveryFileInTheOrderHandedOver) {
  testsupport::TempDir dir;
  constexpr int kFiles = 64;
  const long before = threadCount();
  {
    platform::DirectoryFlushes folders;
    platform::CommitQueue commits(folders, kFiles / 2);
    for (int i = 0; i < kFiles; ++i) {
      commits.add(stagedWith(dir.path() / "same", std::to_string(i)));
      commits.add(stagedWith(dir.path() / ("own" + std::to_string(i)), "own " + std::to_string(i)));
    }
    EXPECT_FALSE(commits.finish());
    EXPECT_EQ(testsupport::readFile(dir.path() / "same"), std::to_string(kFiles - 1));
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(testsupport::readFile(dir.path() / ("own" + std::to_string(i))), "own " + std::to_string(i));
    EXPECT_EQ(fs::status(dir.path() / "same").permissions(), fs::perms(0640));
    EXPECT_FALSE(commits.failure());
  }
  EXPECT_EQ(testsupport::listTree(dir.path()).size(), kFiles + 1u);  // no temporary left
  EXPECT_EQ(threadCount(), before);
}

// A file that cannot replace its target (a directory stands there) is removed and its failure
// reported, first come first; the files after it are still committed.
TEST(CommitQueue, AFailedCommitIsReportedAndTheOthersStillLand) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "blocked" / "inner");
  fs::create_directories(dir.path() / "later" / "inner");
  platform::DirectoryFlushes folders;
  platform::CommitQueue commits(folders);
  commits.add(stagedWith(dir.path() / "before", "before"));
  commits.add(stagedWith(dir.path() / "blocked", "blocked"));
  commits.add(stagedWith(dir.path() / "after", "after"));
  commits.add(stagedWith(dir.path() / "later", "later"));
  auto e = commits.finish();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->errnum(), EISDIR) << e->text();
  EXPECT_TRUE(e->text().ends_with(" " + (dir.path() / "blocked").string() + ": Is a directory")) << e->text();
  EXPECT_EQ(commits.failure()->text(), e->text());
  EXPECT_EQ(testsupport::listTree(dir.path()), (std::set<std::string>{"after", "before", "blocked", "blocked/inner",
                                                                      "later", "later/inner"}));
  EXPECT_EQ(testsupport::readFile(dir.path() / "after"), "after");
}

// A queue that goes without finish(), as on a stop or an exception, still commits what it was
// given, and its thread ends with it.
TEST(CommitQueue, AQueueDroppedUnfinishedCommitsWhatItHoldsAndJoinsItsThread) {
  testsupport::TempDir dir;
  const long before = threadCount();
  {
    platform::DirectoryFlushes folders;
    platform::CommitQueue commits(folders, 8);
    EXPECT_EQ(threadCount(), before + 1);
    for (int i = 0; i < 20; ++i) commits.add(stagedWith(dir.path() / ("f" + std::to_string(i)), "new"));
  }
  EXPECT_EQ(threadCount(), before);
  const auto names = testsupport::listTree(dir.path());
  EXPECT_EQ(names.size(), 20u);
  for (const auto& name : names) EXPECT_EQ(testsupport::readFile(dir.path() / name), "new") << name;
}

}  // namespace
