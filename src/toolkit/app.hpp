#pragma once
// The application: one per process. Owns the windows, the event loop on the main thread (the UI
// thread), the UI-thread call, the preferences and the theme.
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "toolkit/preferences.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

class Window;

class App {
 public:
  struct Metadata {
    std::string version;
  };

  // Needs no display: windows open when the loop runs.
  explicit App(std::string id, Metadata metadata = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The application of this process, or null.
  static App* current();

  const std::string& id() const { return id_; }
  const Metadata& metadata() const { return metadata_; }

  // A new window, not shown yet (UI thread).
  std::shared_ptr<Window> newWindow(std::string title);

  // The UI-thread call, from any thread: queues `step` and returns at once, also on the UI
  // thread. The loop runs queued steps one at a time, in the order handed over, before it
  // draws. Steps handed over before run() wait for it; steps still queued when the loop ends,
  // or handed over after, are dropped.
  void post(std::function<void()> step);

  // Runs the event loop until quit() (or until every window is closed). Then closes the shown
  // windows (running their close handlers) and drops the queue. Returns the exit status: 0, or
  // 1 when the display, an OpenGL context or the fonts cannot be set up (logged).
  [[nodiscard]] int run();
  // Ends the loop after the current step or handler (any thread).
  void quit();

  Preferences& preferences() { return preferences_; }

  // Starts the desktop's URL opener (xdg-open) with `url` as its one argument, without a shell
  // and without waiting; the child is reaped. An error only when it cannot be started.
  // Once started, `outcome` (if given) runs on the UI thread, through post(), when it is known
  // whether the opener handed the URL on: an error when it ended with a status other than 0 or
  // by a signal; none when it ended with 0, or when it still runs after kOpenerSettleTime (an
  // opener may wait for the browser or Steam it started, which then runs in its place).
  using OpenOutcome = std::function<void(platform::MaybeError failure)>;
  platform::MaybeError openUrl(const std::string& url, OpenOutcome outcome = {});
  static constexpr int kOpenerSettleTime = 3000;  // milliseconds

  // Every window draws with `theme` from the next frame on.
  void setTheme(std::shared_ptr<const Theme> theme);
  std::shared_ptr<const Theme> theme() const;
  void setThemeVariant(ThemeVariant variant);
  ThemeVariant themeVariant() const;

  struct Loop;  // toolkit-internal

 private:
  std::string id_;
  Metadata metadata_;
  Preferences preferences_;
  std::unique_ptr<Loop> loop_;
  // The opener watcher, which may outlive the application, posts through it.
  struct PostGate;
  std::shared_ptr<PostGate> postGate_;
};

}  // namespace toolkit
