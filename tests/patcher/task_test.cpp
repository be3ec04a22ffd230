#include "patcher/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>
#include <new>
#include <stdexcept>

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
