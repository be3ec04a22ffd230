// Choosing the game folder: the folder-selection window that hosts the folder-open dialog, the
// check for the game's executable, and the preference that remembers the folder.
#include <filesystem>
#include <system_error>
#include <vector>

#include "patcher/app_state.hpp"
#include "patcher/display.hpp"
#include "patcher/game.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"

namespace patcher {
namespace {

// The names of the entries directly inside `folder`, in the listing's order; none when the
// folder cannot be listed.
std::optional<std::vector<std::string>> listEntryNames(const std::string& folder) {
  std::error_code ec;
  // The error_code forms report failures through ec instead of throwing, so a missing or
  // unreadable folder yields none.
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  // A failed step leaves ec set, and whether the loop runs again or reaches the end, one of the
  // two checks returns none.
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  return names;
}

}  // namespace

void AppState::generateGameFolderSelectWindow() {
  auto title = platform::tr("SelectGameFolder");
  folderSelectWindow = app.newWindow(std::move(title));
  folderSelectWindow->setFixedSize(true);
  folderSelectWindow->resize({700, 375});
  folderSelectWindow->setCloseHandler([this] {
    // The window is kept alive in closedWindows_ because this handler runs inside it; with the
    // member empty, the next press builds a new window.
    closedWindows_.push_back(std::move(folderSelectWindow));
    folderSelectWindow = nullptr;
    platform::logLine("Game folder selection cancelled by closing window");
  });
}

void AppState::selectGameFolder() {
  platform::logLine("Selecting game folder");
  if (!folderSelectWindow) generateGameFolderSelectWindow();
  // Each dialog stays owned by folderDialogs_ until the end, and its callback passes no error, so
  // only a null folder ends the attempt.
  auto& dialog = folderDialogs_.emplace_back(std::make_unique<toolkit::FolderOpenDialog>(
      [this](std::optional<std::string> folder) { onGameFolderSelected(std::move(folder), std::nullopt); },
      folderSelectWindow));
  dialog->setTitleText(platform::tr("SelectGameFolderExplanation"));
  dialog->show();
  folderSelectWindow->show();
}

void AppState::onGameFolderSelected(std::optional<std::string> folder, platform::MaybeError error) {
  if (folderSelectWindow) folderSelectWindow->hide();
  // A cancelled dialog or an error only hides the window.
  if (!folder || error) return;
  auto names = listEntryNames(*folder);
  if (!names) return;

  // Only an exact, case-sensitive name counts; if that folder then cannot be opened confined, the
  // loop stops and the incorrect-folder message shows.
  for (const auto& name : *names) {
    if (name != kGameExecutableName) continue;
    auto handle = platform::ConfinedDir::open(*folder);
    if (!handle) break;
    std::shared_ptr<const platform::ConfinedDir> opened = std::move(*handle);
    gameFolder.store(opened);
    platform::logLine("Successfully selected folder: " + opened->name());
    app.preferences().setString("gameFolder", opened->name());
    // The posted step reads gameFolder again, so the label shows whichever folder is stored when
    // it runs.
    app.post([this] {
      if (auto current = gameFolder.load()) folderSelectLabel->setText(trimString(current->name()));
      enablePatchButtonIfReady();
    });
    return;
  }

  toolkit::showInformation(platform::tr("IncorrectFolderTitle"), platform::tr("IncorrectFolderExplanation"), window);
  platform::logLine("Failed to select folder: " + *folder);
}

}  // namespace patcher
