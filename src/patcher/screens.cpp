// The two screens of the main window, the button states and the texts of the status bars.
#include <string>

#include "patcher/app_state.hpp"
#include "patcher/display.hpp"
#include "platform/log.hpp"
#include "platform/translations.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/text.hpp"

namespace patcher {

using toolkit::Border;
using toolkit::HBox;
using toolkit::Label;
using toolkit::VBox;
using toolkit::WidgetPtr;

// The layout is rebuilt from the member widgets on each call, so a selection, an enabled or
// disabled button and the output text carry over when the window returns here from the status
// screen.
void AppState::showSelectScreen() {
  // The path cell has the width of fifty digits whatever the path, so the row does not jump
  // when a folder is chosen.
  float width = toolkit::measureText(std::string(50, '0'), toolkit::TextStyle{}, toolkit::textSize()).width;
  float height = folderSelectLabel->minSize().height;
  // The cell is as tall as the label needs and ten units wider than the fifty-digit measure.
  auto pathCell = std::make_shared<toolkit::GridWrap>(toolkit::Size{width + 10.0f, height},
                                                      std::vector<WidgetPtr>{folderSelectLabel});
  auto folderButton = std::make_shared<toolkit::Button>(platform::tr("SelectGameFolder"), [this] { selectGameFolder(); });

  auto pathRow = std::make_shared<HBox>(
      std::vector<WidgetPtr>{std::make_shared<Label>(platform::tr("GamePathLabel")), pathCell, folderButton});
  auto mirrorRow = std::make_shared<Border>(nullptr, nullptr, std::make_shared<Label>(platform::tr("MirrorLabel")),
                                            nullptr, std::vector<WidgetPtr>{mirrorSelectList});
  auto buttons = std::make_shared<HBox>(std::vector<WidgetPtr>{patchButton, verifyButton, patchNotesButton});
  auto versionRow = std::make_shared<Border>(nullptr, nullptr, std::make_shared<Label>(platform::tr("VersionLabel")),
                                             buttons, std::vector<WidgetPtr>{versionSelectList});
  auto outputRow = std::make_shared<Border>(verifySpinner, outputLabel, nullptr, nullptr);

  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{pathRow, mirrorRow, versionRow, outputRow}));
}

void AppState::showPatchStatusScreen() {
  // Only the file text and the two bars remain, which the run's events fill while files download.
  window->setContent(
      std::make_shared<VBox>(std::vector<WidgetPtr>{patchStatusText, patchBytesProgressBar, patchFilesProgressBar}));
}

// The patch-notes button needs only a selected version; patch and verify need all three of a
// version, an open game folder and a mirror, so either button stays disabled while any one is
// missing.
void AppState::enablePatchButtonIfReady() {
  auto version = selectedVersion.load();
  if (version)
    patchNotesButton->enable();
  else
    patchNotesButton->disable();

  // An empty mirror string means none is chosen yet, the same state that the automatic choice
  // tests with storeIfEqual.
  if (version && gameFolder.load() && !selectedMirror.load().empty()) {
    patchButton->enable();
    verifyButton->enable();
    platform::logLine("Enabled patch button");
  } else {
    patchButton->disable();
    verifyButton->disable();
    platform::logLine("Disabled patch button");
  }
}

std::string filesProgressText(double value, double max) { return platform::trf("PatchFilesProgress", value, max); }

// For example, 512 of 2048 bytes gives 25 percent; a max of 0 gives 0 whatever the value, instead
// of a division by zero.
std::string bytesProgressText(double value, double max) {
  // An empty file has nothing to receive: 0% rather than 0/0.
  double percent = max == 0 ? 0 : value / max * 100;
  return platform::trf("PatchBytesProgress", humanizeBytes(value), humanizeBytes(max), percent);
}

}  // namespace patcher
