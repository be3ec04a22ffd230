// The real patcher killed (SIGKILL) at random moments of a patch run: every game file holds its
// old or its new content, never a mix or a truncated one, nothing outside the game folder
// changes, and the next run completes the patch.
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "e2e/patcher_process.hpp"
#include "e2e/player.hpp"
#include "platform/atomic_file.hpp"
#include "support/digest.hpp"
#include "support/patch_server.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/preferences.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::sha;

constexpr int kKills = 20;
constexpr int kKillsBetweenCompleteRuns = 5;

std::string randomBytes(std::size_t n, std::mt19937& rng) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Every file below `dir` with the digest of its content; directories map to "".
std::map<std::string, std::string> snapshot(const fs::path& dir, const fs::path& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = fs::relative(it->path(), dir).string();
    out[relative] = it->is_regular_file() ? sha(testsupport::readFile(it->path())) : "";
  }
  return out;
}

// The release and the folder it patches: what every game file holds before and after.
struct Contents {
  std::optional<std::string> before;  // absent before the first run
  std::string after;
};

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 content(7);
    // Many small files in nested folders, half of them installed with other content, and one
    // large file, so that kills land between files, inside small ones and inside the large one.
    std::vector<testsupport::ReleaseFile> release{{"VORLITH.exe", "new executable"}};
    for (int i = 0; i < 40; ++i) {
      std::string path = "VORLITH_Data/StreamingAssets/area" + std::to_string(i % 6) + "/part" +
                         std::to_string(i / 6) + "/f" + std::to_string(i) + ".dat";
      release.push_back({path, randomBytes(2000 + 700 * static_cast<std::size_t>(i), content)});
    }
    release.push_back({"VORLITH_Data/resources.assets", randomBytes(24u << 20, content)});
    // Every other file is installed with other content; the old large file is the longer one,
    // so that a truncated write would show.
    for (std::size_t i = 0; i < release.size(); ++i) {
      const auto& [path, bytes] = release[i];
      Contents& c = files[path];
      c.after = sha(bytes);
      if (i % 2 != 0 && path != "VORLITH_Data/resources.assets") continue;
      std::string old = randomBytes(path == "VORLITH_Data/resources.assets" ? 28u << 20 : bytes.size() / 2 + 1, content);
      c.before = sha(old);
      oldContent[path] = std::move(old);
    }
    server.addRelease("2000", release);
    server.setCatalogue(R"(["2000"])");
    server.setRule("/Mirror", {{"status", 404}});  // the official server alone, without pings

    game = home.path() / "Vorlith";
    fs::create_directories(home.path() / "elsewhere");
    std::ofstream(home.path() / "elsewhere" / "notes.txt") << "the player's own";
    ASSERT_FALSE(toolkit::Preferences(home.path() / ".config" / "org.starwake.patcher" / "preferences.json")
                     .setString("gameFolder", game.string()));
    layOutOldFolder();
    outside = snapshot(home.path(), game);
  }

  void layOutOldFolder() const {
    fs::remove_all(game);
    fs::create_directories(game);
    for (const auto& [path, bytes] : oldContent) {
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
    }
    std::ofstream(game / "saves.dat") << "not in the release";
  }

  struct Folder {
    bool allNew = true;
    int staged = 0;  // downloads staged beside their game files
  };

  // Each file old or new, nothing else in the folder but staged downloads, nothing changed
  // outside it.
  Folder checkFolder(const std::string& when) {
    SCOPED_TRACE(when);
    Folder folder;
    const auto now = snapshot(game);
    for (const auto& [path, c] : files) {
      auto found = now.find(path);
      if (found == now.end()) {
        EXPECT_FALSE(c.before) << path << " is gone";
        folder.allNew = false;
        continue;
      }
      if (found->second == c.after) continue;
      folder.allNew = false;
      EXPECT_EQ(found->second, c.before.value_or("absent"))
          << path << " holds neither its old nor its new content (" << fs::file_size(game / path) << " bytes)";
    }
    for (const auto& [relative, digest] : now) {
      if (files.contains(relative) || digest.empty() || relative == "saves.dat") continue;
      const bool isStaged = platform::AtomicFile::isTemporaryName(fs::path(relative).filename().string());
      EXPECT_TRUE(isStaged) << "unexpected " << relative;
      folder.staged += isStaged;
    }
    EXPECT_EQ(testsupport::readFile(game / "saves.dat"), "not in the release");
    EXPECT_EQ(snapshot(home.path(), game), outside) << "something outside the game folder changed";
    return folder;
  }

  // Starts the patcher, picks the release and presses Patch by keys, as a player would; the
  // patcher once its run has begun.
  std::unique_ptr<PatcherProcess> startRun() {
    auto env = playerEnvironment(home.path());
    env["STARWAKE_E2E_OFFICIAL_BASE_URL"] = server.baseUrl();
    auto patcher = std::make_unique<PatcherProcess>(STARWAKE_E2E_SERVED_PATCHER, env);
    auto window = patcher->waitForWindow("Starwake Patcher v1.0.0");
    if (!window || !waitForCatalogue(*patcher, server.baseUrl())) return fail(std::move(patcher), "no catalogue");
    Player player(*window);
    if (!player.pick(releaseSelect, 0, 2)) return fail(std::move(patcher), "no pick");
    if (!patcher->waitForLine("Enabled patch button")) return fail(std::move(patcher), "Patch stays disabled");
    if (!player.press(patchButton) || !patcher->waitForLine("Patching to version 2000"))
      return fail(std::move(patcher), "no run");
    return patcher;
  }

  static std::unique_ptr<PatcherProcess> fail(std::unique_ptr<PatcherProcess> patcher, const char* what) {
    ADD_FAILURE() << what << ": " << ::testing::PrintToString(patcher->lines());
    return nullptr;
  }

  static bool runEnded(const PatcherProcess& patcher) {
    return countAfter(patcher, "Patching to version 2000", "Enabled patch button") > 0;
  }

  // The selection screen's widgets in focus order with the folder remembered, the server
  // chosen and the release picked.
  enum Widget { folderButton = 1, serverSelect, releaseSelect, patchButton };

  testsupport::PatchServer server;
  testsupport::TempDir home;
  fs::path game;
  std::map<std::string, Contents> files;
  std::map<std::string, std::string> oldContent;
  std::map<std::string, std::string> outside;
};

