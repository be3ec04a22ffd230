// A player's workflows with the real patcher against local patch servers, driven with the
// keyboard: which widget a key reaches follows the program's own focus order, so no pixel
// position ties the tests to a font or a theme. They check what the player or the disk sees.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "e2e/patcher_process.hpp"
#include "e2e/player.hpp"
#include "support/named_process.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/preferences.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;
using Tree = std::map<std::string, std::string>;  // "/"-separated path below the folder -> content

constexpr const char* kRelease = "101";
constexpr const char* kReleaseName = "VQR 1.0.1";

// The selection screen's widgets in focus order once a folder, a server and a release are
// chosen (Patch and Verify take no focus while disabled).
enum Widget { folderButton = 1, serverSelect, releaseSelect, patchButton, verifyButton, patchNotesButton };
// The release select's options: the catalogue in its order, then Vanilla.
enum ReleaseOption { release101 = 0, releaseBeta, vanilla };

const Tree kReleaseTree = {
    {"VORLITH.exe", "MZ the new game"},
    {"VORLITH_Data/level0", "the first level, unchanged"},
    {"VORLITH_Data/StreamingAssets/maps/north.map", "a new map"},
    {"VORLITH_Data/resources.assets", std::string(3 << 20, 'r')},
};
// The player's folder before the run: one file equal, one older, two missing, one of the
// player's own that no release knows.
const Tree kOldTree = {
    {"VORLITH.exe", "MZ the old game"},
    {"VORLITH_Data/level0", "the first level, unchanged"},
    {"saves/slot1.sav", "the player's own save"},
};

Tree readTree(const fs::path& root) {
  Tree tree;
  for (auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).generic_string()] = testsupport::readFile(entry);
  return tree;
}

void writeTree(const fs::path& root, const Tree& tree) {
  for (auto& [path, content] : tree) testsupport::writeFileAtomically(root / path, content);
}

