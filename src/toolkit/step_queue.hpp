#pragma once
// The queue behind App::post: steps handed over from any thread, run on the UI thread one at a
// time in the order handed over. Before the loop opens the queue, steps wait; once it is closed,
// queued and later steps are dropped.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace toolkit {

class StepQueue {
 public:
  using Step = std::function<void()>;
  // `wake` is called (from the posting thread) when a step arrives while the loop sleeps.
  explicit StepQueue(std::function<void()> wake = {});

  // Appends `step`; never blocks on the step and never runs it. Dropped once closed.
  void post(Step step);

  // The loop has started: from now on runPending() runs steps.
  void open();
  // The loop has ended: queued steps are dropped, and so is every later one.
  void close();
  bool closed() const;

  // Runs, one at a time, the steps queued when it was called (UI thread). Steps that these
  // post run on the next call. A step that throws is logged and the others still run.
  // Stops early once `stop` says so (the loop is quitting). Returns the number run.
  std::size_t runPending(const std::function<bool()>& stop = {});

  // The loop is about to sleep: true (and later posts wake it) when nothing is queued.
  bool prepareToSleep();
  // The loop is awake again: posts stop calling `wake`.
  void awake();
  bool empty() const;

 private:
  enum class State { waiting, open, closed };
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::atomic<State> state_ = State::waiting;  // changed under the lock; read without it between steps
  bool sleeping_ = false;
  std::function<void()> wake_;
};

}  // namespace toolkit
