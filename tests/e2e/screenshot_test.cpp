// Screenshots of the two screens in every language, written to
// <build>/screenshots/ for a person to look at: the selection screen from the real program
// started with the player's LANG, the status screen from the real widgets in this process.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/patcher_process.hpp"
#include "e2e/player.hpp"
#include "e2e/screenshots.hpp"
#include "patcher/app_state.hpp"
#include "patcher/display.hpp"
#include "patcher/translations.hpp"
#include "platform/translations.hpp"
#include "support/patch_server.hpp"
#include "toolkit/app.hpp"
#include "toolkit/preferences.hpp"
#include "toolkit/window.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The process-wide catalogue in `tag`, as the program loads it for that LANG.
void useTranslation(const std::string& lang) {
  auto error = platform::loadTranslations(patcher::embeddedTranslations(), {}, [lang](const char* name) {
    return std::string(name) == "LANG" ? std::optional<std::string>(lang) : std::nullopt;
  });
  ASSERT_FALSE(error) << error->text();
}

class ScreenshotTest : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/patcher-shots-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

TEST_P(ScreenshotTest, SelectionScreen) {
  const Language& language = GetParam();
  useTranslation(language.lang);
  ASSERT_EQ(platform::translationLanguage(), language.tag);
  // A remembered folder with a long path, so the shortened form shows in the path cell.
  fs::path game = home / "Games" / "SteamLibrary" / "steamapps" / "common" / "Vorlith";
  fs::create_directories(game);
  ASSERT_FALSE(toolkit::Preferences(home / ".config" / "org.starwake.patcher" / "preferences.json")
                   .setString("gameFolder", game.string()));

  PatcherProcess patcher(STARWAKE_E2E_PATCHER, {{"HOME", home.string()},
                                                {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                {"DISABLE_UPDATES", "1"},
                                                {"LANG", language.lang},
                                                {"LANGUAGE", ""},
                                                {"LC_ALL", ""},
                                                {"LC_MESSAGES", ""}});
  auto window = patcher.waitForWindow(platform::trf("AppTitle", std::string("1.0.0")));
  ASSERT_TRUE(window) << "the title is the translated AppTitle";
  fs::path png = screenshotDir() / ("select-" + std::string(language.tag) + ".png");
  ASSERT_TRUE(PatcherProcess::screenshot(*window, png.string()));
  EXPECT_GT(fs::file_size(png), 0u);
  ASSERT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(patcher.waitForExit(), 0);
}

// The release list open over its box, with two releases that a list reading "##" in its texts
// showed alike ("101" is "VQR 1.0.1").
TEST_P(ScreenshotTest, OpenReleaseList) {
  const Language& language = GetParam();
  useTranslation(language.lang);
  testsupport::PatchServer official;
  official.setMirrors(official.baseUrl());
  official.setCatalogue(R"(["101","VQR 1.0.1##evil","1002","103a"])");
  auto environment = playerEnvironment(home, language.lang);
  environment["STARWAKE_E2E_OFFICIAL_BASE_URL"] = official.baseUrl();
  PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment);
  auto window = patcher.waitForWindow(platform::trf("AppTitle", std::string("1.0.0")));
  ASSERT_TRUE(window);
  ASSERT_TRUE(waitForCatalogue(patcher, official.baseUrl())) << ::testing::PrintToString(patcher.lines());
  // The release select is third in focus order: the folder button, the server select, it.
  Player player(*window);
  ASSERT_TRUE(player.focus(3));
  const std::string closed = player.settledPixels();
  ASSERT_TRUE(PatcherProcess::key(*window, "Return"));
  ASSERT_TRUE(player.changedFrom(closed));
  player.settledPixels();
  fs::path png = screenshotDir() / ("select-open-" + std::string(language.tag) + ".png");
  ASSERT_TRUE(PatcherProcess::screenshot(*window, png.string()));
  ASSERT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(patcher.waitForExit(), 0);
}

TEST_P(ScreenshotTest, PatchStatusScreen) {
  const Language& language = GetParam();
  useTranslation(language.lang);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  toolkit::App app("org.starwake.patcher.screenshots");
  std::string title = "status " + std::string(language.tag);
  auto window = app.newWindow(title);
  patcher::AppState state(app, window);
  state.createWidgets();
  state.patchStatusText->setText(platform::trf("DownloadingFile", std::string("resources.assets")));
  // A maximum of 1023.4 KiB is written in scientific notation with superscript digits, which the
  // fonts of every language must hold.
  state.patchBytesProgressBar->setMax(1048000);
  state.patchBytesProgressBar->setValue(1234567 / 2);
  state.patchFilesProgressBar->setMax(3);
  state.patchFilesProgressBar->setValue(2);
  state.showPatchStatusScreen();
  window->setFixedSize(true);
  window->show();

  fs::path png = screenshotDir() / ("status-" + std::string(language.tag) + ".png");
  bool taken = false;
  std::thread photographer([&] {
    if (auto id = findWindow(::getpid(), title)) taken = PatcherProcess::screenshot(*id, png.string());
    app.quit();
  });
  EXPECT_EQ(app.run(), 0);
  photographer.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(state.patchBytesProgressBar->text(),
            platform::trf("PatchBytesProgress", patcher::humanizeBytes(1234567 / 2), patcher::humanizeBytes(1048000),
                          (1234567 / 2) / 1048000.0 * 100));
}

// The folder dialog as a player with the Flatpak build of Steam meets it, driven with the
// keyboard: the library it starts in, a folder the player may not read, the game's folder with its
// executable greyed out, and a typed folder that is not there.
class FolderDialogScreens : public ScreenshotTest {
 protected:
  // The patcher started without the capabilities that let root read any folder, so that a folder
  // without read permission refuses it as it refuses a player (who has none to drop).
  std::string unprivilegedPatcher() const {
    fs::path wrapper = home / "patcher-without-read-override";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << (::geteuid() == 0
                                   ? "exec setpriv --inh-caps=-dac_override,-dac_read_search "
                                     "--bounding-set=-dac_override,-dac_read_search -- "
                                   : "exec ")
                           << "'" << STARWAKE_E2E_PATCHER << "'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper.string();
  }
  bool save(unsigned long window, const std::string& state) const {
    fs::path png = screenshotDir() / ("folder-dialog-" + state + "-" + GetParam().tag + ".png");
    return PatcherProcess::screenshot(window, png.string());
  }
};

TEST_P(FolderDialogScreens, FromTheFlatpakLibraryToTheGame) {
  const Language& language = GetParam();
  useTranslation(language.lang);
  const fs::path library = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common";
  const fs::path game = library / "Vorlith";
  fs::create_directories(game / "VORLITH_Data");
  std::ofstream(game / "VORLITH.exe") << "MZ";
  fs::create_directories(library / "Locked" / "inside");
  fs::permissions(library / "Locked", fs::perms::none);

  PatcherProcess patcher(unprivilegedPatcher(), playerEnvironment(home, language.lang));
  auto window = patcher.waitForWindow(platform::trf("AppTitle", std::string("1.0.0")));
  ASSERT_TRUE(window);
  // The folder button comes first in focus order.
  ASSERT_TRUE(Player(*window).press(1));
  auto chooser = patcher.waitForWindow(platform::tr("SelectGameFolder"));
  ASSERT_TRUE(chooser);
  const Player dialog(*chooser);
  // Keys count once what they act on is drawn: each step waits for the picture to change.
  auto step = [&](const std::string& keys) {
    const std::string before = dialog.settledPixels();
    return PatcherProcess::key(*chooser, keys) && dialog.changedFrom(before);
  };
  // It starts in the library: Locked, then Vorlith, after Home, Parent folder and the path field.
  // A window not drawn yet holds still too: its first picture may take a while on a loaded machine.
  ASSERT_TRUE(eventually([&] { return save(*chooser, "library"); }));
  dialog.settledPixels();
  ASSERT_TRUE(save(*chooser, "library"));
  ASSERT_TRUE(step("Tab Tab Tab Tab Return"));
  dialog.settledPixels();
  ASSERT_TRUE(save(*chooser, "unreadable"));
  // Back up with Backspace; the list keeps the focus on its first folder: Down is Vorlith.
  ASSERT_TRUE(step("BackSpace"));
  ASSERT_TRUE(step("Down"));
  ASSERT_TRUE(step("Return"));
  dialog.settledPixels();
  ASSERT_TRUE(save(*chooser, "game"));
  // From VORLITH_Data, the one folder, past Cancel to Open.
  ASSERT_TRUE(PatcherProcess::key(*chooser, "Tab Tab Return"));
  ASSERT_TRUE(patcher.waitForLine("Successfully selected folder: " + game.string()))
      << ::testing::PrintToString(patcher.lines());

  // A folder typed into the path field that is not there says so.
  ASSERT_TRUE(Player(*window).press(1));
  ASSERT_TRUE(patcher.waitForLine("Selecting game folder"));
  ASSERT_TRUE(step("Tab Tab Tab Return"));
  ASSERT_TRUE(PatcherProcess::type(*chooser, "/nowhere/at/all"));
  ASSERT_TRUE(step("Return"));
  dialog.settledPixels();
  ASSERT_TRUE(save(*chooser, "missing"));
  // Escape cancels: the game folder stays.
  ASSERT_TRUE(PatcherProcess::key(*chooser, "Escape"));
  ASSERT_TRUE(eventually([&] { return !findWindow(patcher.pid(), platform::tr("SelectGameFolder"), 0ms); }));
  fs::permissions(library / "Locked", fs::perms::owner_all);
  ASSERT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(patcher.waitForExit(), 0);
  auto lines = patcher.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Successfully selected folder: " + game.string()), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("Failed to select folder"); }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Languages, FolderDialogScreens,
                         ::testing::ValuesIn(kScriptLanguages),
                         [](const auto& info) { return testName(info.param); });

INSTANTIATE_TEST_SUITE_P(Languages, ScreenshotTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return testName(info.param); });

}  // namespace
}  // namespace e2e
