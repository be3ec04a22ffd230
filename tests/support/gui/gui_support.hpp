#pragma once
// Helpers for tests that open real windows (under Xvfb): run the loop on the test's thread while
// a driver thread acts like a player with xdotool, and ask the UI thread for values.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app.hpp"
#include "toolkit/geometry.hpp"

namespace guitest {

// Runs `argv` (no shell) and returns its standard output, or none when it fails.
std::optional<std::string> output(const std::vector<std::string>& argv);
bool run(const std::vector<std::string>& argv);

// Waits are bounds on an event, not delays: a loaded machine (GUI tests run side by side, under
// sanitizers) may take tens of seconds to map a first window, and a bound costs nothing when the
// event comes early.

// The X window with exactly this title once it is mapped, waiting up to `seconds`.
std::optional<std::string> findWindow(const std::string& title, double seconds = 60);
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> geometry(const std::string& window);
// Moves the pointer into the window at (x, y) and clicks the left button.
bool click(const std::string& window, float x, float y);
// Puts the pointer in the window (keyboard focus follows it without a window manager) and
// presses the keys, one after the other.
bool keys(const std::string& window, const std::vector<std::string>& names);
// Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
bool requestClose(const std::string& window);
// Saves a PNG of the window.
bool screenshot(const std::string& window, const std::filesystem::path& png);
// The number of distinct colours in a PNG.
int colours(const std::filesystem::path& png);
// The pixels of a PNG, 8 bits per channel, row by row: RGB, or one grey channel.
struct Picture {
  int width = 0, height = 0;
  int channels = 3;
  std::string bytes;
  struct Pixel {
    int r, g, b;  // a grey pixel's value in all three
    bool operator==(const Pixel&) const = default;
  };
  Pixel at(int x, int y) const {
    auto i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels);
    auto channel = [&](std::size_t c) { return int(static_cast<unsigned char>(bytes[i + c])); };
    return channels == 1 ? Pixel{channel(0), channel(0), channel(0)} : Pixel{channel(0), channel(1), channel(2)};
  }
};
enum class PictureFormat { rgb, gray };
std::optional<Picture> picture(const std::filesystem::path& png, PictureFormat format = PictureFormat::rgb);
struct Rect {
  float x0, y0, x1, y1;
};
// The horizontal extent of the default theme's text-coloured pixels (light grey) within `r`, or 0
// when there are none: how wide a text came out on screen.
float inkWidth(const Picture& p, Rect r);
// The number of its pixels close to `colour`, as the edges of text drawn in it are.
int pixelsNear(const std::filesystem::path& png, toolkit::Color colour);

// Waits until `condition` holds (polled), up to `seconds`.
bool eventually(const std::function<bool()>& condition, double seconds = 60);

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the event loop here while `driver` runs on another thread; quits when the driver has
  // returned, or after `seconds` (a failure). Returns the loop's exit status.
  int runWith(toolkit::App& app, const std::function<void()>& driver, double seconds = 240);

  // Runs `f` on the UI thread and waits for its result (from the driver thread).
  template <class F>
  auto onUi(toolkit::App& app, F f) -> decltype(f()) {
    using R = decltype(f());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    app.post([promise, f]() mutable {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the UI thread did not run a step within 60 s";
      if constexpr (!std::is_void_v<R>) return R{};
      else return;
    }
    return future.get();
  }

  std::filesystem::path temp_;
};

}  // namespace guitest
