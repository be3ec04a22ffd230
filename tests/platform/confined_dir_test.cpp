/*
 * Checks that ConfinedDir keeps every open, write, mkdir, remove and rename inside the folder it
 * was opened on, with each fixture test run twice: once with the resolver named Openat2 and once
 * with the component walk. The fixture builds a game folder beside an outside file, holding links
 * that stay inside, leave, are absolute, dangle or loop. A table then gives, for each path, what
 * openRead must return or the errno it must refuse with. Further tests cover names holding NUL,
 * the fallback when a seccomp filter refuses openat2, ConfinedDir::open on bad paths, and File
 * closing its descriptor.
 */
#include "platform/confined_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using platform::ConfinedDir;

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reads until read fails or returns zero bytes, so a read error part way through yields the text
// read so far rather than a failure.
std::string readAll(const platform::File& f) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f.read(std::as_writable_bytes(std::span(buf)));
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// <tmp>/outside.txt next to <tmp>/game, the root, which holds files, nested folders and links
// that stay inside, leave it, are absolute, dangle or loop.
class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Chosen before the root is opened below, and set back to false in TearDown so that tests
    // after this suite see it false again.
    ConfinedDir::useComponentWalkForTesting(GetParam());
    ::umask(022);
    top = tmp.path();
    game = top / "game";
    fs::create_directories(game / "sub" / "deeper");
    writeText(top / "outside.txt", "outside");
    writeText(game / "a.txt", "a");
    writeText(game / "sub" / "b.txt", "b");
    writeText(game / "sub" / "deeper" / "c.txt", "c");
    fs::create_symlink("sub/b.txt", game / "toB");
    fs::create_directory_symlink("sub", game / "toSub");
    fs::create_symlink("../a.txt", game / "sub" / "upToA");
    // Climbs to the root through two "..", then goes back down through the inside link toSub, so
    // it stays inside and reaches b.txt.
    fs::create_symlink("deeper/../../toSub/b.txt", game / "sub" / "winding");
    fs::create_symlink("../outside.txt", game / "toOutside");
    fs::create_symlink("../../outside.txt", game / "sub" / "escape");
    // Points at the temporary folder above the root, so any path through it leaves the folder.
    fs::create_directory_symlink("..", game / "toTop");
    // Absolute although it names a file inside; the table expects it refused like any link that
    // leaves.
    fs::create_symlink(game / "a.txt", game / "absInside");
    fs::create_symlink(top / "outside.txt", game / "absOutside");
    fs::create_symlink("loopB", game / "loopA");
    fs::create_symlink("loopA", game / "loopB");
    fs::create_symlink("nothing-here", game / "dangling");
    // Names a file that does not exist outside, so a write that followed it would create
    // created-outside.txt next to the root.
    fs::create_symlink("../created-outside.txt", game / "danglingOutside");
    auto dir = ConfinedDir::open(game.string());
    ASSERT_TRUE(dir) << dir.error().text();
    root = *dir;
  }
  void TearDown() override { ConfinedDir::useComponentWalkForTesting(false); }

  testsupport::TempDir tmp;
  fs::path top, game;
  std::shared_ptr<ConfinedDir> root;
};

struct OpenCase {
  const char* path;
  // Only consulted when content is empty; zero means the refusal must carry the "leads outside"
  // text instead of an errno.
  std::optional<std::string> content;  // expected content, or none when refused
  int errnum;                          // for a refusal: the errno, 0 for "leads outside"
};

