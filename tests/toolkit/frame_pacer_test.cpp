#include "toolkit/frame_pacer.hpp"

#include <gtest/gtest.h>

using toolkit::detail::FramePacer;

namespace {

// Frames drawn in one second of a loop that wants a frame every 0.1 ms (steps arrive that often)
// and draws whenever the pacer lets it; input comes in the first `inputUntil` seconds.
int framesInOneSecond(double inputUntil) {
  FramePacer pacer;
  int frames = 0;
  for (int tick = 0; tick < 10000; ++tick) {
    const double now = tick / 10000.0;
    if (pacer.wait(now, now < inputUntil) == 0) {
      pacer.drew(now);
      ++frames;
    }
  }
  return frames;
}

}  // namespace

TEST(FramePacer, StepsAloneDrawAtMostThirtyFramesASecondAndInputUpToSixty) {
  // Each interval starts at the frame drawn, which comes a little after it was due.
  const int steps = framesInOneSecond(0), input = framesInOneSecond(1), mixed = framesInOneSecond(0.5);
  EXPECT_LE(steps, 30);
  EXPECT_GE(steps, 29);
  EXPECT_LE(input, 60);
  EXPECT_GE(input, 59);
  // Input in the first half: the input rate there, the step rate after it.
  EXPECT_GE(mixed, 44);
  EXPECT_LE(mixed, 46);
}

TEST(FramePacer, TheFirstFrameAndOneAfterALongPauseAreDrawnAtOnce) {
  FramePacer pacer;
  EXPECT_EQ(pacer.wait(5.0, false), 0);
  pacer.drew(5.0);
  EXPECT_GT(pacer.wait(5.0, true), 0);
  EXPECT_EQ(pacer.wait(6.0, false), 0);
}
