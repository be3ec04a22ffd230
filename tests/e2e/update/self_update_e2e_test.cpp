// The real patcher updating itself: the 1.0.0 build, copied into a folder of its own, finds a newer
// signed build on the local patch server, replaces its own file and goes on running; the file
// then starts as the new version.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e/patcher_process.hpp"
#include "support/minisign_tool.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::PatcherProcess;
using ::testing::Contains;
using namespace std::chrono_literals;

// Both builds trust the key made in the build tree.
std::map<std::string, std::string> environment(const fs::path& home, const std::string& server) {
  return {{"HOME", home.string()},
          {"STARWAKE_E2E_OFFICIAL_BASE_URL", server},
          {"STARWAKE_E2E_UPDATE_PUBLIC_KEY", testsupport::readFile(UPDATE_E2E_PUBLIC_KEY)},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"DISABLE_UPDATES", ""},
          {"LANG", "en_US.UTF-8"},
          {"LANGUAGE", ""},
          {"LC_ALL", ""},
          {"LC_MESSAGES", ""}};
}

TEST(SelfUpdateEndToEnd, ReplacesItsOwnFileAndGoesOnRunning) {
  testsupport::PatchServer server;
  testsupport::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::create_directories(home / ".config");
  fs::path install = dir.path() / "install";
  fs::create_directories(install);
  fs::path exe = install / "starwake-patcher";
  fs::copy_file(UPDATE_E2E_OLD, exe);

  auto key = testsupport::MinisignKey::fromFiles(UPDATE_E2E_PUBLIC_KEY, UPDATE_E2E_SECRET_KEY);
  auto newBuild = dir.write("new-build", testsupport::readFile(UPDATE_E2E_NEW));
  server.setPatcher("1.1.0", testsupport::readFile(newBuild), key.sign(newBuild.string()));

  {
    PatcherProcess patcher(exe.string(), environment(home, server.baseUrl()));
    ASSERT_TRUE(patcher.waitForLine("Update completed successfully!", 60s))
        << ::testing::PrintToString(patcher.lines());
    EXPECT_EQ(testsupport::readFile(exe), testsupport::readFile(newBuild));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(install)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"starwake-patcher"}) << "no old copy beside it";

    // Still the old program, still running, still closing cleanly.
    auto window = patcher.waitForWindow("Starwake Patcher v1.0.0");
    ASSERT_TRUE(window);
    EXPECT_FALSE(patcher.waitForExit(500ms)) << "the patcher quit after updating";
    EXPECT_TRUE(PatcherProcess::requestClose(*window));
    EXPECT_EQ(patcher.waitForExit(), 0);
    EXPECT_EQ(patcher.lines().front(), "Starting Starwake Patcher v1.0.0");
  }

  // The next start runs the new program, which finds itself current.
  PatcherProcess next(exe.string(), environment(home, server.baseUrl()));
  ASSERT_TRUE(next.waitForLine("Launcher is already up-to-date (version 1.1.0)", 60s))
      << ::testing::PrintToString(next.lines());
  EXPECT_EQ(next.lines().front(), "Starting Starwake Patcher v1.1.0");
  auto window = next.waitForWindow("Starwake Patcher v1.1.0");
  ASSERT_TRUE(window);
  EXPECT_TRUE(PatcherProcess::requestClose(*window));
  EXPECT_EQ(next.waitForExit(), 0);
}

}  // namespace
