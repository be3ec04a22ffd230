#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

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

}  // namespace