std::string fileRequest(const std::string& path) {
  return "/Patches/" + std::string(kRelease) + "/" + testsupport::PatchServer::fileId(path);
}

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mirror answers its pings at once and the official server late, so the mirror is the
    // automatic choice; manifests come from the official server, files from the chosen one.
    official.setMirrors(mirror.baseUrl());
    official.setRule("/Mirror/Ping", {{"delayMs", 60}});
    for (auto* server : {&official, &mirror}) {
      server->setCatalogue(R"(["101","1002"])");
      publish(*server, kReleaseTree);
    }
    game = home.path() / "Vorlith";
    writeTree(game, kOldTree);
    // The desktop's URL opener, as the player's system would have it on PATH.
    fs::create_directories(tools.path() / "bin");
    opened = tools.path() / "opened.txt";
    fs::path opener = tools.path() / "bin" / "xdg-open";
    // It ends as xdg-open does: 0 once the URL is handed on, 3 when nothing handles it; "waits"
    // stands for an opener that waits on the program it started, until the test releases it
    // (away from the patcher's output, which the test reads to its end).
    openerRelease = tools.path() / "opener-released";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n"
                          << "if [ \"$OPENER_STATUS\" = waits ]; then\n  exec >/dev/null 2>&1\n"
                          << "  while [ ! -e '" << openerRelease.string() << "' ]; do sleep 0.05; done\n  exit 0\nfi\n"
                          << "exit \"${OPENER_STATUS:-0}\"\n";
    fs::permissions(opener, fs::perms::owner_all);
  }

  static void publish(const testsupport::PatchServer& server, const Tree& tree) {
    std::vector<testsupport::ReleaseFile> files;
    for (auto& [path, content] : tree) files.push_back({path, content});
    server.addRelease(kRelease, files);
  }

  void rememberGameFolder() const {
    ASSERT_FALSE(toolkit::Preferences(home.path() / ".config" / "org.starwake.patcher" / "preferences.json")
                     .setString("gameFolder", game.string()));
  }

  std::map<std::string, std::string> environment(const std::string& lang = "en_US.UTF-8") const {
    auto env = playerEnvironment(home.path(), lang);
    env["STARWAKE_E2E_OFFICIAL_BASE_URL"] = official.baseUrl();
    env["STARWAKE_E2E_PATCH_NOTES_BASE_URL"] = notesSite;
    env["PATH"] = (tools.path() / "bin").string() + ":" + std::getenv("PATH");
    env["OPENER_STATUS"] = openerStatus;
    return env;
  }

  // Starts the patcher and waits until the automatic server choice has loaded the catalogue.
  std::unique_ptr<PatcherProcess> start(const std::string& lang = "en_US.UTF-8") {
    auto patcher = std::make_unique<PatcherProcess>(STARWAKE_E2E_PATCHER, environment(lang));
    auto found = patcher->waitForWindow("");
    if (!found) return nullptr;
    window = *found;
    player.emplace(window);
    if (!waitForCatalogue(*patcher, mirror.baseUrl())) return nullptr;
    return patcher;
  }

  bool press(int place) const { return player->press(place); }
  bool pickRelease(int option) { return player->pick(releaseSelect, option, vanilla + 1); }

  // Presses Patch or Verify and waits until its work is over and the buttons are back.
  bool pressAndWait(PatcherProcess& patcher, int place) const {
    long enabled = count(patcher, "Enabled patch button");
    return press(place) && eventually([&] { return count(patcher, "Enabled patch button") > enabled; });
  }
  bool patchAndWait(PatcherProcess& patcher) const { return pressAndWait(patcher, patchButton); }

  long releaseFileRequests(const testsupport::PatchServer& server) const {
    long n = 0;
    for (auto& [path, content] : kReleaseTree) n += server.requestCount(fileRequest(path));
    return n;
  }

  bool changedFrom(const std::string& picture) const { return player->changedFrom(picture); }
  // Closes the information dialog showing as `dialog` with its one button. Keys that come before
  // the window without it is drawn still reach the dialog.
  bool dismissDialog(const std::string& dialog) const {
    if (!PatcherProcess::key(window, "Tab Return") || !changedFrom(dialog)) return false;
    player->settledPixels();
    return true;
  }
  // A picture for a person to look at, in <build>/screenshots/.
  static std::string keptShot(const std::string& name) {
    fs::path dir = fs::path(STARWAKE_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return (dir / ("workflow-" + name + ".png")).string();
  }

  testsupport::PatchServer official;
  testsupport::PatchServer mirror;
  testsupport::TempDir home;
  testsupport::TempDir tools;
  fs::path game;
  fs::path opened;
  fs::path openerRelease;
  std::string notesSite = "http://127.0.0.1:9/notes";
  std::string openerStatus = "0";
  unsigned long window = 0;
  std::optional<Player> player;
};

