// The real patcher against local patch servers: it lists the mirrors, chooses the fastest by
// itself, loads the catalogue from it, and a release picked with the keyboard enables Patch.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/patcher_process.hpp"
#include "e2e/player.hpp"
#include "support/patch_server.hpp"
#include "toolkit/preferences.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;

TEST(SelectionTest, FillsBothSelectsChoosesTheFastestServerAndAPickEnablesPatch) {
  testsupport::PatchServer official;
  testsupport::PatchServer fast;
  official.setMirrors(fast.baseUrl());
  official.setRule("/Mirror/Ping", {{"delayMs", 60}});
  official.setCatalogue(R"(["100"])");
  fast.setCatalogue(R"(["100","1002"])");
  official.setManifest("1002", R"({"patchVersion":"1002","fileDetails":[]})");

  testsupport::TempDir home;
  fs::path game = home.path() / "Vorlith";
  fs::create_directories(game);
  std::ofstream(game / "VORLITH.exe") << "game";
  ASSERT_FALSE(toolkit::Preferences(home.path() / ".config" / "org.starwake.patcher" / "preferences.json")
                   .setString("gameFolder", game.string()));

  auto environment = playerEnvironment(home.path());
  environment["STARWAKE_E2E_OFFICIAL_BASE_URL"] = official.baseUrl();
  PatcherProcess patcher(STARWAKE_E2E_PATCHER, environment);
  auto window = patcher.waitForWindow("Starwake Patcher v1.0.0");
  ASSERT_TRUE(window);
  ASSERT_TRUE(patcher.waitForLine("Automatically selected mirror " + fast.baseUrl())) << ::testing::PrintToString(patcher.lines());
  ASSERT_TRUE(waitForCatalogue(patcher, fast.baseUrl())) << ::testing::PrintToString(patcher.lines());
  EXPECT_EQ(fast.requestCount("/Patches"), 1);
  EXPECT_EQ(official.requestCount("/Mirror/Ping"), 10);
  EXPECT_EQ(fast.requestCount("/Mirror/Ping"), 10);

  // By keys in the program's focus order: the folder button, the server select, the release
  // select; its list opens at the first option, the beta is the second of three.
  ASSERT_TRUE(Player(*window).pick(3, 1, 3));
  ASSERT_TRUE(patcher.waitForLine("Selected version VQR 1.0.0-beta2")) << ::testing::PrintToString(patcher.lines());
  ASSERT_TRUE(patcher.waitForLine("Enabled patch button"));
  EXPECT_EQ(official.requestCount("/Patches/1002"), 1);
  EXPECT_EQ(fast.requestCount("/Patches/1002"), 0) << "manifests come from the official server";

  ASSERT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(patcher.waitForExit(), 0);
  auto lines = patcher.lines();
  EXPECT_THAT(lines, Contains("Retrieved list of mirrors; autoselecting"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fetching available versions"), 2) << "start-up and the choice";
}

}  // namespace
}  // namespace e2e
