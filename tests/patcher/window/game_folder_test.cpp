// Choosing the game folder: which folders are accepted, what is logged, remembered and shown.
#include <gmock/gmock.h>

#include "patcher/display.hpp"
#include "patcher/window/window_fixture.hpp"
#include "toolkit/preferences.hpp"

namespace patcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds two readers of the remembered folder: one asks the running app's preferences, the other a
// fresh Preferences over the same file, so a test can tell a choice that was only held in memory
// from one that was written out.
class GameFolderTest : public WindowFixture {
 protected:
  std::string savedFolder() { return app->preferences().string("gameFolder"); }
  // The store as the next start of the program reads it from disk.
  std::string savedFolderOnDisk() { return toolkit::Preferences(app->preferences().file()).string("gameFolder"); }
};

// A folder counts only if an entry named exactly VORLITH.exe sits directly inside it, whether that
// entry is a file or a folder. The match is case-sensitive and must be the whole name.
TEST_F(GameFolderTest, AcceptsOnlyAFolderThatDirectlyHoldsVorlithExe) {
  struct Case {
    const char* name;
    std::initializer_list<std::string> entries;
    bool accepted;
  };
  const Case cases[] = {
      {"the executable", {"VORLITH.exe", "VORLITH_Data/"}, true},
      {"VORLITH.exe as a folder", {"VORLITH.exe/"}, true},
      {"among many entries", {"a.txt", "b/", "UnityPlayer.dll", "VORLITH.exe", "z"}, true},
      {"lower-case name", {"vorlith.exe", "VORLITH_Data/"}, false},
      {"only in a sub-folder", {"Vorlith/VORLITH.exe"}, false},
      {"a longer name", {"VORLITH.exe.bak", "xVORLITH.exe"}, false},
      {"empty folder", {}, false},
  };
  // Gives each case its own folder name, so entries from one case never leak into the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before each case, so a rejected folder is checked against the last accepted one. For
    // example, after "among many entries" is accepted, the "lower-case name" case expects case2
    // still to be selected.
    std::string earlier = state->gameFolder.load() ? state->gameFolder.load()->name() : "";
    std::string dir = makeFolder("case" + std::to_string(n++), c.entries);
    // Starts a fresh log, so ElementsAre sees only the single line this case produces.
    log.emplace();
    state->onGameFolderSelected(dir, std::nullopt);
    if (c.accepted) {
      EXPECT_THAT(logLines(), ElementsAre("Successfully selected folder: " + dir));
      ASSERT_TRUE(state->gameFolder.load());
      EXPECT_EQ(state->gameFolder.load()->name(), dir);
      EXPECT_EQ(savedFolder(), dir);
      EXPECT_EQ(savedFolderOnDisk(), dir);
    } else {
      EXPECT_THAT(logLines(), ElementsAre("Failed to select folder: " + dir));
      // A rejection leaves both the held handle and the stored preference as they were.
      EXPECT_EQ(state->gameFolder.load() ? state->gameFolder.load()->name() : "", earlier);
      EXPECT_EQ(savedFolder(), earlier);
    }
  }
}

// The folder is the last missing choice, after release and server. Accepting it queues the label
// and button update rather than applying it at once.
TEST_F(GameFolderTest, AcceptedFolderShowsInTheLabelOnlyOnceTheQueuedUpdateRan) {
  std::string dir = makeFolder("a-game-folder-with-a-rather-long-name-that-needs-shortening", {"VORLITH.exe"});
  // At least 50 characters, so trimString shortens the path and puts "…" in front.
  ASSERT_GE(dir.size(), 50u);
  state->selectedVersion.store(std::make_shared<const shared::Version>(shared::Version{"101", {}}));
  state->selectedMirror.store("http://127.0.0.1:9");
  state->showSelectScreen();
  state->enablePatchButtonIfReady();
  state->onGameFolderSelected(dir, std::nullopt);
  // Nothing has run from the queue yet, so the label still shows its empty-choice text.
  EXPECT_EQ(state->folderSelectLabel->text(), "[None]");
  EXPECT_TRUE(state->patchButton->disabled());
  runQueuedSteps();
  EXPECT_EQ(state->folderSelectLabel->text(), trimString(dir));
  EXPECT_TRUE(state->folderSelectLabel->text().starts_with("…"));
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_FALSE(state->verifyButton->disabled());
  EXPECT_EQ(logLines().back(), "Enabled patch button");
}

