#include "platform/processes.hpp"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
  for (const Case& c : cases) children.push_back(std::make_unique<testsupport::NamedProcess>(c.name));

  auto names = platform::processShortNames();
  ASSERT_TRUE(names) << names.error().text();
  for (const Case& c : cases) EXPECT_THAT(*names, Contains(std::string(c.listed))) << c.name;
}

TEST(ProcessNames, ProcessesEndingWhileTheListIsMadeAreLeftOutNotAFailure) {
  std::atomic<bool> stop{false};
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
    EXPECT_FALSE(names->empty());
  }
  stop = true;
  churn.join();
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
  for (const Case& c : cases) EXPECT_EQ(platform::shortNameFromStat(c.stat), c.name) << c.stat;
}

}  // namespace