TEST_F(WorkflowTest, FirstStartChoosesTheFolderPatchesVerifiesAndThenHasNothingToDo) {
  auto patcher = start();
  ASSERT_TRUE(patcher) << ::testing::PrintToString(patcher ? patcher->lines() : std::vector<std::string>{});
  EXPECT_THAT(patcher->lines(), Not(Contains(StartsWith("Using saved gameFolder"))));

  // The folder button is the only widget before it in focus order; the dialog lists the home
  // folder after Home, Parent folder and the path field: its folders, sorted, the game's among
  // them.
  ASSERT_TRUE(press(folderButton));
  auto chooser = patcher->waitForWindow("Select the game folder");
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(PatcherProcess::screenshot(*chooser, keptShot("chooser")));
  auto folders = [](const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir))
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto tabs = [](std::size_t n) {
    std::string keys;
    for (std::size_t i = 0; i < n; ++i) keys += "Tab ";
    return keys;
  };
  const auto inHome = folders(home.path());
  const auto gamePlace = std::find(inHome.begin(), inHome.end(), game.filename().string()) - inHome.begin();
  // Return enters the game's folder; the keys after it count once its listing is drawn.
  const Player dialog(*chooser);
  ASSERT_TRUE(PatcherProcess::key(*chooser, tabs(3 + std::size_t(gamePlace) + 1)));
  const std::string homeListing = dialog.settledPixels();
  ASSERT_TRUE(PatcherProcess::key(*chooser, "Return"));
  ASSERT_TRUE(dialog.changedFrom(homeListing));
  dialog.settledPixels();
  // The list keeps the focus on its first folder: past the others and Cancel to Open.
  ASSERT_TRUE(PatcherProcess::key(*chooser, tabs(folders(game).size() + 1) + "Return"));
  ASSERT_TRUE(patcher->waitForLine("Successfully selected folder: " + game.string()));

  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Selected version " + std::string(kReleaseName), 5s))
      << ::testing::PrintToString(patcher->lines());
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(patchAndWait(*patcher)) << ::testing::PrintToString(patcher->lines());
  ASSERT_TRUE(PatcherProcess::screenshot(window, keptShot("finished")));

  Tree expected = kReleaseTree;
  expected["saves/slot1.sav"] = kOldTree.at("saves/slot1.sav");
  EXPECT_EQ(readTree(game), expected) << "every release file as released, the player's own kept, nothing else";
  EXPECT_EQ(mirror.requestCount(fileRequest("VORLITH_Data/level0")), 0) << "an equal file is not fetched";
  for (auto* path : {"VORLITH.exe", "VORLITH_Data/StreamingAssets/maps/north.map", "VORLITH_Data/resources.assets"})
    EXPECT_EQ(mirror.requestCount(fileRequest(path)), 1) << path;
  EXPECT_EQ(releaseFileRequests(official), 0) << "files come from the chosen server";
  auto lines = patcher->lines();
  for (auto* name : {"VORLITH.exe", "north.map", "resources.assets"})
    EXPECT_THAT(lines, Contains("Wrote file '" + std::string(name) + "'"));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Failure"))));

  // Verify finds nothing to fetch; a second Patch finds every file up to date.
  const long requests = releaseFileRequests(mirror);
  ASSERT_TRUE(pressAndWait(*patcher, verifyButton));
  EXPECT_EQ(count(*patcher, "Checking files against manifest for version " + std::string(kRelease)), 2)
      << "once by the run, once by Verify";
  ASSERT_TRUE(PatcherProcess::screenshot(window, keptShot("verified")));
  ASSERT_TRUE(patchAndWait(*patcher));
  EXPECT_EQ(count(*patcher, "Patching to version " + std::string(kRelease)), 2);
  EXPECT_EQ(releaseFileRequests(mirror), requests);
  EXPECT_EQ(count(*patcher, "Wrote file 'VORLITH.exe'"), 1);
  EXPECT_EQ(readTree(game), expected);

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

