#include "patcher/task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

}  // namespace
