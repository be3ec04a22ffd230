#pragma once
// The patcher's application record with its real widgets, for tests that drive the window logic
// in-process. Queued UI steps run when runQueuedSteps() runs the event loop (under the test's X
// server).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "patcher/app_state.hpp"
#include "patcher/patcher_fixture.hpp"
#include "toolkit/app.hpp"
#include "toolkit/window.hpp"

namespace patcher::testing {

inline constexpr const char* kTestAppId = "org.starwake.patcher.tests";

class WindowFixture : public PatcherFixture {
 protected:
  void SetUp() override {
    PatcherFixture::SetUp();
    reopenWindow();
  }

  // A new application, window and record, as a new start of the program makes them: an event
  // loop runs once per application. The preferences stay.
  void reopenWindow() {
    state.reset();
    window.reset();
    app.reset();
    app.emplace(kTestAppId);
    window = app->newWindow("Starwake Patcher test");
    state = std::make_unique<AppState>(*app, window);
    state->createWidgets();
    log.emplace();
  }

  void TearDown() override {
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    state.reset();
    window.reset();
    app.reset();
    PatcherFixture::TearDown();
  }

  // Runs the event loop until every step queued so far has run (the main window shows). Once
  // per application: steps posted after the loop has ended are dropped.
  void runQueuedSteps() {
    window->show();
    app->post([this] { app->quit(); });
    ASSERT_EQ(app->run(), 0);
  }

  // Runs the event loop until `done` holds on the UI thread, for steps that come from other
  // threads (asked every few milliseconds, up to a minute). Once per application, as above.
  bool runUntil(const std::function<bool()>& done) {
    window->show();
    std::atomic<bool> met{false}, ended{false};
    std::thread asker([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!ended && !met && std::chrono::steady_clock::now() < deadline) {
        app->post([&] {
          if (!met && done()) met = true;
          if (met) app->quit();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      app->quit();
    });
    int status = app->run();
    ended = true;
    asker.join();
    return status == 0 && met;
  }

  std::optional<toolkit::App> app;
  std::shared_ptr<toolkit::Window> window;
  std::unique_ptr<AppState> state;
};

}  // namespace patcher::testing