TEST_F(GameFolderTest, ASecondChoiceReplacesTheFirst) {
  std::string first = makeFolder("first", {"VORLITH.exe"});
  std::string second = makeFolder("second", {"VORLITH.exe"});
  state->onGameFolderSelected(first, std::nullopt);
  auto firstHandle = state->gameFolder.load();
  state->onGameFolderSelected(second, std::nullopt);
  EXPECT_EQ(state->gameFolder.load()->name(), second);
  EXPECT_EQ(savedFolderOnDisk(), second);
  // The earlier handle is a separate object and still names the first folder after the
  // replacement.
  EXPECT_EQ(firstHandle->name(), first) << "a task that took the first handle keeps it";
  runQueuedSteps();
  EXPECT_EQ(state->folderSelectLabel->text(), second);
}

// Unlike a rejected folder, which logs "Failed to select folder", none of these four inputs logs
// anything.
TEST_F(GameFolderTest, CancelErrorOrUnlistableFolderChangesNothingSilently) {
  std::string kept = makeFolder("kept", {"VORLITH.exe"});
  state->onGameFolderSelected(kept, std::nullopt);
  runQueuedSteps();
  log.emplace();

  state->onGameFolderSelected(std::nullopt, std::nullopt);
  state->onGameFolderSelected(makeFolder("other", {"VORLITH.exe"}), platform::Error("dialog failed"));
  // The path doesn't exist, so it can't be listed.
  state->onGameFolderSelected((top / "missing").string(), std::nullopt);
  // The path names a file called VORLITH.exe, not a folder.
  std::ofstream(top / "VORLITH.exe") << "a file, not a folder";
  state->onGameFolderSelected((top / "VORLITH.exe").string(), std::nullopt);

  EXPECT_THAT(logLines(), IsEmpty());
  EXPECT_EQ(state->gameFolder.load()->name(), kept);
  EXPECT_EQ(savedFolderOnDisk(), kept);
  // The label still shows the kept folder because its queued update ran before the log was reset.
  EXPECT_EQ(state->folderSelectLabel->text(), kept);
}

// The window is created hidden and reused until closed. Closing it clears the pointer, so the next
// selectGameFolder builds a new window of the same size.
TEST_F(GameFolderTest, FolderButtonOpensTheSelectionWindowAndClosingItForgetsIt) {
  state->generateGameFolderSelectWindow();
  auto first = state->folderSelectWindow;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), "Select the game folder");
  EXPECT_TRUE(first->fixedSize());
  EXPECT_EQ(first->size(), (toolkit::Size{700, 375}));
  EXPECT_FALSE(first->visible()) << "made hidden";

  state->selectGameFolder();
  EXPECT_TRUE(first->visible());
  first->close();
  EXPECT_EQ(state->folderSelectWindow, nullptr);
  EXPECT_THAT(logLines(), ElementsAre("Selecting game folder", "Game folder selection cancelled by closing window"));

  state->selectGameFolder();
  ASSERT_TRUE(state->folderSelectWindow);
  EXPECT_NE(state->folderSelectWindow, first);
  EXPECT_EQ(state->folderSelectWindow->size(), (toolkit::Size{700, 375}));
  EXPECT_TRUE(state->folderSelectWindow->visible());

  state->onGameFolderSelected(std::nullopt, std::nullopt);
  EXPECT_FALSE(state->folderSelectWindow->visible()) << "the answer hides the window first";
}

}  // namespace
}  // namespace patcher::testing
