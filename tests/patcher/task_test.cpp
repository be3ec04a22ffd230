#include "patcher/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"

namespace {

// An exception out of a task (a failed allocation most likely) once ended the whole program.
TEST(Task, AnExceptionEndsOnlyTheTaskWithOneLogLine) {
  platform::LogCapture log;
  patcher::startTask([] { throw std::bad_alloc(); });
  patcher::startTask([] { throw 42; });
  ASSERT_TRUE(patcher::waitForTasks(std::chrono::seconds(10)));
  EXPECT_EQ(patcher::runningTasks(), 0);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A background task ended with an error: std::bad_alloc"), lines.end())
      << log.text();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A background task ended with an unknown error"), lines.end())
      << log.text();
}

// The end of the program tears down what tasks use once the wait says none runs: by then each
// task's thread has ended, down to what it tears down of its own as it exits (a thread's idle
// connections are closed then), and a task that still runs is reported.
std::atomic<int> exited{0};
struct SlowToTearDown {
  ~SlowToTearDown() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++exited;
  }
};
thread_local SlowToTearDown perThread;

TEST(Task, TheWaitJoinsEveryThreadAndReportsATaskStillRunning) {
  exited = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i) patcher::startTask([] { (void)&perThread; });
  patcher::startTask([released] {
    (void)&perThread;
    released.wait();
  });

  EXPECT_FALSE(patcher::waitForTasks(std::chrono::milliseconds(300)));
  EXPECT_EQ(patcher::runningTasks(), 1);
  release.set_value();
  ASSERT_TRUE(patcher::waitForTasks(std::chrono::seconds(10)));
  EXPECT_EQ(exited, 4) << "each thread had ended when the wait returned";
}

// A task whose closing steps must follow runs its work through runCatching: it learns that the
// work failed and the exception is logged as a task's would be.
TEST(Task, WorkEndingByAnExceptionAnswersFalseWithTheTasksLogLine) {
  struct Case {
    const char* name;
    std::function<void()> work, fault;
    bool ended;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no exception", [] {}, {}, true, {}},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, {}, false, {"A background task ended with an error: std::bad_alloc"}},
      {"not a std::exception", [] { throw 42; }, {}, false, {"A background task ended with an unknown error"}},
      {"injected fault", [] { ADD_FAILURE() << "the work runs after its fault"; }, [] { throw std::runtime_error("x"); },
       false, {"A background task ended with an error: x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    patcher::setWorkFaultForTesting(c.fault);
    EXPECT_EQ(patcher::runCatching(c.work), c.ended);
    patcher::setWorkFaultForTesting({});
    EXPECT_EQ(log.lines(), c.lines);
  }
}

}  // namespace
