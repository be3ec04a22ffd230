/*
 * Builds the patcher window's widgets, opens the saved game folder, and runs the verify and
 * self-update flows for AppState. createWidgets attaches each button and select to its handler,
 * and the two progress bars compute their own text. Verification is guarded by `activity`: a press
 * moves it from idle to verifying and disables both buttons. verifyTask then changes widgets only
 * through app.post, and its last posted step sets activity back to idle. The release being checked
 * and the game folder are read from the shared `selectedVersion` and `gameFolder` slots, which
 * other handlers fill.
 */
#include "patcher/app_state.hpp"

#include "build_settings.hpp"
#include "patcher/display.hpp"
#include "patcher/task.hpp"
#include "patcher/update.hpp"
#include "patcher/verify.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"

namespace patcher {
namespace {
std::string version;
}  // namespace

// Empty until setVersionString is called; selfUpdate sends it as the running version.
const std::string& versionString() { return version; }
void setVersionString(std::string v) { version = std::move(v); }

AppState::AppState(toolkit::App& app, std::shared_ptr<toolkit::Window> window)
    : app(app), window(std::move(window)) {}

void AppState::createWidgets() {
  // Each widget gets its handler here; the handlers live in their workflows' files.
  patchButton = std::make_shared<toolkit::Button>(platform::tr("Patch"), [this] { onPatchPressed(); });
  // The spinner is started once and left hidden; verifyTask only shows and hides it.
  verifySpinner = std::make_shared<SizedProgressBarInfinite>(std::make_shared<toolkit::ProgressBarInfinite>(), 500);
  verifySpinner->start();
  verifySpinner->hide();
  outputLabel = std::make_shared<toolkit::Label>("");
  verifyButton = std::make_shared<toolkit::Button>(platform::tr("Verify"), [this] { onVerifyPressed(); });
  versionSelectList = std::make_shared<toolkit::Select>(
      std::vector<std::string>{}, [this](const std::string& name) { onVersionSelected(name); });
  versionSelectList->setPlaceholder(platform::tr("SelectVersion"));
  mirrorSelectList = std::make_shared<toolkit::Select>(
      std::vector<std::string>{}, [this](const std::string& baseUrl) { onMirrorSelected(baseUrl); });
  mirrorSelectList->setPlaceholder(platform::tr("SelectMirror"));
  folderSelectLabel = std::make_shared<toolkit::Label>(platform::tr("NoFolder"));
  patchNotesButton = std::make_shared<toolkit::Button>(platform::tr("ViewNotes"), [this] { onPatchNotesPressed(); });
  // The notes button starts disabled.
  patchNotesButton->disable();
  patchStatusText = std::make_shared<toolkit::Label>("");
  patchFilesProgressBar = std::make_shared<toolkit::ProgressBar>();
  // The formatter reads the bar's current value and max each time text is requested.
  patchFilesProgressBar->setTextFormatter(
      [this] { return filesProgressText(patchFilesProgressBar->value(), patchFilesProgressBar->max()); });
  patchBytesProgressBar = std::make_shared<toolkit::ProgressBar>();
  patchBytesProgressBar->setTextFormatter(
      [this] { return bytesProgressText(patchBytesProgressBar->value(), patchBytesProgressBar->max()); });
}

// Does nothing without a saved path. A path that fails to open is removed from preferences, so it
// is not tried again on the next start.
void AppState::openRememberedGameFolder() {
  std::string path = app.preferences().string("gameFolder");
  if (path.empty()) return;
  platform::logLine("Using saved gameFolder " + path);
  auto handle = platform::ConfinedDir::open(path);
  if (!handle) {
    platform::logf("Invalid saved gameFolder %s; clearing\n", path);
    app.preferences().removeValue("gameFolder");
    return;
  }
  // Stored as a shared pointer to a const directory, so a task that loaded it keeps it alive after
  // a later store.
  std::shared_ptr<const platform::ConfinedDir> opened = std::move(*handle);
  gameFolder.store(opened);
  folderSelectLabel->setText(trimString(opened->name()));
  enablePatchButtonIfReady();
}

void AppState::onMainWindowClosed() {
  isClosing.store(true, std::memory_order_seq_cst);
  app.quit();
}

void AppState::onVerifyPressed() {
  // Only an idle state starts a check; a second press during verification is ignored.
  if (activity != Activity::idle) return;
  activity = Activity::verifying;
  patchButton->disable();
  verifyButton->disable();
  startTask([this] { verifyTask(); });
}

void AppState::verifyTask() {
  std::shared_ptr<const shared::Version> version;
  // A manifest fetch may have cleared the release since the press: then nothing was verified
  // and the output label keeps its text.
  std::optional<std::size_t> mismatches;
  // runCatching returns false when the lambda ended with an exception.
  const bool completed = runCatching([&] {
    app.post([this] { outputLabel->hide(); });
    app.post([this] { verifySpinner->show(); });
    version = selectedVersion.load();
    auto folder = gameFolder.load();
    // If either the release or the folder is missing, mismatches stays empty and the label keeps
    // its text.
    if (version && folder) mismatches = verifyAgainstVersion(*version, *folder).size();
  });
  // A check that ended by an exception confirmed nothing: every file of the release counts.
  if (!completed && version) mismatches = version->FileDetails.size();
  app.post([this] { verifySpinner->hide(); });
  if (mismatches) {
    app.post([this, count = *mismatches] {
      outputLabel->setText(count > 0 ? platform::trf("VerifyFail", static_cast<long long>(count))
                                     : platform::tr("VerifySuccess"));
    });
  }
  app.post([this] { outputLabel->show(); });
  // Posted after the label updates, so activity returns to idle only once they have been queued.
  app.post([this] {
    activity = Activity::idle;
    enablePatchButtonIfReady();
  });
}

void AppState::selfUpdate() {
  SelfUpdateSettings settings{
      .client = platform::http::Client::defaultClient(),
      .baseUrl = buildSettings().officialBaseUrl,
      .version = versionString(),
      .publicKey = buildSettings().updatePublicKey,
      .postDialog =
          [this](platform::TranslationKey title, platform::TranslationKey message) {
            // The dialog is shown from a posted task, not from the thread that calls postDialog.
            app.post([this, title, message] {
              toolkit::showInformation(platform::tr(title), platform::tr(message), window);
            });
          },
      .applyOptions = {},
  };
  runSelfUpdate(settings);
}

}  // namespace patcher
