// The patch run behind the Patch button: the running-game check, the check of the installed
// files and the downloads, shown on the status screen; and the Patch button's handler.
#include "patcher/patch_run.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "patcher/app_state.hpp"
#include "patcher/download.hpp"
#include "patcher/game.hpp"
#include "patcher/task.hpp"
#include "patcher/verify.hpp"
#include "platform/atomic_file.hpp"
#include "platform/log.hpp"
#include "platform/processes.hpp"
#include "platform/text.hpp"
#include "platform/translations.hpp"

namespace patcher {

bool isGameRunning() {
  auto names = platform::processShortNames();
  if (!names) return false;
  for (const auto& name : *names) {
    if (platform::lowerCase(name) == kGameProcessName) return true;
  }
  return false;
}

namespace {

// The largest file whose successor is requested while it downloads, and how long a request sent
// ahead may wait unread: far below the time servers give a request or an answer that waits.
constexpr std::int64_t kSendAheadUpTo = std::int64_t{1} << 20;
constexpr std::chrono::milliseconds kSentAheadFresh{1000};

}  // namespace

PatchOutcome runPatch(const PatchInputs& run, const std::atomic<bool>& closing, PatchEvents& events) {
  const shared::Version& release = *run.release;
  const platform::ConfinedDir& folder = *run.folder;
  platform::logLine("Patching to version " + release.PatchVersion);
  // A run that was killed leaves its staged download behind; it is no game file.
  platform::AtomicFile::removeLeftovers(folder.fd());
  events.checking();
  const auto files = verifyAgainstVersion(release, folder);  // entries of `release`, which the run holds
  if (files.empty()) {
    events.upToDate();
    return PatchOutcome::upToDate;
  }

  events.downloading(files.size());
  // A file counts as written once its download is whole and checked: it then takes its place
  // behind the run, its data flushed beside the next downloads, so that the flushes of several
  // files reach the device together. A commit that fails ends the run at the next file, as a
  // failed write; every file handed over is in place, and every folder flushed, before the run
  // reports its end.
  platform::DirectoryFlushes flushes;
  platform::CommitQueue commits(flushes);
  auto fail = [&](const std::string& line) {
    platform::logLine(line);
    (void)commits.finish();
    flushes.flush();
    events.failed();
    return PatchOutcome::failed;
  };
  const auto failedCommit = [](platform::MaybeError e) {
    return "Failure when fetching or writing files; aborting: " + writeFailure(std::move(*e)).text();
  };
  const DownloadProgress progress = [&](std::int64_t bytes) {
    events.received(bytes);
    return !closing.load();
  };
  // A small file's successor is requested while the small file downloads, so that the mirror's
  // time to answer is not waited out file by file. A large file's download would leave such a
  // request unread for long, and servers close connections that wait: its successor is requested
  // at its turn, and so is one whose request, sent ahead, still waited longer than a moment. A
  // request left unanswered when the run ends early is dropped.
  auto request = [&](std::size_t i) { return requestFile(run.client, release.PatchVersion, run.mirror, files[i]); };
  struct Ahead {
    platform::http::Request request;
    std::chrono::steady_clock::time_point sent;
  };
  std::optional<Ahead> ahead;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto e = commits.failure()) return fail(failedCommit(std::move(e)));
    const shared::FileDetails& file = files[i].get();
    events.fileStarted(file);
    if (!file.Path.empty()) {
      if (auto error = folder.makeDirs(file.Path, 0755))
        return fail("Failure when making directory (bad permissions?); aborting: " + error->text());
    }
    const bool fresh = ahead && std::chrono::steady_clock::now() - ahead->sent <= kSentAheadFresh;
    platform::http::Request current = fresh ? std::move(ahead->request) : request(i);
    ahead.reset();
    if (i + 1 < files.size() && file.FileSize <= kSendAheadUpTo)
      ahead = Ahead{request(i + 1), std::chrono::steady_clock::now()};
    auto error = fetchAndWriteFile(std::move(current), folder, progress, file, DownloadHashing::besideTheTransfer,
                                   &commits);
    // Even a file that arrived whole counts for nothing once the window has closed.
    if (closing.load()) {
      platform::logLine("Ending download because the app has been closed");
      return PatchOutcome::stopped;
    }
    if (error) return fail("Failure when fetching or writing files; aborting: " + error->text());
    platform::logf("Wrote file '%s'\n", file.FileName);
    events.fileWritten(i + 1);
  }
  if (auto e = commits.finish()) return fail(failedCommit(std::move(e)));
  flushes.flush();
  events.finished();
  return PatchOutcome::finished;
}

