#pragma once
// How often the loop draws. A download posts a step per piece, thousands a second; drawing each
// burst at the input rate cost a third of a core under a software rasteriser, which a small
// machine pays beside the download. So frames that only show what steps changed come at most
// 30 times a second, and frames that answer input (or run an animation) up to 60.

namespace toolkit::detail {

inline constexpr double kInputFrameInterval = 1.0 / 60;
inline constexpr double kStepFrameInterval = 1.0 / 30;

class FramePacer {
 public:
  // Seconds to wait from `now` before the wanted frame may be drawn (0: draw now); `forInput`
  // when it answers input or animates.
  double wait(double now, bool forInput) const {
    if (!drawn_) return 0;
    const double due = last_ + (forInput ? kInputFrameInterval : kStepFrameInterval);
    return due > now ? due - now : 0;
  }
  void drew(double now) {
    last_ = now;
    drawn_ = true;
  }

 private:
  double last_ = 0;
  bool drawn_ = false;
};

}  // namespace toolkit::detail
