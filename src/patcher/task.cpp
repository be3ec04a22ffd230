#include "patcher/task.hpp"

#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "platform/log.hpp"

namespace patcher {
namespace {

// Every task's thread from its start until it is joined.
struct Tasks {
  std::mutex mutex;
  std::condition_variable ended;
  std::list<std::thread> running;   // their bodies run
  std::list<std::thread> finished;  // their bodies have ended; not joined yet

  // Nothing can still use the tasks' data once this returns.
  ~Tasks() {
    while (!joinEnded(std::chrono::hours(1))) {
    }
  }

  // Waits up to `timeout` until no body runs, then joins the threads whose bodies have ended.
  // True when none runs.
  bool joinEnded(std::chrono::milliseconds timeout = {}) {
    std::list<std::thread> joinable;
    bool idle = false;
    {
      std::unique_lock lock(mutex);
      idle = ended.wait_for(lock, timeout, [this] { return running.empty(); });
      joinable.swap(finished);
    }
    for (auto& thread : joinable) thread.join();
    return idle;
  }
};

Tasks& tasks() {
  static Tasks instance;
  return instance;
}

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
  Tasks& all = tasks();
  all.joinEnded();
  // The thread files itself among the finished under the lock, so it cannot end before its
  // entry holds it.
  std::lock_guard lock(all.mutex);
  auto self = all.running.emplace(all.running.end());
  try {
    *self = std::thread([&all, self, body = std::move(body)]() mutable {
      // Whatever the body holds is released before the task counts as ended. An exception ends
      // the task, never the process.
      try {
        std::exchange(body, nullptr)();
      } catch (...) {
        detail::logCaughtException();
      }
      std::lock_guard lock(all.mutex);
      all.finished.splice(all.finished.end(), all.running, self);
      all.ended.notify_all();
    });
  } catch (...) {
    all.running.erase(self);
    throw;
  }
}

int runningTasks() {
  Tasks& all = tasks();
  std::lock_guard lock(all.mutex);
  return static_cast<int>(all.running.size());
}

bool waitForTasks(std::chrono::milliseconds timeout) { return tasks().joinEnded(timeout); }

}  // namespace patcher
