#pragma once
// Background tasks: nobody waits for one while it runs, but each one's thread is held here and
// joined once it has ended, so that the end of the program finds every task's thread done
// before it tears down what the tasks use.
#include <chrono>
#include <functional>
#include <utility>

namespace patcher {

// Runs `body` on a new thread at the same time as the caller. An exception out of `body` is
// logged in one line and ends the task. Threads of tasks that have ended are joined first: they
// have left their bodies, so this waits at most for their exit.
void startTask(std::function<void()> body);

// Runs `work` and answers true; where it ends by an exception, logs that in one line as for a
// task and answers false. A task whose closing steps must follow however its work ends (the
// window's screens, buttons and selects) runs the work through this: by the time they are handed
// over, what the work held is released, so a failed allocation has given its memory back.
template <class Work>
bool runCatching(Work&& work);

// Tests: `fault` runs at the start of every work that runCatching runs from now on (empty: none);
// what it throws ends that work as the work's own exception would.
void setWorkFaultForTesting(std::function<void()> fault);

// Tasks started and not yet ended.
int runningTasks();

// Waits until no task runs, up to `timeout`, and joins the threads of every task that has ended.
// False when some task still runs after that (its thread stays held). The end of the program
// and tests; what is still held when the program ends normally is waited for then.
bool waitForTasks(std::chrono::milliseconds timeout);

namespace detail {
void logCaughtException() noexcept;  // the exception being handled
void runWorkFault();
}  // namespace detail

template <class Work>
bool runCatching(Work&& work) {
  try {
    detail::runWorkFault();
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    detail::logCaughtException();
    return false;
  }
}

}  // namespace patcher