// A path that leaves the root at any step is refused even when it comes back, as "../game/a.txt"
// shows. The empty path counts as missing (ENOENT).
const OpenCase kOpenCases[] = {
    {"a.txt", "a", 0},
    {"sub/b.txt", "b", 0},
    {"sub/deeper/c.txt", "c", 0},
    {"./sub//deeper/./c.txt", "c", 0},
    {"sub/../a.txt", "a", 0},
    {"sub/deeper/../../a.txt", "a", 0},
    {"toB", "b", 0},
    {"toSub/deeper/c.txt", "c", 0},
    {"sub/upToA", "a", 0},
    {"sub/winding", "b", 0},
    {"toSub/../a.txt", "a", 0},
    {"..", std::nullopt, 0},
    {"../outside.txt", std::nullopt, 0},
    {"../game/a.txt", std::nullopt, 0},
    {"sub/../../outside.txt", std::nullopt, 0},
    {"/etc/passwd", std::nullopt, 0},
    {"toOutside", std::nullopt, 0},
    {"sub/escape", std::nullopt, 0},
    {"toTop/outside.txt", std::nullopt, 0},
    {"absInside", std::nullopt, 0},
    {"absOutside", std::nullopt, 0},
    {"", std::nullopt, ENOENT},
    {"missing.txt", std::nullopt, ENOENT},
    {"sub/missing/c.txt", std::nullopt, ENOENT},
    {"dangling", std::nullopt, ENOENT},
    {"a.txt/x", std::nullopt, ENOTDIR},
    {"loopA", std::nullopt, ELOOP},
};

TEST_P(ConfinedDirTest, OpenReadStaysBelowTheRoot) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.path);
    auto file = root->openRead(c.path);
    if (c.content) {
      ASSERT_TRUE(file) << file.error().text();
      EXPECT_EQ(readAll(*file), *c.content);
      continue;
    }
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().errnum(), c.errnum) << file.error().text();
    // The exact text is checked only for "leads outside", since the other refusals carry the
    // system's own message.
    if (c.errnum == 0) {
      EXPECT_EQ(file.error().text(), std::string("open ") + c.path + ": path leads outside the folder");
    }
  }
}

TEST_P(ConfinedDirTest, TheRootItselfOpensAsADirectory) {
  // All three resolve to the root itself; a read failing with EISDIR shows the open succeeded on a
  // directory.
  for (const char* path : {".", "sub/..", "toSub/.."}) {
    SCOPED_TRACE(path);
    auto file = root->openRead(path);
    ASSERT_TRUE(file) << file.error().text();
    std::byte buf[8];
    auto n = file->read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().errnum(), EISDIR);
  }
}

TEST_P(ConfinedDirTest, WritesNeverCreateOrChangeAnythingOutside) {
  for (const char* path : {"danglingOutside", "toOutside", "toTop/new.txt", "../new.txt", "absOutside"}) {
    SCOPED_TRACE(path);
    auto file = root->openWrite(path, O_CREAT | O_TRUNC);
    EXPECT_FALSE(file);
  }
  EXPECT_FALSE(fs::exists(top / "created-outside.txt"));
  EXPECT_FALSE(fs::exists(top / "new.txt"));
  std::ifstream in(top / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");

  // makeDirs, rename and remove return an error that is set on failure, so true here means
  // refused, unlike openWrite above.
  EXPECT_TRUE(root->makeDirs("toTop/made"));
  EXPECT_TRUE(root->makeDirs("../made"));
  EXPECT_FALSE(fs::exists(top / "made"));
  EXPECT_TRUE(root->rename("a.txt", "../moved.txt"));
  EXPECT_TRUE(root->rename("toTop/outside.txt", "moved.txt"));
  EXPECT_TRUE(root->remove("toTop/outside.txt"));
  EXPECT_TRUE(fs::exists(top / "outside.txt"));
  EXPECT_TRUE(fs::exists(game / "a.txt"));
}

// The kernel stops reading a name at NUL: "..\0" is ".." to it but not to a check of the
// components, and "a.txt\0" would reach a.txt.
TEST_P(ConfinedDirTest, NamesHoldingNulAreRefusedByEveryOperation) {
  using namespace std::string_literals;
  const auto before = testsupport::listTree(top);
  // The s suffix keeps the NUL inside each std::string; a plain literal would end at it and name
  // an ordinary path.
  for (const std::string& path : {"..\0/..\0/new.txt"s, "..\0/outside.txt"s, "a.txt\0"s, "sub\0/b.txt"s}) {
    SCOPED_TRACE(testing::PrintToString(path));
    const std::string refusal = ": name holds a NUL byte";
    auto read = root->openRead(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "open " + path + refusal);
    auto write = root->openWrite(path, O_CREAT | O_TRUNC);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "open " + path + refusal);
    auto made = root->makeDirs(path);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text(), "mkdir " + path + refusal);
    auto removed = root->remove(path);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->text(), "remove " + path + refusal);
    // Refused in both directions; only the listing below checks that nothing moved.
    EXPECT_TRUE(root->rename("a.txt", path));
    EXPECT_TRUE(root->rename(path, "moved.txt"));
  }
  EXPECT_EQ(testsupport::listTree(top), before);
  EXPECT_EQ(testsupport::readFile(game / "a.txt"), "a");
  EXPECT_EQ(testsupport::readFile(top / "outside.txt"), "outside");
}

