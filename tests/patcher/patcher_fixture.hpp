#pragma once
// A temporary folder that holds the preferences and the game folders, English texts and the log
// captured, for tests of the patcher's workflows without a window. Tasks started by a case have
// ended before the next one starts.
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

#include "patcher/task.hpp"
#include "patcher/translations.hpp"
#include "platform/confined_dir.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"

namespace patcher::testing {

namespace fs = std::filesystem;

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

class PatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/patcher-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top = pattern;
    ::setenv("XDG_CONFIG_HOME", (top / "config").c_str(), 1);
    useLanguage("en");
    log.emplace();
  }

  void TearDown() override {
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    log.reset();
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

  std::vector<std::string> logLines() const { return log->lines(); }

  fs::path top;
  std::optional<platform::LogCapture> log;
};

}  // namespace patcher::testing
