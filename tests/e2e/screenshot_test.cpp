// Screenshots of the two screens in every language, written to
// <build>/screenshots/ for a person to look at: the selection screen from the real program
// started with the player's LANG, the status screen from the real widgets in this process.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/patcher_process.hpp"
#include "e2e/screenshots.hpp"
#include "patcher/app_state.hpp"
#include "patcher/display.hpp"
#include "patcher/translations.hpp"
#include "platform/translations.hpp"
#include "toolkit/app.hpp"
#include "toolkit/preferences.hpp"
#include "toolkit/window.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const Language kLanguages[] = {{"en_US.UTF-8", "en"},    {"da_DK.UTF-8", "da"},    {"de_DE.UTF-8", "de"},
                               {"es_ES.UTF-8", "es"},    {"fr_FR.UTF-8", "fr"},    {"pt_PT.UTF-8", "pt"},
                               {"pt_BR.UTF-8", "pt-BR"}, {"ru_RU.UTF-8", "ru"},    {"zh_CN.UTF-8", "zh-Hans"}};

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

INSTANTIATE_TEST_SUITE_P(Languages, ScreenshotTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return testName(info.param); });

}  // namespace
}  // namespace e2e
