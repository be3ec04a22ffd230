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
  // The steps queued now are taken under one lock: a download posts thousands a second, and
  // taking them one by one made the poster and the loop contend for the lock at every step.
  std::deque<Step> batch;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::open) return 0;
    batch.swap(steps_);
  }
  std::size_t ran = 0;
  for (; !batch.empty(); ++ran) {
    if ((stop && stop()) || state_.load(std::memory_order_relaxed) != State::open) break;
    Step step = std::move(batch.front());
    batch.pop_front();
    try {
      if (step) step();
    } catch (const std::exception& e) {
      platform::logf("A UI step failed: %s\n", e.what());
    } catch (...) {
      platform::logLine("A UI step failed with an unknown exception");
    }
  }
  if (!batch.empty()) {
    // Stopped early: the rest go back ahead of what was posted meanwhile, unless closed.
    std::lock_guard lock(mutex_);
    if (state_ == State::open) {
      batch.insert(batch.end(), std::make_move_iterator(steps_.begin()), std::make_move_iterator(steps_.end()));
      steps_.swap(batch);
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
