#pragma once
// The application record with a local patch server as the official server, for tests of the
// server and release choice. The event loop runs once per test, so a test hands its whole
// scenario to runScript(): each step waits on the UI thread for its condition, then acts.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "patcher/window/window_fixture.hpp"
#include "support/patch_server.hpp"

namespace patcher::testing {

struct ScriptStep {
  std::function<bool()> until;  // checked between UI steps
  std::function<void()> then = [] {};
};

class SelectionFixture : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    BuildSettings settings = saved_;
    settings.officialBaseUrl = official.baseUrl();
    setBuildSettingsForTesting(std::move(settings));
  }
  void TearDown() override {
    WindowFixture::TearDown();
    setBuildSettingsForTesting(saved_);
  }

  // Runs the event loop through `steps` in order, then quits. A condition that does not hold
  // within a minute fails the test and ends the loop.
  void runScript(std::vector<ScriptStep> steps) {
    window->show();
    std::size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::function<void()> poll = [&] {
      while (at < steps.size() && steps[at].until()) steps[at++].then();
      if (at == steps.size()) return app->quit();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "script step " << at << " never came";
        return app->quit();
      }
      // Steps that tasks hand over meanwhile queue before the next poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      app->post(poll);
    };
    app->post(poll);
    ASSERT_EQ(app->run(), 0);
  }

  // Holds from the third poll on. Polls run one per pass of the loop, so the window's first
  // frames, which build the font atlas and take seconds under ThreadSanitizer, are drawn by then:
  // a race started after them is not lost to a UI thread still busy with its first frame.
  static std::function<bool()> afterFirstFrames() {
    return [polls = 0]() mutable { return ++polls >= 3; };
  }

  // Holds once no task has run for several polls in a row, so the steps that the last ones
  // handed over have run too.
  static std::function<bool()> settled() {
    return [idle = 0]() mutable {
      idle = runningTasks() == 0 ? idle + 1 : 0;
      return idle >= 3;
    };
  }
  std::function<bool()> logged(std::string line) {
    return [this, line] {
      auto lines = logLines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
  }

  std::vector<std::string> linesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : logLines())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

  testsupport::PatchServer official;

 private:
  BuildSettings saved_ = buildSettings();
};

}  // namespace patcher::testing
