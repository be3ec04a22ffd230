// The main window on the screen, in English, Russian and Simplified Chinese: centred when a long
// message widens it, its right-hand button at the right edge, the catalogue error gone once a
// load works, and on a screen of twice the density twice as large with sharp text. The
// screenshots go to <build>/screenshots/ for a person to look at.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "e2e/patcher_process.hpp"
#include "e2e/screenshots.hpp"
#include "e2e/player.hpp"
#include "patcher/patcher_fixture.hpp"
#include "support/patch_server.hpp"
#include "support/gui/gui_support.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The window background of the default dark theme.
constexpr guitest::Picture::Pixel kBackground{23, 24, 28};

// Pixels of text that are crisp: a vertical neighbour differs by most of the contrast between
// the text and the background. Glyphs rasterised at the size they are shown at have such edges
// (hinting puts horizontal strokes on whole pixels); a texture drawn larger than it was made
// has none, its steps are spread over the pixels that each texel became.
long crispEdges(const guitest::Picture& gray) {
  long n = 0;
  for (int y = 0; y + 1 < gray.height; ++y)
    for (int x = 0; x < gray.width; ++x)
      if (std::abs(gray.at(x, y).r - gray.at(x, y + 1).r) >= 165) ++n;
  return n;
}

// Sets DISPLAY for the tools and the patchers that a test starts; only while none runs.
class DisplayFor {
 public:
  explicit DisplayFor(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayFor() {
    if (old_)
      ::setenv("DISPLAY", old_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  DisplayFor(const DisplayFor&) = delete;
  DisplayFor& operator=(const DisplayFor&) = delete;

 private:
  std::optional<std::string> old_;
};

class WindowTest : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    patcher::testing::useLanguage(GetParam().tag);
    title = platform::trf("AppTitle", std::string("1.0.0"));
  }
  std::string shot(const std::string& name) const {
    return (screenshotDir() / (name + "-" + GetParam().tag + ".png")).string();
  }

  testsupport::TempDir home;
  std::string title;
};

// The server chosen first fails its catalogue: the error widens the window in English and
// Russian. The window stays centred and the folder button at its right edge; a load from the
// other server, picked with the keyboard, takes the error away.
TEST_P(WindowTest, ACatalogueErrorWidensTheWindowAboutItsCentreAndGoesWhenALoadWorks) {
  testsupport::PatchServer official, broken;
  official.setMirrors(broken.baseUrl());
  official.setRule("/Mirror/Ping", {{"delayMs", 60}});
  official.setCatalogue(R"(["100"])");
  broken.setRule("/Patches", {{"status", 500}});
  auto environment = playerEnvironment(home.path(), GetParam().lang);
  environment["STARWAKE_E2E_OFFICIAL_BASE_URL"] = official.baseUrl();
  PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment);
  auto window = patcher.waitForWindow(title);
  ASSERT_TRUE(window) << ::testing::PrintToString(patcher.lines());
  ASSERT_TRUE(eventually([&] {
    return countAfter(patcher, "Selected mirror " + broken.baseUrl(), "Failed to retrieve versions") > 0;
  })) << ::testing::PrintToString(patcher.lines());
  // The output label's line, at the bottom of the window: whether a text is drawn there. The
  // frame that shows the error is the one that has widened the window.
  const std::string widened = shot("select-catalogue-error");
  auto outputLineShowsText = [&](const std::string& png) {
    auto size = PatcherProcess::windowSize(*window);
    if (!size || !PatcherProcess::screenshot(*window, png)) return false;
    auto colours = runTool({"convert", png, "-crop", std::to_string(size->first) + "x14+0+" +
                            std::to_string(size->second - 26), "-format", "%k", "info:"});
    return colours && *colours != "1";
  };
  ASSERT_TRUE(eventually([&] { return outputLineShowsText(widened); })) << "no error text shown";
  Player player(*window);
  player.settledPixels();
  ASSERT_TRUE(PatcherProcess::screenshot(*window, widened));

  auto screen = runTool({"xdotool", "getdisplaygeometry"});
  ASSERT_TRUE(screen);
  int screenWidth = 0, screenHeight = 0;
  ASSERT_EQ(std::sscanf(screen->c_str(), "%d %d", &screenWidth, &screenHeight), 2);
  // Where the screen shows the window: the first and last pixels of its background along the
  // screen's middle row (the root window around it has other colours).
  const std::string root = shot("screen-catalogue-error");
  ASSERT_TRUE(runTool({"import", "-window", "root", root}));
  auto whole = guitest::picture(root);
  ASSERT_TRUE(whole);
  const int middle = screenHeight / 2;
  int left = -1, right = -1;
  for (int x = 0; x < whole->width; ++x)
    if (whole->at(x, middle) == kBackground) {
      if (left < 0) left = x;
      right = x;
    }
  ASSERT_GE(left, 0) << "no window in the middle of the screen";
  EXPECT_LE(std::abs(left - (screenWidth - 1 - right)), 1)
      << "the window spans " << left << ".." << right << " of " << screenWidth << " pixels";
  auto size = PatcherProcess::windowSize(*window);
  ASSERT_TRUE(size);
  EXPECT_EQ(right - left + 1, size->first);

