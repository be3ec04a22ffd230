#include "toolkit/step_queue.hpp"

#include <exception>
#include <utility>

#include "platform/log.hpp"

namespace toolkit {

StepQueue::StepQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void StepQueue::post(Step step) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::closed) return;
    steps_.push_back(std::move(step));
    wake = std::exchange(sleeping_, false);
  }
  if (wake && wake_) wake_();
}

void StepQueue::open() {
  std::lock_guard lock(mutex_);
  if (state_ == State::waiting) state_ = State::open;
}

void StepQueue::close() {
  std::deque<Step> dropped;
  {
    std::lock_guard lock(mutex_);
    state_ = State::closed;
    sleeping_ = false;
    dropped.swap(steps_);
  }
  // Destroyed outside the lock: a step's captures may post from their destructors.
}

bool StepQueue::closed() const {
  std::lock_guard lock(mutex_);
  return state_ == State::closed;
}

std::size_t StepQueue::runPending(const std::function<bool()>& stop) {
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return 0;
    count = steps_.size();
  }
  std::size_t ran = 0;
  for (; ran < count; ++ran) {
    if (stop && stop()) break;
    Step step;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::open || steps_.empty()) break;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    try {
      if (step) step();
    } catch (const std::exception& e) {
      platform::logf("A UI step failed: %s\n", e.what());
    } catch (...) {
      platform::logLine("A UI step failed with an unknown exception");
    }
  }
  return ran;
}

bool StepQueue::prepareToSleep() {
  std::lock_guard lock(mutex_);
  if (!steps_.empty() && state_ == State::open) return false;
  sleeping_ = true;
  return true;
}

void StepQueue::awake() {
  std::lock_guard lock(mutex_);
  sleeping_ = false;
}

bool StepQueue::empty() const {
  std::lock_guard lock(mutex_);
  return steps_.empty();
}

}  // namespace toolkit