TEST_F(WorkflowTest, ARunThatFailsMidwayKeepsWhatItWroteAndTheNextFetchesOnlyWhatStillDiffers) {
  // The last file in the run's order comes wrong from the mirror; the player had an older one.
  const std::string broken = "VORLITH_Data/resources.assets";
  writeTree(game, {{broken, "the old assets"}});
  const Tree before = readTree(game);
  rememberGameFolder();
  mirror.setRule(fileRequest(broken), {{"corrupt", true}});
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Selected version " + std::string(kReleaseName), 5s))
      << ::testing::PrintToString(patcher->lines());
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(patchAndWait(*patcher));
  ASSERT_TRUE(PatcherProcess::screenshot(window, keptShot("failed")));
  EXPECT_THAT(patcher->lines(), Contains(StartsWith("Failure when fetching or writing files; aborting: ")));

  Tree expected = before;
  for (auto* path : {"VORLITH.exe", "VORLITH_Data/StreamingAssets/maps/north.map"})
    expected[path] = kReleaseTree.at(path);
  EXPECT_EQ(readTree(game), expected) << "the earlier files written, the broken one old, nothing else there";
  EXPECT_EQ(mirror.requestCount(fileRequest(broken)), 1);

  // Fixed, the mirror is asked only for the file that still differs.
  mirror.clearRules();
  ASSERT_TRUE(patchAndWait(*patcher));
  expected[broken] = kReleaseTree.at(broken);
  EXPECT_EQ(readTree(game), expected);
  EXPECT_EQ(mirror.requestCount(fileRequest(broken)), 2);
  for (auto* path : {"VORLITH.exe", "VORLITH_Data/StreamingAssets/maps/north.map"})
    EXPECT_EQ(mirror.requestCount(fileRequest(path)), 1) << path;
  EXPECT_EQ(mirror.requestCount(fileRequest("VORLITH_Data/level0")), 0);

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

TEST_F(WorkflowTest, ClosingTheWindowMidDownloadEndsTheRunAndLeavesNoTemporaryFile) {
  const std::string big = "VORLITH_Data/resources.assets";
  writeTree(game, {{big, "the old assets"}});
  rememberGameFolder();
  // A megabyte, then nothing for ten minutes: the close itself must end the wait.
  mirror.setRule(fileRequest(big), {{"stallAfter", 1 << 20}});
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(press(patchButton));
  ASSERT_TRUE(eventually([&] { return mirror.requestCount(fileRequest(big)) == 1; }));
  ASSERT_TRUE(PatcherProcess::screenshot(window, keptShot("downloading")));

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  ASSERT_TRUE(eventually([&] { return !findWindow(patcher->pid(), "", 0ms); })) << "the window closes at once";
  // Ended by the run itself, not by the end of the process after its grace: then the staged
  // file would stay and no line would tell of the end.
  EXPECT_EQ(patcher->waitForExit(), 0);
  auto lines = patcher->lines();
  EXPECT_THAT(lines, Contains("Ending download because the app has been closed"));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Failure"))));
  EXPECT_THAT(lines, Not(Contains("Wrote file 'resources.assets'")));
  Tree disk = readTree(game);
  EXPECT_EQ(disk.at(big), "the old assets");
  for (auto& [path, content] : disk)
    EXPECT_TRUE(kReleaseTree.contains(path) || kOldTree.contains(path)) << path << ": not a game file";
}

// The mirror list and the catalogue wait on an official server that never answers: a close ends
// both requests, and their tasks end (each logs its failure) before the process does.
TEST_F(WorkflowTest, ClosingWhileTheListsWaitEndsTheirRequests) {
  official.setRule("/Mirror", {{"delayMs", 600000}});
  official.setRule("/Patches", {{"delayMs", 600000}});
  PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment());
  auto found = patcher.waitForWindow("");
  ASSERT_TRUE(found);
  ASSERT_TRUE(eventually([&] { return official.requestCount("/Mirror") == 1 && official.requestCount("/Patches") == 1; }));
  ASSERT_TRUE(PatcherProcess::requestClose(*found));
  EXPECT_EQ(patcher.waitForExit(), 0);
  EXPECT_THAT(patcher.lines(), Contains("Failed to retrieve list of available mirrors; using official server"));
  EXPECT_THAT(patcher.lines(), Contains("Failed to retrieve versions"));
}

