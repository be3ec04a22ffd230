#pragma once
// The main window driven with the keyboard as a player would: which widget a key reaches
// follows the program's own focus order, so no pixel position ties a test to a font or a theme.
#include <chrono>
#include <functional>
#include <string>

#include "e2e/patcher_process.hpp"

namespace e2e {

// Polls `done` until it holds; false after the time-out.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

// How often `line` was logged after the first `mark`; how often at all.
long countAfter(const PatcherProcess& patcher, const std::string& mark, const std::string& line);
long count(const PatcherProcess& patcher, const std::string& line);

// Waits until the patcher has chosen `mirror` by itself and installed its catalogue, which
// clears the empty release selection.
bool waitForCatalogue(const PatcherProcess& patcher, const std::string& mirror);

class Player {
 public:
  explicit Player(unsigned long window) : window_(window) {}

  unsigned long window() const { return window_; }
  // Moves the focus to the widget at `place` in focus order (1 the first): Escape leaves no
  // widget focused, so the Tabs count from the first.
  bool focus(int place) const;
  bool press(int place) const { return focus(place) && PatcherProcess::key(window_, "Return"); }
  // Opens the select at `place` and picks its option at `option` of `options`. The list opens
  // at the current pick (at the first option without one) and its moves wrap around; `option`
  // is remembered as the current pick.
  bool pick(int place, int option, int options);

  // The window's pixels once they have held still for a while: the last input has been drawn.
  std::string settledPixels() const;
  // Waits until the window shows something else than `picture`.
  bool changedFrom(const std::string& picture) const;

 private:
  unsigned long window_;
  int picked_ = -1;
};

}  // namespace e2e
