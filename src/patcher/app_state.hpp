#pragma once
// The application record: created once by start-up, alive until the process ends, shared by
// every handler and background task.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "patcher/patch_run.hpp"
#include "patcher/shared_value.hpp"
#include "patcher/widgets.hpp"
#include "platform/confined_dir.hpp"
#include "platform/error.hpp"
#include "shared/version.hpp"
#include "toolkit/app.hpp"
#include "toolkit/dialogs.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

namespace patcher {

// The long work under way; the Patch and Verify handlers start nothing unless idle.
enum class Activity { idle, verifying, patching };

struct ReleaseOptions;

struct AppState {
  AppState(toolkit::App& app, std::shared_ptr<toolkit::Window> window);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Shared with background tasks: each access sees a whole value.
  SharedValue<std::shared_ptr<const shared::Version>> selectedVersion;  // none: no release
  SharedValue<std::shared_ptr<const platform::ConfinedDir>> gameFolder;  // none: no folder
  SharedValue<std::string> selectedMirror;                               // empty: no server
  // Release display name to version string; UI thread only.
  std::map<std::string, std::string> versions;
  toolkit::App& app;
  std::shared_ptr<toolkit::Window> window;
  std::atomic<bool> isClosing{false};
  std::shared_ptr<toolkit::Window> folderSelectWindow;
  // Set by the handler that starts the work, cleared by that work's last UI step; UI thread only.
  Activity activity = Activity::idle;

  std::shared_ptr<toolkit::Button> patchButton;
  std::shared_ptr<toolkit::Button> patchNotesButton;
  std::shared_ptr<SizedProgressBarInfinite> verifySpinner;
  std::shared_ptr<toolkit::Button> verifyButton;
  std::shared_ptr<toolkit::Label> outputLabel;
  std::shared_ptr<toolkit::Label> folderSelectLabel;
  std::shared_ptr<toolkit::Select> versionSelectList;
  std::shared_ptr<toolkit::Select> mirrorSelectList;
  std::shared_ptr<toolkit::Label> patchStatusText;
  std::shared_ptr<toolkit::ProgressBar> patchBytesProgressBar;
  std::shared_ptr<toolkit::ProgressBar> patchFilesProgressBar;

  // Start-up: the widgets in their order of creation, each with its handler, and the game
  // folder remembered from an earlier run.
  void createWidgets();
  void openRememberedGameFolder();

  // Screens and button states.
  void showSelectScreen();
  void showPatchStatusScreen();
  void enablePatchButtonIfReady();

  // Game folder selection.
  void generateGameFolderSelectWindow();
  void selectGameFolder();  // the folder button's handler
  void onGameFolderSelected(std::optional<std::string> folder, platform::MaybeError error);

  // Verification of the installed files against the selected release.
  void onVerifyPressed();
  void verifyTask();

  // The patch run and the Vanilla restore behind the Patch button.
  void onPatchPressed();
  void patchTask(const PatchInputs& run);
  void patchFiles(const PatchInputs& run);
  void restoreVanilla();
  void onPatchNotesPressed();

  // Server choice: the mirror task (start-up's first), and the server select's change handler.
  void populateAndChooseMirror();
  void onMirrorSelected(const std::string& baseUrl);

  // Release choice: the catalogue load (start-up's second task, and after every server choice),
  // its UI step, and the release select's change handler.
  void populateVersionsList();
  void installCatalogue(ReleaseOptions loaded);
  void onVersionSelected(const std::string& name);

  // Start-up's third background task: checks for a newer patcher and installs it.
  void selfUpdate();

  // The main window's close handler.
  void onMainWindowClosed();

 private:
  // Every folder dialog opened so far: an earlier one is not closed by a later press.
  std::vector<std::unique_ptr<toolkit::FolderOpenDialog>> folderDialogs_;
  // Closed folder-selection windows, kept until the end: a window is not destroyed from inside
  // its own close handler.
  std::vector<std::shared_ptr<toolkit::Window>> closedWindows_;
  // Counts the release select's picks (UI thread): a manifest is stored only for the latest.
  std::uint64_t versionPick_ = 0;
};

// The patcher's version string in effect: the build's, or the application metadata's where the
// build's is empty. Set by start-up before any task starts; read-only afterwards.
const std::string& versionString();
void setVersionString(std::string version);

// The texts of the status screen's two bars.
std::string filesProgressText(double value, double max);
std::string bytesProgressText(double value, double max);

}  // namespace patcher
