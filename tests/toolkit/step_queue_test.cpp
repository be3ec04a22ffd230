/*
 * Tests StepQueue, which holds closures posted from any thread and runs them when the loop calls
 * runPending. Steps posted before open() wait; close() drops queued and later steps. runPending
 * returns how many steps it ran and stops early when an optional predicate says so. prepareToSleep
 * and awake bracket the loop's sleep, so that the wake callback given to the constructor is called
 * only for the first post made while the loop sleeps.
 */
#include "toolkit/step_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"

using toolkit::StepQueue;

TEST(StepQueue, StepsWaitUntilTheLoopOpensThenRunInOrder) {
  StepQueue queue;
  std::vector<int> ran;
  // Each lambda captures i by value, so the three steps record 0, 1 and 2 rather than the loop
  // variable's last value.
  for (int i = 0; i < 3; ++i) queue.post([&, i] { ran.push_back(i); });
  EXPECT_EQ(queue.runPending(), 0u);  // no loop yet
  EXPECT_TRUE(ran.empty());
  queue.open();
  EXPECT_EQ(queue.runPending(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(StepQueue, AStepPostedByAStepRunsAfterItBehindEarlierSteps) {
  StepQueue queue;
  queue.open();
  std::vector<std::string> ran;
  queue.post([&] {
    queue.post([&] { ran.push_back("posted by first"); });
    ran.push_back("first, after posting");
  });
  queue.post([&] { ran.push_back("second"); });
  // A step posted from inside a step goes behind the steps already queued, so it runs last.
  queue.runPending();
  queue.runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"first, after posting", "second", "posted by first"}));
}

TEST(StepQueue, ClosingDropsQueuedAndLaterSteps) {
  StepQueue queue;
  queue.open();
  int ran = 0;
  queue.post([&] { ++ran; });
  // close drops the step posted before it, and a step posted after it is discarded too, which
  // leaves the queue empty.
  queue.close();
  queue.post([&] { ++ran; });
  EXPECT_EQ(queue.runPending(), 0u);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(queue.empty());
}

TEST(StepQueue, AStepSeesStateAsItIsWhenItRuns) {
  StepQueue queue;
  queue.open();
  std::string text = "when posted";
  std::string seen;
  // The step captures text by reference, so it reads the value current at the time it runs.
  queue.post([&] { seen = text; });
  text = "when run";
  queue.runPending();
  EXPECT_EQ(seen, "when run");
}

TEST(StepQueue, AThrowingStepIsLoggedAndTheOthersStillRun) {
  platform::LogCapture log;
  StepQueue queue;
  queue.open();
  int ran = 0;
  queue.post([] { throw std::runtime_error("boom"); });
  queue.post([&] { ++ran; });
  // A throwing step still counts toward the returned number, and its message is logged on one
  // line.
  EXPECT_EQ(queue.runPending(), 2u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(log.text(), "A UI step failed: boom\n");
}

TEST(StepQueue, StopsEarlyWhenAskedAndKeepsTheRestInOrder) {
  StepQueue queue;
  queue.open();
  bool quitting = false;
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("first");
    quitting = true;
    queue.post([&] { ran.push_back("posted by first"); });
  });
  queue.post([&] { ran.push_back("second"); });
  queue.post([&] { ran.push_back("third"); });
  // After first sets quitting, runPending stops and returns 1. Second, third and the step first
  // posted stay queued in posting order and run in the next call.
  EXPECT_EQ(queue.runPending([&] { return quitting; }), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(queue.empty());
  EXPECT_EQ(queue.runPending(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "posted by first"}));
}

TEST(StepQueue, AStepThatClosesTheQueueDropsTheStepsBehindIt) {
  StepQueue queue;
  queue.open();
  int ran = 0;
  queue.post([&] {
    ++ran;
    queue.close();
  });
  queue.post([&] { ++ran; });
  // A close from inside a step ends the current run: the step behind it is dropped and not
  // counted.
  EXPECT_EQ(queue.runPending(), 1u);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(queue.empty());
}

TEST(StepQueue, WakesOnlyASleepingLoopAndOnlyOnce) {
  std::atomic<int> wakes{0};
  StepQueue queue([&] { ++wakes; });
  queue.open();
  // While the loop has not prepared to sleep, a post does not call wake.
  queue.post([] {});  // awake: no wake
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(queue.prepareToSleep());  // something is queued: do not sleep
  queue.runPending();
  // prepareToSleep agrees only when nothing is queued. After it, the first of the 100 posts wakes
  // the loop and the others do not.
  EXPECT_TRUE(queue.prepareToSleep());
  for (int i = 0; i < 100; ++i) queue.post([] {});
  EXPECT_EQ(wakes, 1);
  // awake marks the loop as running again, so later posts do not call wake.
  queue.awake();
  queue.post([] {});
  EXPECT_EQ(wakes, 1);
}

TEST(StepQueue, StepsFromManyThreadsRunOnceEachInEachThreadsOrder) {
  constexpr int threads = 8, perThread = 5000;
  std::atomic<int> wakes{0};
  StepQueue queue([&] { ++wakes; });
  queue.open();
  std::vector<std::vector<int>> seen(threads);
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) queue.post([&seen, t, i] { seen[t].push_back(i); });
    });
  std::thread ui([&] {
    while (!done) {
      // The UI thread sleeps only when runPending ran nothing and prepareToSleep agrees; yield
      // takes the place of the sleep, then awake follows. Once done is set, one last runPending
      // drains whatever the posters left.
      if (queue.runPending() == 0 && queue.prepareToSleep()) {
        std::this_thread::yield();
        queue.awake();
      }
    }
    queue.runPending();
  });
  for (auto& p : posters) p.join();
  done = true;
  ui.join();
  for (int t = 0; t < threads; ++t) {
    // Every step ran exactly once, and each thread's steps ran in posting order, though the
    // threads interleave.
    ASSERT_EQ(seen[t].size(), std::size_t(perThread)) << "thread " << t;
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}
