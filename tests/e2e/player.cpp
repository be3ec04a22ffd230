#include "e2e/player.hpp"

#include <algorithm>
#include <thread>

namespace e2e {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

long countAfter(const PatcherProcess& patcher, const std::string& mark, const std::string& line) {
  auto lines = patcher.lines();
  auto from = std::find(lines.begin(), lines.end(), mark);
  return from == lines.end() ? 0 : std::count(from, lines.end(), line);
}

long count(const PatcherProcess& patcher, const std::string& line) {
  auto lines = patcher.lines();
  return std::count(lines.begin(), lines.end(), line);
}

bool waitForCatalogue(const PatcherProcess& patcher, const std::string& mirror) {
  // Lines before the choice may come from the start-up's own load, which can be dropped.
  const std::string chosen = "Selected mirror " + mirror;
  return eventually([&] { return countAfter(patcher, chosen, "Selected version ") > 0; });
}

bool Player::focus(int place) const {
  std::string keys = "Escape";
  for (int i = 0; i < place; ++i) keys += " Tab";
  return PatcherProcess::key(window_, keys);
}

bool Player::pick(int place, int option, int options) {
  // Keys count in the list only once it is drawn.
  if (!focus(place)) return false;
  const std::string closed = settledPixels();
  if (closed.empty() || !PatcherProcess::key(window_, "Return")) return false;
  if (!changedFrom(closed)) return false;
  settledPixels();
  std::string keys;
  for (int i = 0; i < (option - std::max(picked_, 0) + options) % options; ++i) keys += "Down ";
  picked_ = option;
  return PatcherProcess::key(window_, keys + "Return");
}

std::string Player::settledPixels() const {
  // A loaded machine can leave keys waiting between two frames for a good while, so the picture
  // must hold for longer than such a pause.
  constexpr auto kHeld = 300ms;
  std::string last;
  auto since = std::chrono::steady_clock::now();
  const auto deadline = since + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string now = PatcherProcess::pixels(window_).value_or("");
    if (now.empty() || now != last) {
      last = std::move(now);
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= kHeld) {
      return now;
    }
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

bool Player::changedFrom(const std::string& picture) const {
  return eventually([&] { return PatcherProcess::pixels(window_).value_or(picture) != picture; });
}

}  // namespace e2e
