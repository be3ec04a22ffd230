// The real patcher started as a player starts it, under the test's X server, with a home
// folder of its own: the start-up log, the remembered game folder, the window and its closing.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "e2e/patcher_process.hpp"
#include "e2e/player.hpp"
#include "toolkit/preferences.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kAppId = "org.starwake.patcher";

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/patcher-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    fs::create_directories(home / ".config");
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path preferencesFile() const { return home / ".config" / kAppId / "preferences.json"; }
  toolkit::Preferences preferences() const { return toolkit::Preferences(preferencesFile()); }

  std::string makeGameFolder(const std::string& name) {
    fs::path dir = home / name;
    fs::create_directories(dir / "VORLITH_Data");
    std::ofstream(dir / "VORLITH.exe") << "game";
    return dir.string();
  }

  // Starts the patcher (its environment changed by `env` beyond the player's), waits for its
  // window, closes it as a window manager would and returns the log once the process has ended
  // with status 0.
  std::vector<std::string> startAndClose(const std::map<std::string, std::string>& env = {}) {
    auto environment = playerEnvironment(home);
    for (const auto& [name, value] : env) environment[name] = value;
    PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment);
    auto window = patcher.waitForWindow(kTitle);
    EXPECT_TRUE(window) << "no window titled " << kTitle << "; log: " << ::testing::PrintToString(patcher.lines());
    if (!window) return patcher.lines();
    EXPECT_TRUE(PatcherProcess::requestClose(*window));
    EXPECT_EQ(patcher.waitForExit(), 0);
    return patcher.lines();
  }

  fs::path home;
};

// The button refreshes of start-up itself: those of the server choice follow its first
// "Selected mirror" line, since they are UI steps that only the event loop runs.
long startUpRefreshes(std::vector<std::string>::const_iterator from, const std::vector<std::string>& lines) {
  auto choice = std::find_if(from, lines.end(), [](const std::string& l) { return l.starts_with("Selected mirror "); });
  return std::count(from, choice, "Disabled patch button");
}

TEST_F(StartUpTest, FreshStartShowsTheWindowAndClosesCleanly) {
  auto lines = startAndClose();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Starting Starwake Patcher v1.0.0");
  EXPECT_EQ(startUpRefreshes(lines.begin(), lines), 1);
  EXPECT_THAT(lines, Not(Contains(StartsWith("Using saved gameFolder"))));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Error when loading translations"))));
  EXPECT_THAT(lines, Not(Contains("Game folder selection cancelled by closing window")))
      << "the folder-selection window was never shown";
}

// A build without a version string takes the application metadata's (the project's version)
// for the start line and the title.
TEST_F(StartUpTest, AnEmptyBuildVersionFallsBackToTheApplicationMetadata) {
  auto lines = startAndClose({{"STARWAKE_E2E_NO_VERSION", "1"}});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Starting Starwake Patcher v1.0.0");
}

