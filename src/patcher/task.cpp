#include "patcher/task.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/log.hpp"

namespace patcher {
namespace {

std::mutex mutex;
std::condition_variable ended;
int running = 0;

std::mutex faultMutex;
std::function<void()> workFault;

}  // namespace

namespace detail {

void logCaughtException() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      platform::logf("A background task ended with an error: %s\n", e.what());
    } catch (...) {
      platform::logLine("A background task ended with an unknown error");
    }
  } catch (...) {
    // A line that cannot even be made is lost; the task still ends in order.
  }
}

void runWorkFault() {
  std::function<void()> fault;
  {
    std::lock_guard lock(faultMutex);
    fault = workFault;
  }
  if (fault) fault();
}

}  // namespace detail

void setWorkFaultForTesting(std::function<void()> fault) {
  std::lock_guard lock(faultMutex);
  workFault = std::move(fault);
}

void startTask(std::function<void()> body) {
  {
    std::lock_guard lock(mutex);
    ++running;
  }
  std::thread([body = std::move(body)]() mutable {
    // Whatever the body holds is released before the task counts as ended. An exception ends
    // the task, never the process.
    try {
      std::exchange(body, nullptr)();
    } catch (...) {
      detail::logCaughtException();
    }
    std::lock_guard lock(mutex);
    --running;
    ended.notify_all();
  }).detach();
}

int runningTasks() {
  std::lock_guard lock(mutex);
  return running;
}

bool waitForTasks(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return ended.wait_for(lock, timeout, [] { return running == 0; });
}

}  // namespace patcher