// A verification does not stop for the close: the process ends under it after the close's
// grace, with the window gone at once.
TEST_F(WorkflowTest, ClosingWhileAVerificationHashesEndsTheProcess) {
  // A terabyte of holes, which no machine hashes within the grace.
  official.setManifest(kRelease, R"({"patchVersion":"101","fileDetails":[{"id":"68756765","fileName":"huge.pak",)"
                                 R"("path":"","checkSum":"00","fileSize":1,"lastUpdateDate":""}]})");
  std::ofstream(game / "huge.pak") << "";
  fs::resize_file(game / "huge.pak", std::uintmax_t{1} << 40);
  rememberGameFolder();
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(press(verifyButton));
  ASSERT_TRUE(patcher->waitForLine("Checking files against manifest for version 101"));

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  ASSERT_TRUE(eventually([&] { return !findWindow(patcher->pid(), "", 0ms); })) << "the window closes at once";
  EXPECT_EQ(patcher->waitForExit(), 0);
  EXPECT_THAT(patcher->lines(), Not(Contains(StartsWith("File 'huge.pak'"))));
}

// The opener waits on the program it started: the close does not wait for it, and what it says
// later reaches no window.
TEST_F(WorkflowTest, ClosingWhileTheOpenerRunsEndsTheProcess) {
  openerStatus = "waits";
  rememberGameFolder();
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(vanilla));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(press(patchButton));
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); }));

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
  EXPECT_THAT(patcher->lines(), Not(Contains(StartsWith("Error when opening validation link"))));
  std::ofstream(openerRelease) << "";
}

