// The main window's logic with the real toolkit widgets: button states, the two screens, the
// spinner and the theme, the bar texts, and the Verify workflow.
#include <gmock/gmock.h>

#include <cmath>

#include "patcher/display.hpp"
#include "patcher/widgets.hpp"
#include "patcher/window/window_fixture.hpp"
#include "support/digest.hpp"
#include "toolkit/layout.hpp"

namespace patcher::testing {
namespace {

using testsupport::sha;

using ::testing::ElementsAre;

// Builds a shared immutable release from a version name, with no files unless some are given.
std::shared_ptr<const shared::Version> release(std::string version, std::vector<shared::FileDetails> files = {}) {
  return std::make_shared<const shared::Version>(shared::Version{std::move(version), std::move(files)});
}

using ButtonStateTest = WindowFixture;

// The notes button needs only a release. Patch and Verify need a release, a folder and a server,
// and the Vanilla release counts as a release here.
TEST_F(ButtonStateTest, FollowTheSelection) {
  struct Case {
    const char* name;
    bool release, vanilla, folder, mirror;
    bool notesEnabled, patchEnabled;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, false, false},
      {"folder and mirror but no release", false, false, true, true, false, false},
      {"Vanilla alone", true, true, false, false, true, false},
      {"release and folder, no mirror", true, false, true, false, true, false},
      {"release and mirror, no folder", true, false, false, true, true, false},
      {"Vanilla, folder and mirror", true, true, true, true, true, true},
      {"release, folder and mirror", true, false, true, true, true, true},
  };
  auto folder = openFolder(makeFolder("game", {"VORLITH.exe"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "Vanilla" or an ordinary name "101" are picked so that both kinds of release are covered.
    state->selectedVersion.store(c.release ? release(c.vanilla ? "Vanilla" : "101") : nullptr);
    state->gameFolder.store(c.folder ? folder : nullptr);
    // An empty string is how the record holds "no server".
    state->selectedMirror.store(c.mirror ? "http://127.0.0.1:9" : "");
    // A new log for each case, so that exactly one line from this call is expected.
    log.emplace();
    state->enablePatchButtonIfReady();
    EXPECT_EQ(!state->patchNotesButton->disabled(), c.notesEnabled);
    EXPECT_EQ(!state->patchButton->disabled(), c.patchEnabled);
    EXPECT_EQ(!state->verifyButton->disabled(), c.patchEnabled);
    EXPECT_THAT(logLines(), ElementsAre(c.patchEnabled ? "Enabled patch button" : "Disabled patch button"));
  }
}

// Two calls with the same state log two equal lines, so the log does not track changes.
TEST_F(ButtonStateTest, EveryCallLogsOneLineEvenWithoutAChange) {
  state->enablePatchButtonIfReady();
  state->enablePatchButtonIfReady();
  EXPECT_THAT(logLines(), ElementsAre("Disabled patch button", "Disabled patch button"));
}

TEST_F(ButtonStateTest, WidgetsAsStartUpLeavesThem) {
  EXPECT_FALSE(state->patchButton->disabled()) << "buttons are enabled when made";
  EXPECT_TRUE(state->patchNotesButton->disabled());
  EXPECT_FALSE(state->verifySpinner->visible());
  EXPECT_FALSE(state->verifySpinner->running());
  // The spinner reserves 500 units of width, as the layout tests below rely on.
  EXPECT_EQ(state->verifySpinner->MinWidth, 500);
  EXPECT_EQ(state->folderSelectLabel->text(), "[None]");
  EXPECT_EQ(state->versionSelectList->placeholder(), "Select the version to patch to");
  EXPECT_TRUE(state->versionSelectList->options().empty());
  EXPECT_EQ(state->mirrorSelectList->placeholder(), "Select a server, or wait for the best one to be chosen automatically");
  EXPECT_EQ(state->outputLabel->text(), "");
  EXPECT_TRUE(state->outputLabel->visible());
  // Both bars start on a 0 to 1 range at 0.
  for (auto& bar : {state->patchBytesProgressBar, state->patchFilesProgressBar}) {
    EXPECT_EQ(bar->min(), 0);
    EXPECT_EQ(bar->max(), 1);
    EXPECT_EQ(bar->value(), 0);
  }
}

// A bar whose own minimum width the test chooses.
class FixedBar : public toolkit::ProgressBarInfinite {
 public:
  // Reports a fixed minimum size, so the spinner's own rule can be checked against known numbers.
  explicit FixedBar(toolkit::Size size) : size_(size) {}
  toolkit::Size minSize() const override { return size_; }

 private:
  toolkit::Size size_;
};

TEST(SizedProgressBarInfiniteTest, MinSizeIsAtLeastMinWidthWithTheBarsHeight) {
  const float nan = std::nanf("");
  struct Case {
    float barWidth, minWidth, width;
  };
  // The width is the larger of the two, e.g. 120 and 500 give 500, and 640 and 500 give 640. A NaN
  // minimum leaves the bar's 120, and a NaN bar width stays NaN.
  const Case cases[] = {{120, 500, 500}, {640, 500, 640}, {500, 500, 500}, {120, nan, 120}, {nan, 500, nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.barWidth << " / " << c.minWidth);
    SizedProgressBarInfinite spinner(std::make_shared<FixedBar>(toolkit::Size{c.barWidth, 23}), c.minWidth);
    toolkit::Size size = spinner.minSize();
    if (std::isnan(c.width))
      EXPECT_TRUE(std::isnan(size.width));
    else
      EXPECT_EQ(size.width, c.width);
    // The height always comes from the wrapped bar.
    EXPECT_EQ(size.height, 23);
  }
}

TEST(SizedProgressBarInfiniteTest, ShowingRunsTheWrappedBarAndHidingStopsIt) {
  auto bar = std::make_shared<toolkit::ProgressBarInfinite>();
  SizedProgressBarInfinite spinner(bar, 500);
  spinner.hide();
  EXPECT_FALSE(bar->visible());
  EXPECT_FALSE(bar->running());
  spinner.show();
  EXPECT_TRUE(bar->visible());
  EXPECT_TRUE(bar->running());
  // The size given to the spinner is passed on unchanged to the wrapped bar.
  spinner.resize({600, 30});
  EXPECT_EQ(bar->size(), (toolkit::Size{600, 30}));
}

// A theme that answers every colour with one marker colour.
class MarkerTheme : public toolkit::Theme {
 public:
  toolkit::Color color(std::string_view, toolkit::ThemeVariant variant) const override {
    // The variant goes into the third channel, so a test can tell which variant was asked for.
    return {1, 2, static_cast<std::uint8_t>(variant), 4};
  }
  toolkit::FontResource font(const toolkit::TextStyle&) const override { return {"marker"}; }
  toolkit::IconResource icon(std::string_view) const override { return {"*"}; }
  float size(std::string_view) const override { return 17; }
};

// Only the exact name "disabled" gets its own grey: 120 for variant 0 and 160 for any other.
// Everything else comes from the wrapped theme.
TEST(BetterDisabledThemeTest, OnlyTheDisabledColourIsItsOwn) {
  BetterDisabledTheme theme(std::make_shared<MarkerTheme>());
  struct Case {
    std::string_view name;
    toolkit::ThemeVariant variant;
    toolkit::Color color;
  };
  // "Disabled" and "disabled " differ by case and by a trailing space, so they pass through to
  // MarkerTheme.
  const Case cases[] = {
      {"disabled", 0, {120, 120, 120, 255}},
      {"disabled", 1, {160, 160, 160, 255}},
      {"disabled", 7, {160, 160, 160, 255}},
      {"Disabled", 0, {1, 2, 0, 4}},
      {"disabled ", 1, {1, 2, 1, 4}},
      {"foreground", 1, {1, 2, 1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.variant));
    EXPECT_EQ(theme.color(c.name, c.variant), c.color);
  }
  // The font, the icon and the size are all passed through from the wrapped theme.
  EXPECT_EQ(theme.font({}).pattern, "marker");
  EXPECT_EQ(theme.icon("folder").glyph, "*");
  EXPECT_EQ(theme.size("text"), 17);
}

TEST(BarTextTest, FilesAndBytesInTheChosenLanguage) {
  useLanguage("en");
  EXPECT_EQ(filesProgressText(3, 10), "Files: 3 of 10");
  // 2.5 rounds to 2 and 3.5 rounds to 4, both to even.
  EXPECT_EQ(filesProgressText(2.5, 3.5), "Files: 2 of 4") << "halves round to even";
  EXPECT_EQ(bytesProgressText(524288, 1048576), "512KiB of 1MiB (50%)");
  // 1264 / 1024 = 1.234375, shown as "1.234KiB", and 126464 / 1024 = 123.5, shown as "124KiB". The
  // share is 1264 / 126464, about 0.9995%, shown as "1%".
  EXPECT_EQ(bytesProgressText(1264, 126464), "1.234KiB of 124KiB (1%)");
  // With a total of zero, the share is shown as 0% and the division is not taken.
  EXPECT_EQ(bytesProgressText(0, 0), "0B of 0B (0%)") << "an empty file";
}

using ScreenTest = WindowFixture;

// The folder label sits in a fixed cell, so the window's minimum width is the same for no path, a
// long path and a short one.
TEST_F(ScreenTest, PathCellKeepsItsWidthWhateverThePath) {
  state->showSelectScreen();
  float none = window->content()->minSize().width;
  // The long path is trimmed first, as the program does before showing a path.
  state->folderSelectLabel->setText(trimString("/home/player/Games/SteamLibrary/steamapps/common/Vorlith"));
  state->showSelectScreen();
  EXPECT_EQ(window->content()->minSize().width, none);
  state->folderSelectLabel->setText("/g");
  state->showSelectScreen();
  EXPECT_EQ(window->content()->minSize().width, none);
}

TEST_F(ScreenTest, HiddenSpinnerTakesNoRoomInItsRow) {
  state->showSelectScreen();
  auto screen = std::dynamic_pointer_cast<toolkit::VBox>(window->content());
  ASSERT_TRUE(screen);
  // The fourth row of the selection screen holds the output label and the spinner.
  auto outputRow = screen->objects().at(3);
  EXPECT_LT(outputRow->minSize().width, 500);
  state->verifySpinner->show();
  // Shown, the spinner's 500-unit minimum widens both the row and the whole screen.
  EXPECT_GE(outputRow->minSize().width, 500);
  EXPECT_GE(window->content()->minSize().width, 500);
  state->verifySpinner->hide();
  EXPECT_LT(outputRow->minSize().width, 500);
}

TEST_F(ScreenTest, SelectionScreenRowsAndRebuild) {
  state->outputLabel->setText("Patching finished.");
  state->mirrorSelectList->setOptions({"http://a", "http://b"});
  // The status screen holds only the status text and the two bars, in this order.
  state->showPatchStatusScreen();
  auto status = std::dynamic_pointer_cast<toolkit::VBox>(window->content());
  ASSERT_TRUE(status);
  EXPECT_THAT(status->objects(), ElementsAre(state->patchStatusText, state->patchBytesProgressBar,
                                             state->patchFilesProgressBar));

  state->showSelectScreen();
  auto screen = std::dynamic_pointer_cast<toolkit::VBox>(window->content());
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->objects().size(), 4u);
  auto pathRow = std::dynamic_pointer_cast<toolkit::HBox>(screen->objects()[0]);
  ASSERT_TRUE(pathRow);
  ASSERT_EQ(pathRow->objects().size(), 3u);
  auto cell = std::dynamic_pointer_cast<toolkit::GridWrap>(pathRow->objects()[1]);
  ASSERT_TRUE(cell);
  EXPECT_THAT(cell->objects(), ElementsAre(state->folderSelectLabel));
  // The cell's minimum size is its fixed cell size, whatever label it holds.
  EXPECT_EQ(cell->minSize(), cell->cellSize());
  auto versionRow = std::dynamic_pointer_cast<toolkit::Border>(screen->objects()[2]);
  ASSERT_TRUE(versionRow);
  // The row is searched for its button box instead of indexing it, so the row's other members may
  // change order.
  auto buttons = std::find_if(versionRow->objects().begin(), versionRow->objects().end(), [](auto& o) {
    return std::dynamic_pointer_cast<toolkit::HBox>(o) != nullptr;
  });
  ASSERT_NE(buttons, versionRow->objects().end());
  EXPECT_THAT(std::dynamic_pointer_cast<toolkit::HBox>(*buttons)->objects(),
              ElementsAre(state->patchButton, state->verifyButton, state->patchNotesButton));
  // Switching screens rebuilds the layout with the same widget objects, so their text and options
  // remain.
  EXPECT_EQ(state->outputLabel->text(), "Patching finished.") << "a rebuild keeps the widgets' state";
  EXPECT_EQ(state->mirrorSelectList->options().size(), 2u);
}

class VerifyButtonTest : public WindowFixture {
 protected:
  // Release 101 of three files selected with a folder where one is right, one changed and one
  // missing, and a server.
  void selectReleaseOfThreeFiles() {
    // good.txt matches its checksum, bad.txt holds "changed" against the checksum of "bad", and
    // gone.txt is never written, so two of the three files differ.
    auto dir = makeFolder("game", {"VORLITH.exe"});
    std::ofstream(dir + "/good.txt") << "good";
    std::ofstream(dir + "/bad.txt") << "changed";
    state->gameFolder.store(openFolder(dir));
    state->selectedMirror.store("http://127.0.0.1:9");
    state->selectedVersion.store(release("101", {{.Id = "1", .FileName = "good.txt", .CheckSum = sha("good")},
                                                 {.Id = "2", .FileName = "bad.txt", .CheckSum = sha("bad")},
                                                 {.Id = "3", .FileName = "gone.txt", .CheckSum = sha("gone")}}));
    state->showSelectScreen();
    state->enablePatchButtonIfReady();
  }
};

TEST_F(VerifyButtonTest, ReportsTheCountOfDifferingFiles) {
  selectReleaseOfThreeFiles();
  state->outputLabel->setText("earlier text");

  // The handler disables both buttons at once, before its task runs.
  state->onVerifyPressed();
  EXPECT_TRUE(state->patchButton->disabled()) << "disabled by the handler itself";
  EXPECT_TRUE(state->verifyButton->disabled());
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  // The task has ended, but its results are queued as UI steps that have not run yet.
  EXPECT_EQ(state->outputLabel->text(), "earlier text") << "widgets change only in UI steps";
  // Runs the queued steps that write the result, stop the spinner and enable the buttons again.
  runQueuedSteps();

  EXPECT_EQ(state->outputLabel->text(), "Files that failed verification: 2. Please patch again.");
  EXPECT_TRUE(state->outputLabel->visible());
  EXPECT_FALSE(state->verifySpinner->visible());
  EXPECT_FALSE(state->verifySpinner->running());
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_FALSE(state->verifyButton->disabled());
  EXPECT_EQ(logLines().back(), "Enabled patch button");
}

// A failed allocation midway once left the spinner running and the buttons dead: the check ends
// as a verification does, with nothing of it confirmed.
TEST_F(VerifyButtonTest, ACheckEndingByAnExceptionStopsTheSpinnerAndCountsEveryFile) {
  selectReleaseOfThreeFiles();
  {
    // While this object lives, logging the line for bad.txt fails. The check ends there by
    // std::bad_alloc, before gone.txt is reached.
    FailingLogLine failing("File 'bad.txt'");
    state->onVerifyPressed();
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  }
  runQueuedSteps();

  // All three files count as failed, since the check confirmed none of them before it ended.
  EXPECT_EQ(state->outputLabel->text(), "Files that failed verification: 3. Please patch again.");
  EXPECT_TRUE(state->outputLabel->visible());
  EXPECT_FALSE(state->verifySpinner->visible());
  EXPECT_FALSE(state->verifySpinner->running());
  // The workflow returns to idle, so later presses are accepted.
  EXPECT_EQ(state->activity, Activity::idle);
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_FALSE(state->verifyButton->disabled());
  EXPECT_THAT(logLines(), ::testing::Contains("A background task ended with an error: std::bad_alloc"));
  EXPECT_THAT(logLines(), ::testing::Not(::testing::Contains(::testing::StartsWith("File 'gone.txt'"))));
}

// The Vanilla release has no file list, so the check passes without reading the folder.
TEST_F(VerifyButtonTest, VanillaVerifiesWithoutOpeningAFile) {
  state->gameFolder.store(openFolder(makeFolder("game", {"VORLITH.exe"})));
  state->selectedVersion.store(release("Vanilla"));
  state->onVerifyPressed();
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  runQueuedSteps();
  EXPECT_EQ(state->outputLabel->text(), "All files were verified successfully.");
  // No server is stored, so the button update after the check logs a disabled button.
  EXPECT_THAT(logLines(), ElementsAre("Checking files against manifest for version Vanilla", "Disabled patch button"))
      << "no mirror selected";
}

// No release is stored, so the task finds nothing to check, leaves the label as it was and logs
// only the button update.
TEST_F(VerifyButtonTest, ReleaseClearedBeforeTheTaskTookItVerifiesNothing) {
  state->gameFolder.store(openFolder(makeFolder("game", {"VORLITH.exe"})));
  state->outputLabel->setText("earlier text");
  state->onVerifyPressed();
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  runQueuedSteps();
  EXPECT_EQ(state->outputLabel->text(), "earlier text");
  EXPECT_TRUE(state->outputLabel->visible());
  EXPECT_FALSE(state->verifySpinner->visible());
  EXPECT_THAT(logLines(), ElementsAre("Disabled patch button"));
}

}  // namespace
}  // namespace patcher::testing
