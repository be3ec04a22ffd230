#pragma once
// Background tasks: started and never joined; nobody waits for one. The count of tasks still
// running lets the end of the program avoid tearing down what a task may still be using.
#include <chrono>
#include <functional>

namespace patcher {

// Runs `body` on a new thread at the same time as the caller. An exception out of `body` is
// logged in one line and ends the task.
void startTask(std::function<void()> body);

// Tasks started and not yet ended.
int runningTasks();

// Waits until no task runs; false after the time-out (tests).
bool waitForTasks(std::chrono::milliseconds timeout);

}  // namespace patcher