TEST_F(CrashSafetyTest, AKillAtAnyMomentLeavesEachFileOldOrNewAndTheNextRunCompletes) {
  unsigned seed = std::random_device{}();
  if (const char* fixed = std::getenv("STARWAKE_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
  std::cout << "kill moments from seed " << seed << " (STARWAKE_KILL_SEED=" << seed << " repeats them)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 moments(seed);
  // Up to the time a whole run takes here, measured by the first complete run.
  std::chrono::milliseconds runTime{0};
  {
    auto patcher = startRun();
    ASSERT_TRUE(patcher);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return runEnded(*patcher); }, 120s));
    runTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    ASSERT_TRUE(patcher->signal(SIGKILL));
    patcher->waitForExit();
    ASSERT_TRUE(checkFolder("after the run that measured the time").allNew) << "the run did not complete";
    layOutOldFolder();
  }
  std::cout << "a whole run takes " << runTime.count() << " ms\n";

  int staged = 0;  // kills that left a staged download behind
  for (int kill = 1; kill <= kKills; ++kill) {
    const auto moment = std::chrono::milliseconds(
        std::uniform_int_distribution<long>(0, std::max<long>(runTime.count(), 1))(moments));
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(moment.count()) + " ms, seed " +
                 std::to_string(seed));
    {
      auto patcher = startRun();
      ASSERT_TRUE(patcher);
      std::this_thread::sleep_for(moment);
      ASSERT_TRUE(patcher->signal(SIGKILL));
      ASSERT_EQ(patcher->waitForExit(), 128 + SIGKILL);
    }
    staged += checkFolder("after the kill").staged;
    if (::testing::Test::HasFailure()) return;
    if (kill % kKillsBetweenCompleteRuns != 0) continue;

    // The next run starts from what the kills left and completes the patch, staged files gone.
    auto patcher = startRun();
    ASSERT_TRUE(patcher);
    ASSERT_TRUE(eventually([&] { return runEnded(*patcher); }, 120s));
    const Folder completed = checkFolder("after the completing run");
    EXPECT_TRUE(completed.allNew);
    EXPECT_EQ(completed.staged, 0) << "the run removes what killed runs staged";
    patcher->signal(SIGKILL);
    patcher->waitForExit();
    layOutOldFolder();
  }
  std::cout << staged << " staged downloads left by the kills\n";
}

}  // namespace
}  // namespace e2e
