#pragma once
// The patcher's application record with its real widgets, in a temporary folder that holds the
// preferences, for tests that drive the window logic in-process. Queued UI steps run when
// runQueuedSteps() runs the event loop (under the test's X server).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "patcher/app_state.hpp"
#include "patcher/task.hpp"
#include "patcher/translations.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"
#include "toolkit/app.hpp"
#include "toolkit/window.hpp"

namespace patcher::testing {

namespace fs = std::filesystem;

inline constexpr const char* kTestAppId = "org.starwake.patcher.tests";

// Loads the embedded translations for `language` ("en", "ru", "zh-Hans", ...).
inline void useLanguage(const std::string& language) {
  auto error = platform::loadTranslations(embeddedTranslations(), {}, [language](const char* name) {
    return std::string(name) == "LANGUAGE" ? std::optional<std::string>(language) : std::nullopt;
  });
  ASSERT_FALSE(error) << error->text();
}

// Makes the first log line that starts with `prefix` throw std::bad_alloc out of logLine, as a
// failed allocation there would: an exception out of the middle of a task's work. Every line
// still reaches the sink installed before (the fixture's capture). Made before the tasks it is
// for start, and ended after they have.
class FailingLogLine {
 public:
  explicit FailingLogLine(std::string prefix) : prefix_(std::move(prefix)) {
    previous_ = platform::setLogSink([this](std::string_view line) {
      if (previous_) previous_(line);
      if (line.starts_with(prefix_) && !thrown_) {
        thrown_ = true;  // under the log's lock
        throw std::bad_alloc();
      }
    });
  }
  ~FailingLogLine() { platform::setLogSink(std::move(previous_)); }
  FailingLogLine(const FailingLogLine&) = delete;
  FailingLogLine& operator=(const FailingLogLine&) = delete;

 private:
  std::string prefix_;
  platform::LogSink previous_;
  bool thrown_ = false;
};

// While it lives, the next work that runCatching runs once armOnce() has been called ends by
// std::bad_alloc before it starts.
class WorkFault {
 public:
  WorkFault() {
    setWorkFaultForTesting([armed = armed_] {
      if (armed->exchange(false)) throw std::bad_alloc();
    });
  }
  ~WorkFault() { setWorkFaultForTesting({}); }
  WorkFault(const WorkFault&) = delete;
  WorkFault& operator=(const WorkFault&) = delete;
  void armOnce() { armed_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> armed_ = std::make_shared<std::atomic<bool>>(false);
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/patcher-window-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top = pattern;
    ::setenv("XDG_CONFIG_HOME", (top / "config").c_str(), 1);
    useLanguage("en");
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
    log.reset();
    state.reset();
    window.reset();
    app.reset();
    fs::remove_all(top);
  }

  // A folder below the temporary folder, with `entries` made in it (a trailing "/" makes a
  // folder, anything else an empty file).
  std::string makeFolder(const std::string& name, std::initializer_list<std::string> entries = {}) {
    fs::path dir = top / name;
    fs::create_directories(dir);
    for (const auto& entry : entries) {
      if (entry.ends_with('/'))
        fs::create_directories(dir / entry);
      else {
        fs::create_directories((dir / entry).parent_path());
        std::ofstream(dir / entry) << "";
      }
    }
    return dir.string();
  }

  // Everything below `dir`, relative, so that a leftover temporary file shows.
  static std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
  }

  std::shared_ptr<const platform::ConfinedDir> openFolder(const std::string& path) {
    auto dir = platform::ConfinedDir::open(path);
    EXPECT_TRUE(dir) << path;
    return dir ? std::shared_ptr<const platform::ConfinedDir>(*dir) : nullptr;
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

  std::vector<std::string> logLines() const { return log->lines(); }

  fs::path top;
  std::optional<toolkit::App> app;
  std::shared_ptr<toolkit::Window> window;
  std::unique_ptr<AppState> state;
  std::optional<platform::LogCapture> log;
};

}  // namespace patcher::testing