TEST_P(ConfinedDirTest, CreatesTruncatesAndFollowsInsideLinks) {
  {
    auto file = root->openWrite("sub/new.txt", O_CREAT | O_EXCL, 0640);
    ASSERT_TRUE(file) << file.error().text();
    // The requested 0640 loses nothing to the 022 umask, so the mode stays 0640.
    EXPECT_EQ(file->stat()->st_mode & 0777, 0640u & ~0022u);
    EXPECT_FALSE(root->openWrite("sub/new.txt", O_CREAT | O_EXCL));
  }
  {
    auto file = root->openWrite("toB", O_TRUNC);
    ASSERT_TRUE(file) << file.error().text();
    const char text[] = "new b";
    // A length of five leaves out the array's trailing NUL.
    EXPECT_FALSE(file->writeAll(std::as_bytes(std::span(text, 5))));
  }
  EXPECT_EQ(readAll(*root->openRead("sub/b.txt")), "new b");
  EXPECT_TRUE(fs::is_symlink(game / "toB"));
  // A dangling link inside creates its target inside.
  ASSERT_TRUE(root->openWrite("dangling", O_CREAT));
  EXPECT_TRUE(fs::is_regular_file(game / "nothing-here"));
}

TEST_P(ConfinedDirTest, MakeDirsCreatesEveryMissingLevel) {
  EXPECT_FALSE(root->makeDirs("x/y/z"));
  EXPECT_TRUE(fs::is_directory(game / "x" / "y" / "z"));
  struct stat st {};
  ASSERT_EQ(::stat((game / "x" / "y").c_str(), &st), 0);
  // The level made on the way, x/y, gets 0755 under the 022 umask.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Making folders that already exist returns no error.
  EXPECT_FALSE(root->makeDirs("x/y/z"));        // exists already
  EXPECT_FALSE(root->makeDirs("toSub/deeper/e"));  // through a link inside
  EXPECT_TRUE(fs::is_directory(game / "sub" / "deeper" / "e"));
  EXPECT_FALSE(root->makeDirs("sub/../x/w"));
  EXPECT_TRUE(fs::is_directory(game / "x" / "w"));

  auto fileInTheWay = root->makeDirs("a.txt/inner");
  ASSERT_TRUE(fileInTheWay);
  EXPECT_EQ(fileInTheWay->errnum(), ENOTDIR) << fileInTheWay->text();
  auto fileAsLeaf = root->makeDirs("sub/b.txt");
  ASSERT_TRUE(fileAsLeaf);
  EXPECT_EQ(fileAsLeaf->errnum(), ENOTDIR) << fileAsLeaf->text();
  // Both the empty path and an absolute path are refused.
  EXPECT_TRUE(root->makeDirs(""));
  EXPECT_TRUE(root->makeDirs("/tmp/x"));
}

