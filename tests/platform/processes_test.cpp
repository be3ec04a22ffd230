/*
 * Tests listing the short names of running processes and parsing one stat line. Children that name
 * themselves are spawned and then sought in the list, a thread that keeps forking checks that
 * processes vanishing mid-listing do not make it fail, an orphan checks that it drops out of the
 * list once reaped, and a table of stat lines fixes where the name starts and ends.
 */
#include "platform/processes.hpp"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/named_process.hpp"

namespace {

using ::testing::Contains;

TEST(ProcessNames, ListsEveryProcessByTheNameItGaveItself) {
  struct Case {
    const char* name;    // what the child sets
    const char* listed;  // what the kernel keeps: at most 15 bytes
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"with space", "with space"},
      {"a) (b", "a) (b"},
      {")", ")"},
      {"((", "(("},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"sixteen-bytes-xy", "sixteen-bytes-x"},
  };
  std::vector<std::unique_ptr<testsupport::NamedProcess>> children;
  // Each NamedProcess child runs while its object lives, so all of them are alive when the list is
  // taken.
  for (const Case& c : cases) children.push_back(std::make_unique<testsupport::NamedProcess>(c.name));

  auto names = platform::processShortNames();
  ASSERT_TRUE(names) << names.error().text();
  // The 16-byte name must appear cut to its first 15 bytes.
  for (const Case& c : cases) EXPECT_THAT(*names, Contains(std::string(c.listed))) << c.name;
}

TEST(ProcessNames, ProcessesEndingWhileTheListIsMadeAreLeftOutNotAFailure) {
  std::atomic<bool> stop{false};
  // Keeps creating and reaping short-lived children, so entries disappear between the listing
  // finding them and reading them.
  std::thread churn([&] {
    while (!stop) {
      pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
  });
  for (int i = 0; i < 20; ++i) {
    auto names = platform::processShortNames();
    ASSERT_TRUE(names) << names.error().text();
    // Never empty, since the test process itself is running.
    EXPECT_FALSE(names->empty());
  }
  stop = true;
  churn.join();
}

// A patcher killed in a test leaves its children to whoever reaps orphans (in the suite, the first
// process of the case's own PID namespace). One never reaped stays listed under its name.
TEST(ProcessNames, AnOrphanThatEndsLeavesTheList) {
  const std::string name = "orphan-of-test";
  // ready tells the test that the grandchild has named itself; cue keeps the grandchild running
  // until the test closes its write end.
  int ready[2], cue[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(cue), 0);
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  // The middle process forks the named grandchild and then pauses forever, so it only ends when
  // the test kills it.
  if (parent == 0) {
    if (::fork() == 0) {
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      ::close(cue[1]);
      char byte = 1;
      // The grandchild has closed its own copy of cue's write end first; otherwise that open end
      // would keep its read from ever seeing end of file.
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      // Runs until the test closes its end of the cue pipe.
      while (::read(cue[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ::close(cue[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(parent, SIGKILL);
  // With the middle process killed and reaped, the grandchild is an orphan and must still be
  // listed.
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  auto listed = [&] {
    auto names = platform::processShortNames();
    return names && std::ranges::find(*names, name) != names->end();
  };
  EXPECT_TRUE(listed()) << "the orphan runs on";
  ::close(cue[1]);
  // Reaping by whoever adopts the orphan is not immediate, so the list is polled every 10 ms for
  // up to 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(listed()) << "nobody reaped the orphan";
}

TEST(ProcessNames, TheNameStandsBetweenTheFirstOpeningAndTheLastClosingParenthesis) {
  struct Case {
    const char* stat;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"42 (bash) S 1 42 42 0 -1", "bash"},
      {"42 (a) b) R 1 2", "a) b"},
      {"42 ((x) S 1 (y) 3", "(x) S 1 (y"},
      {"42 () S 1", ""},
      {"42 (no end S 1", std::nullopt},
      {"42 ) ( S", std::nullopt},
      {"", std::nullopt},
  };
  // The name runs from the first "(" to the last ")", so it may hold parentheses and spaces;
  // without a ")" after the "(" the result is nullopt.
  for (const Case& c : cases) EXPECT_EQ(platform::shortNameFromStat(c.stat), c.name) << c.stat;
}

}  // namespace