namespace {

// Every step of the run becomes one UI step, in the run's order.
class WindowEvents final : public PatchEvents {
 public:
  explicit WindowEvents(AppState& state) : s_(state) {}

  void checking() override { showOutput(platform::tr("CheckingFiles")); }
  void upToDate() override { showOutput(platform::tr("FilesUpToDate")); }
  void failed() override { showOutput(platform::tr("PatchFail")); }
  void finished() override { showOutput(platform::tr("FinishedPatching")); }

  void downloading(std::size_t files) override {
    s_.app.post([&s = s_, files] {
      s.patchFilesProgressBar->setMax(static_cast<double>(files));
      s.patchFilesProgressBar->setValue(1);
      s.patchFilesProgressBar->refresh();
      s.showPatchStatusScreen();
    });
  }
  void fileStarted(const shared::FileDetails& file) override {
    s_.app.post([&s = s_, name = file.FileName, size = file.FileSize] {
      s.patchStatusText->setText(platform::trf("DownloadingFile", name));
      s.patchBytesProgressBar->setMax(static_cast<double>(size));
      s.patchBytesProgressBar->setValue(0);
      s.patchBytesProgressBar->refresh();
    });
  }
  void received(std::int64_t bytes) override {
    s_.app.post([&s = s_, bytes] {
      s.patchBytesProgressBar->setValue(static_cast<double>(bytes));
      s.patchBytesProgressBar->refresh();
    });
  }
  void fileWritten(std::size_t written) override {
    s_.app.post([&s = s_, written] {
      s.patchFilesProgressBar->setValue(static_cast<double>(written));
      s.patchFilesProgressBar->refresh();
    });
  }

 private:
  void showOutput(std::string text) {
    s_.app.post([&s = s_, text = std::move(text)] {
      s.outputLabel->setText(text);
      s.outputLabel->show();
    });
  }

  AppState& s_;
};

}  // namespace

void AppState::onPatchPressed() {
  if (activity != Activity::idle) return;
  auto release = selectedVersion.load();
  if (!release) return;
  if (release->PatchVersion == shared::kVanillaVersionString) {
    restoreVanilla();
    return;
  }
  PatchInputs run{release, gameFolder.load(), selectedMirror.load(), platform::http::Client::defaultClient()};
  if (!run.folder || run.mirror.empty()) return;
  activity = Activity::patching;
  startTask([this, run = std::move(run)] { patchTask(run); });
}

void AppState::patchTask(const PatchInputs& run) {
  bool refused = false;
  const bool completed = runCatching([&] {
    if ((refused = isGameRunning())) return;
    app.post([this] { patchButton->disable(); });
    app.post([this] { verifyButton->disable(); });
    patchFiles(run);
  });
  if (refused) {
    app.post([this] {
      toolkit::showInformation(platform::tr("GameOpenTitle"), platform::tr("GameOpenExplanation"), window);
      activity = Activity::idle;
    });
    return;
  }
  // A run that ended by an exception failed; its closing steps follow all the same.
  if (!completed) WindowEvents(*this).failed();
  app.post([this] { showSelectScreen(); });
  app.post([this] {
    activity = Activity::idle;
    enablePatchButtonIfReady();
  });
}

void AppState::patchFiles(const PatchInputs& run) {
  WindowEvents events(*this);
  runPatch(run, isClosing, events);
}

}  // namespace patcher
