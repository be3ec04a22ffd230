// Closing the main window while background work is under way, as start-up sets it up: the close
// ends every transfer that waits, and every task ends and has its thread joined, except a
// verification still hashing, which runs on.
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "patcher/window/selection_fixture.hpp"
#include "platform/http.hpp"
#include "support/digest.hpp"

namespace patcher::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// The threads that log while it lives (the tasks', by the lines they log), and which of them
// still run.
class LoggingThreads {
 public:
  LoggingThreads() {
    previous_ = platform::setLogSink([this](std::string_view line) {
      if (previous_) previous_(line);
      std::lock_guard lock(mutex_);
      tids_.insert(::gettid());
    });
  }
  ~LoggingThreads() { platform::setLogSink(std::move(previous_)); }
  LoggingThreads(const LoggingThreads&) = delete;
  LoggingThreads& operator=(const LoggingThreads&) = delete;

  // Other than the test's own thread.
  std::size_t seen() const { return others().size(); }
  std::size_t stillRunning() const {
    std::size_t running = 0;
    for (pid_t tid : others())
      if (fs::exists("/proc/self/task/" + std::to_string(tid))) ++running;
    return running;
  }

 private:
  std::set<pid_t> others() const {
    std::lock_guard lock(mutex_);
    std::set<pid_t> out = tids_;
    out.erase(::gettid());
    return out;
  }

  platform::LogSink previous_;
  mutable std::mutex mutex_;
  std::set<pid_t> tids_;
};

class CloseTest : public SelectionFixture {
 protected:
  void SetUp() override {
    SelectionFixture::SetUp();
    window->setCloseHandler([this] { state->onMainWindowClosed(); });
    cancelOnClose.emplace(state->isClosing);
    threads.emplace();
  }
  void TearDown() override {
    threads.reset();
    cancelOnClose.reset();
    SelectionFixture::TearDown();
  }

  // Every task logged, and every task's thread has ended.
  void expectTaskThreadsEnded(std::size_t tasks) const {
    EXPECT_GE(threads->seen(), tasks);
    EXPECT_EQ(threads->stillRunning(), 0u);
  }

  // Runs the loop until `underWay` holds, then closes the window as the player would; returns
  // once the loop has ended.
  void closeWhen(std::function<bool()> underWay) {
    runScript({{std::move(underWay), [this] { window->close(); }}});
    EXPECT_TRUE(state->isClosing);
  }

  // Release 2.0 with `files` on the official server, which is also the selected server.
  void selectRelease(const std::vector<testsupport::ReleaseFile>& files, const std::string& game) {
    official.addRelease("2.0", files);
    std::vector<shared::FileDetails> details;
    for (const auto& f : files)
      details.push_back({.Id = testsupport::PatchServer::fileId(f.path), .FileName = f.path, .CheckSum = testsupport::sha(f.content)});
    state->selectedVersion.store(std::make_shared<const shared::Version>(shared::Version{"2.0", details}));
    state->gameFolder.store(openFolder(game));
    state->selectedMirror.store(official.baseUrl());
    state->showSelectScreen();
    state->enablePatchButtonIfReady();
  }

  // Held while the record lives, as start-up holds it.
  std::optional<platform::http::CancelWhen> cancelOnClose;
  std::optional<LoggingThreads> threads;
};

// The mirror list and the catalogue wait on a server that answers in ten minutes.
TEST_F(CloseTest, WhileTheListsLoadTheirTasksEndAndAreJoined) {
  official.setRule("/Mirror", {{"delayMs", 600000}});
  official.setRule("/Patches", {{"delayMs", 600000}});
  startTask([this] { state->populateAndChooseMirror(); });
  startTask([this] { state->populateVersionsList(); });
  closeWhen([this] { return official.requestCount("/Mirror") == 1 && official.requestCount("/Patches") == 1; });

  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  expectTaskThreadsEnded(2);
  EXPECT_THAT(logLines(), Contains("Failed to retrieve list of available mirrors; using official server"));
  EXPECT_THAT(logLines(), Contains("Failed to retrieve versions"));
}

// A download waits for bytes that never come: the close ends it, the run removes its staged file.
TEST_F(CloseTest, WhileAPatchDownloadsTheRunEndsAndIsJoined) {
  const std::string game = makeFolder("game", {"VORLITH.exe"});
  selectRelease({{"big.pak", std::string(1 << 20, 'b')}}, game);
  official.setRule("/Patches/2.0/" + testsupport::PatchServer::fileId("big.pak"), {{"stallAfter", 1000}});
  const auto before = listing(game);
  state->onPatchPressed();
  // The staged file beside the game's files: the download is under way.
  closeWhen([&] { return listing(game).size() > before.size(); });

  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  expectTaskThreadsEnded(1);
  EXPECT_THAT(logLines(), Contains("Ending download because the app has been closed"));
  EXPECT_THAT(logLines(), Not(Contains(StartsWith("Wrote file"))));
  EXPECT_EQ(listing(game), before) << "no staged file left";
}

// A verification does not look at the closing flag: it hashes on after the close, and start-up
// ends the process under it. Once it has ended, its thread is joined like any other.
TEST_F(CloseTest, AVerificationStillHashingRunsOnAndIsJoinedOnceItEnds) {
  const std::string game = makeFolder("game", {"VORLITH.exe"});
  selectRelease({{"huge.pak", "x"}}, game);
  // A terabyte of holes: no machine hashes it before the checks below.
  const fs::path huge = fs::path(game) / "huge.pak";
  std::ofstream(huge) << "";
  fs::resize_file(huge, std::uintmax_t{1} << 40);
  state->onVerifyPressed();
  closeWhen(logged("Checking files against manifest for version 2.0"));

  EXPECT_FALSE(waitForTasks(std::chrono::milliseconds(300))) << "the verification still hashes";
  EXPECT_EQ(runningTasks(), 1);
  // Cut short, the file reads to its end at once and the verification ends.
  fs::resize_file(huge, 0);
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  expectTaskThreadsEnded(1);
  EXPECT_THAT(logLines(), Contains(StartsWith("File 'huge.pak' isn't as expected")));
}

}  // namespace
}  // namespace patcher::testing