TEST_P(ConfinedDirTest, RemoveAndRenameActOnTheNameItself) {
  // Removing a link removes the link alone, even one that leads outside.
  EXPECT_FALSE(root->remove("toOutside"));  // the link, not its target
  EXPECT_FALSE(fs::is_symlink(game / "toOutside"));
  EXPECT_TRUE(fs::exists(top / "outside.txt"));

  EXPECT_FALSE(root->rename("sub/b.txt", "toSub/deeper/b2.txt"));
  EXPECT_TRUE(fs::exists(game / "sub" / "deeper" / "b2.txt"));
  EXPECT_FALSE(root->rename("a.txt", "sub/deeper/b2.txt"));  // replaces
  EXPECT_EQ(readAll(*root->openRead("sub/deeper/b2.txt")), "a");

  auto missing = root->remove("a.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->errnum(), ENOENT);
  EXPECT_EQ(missing->text(), "remove a.txt: No such file or directory");
  // "sub/.." names the root itself, which cannot be removed; the empty path is refused too.
  EXPECT_TRUE(root->remove("sub/.."));
  EXPECT_TRUE(root->remove(""));
}

// The parameter selects the resolver: true runs the component walk, false the one named Openat2.
INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinedDirTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

// A sandbox that refuses openat2 (seccomp answering `errnum`) gets the same confinement from the
// walk. Runs in a child: the filter cannot be lifted again.
void refuseOpenat2(int errnum) {
  // Loads the syscall number; on openat2 the jump falls through to returning errnum, and any other
  // syscall skips one statement to the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(errnum)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a filter; if either
  // step fails, the child ends at once with status 2.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::_Exit(2);
  }
}

TEST(ConfinedDir, FallsBackToTheWalkWhenOpenat2IsRefused) {
  testsupport::TempDir tmp;
  const fs::path top = tmp.path();
  fs::create_directories(top / "game" / "sub");
  writeText(top / "game" / "sub" / "b.txt", "b");
  fs::create_directory_symlink("sub", top / "game" / "toSub");
  fs::create_symlink("../../x", top / "game" / "sub" / "escape");
  // Both ENOSYS and EPERM must lead to the walk, and each case runs in its own child.
  for (int errnum : {ENOSYS, EPERM}) {
    SCOPED_TRACE(errnum);
    EXPECT_TRUE(testsupport::passesInChild([&] {
      refuseOpenat2(errnum);
      auto dir = ConfinedDir::open((top / "game").string());
      if (!dir) return false;
      auto inside = (*dir)->openRead("toSub/b.txt");
      // This link climbs two levels, past the root, so the walk must refuse it just as openat2
      // would.
      auto escape = (*dir)->openRead("sub/escape");
      return inside && readAll(*inside) == "b" && !escape &&
             escape.error().text() == "open sub/escape: path leads outside the folder";
    }));
  }
}

TEST(ConfinedDir, OpenFailsForMissingAndNonDirectoryPaths) {
  EXPECT_FALSE(ConfinedDir::open("/nonexistent/starwake"));
  EXPECT_FALSE(ConfinedDir::open("/etc/passwd"));
  // The empty path fails like a missing one.
  EXPECT_FALSE(ConfinedDir::open(""));
  auto dir = ConfinedDir::open("/tmp/");
  ASSERT_TRUE(dir);
  // The name is kept exactly as given, trailing slash included.
  EXPECT_EQ((*dir)->name(), "/tmp/");
}

TEST(File, ClosesItsDescriptorWhenDestroyedOrMoved) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    platform::File a(fd, "null");
    platform::File b(std::move(a));
    // A moved-from File no longer holds the descriptor, so only the last owner closes it.
    EXPECT_FALSE(a.isOpen());
    platform::File c;
    c = std::move(b);
    // Moves pass the descriptor along without closing it while an owner remains.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // After the scope the descriptor is closed: fcntl fails with EBADF.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