  auto picture = guitest::picture(widened);
  ASSERT_TRUE(picture);
  // The folder button ends at the window's padding (4) on the right, in the first row; its
  // frame is not the background there, its label is further in.
  EXPECT_FALSE(picture->at(picture->width - 4 - 3, 4 + 8) == kBackground)
      << "the first row's button does not reach the right edge";

  // The server select is the second widget in focus order; the official server is its second
  // option, after the listed mirror.
  ASSERT_TRUE(player.pick(2, 1, 2));
  ASSERT_TRUE(waitForCatalogue(patcher, official.baseUrl())) << ::testing::PrintToString(patcher.lines());
  const std::string reloaded = shot("select-catalogue-reloaded");
  EXPECT_TRUE(eventually([&] { return !outputLineShowsText(reloaded); })) << "the error is still shown";
  EXPECT_EQ(PatcherProcess::windowSize(*window), size) << "the window keeps its width";

  ASSERT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(patcher.waitForExit(), 0);
}

// Xft.dpi 192 is a content scale of 2, as a desktop sets it for a high-density screen: the same
// window, and the folder window, come out twice as large, with text rasterised at that size.
TEST_P(WindowTest, ATwiceAsDenseScreenShowsTheWindowsTwiceAsLargeWithSharpText) {
  struct Seen {
    std::pair<int, int> main, folder;
    long crisp = 0;
  };
  testsupport::PatchServer official;
  official.setCatalogue(R"(["100","1002"])");
  auto look = [&](const testsupport::XServer& server, const std::string& name) -> std::optional<Seen> {
    DisplayFor display(server.display());
    auto environment = playerEnvironment(home.path(), GetParam().lang);
    environment["STARWAKE_E2E_OFFICIAL_BASE_URL"] = official.baseUrl();
    PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment);
    auto window = patcher.waitForWindow(title);
    EXPECT_TRUE(window) << ::testing::PrintToString(patcher.lines());
    if (!window) return std::nullopt;
    // The same screen each time, its selects filled: nothing changes the window's size after.
    EXPECT_TRUE(waitForCatalogue(patcher, official.baseUrl())) << ::testing::PrintToString(patcher.lines());
    Player player(*window);
    player.settledPixels();
    Seen seen;
    seen.main = PatcherProcess::windowSize(*window).value_or(std::pair{0, 0});
    const std::string main = shot(name + "-select");
    EXPECT_TRUE(PatcherProcess::screenshot(*window, main));
    if (auto gray = guitest::picture(main, guitest::PictureFormat::gray)) seen.crisp = crispEdges(*gray);
    // The folder button is the first widget in focus order.
    EXPECT_TRUE(player.press(1));
    auto folder = patcher.waitForWindow(platform::tr("SelectGameFolder"));
    EXPECT_TRUE(folder);
    if (folder) {
      Player(*folder).settledPixels();
      seen.folder = PatcherProcess::windowSize(*folder).value_or(std::pair{0, 0});
      EXPECT_TRUE(PatcherProcess::screenshot(*folder, shot(name + "-folder")));
    }
    EXPECT_TRUE(PatcherProcess::requestClose(*window));
    EXPECT_EQ(patcher.waitForExit(), 0);
    return seen;
  };
  testsupport::XServer plain;
  // The same screen at twice the density, so that the Russian window (wider than 960) fits.
  testsupport::XServer dense({"-dpi", "192"}, "3200x2400x24");
  ASSERT_TRUE(plain.started() && dense.started());
  // GLFW reads the scale from the X resources, as desktops set it, not from the server's -dpi.
  ASSERT_TRUE(dense.setResources("Xft.dpi:\t192\n"));
  auto one = look(plain, "scale1");
  auto two = look(dense, "scale2");
  ASSERT_TRUE(one && two);

  EXPECT_EQ(one->folder, (std::pair{700, 375}));
  EXPECT_EQ(two->folder, (std::pair{1400, 750}));
  // The main window's size comes from its texts, measured with the fonts at each size: hinting
  // rounds a small glyph's advance to whole pixels, so the ratio is near 2, not exactly 2.
  EXPECT_NEAR(double(two->main.first) / one->main.first, 2.0, 0.1) << one->main.first << " / " << two->main.first;
  EXPECT_NEAR(double(two->main.second) / one->main.second, 2.0, 0.1) << one->main.second << " / " << two->main.second;
  std::printf("main window %dx%d at 1x, %dx%d at 2x; crisp text pixels %ld at 1x, %ld at 2x\n", one->main.first,
              one->main.second, two->main.first, two->main.second, one->crisp, two->crisp);
  // Twice as large, glyph edges are twice as long; text enlarged from the smaller size would
  // have no crisp edge at all.
  EXPECT_GT(one->crisp, 100);
  EXPECT_GT(two->crisp, one->crisp * 3 / 2) << one->crisp << " crisp pixels at 1x, " << two->crisp << " at 2x";
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowTest, ::testing::ValuesIn(kScriptLanguages),
                         [](const auto& info) { return testName(info.param); });

}  // namespace
}  // namespace e2e