// A path need not be UTF-8 (here Latin-1); it is remembered byte for byte.
TEST_F(StartUpTest, RememberedFolderThatOpensBecomesTheGameFolder) {
  for (const char* name : {"Vorlith", "Vorlith f\xfcr Spieler"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    std::string game = makeGameFolder(name);
    fs::remove(fs::path(game) / "VORLITH.exe");  // not searched for again at start
    ASSERT_FALSE(preferences().setString("gameFolder", game));

    auto lines = startAndClose();
    auto saved = std::find(lines.begin(), lines.end(), "Using saved gameFolder " + game);
    ASSERT_NE(saved, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(startUpRefreshes(saved, lines), 2) << "after the folder and before showing";
    EXPECT_THAT(lines, Not(Contains(StartsWith("Invalid saved gameFolder"))));
    EXPECT_EQ(preferences().string("gameFolder"), game);

    auto again = startAndClose();
    EXPECT_THAT(again, Contains("Using saved gameFolder " + game)) << "the folder survives a second start";
  }
}

TEST_F(StartUpTest, RememberedPathThatNoLongerOpensIsCleared) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
  };
  const Case cases[] = {
      {"deleted folder",
       [&] {
         std::string game = makeGameFolder("Deleted");
         fs::remove_all(game);
         return game;
       }},
      {"a file", [&] { return makeGameFolder("Game") + "/VORLITH.exe"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.make();
    ASSERT_FALSE(preferences().setString("gameFolder", path));
    auto lines = startAndClose();
    auto saved = std::find(lines.begin(), lines.end(), "Using saved gameFolder " + path);
    ASSERT_NE(saved, lines.end());
    ASSERT_NE(saved + 1, lines.end());
    EXPECT_EQ(saved[1], "Invalid saved gameFolder " + path + "; clearing");
    EXPECT_EQ(startUpRefreshes(lines.begin(), lines), 1);
    EXPECT_EQ(preferences().string("gameFolder"), "");

    auto next = startAndClose();
    EXPECT_THAT(next, Not(Contains(StartsWith("Using saved gameFolder"))));
  }
}

// The player picks the folder in the dialog with the mouse: a folder without the game is refused
// and nothing is remembered; the game's folder is accepted and remembered for the next start.
TEST_F(StartUpTest, FolderChosenInTheDialogIsRememberedForTheNextStart) {
  std::string game = makeGameFolder("Vorlith");
  struct Choice {
    const char* name;
    bool intoGame;  // into the home folder's one sub-folder before Open
    std::string line;
    std::string remembered;
  };
  const Choice choices[] = {
      {"the home folder, which holds the game only in a sub-folder", false,
       "Failed to select folder: " + home.string(), ""},
      {"the game's folder", true, "Successfully selected folder: " + game, game},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.name);
    PatcherProcess patcher(STARWAKE_E2E_PATCHER, playerEnvironment(home));
    auto main = patcher.waitForWindow(kTitle);
    ASSERT_TRUE(main);
    // The folder button is first in focus order. (Its place on screen moves: the window widens
    // for the failed catalogue's message.)
    ASSERT_TRUE(Player(*main).press(1));
    ASSERT_TRUE(patcher.waitForLine("Selecting game folder"));
    auto chooser = patcher.waitForWindow("Select the game folder");
    ASSERT_TRUE(chooser);
    EXPECT_EQ(PatcherProcess::windowSize(*chooser), (std::pair{700, 375}));
    // Clicks count only once the dialog is drawn.
    ASSERT_TRUE(PatcherProcess::screenshot(*chooser, (home / "chooser.png").string()));
    if (choice.intoGame) {
      // Into the game's folder through the path field (after Home and Parent folder in focus
      // order); Open counts once its listing is drawn.
      const Player dialog(*chooser);
      const std::string homeListing = dialog.settledPixels();
      ASSERT_TRUE(PatcherProcess::key(*chooser, "Tab Tab Tab Return"));
      ASSERT_TRUE(PatcherProcess::type(*chooser, game));
      ASSERT_TRUE(PatcherProcess::key(*chooser, "Return"));
      ASSERT_TRUE(dialog.changedFrom(homeListing));
      dialog.settledPixels();
    }
    ASSERT_TRUE(PatcherProcess::click(*chooser, 700 - 40, 375 - 22));  // Open
    ASSERT_TRUE(patcher.waitForLine(choice.line));

    ASSERT_TRUE(PatcherProcess::requestClose(*main));
    EXPECT_EQ(patcher.waitForExit(), 0);
    EXPECT_THAT(patcher.lines(), Contains("Game folder selection cancelled by closing window"))
        << "the selection window had been shown, so quitting closes it too";
    EXPECT_EQ(preferences().string("gameFolder"), choice.remembered);
  }

  auto next = startAndClose();
  EXPECT_THAT(next, Contains("Using saved gameFolder " + game));
}

}  // namespace
}  // namespace e2e