TEST_F(WorkflowTest, WhileTheGameRunsPatchShowsTheDialogAndFetchesNothing) {
  rememberGameFolder();
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  const std::string before = player->settledPixels();
  {
    testsupport::NamedProcess running("VORLITH.exe");
    ASSERT_TRUE(press(patchButton));
    ASSERT_TRUE(changedFrom(before));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(releaseFileRequests(mirror), 0);
    EXPECT_THAT(patcher->lines(), Not(Contains(StartsWith("Patching to version"))));
    ASSERT_TRUE(dismissDialog(player->settledPixels()));
  }
  // Once the game has quit, the same button patches.
  ASSERT_TRUE(patchAndWait(*patcher));
  EXPECT_THAT(patcher->lines(), Contains("Wrote file 'VORLITH.exe'"));
  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

TEST_F(WorkflowTest, VanillaOpensTheValidateLinkAndPatchNotesOpenTheReleasesPage) {
  rememberGameFolder();
  auto patcher = start();
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(vanilla));
  ASSERT_TRUE(patcher->waitForLine("Selected version Vanilla"));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(press(patchButton));
  ASSERT_TRUE(patcher->waitForLine("Patching back to Vanilla via validation link"));
  ASSERT_TRUE(eventually([&] { return fs::exists(opened); }));
  ASSERT_TRUE(PatcherProcess::screenshot(window, keptShot("vanilla")));

  long enabled = count(*patcher, "Enabled patch button");
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Selected version " + std::string(kReleaseName)));
  ASSERT_TRUE(eventually([&] { return count(*patcher, "Enabled patch button") > enabled; }));
  ASSERT_TRUE(press(patchNotesButton));
  const std::string lines = "steam://validate/" STARWAKE_E2E_STEAM_APP_ID "\n" + notesSite + "/patchnotes/101.html\n";
  EXPECT_TRUE(eventually([&] { return testsupport::readFile(opened) == lines; })) << testsupport::readFile(opened);
  EXPECT_EQ(releaseFileRequests(mirror) + releaseFileRequests(official), 0);
  EXPECT_EQ(readTree(game), kOldTree) << "Vanilla leaves the files to Steam";

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

// The screens of a run in the player's language, written to <build>/screenshots/ for a person
// to look at: the selection screen before and after, the game-running dialog, the status screen
// mid-download.
class RunScreenshotTest : public WorkflowTest,
                          public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  bool save(const std::string& name) const {
    fs::path dir = fs::path(STARWAKE_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return PatcherProcess::screenshot(window, (dir / ("run-" + name + "-" + GetParam().second + ".png")).string());
  }
};

TEST_P(RunScreenshotTest, ScreensOfARun) {
  // The large file's 999.6 KiB are written "1,000KiB" with the language's group separator (a
  // narrow no-break space in French).
  const std::string big = "VORLITH_Data/resources.assets";
  Tree tree = kReleaseTree;
  tree[big] = std::string(1023590, 'r');
  for (auto* server : {&official, &mirror}) publish(*server, tree);
  rememberGameFolder();
  auto patcher = start(GetParam().first);
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  ASSERT_TRUE(save("select-before"));
  const std::string before = player->settledPixels();
  {
    testsupport::NamedProcess running("VORLITH.exe");
    ASSERT_TRUE(press(patchButton));
    ASSERT_TRUE(changedFrom(before));
    const std::string dialog = player->settledPixels();
    ASSERT_TRUE(save("game-running"));
    ASSERT_TRUE(dismissDialog(dialog));
  }

  // Part of the large file arrives, then the mirror stalls until it is taken away; the run
  // fails and a second one, from the mirror back up, finishes.
  mirror.setRule(fileRequest(big), {{"stallAfter", 600000}});
  ASSERT_TRUE(press(patchButton));
  ASSERT_TRUE(eventually([&] { return mirror.requestCount(fileRequest(big)) == 1; }))
      << ::testing::PrintToString(patcher->lines());
  // Only a picture: no line tells when the bar has drawn the stalled bytes.
  std::this_thread::sleep_for(1s);
  player->settledPixels();
  ASSERT_TRUE(save("status"));
  long enabled = count(*patcher, "Enabled patch button");
  mirror.stop();
  ASSERT_TRUE(eventually([&] { return count(*patcher, "Enabled patch button") > enabled; }));
  mirror.clearRules();
  mirror.start();
  ASSERT_TRUE(patchAndWait(*patcher));
  EXPECT_THAT(patcher->lines(), Contains("Wrote file 'resources.assets'"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(save("select-after"));

  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

TEST_P(RunScreenshotTest, VanillaWithoutAHandlerForSteamLinksSaysTheLinkFailed) {
  // xdg-open starts, finds nothing for steam:// (nor a browser) and ends with 3.
  openerStatus = "3";
  rememberGameFolder();
  auto patcher = start(GetParam().first);
  ASSERT_TRUE(patcher);
  ASSERT_TRUE(pickRelease(vanilla));
  ASSERT_TRUE(patcher->waitForLine("Enabled patch button"));
  const std::string before = player->settledPixels();
  ASSERT_TRUE(press(patchButton));
  ASSERT_TRUE(patcher->waitForLine("Error when opening validation link: xdg-open exited with status 3"))
      << ::testing::PrintToString(patcher->lines());
  ASSERT_TRUE(changedFrom(before));
  player->settledPixels();
  ASSERT_TRUE(save("vanilla-failed"));

  long enabled = count(*patcher, "Enabled patch button");
  ASSERT_TRUE(pickRelease(release101));
  ASSERT_TRUE(eventually([&] { return count(*patcher, "Enabled patch button") > enabled; }));
  ASSERT_TRUE(press(patchNotesButton));
  ASSERT_TRUE(patcher->waitForLine("Error when opening patchnotes link: xdg-open exited with status 3"));
  EXPECT_EQ(testsupport::readFile(opened),
            "steam://validate/" STARWAKE_E2E_STEAM_APP_ID "\n" + notesSite + "/patchnotes/101.html\n");
  ASSERT_TRUE(PatcherProcess::requestClose(window));
  EXPECT_EQ(patcher->waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, RunScreenshotTest,
                         ::testing::Values(std::pair{"en_US.UTF-8", "en"}, std::pair{"ru_RU.UTF-8", "ru"},
                                           std::pair{"fr_FR.UTF-8", "fr"}, std::pair{"zh_CN.UTF-8", "zh-Hans"}),
                         [](const auto& info) {
                           std::string name = info.param.second;
                           std::erase(name, '-');  // test names are alphanumeric
                           return name;
                         });

}  // namespace
}  // namespace e2e
