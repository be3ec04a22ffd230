// The real patcher killed (SIGKILL) at random moments of a patch run: every game file holds its
// old or its new content, never a mix or a truncated one, nothing outside the game folder
// changes, and the next run completes the patch.
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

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
constexpr int kKillsBetweenCompleteRuns = 10;

std::string randomBytes(std::size_t n, std::mt19937& rng) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t r = rng();
    std::memcpy(out.data() + i, &r, std::min<std::size_t>(4, n - i));
  }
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
    for (int i = 0; i < 16; ++i) {
      std::string path = "VORLITH_Data/StreamingAssets/area" + std::to_string(i % 3) + "/part" +
                         std::to_string(i / 3) + "/f" + std::to_string(i) + ".dat";
      release.push_back({path, randomBytes(2000 + 5000 * static_cast<std::size_t>(i), content)});
    }
    release.push_back({"VORLITH_Data/resources.assets", randomBytes(16u << 20, content)});
    // Every other file is installed with other content; the old large file is the longer one,
    // so that a truncated write would show.
    for (std::size_t i = 0; i < release.size(); ++i) {
      const auto& [path, bytes] = release[i];
      Contents& c = files[path];
      c.after = sha(bytes);
      if (i % 2 != 0 && path != "VORLITH_Data/resources.assets") continue;
      std::string old = randomBytes(path == "VORLITH_Data/resources.assets" ? 17u << 20 : bytes.size() / 2 + 1, content);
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

  enum class Keep { nothing, staged };

  void layOutOldFolder(Keep keep = Keep::nothing) const {
    std::map<std::string, std::string> kept;
    if (keep == Keep::staged)
      for (auto& entry : fs::recursive_directory_iterator(game))
        if (entry.is_regular_file() && platform::AtomicFile::isTemporaryName(entry.path().filename().string()))
          kept[fs::relative(entry.path(), game).string()] = testsupport::readFile(entry.path());
    fs::remove_all(game);
    fs::create_directories(game);
    for (const auto& [path, bytes] : oldContent) {
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
    }
    std::ofstream(game / "saves.dat") << "not in the release";
    for (const auto& [path, bytes] : kept) {
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
    }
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
  // patcher once its run has begun. With `killAt`, the patcher is killed that long after the
  // run's first line arrived: timed from the line, since the key press returns only after a
  // pause in which a short run may end.
  std::unique_ptr<PatcherProcess> startRun(std::optional<std::chrono::microseconds> killAt = std::nullopt) {
    auto env = playerEnvironment(home.path());
    env["STARWAKE_E2E_OFFICIAL_BASE_URL"] = server.baseUrl();
    auto patcher = std::make_unique<PatcherProcess>(STARWAKE_E2E_PATCHER, env);
    auto window = patcher->waitForWindow("Starwake Patcher v1.0.0");
    if (!window || !waitForCatalogue(*patcher, server.baseUrl())) return fail(std::move(patcher), "no catalogue");
    Player player(*window);
    if (!player.pick(releaseSelect, 0, 2)) return fail(std::move(patcher), "no pick");
    if (!patcher->waitForLine("Enabled patch button")) return fail(std::move(patcher), "Patch stays disabled");
    std::thread killer;
    if (killAt) {
      killer = std::thread([&p = *patcher, at = *killAt] {
        if (!p.waitForLine(kRunStart)) return;
        std::this_thread::sleep_until(runStart(p.timedLines())->second + at);
        p.signal(SIGKILL);
      });
    }
    const bool pressed = player.press(patchButton);
    if (killer.joinable()) killer.join();
    if (!pressed || !patcher->waitForLine(kRunStart)) return fail(std::move(patcher), "no run");
    return patcher;
  }

  static constexpr const char* kRunStart = "Patching to version 2000";

  // The run's first line, once it has arrived.
  using TimedLines = std::vector<PatcherProcess::TimedLine>;
  static TimedLines::const_iterator runStart(const TimedLines& lines) {
    return std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.first == kRunStart; });
  }

  static std::unique_ptr<PatcherProcess> fail(std::unique_ptr<PatcherProcess> patcher, const char* what) {
    ADD_FAILURE() << what << ": " << ::testing::PrintToString(patcher->lines());
    return nullptr;
  }

  static bool runEnded(const PatcherProcess& patcher) {
    return countAfter(patcher, kRunStart, "Enabled patch button") > 0;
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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer reports nothing for a process killed with SIGKILL, and the runs that complete
  // here are the ones the workflow tests run under it too: the disk is what this test checks,
  // and it looks the same in the plain build, where twenty starts cost a fifth of the time.
  GTEST_SKIP() << "the kill test runs in the plain build";
#endif
  unsigned seed = std::random_device{}();
  if (const char* fixed = std::getenv("STARWAKE_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
  std::cout << "kill moments from seed " << seed << " (STARWAKE_KILL_SEED=" << seed << " repeats them)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 moments(seed);

  // A complete run measures when its lines come, from its first line: the whole run, and the
  // large file's download, which lasts from the line before its "Wrote file" to that line.
  using us = std::chrono::microseconds;
  us runTime{0}, largeFrom{0}, largeTo{0};
  {
    auto patcher = startRun();
    ASSERT_TRUE(patcher);
    ASSERT_TRUE(eventually([&] { return runEnded(*patcher); }, 120s));
    const auto lines = patcher->timedLines();
    const auto start = runStart(lines);
    auto since = [&](auto line) { return std::chrono::duration_cast<us>(line->second - start->second); };
    for (auto line = std::next(start); line != lines.end(); ++line) {
      if (line->first == "Wrote file 'resources.assets'")
        std::tie(largeFrom, largeTo) = std::pair{since(std::prev(line)), since(line)};
      if (line->first == "Enabled patch button") {
        runTime = since(line);
        break;
      }
    }
    ASSERT_LT(largeFrom, largeTo) << "the large file was downloaded";
    ASSERT_TRUE(patcher->signal(SIGKILL));
    patcher->waitForExit();
    ASSERT_TRUE(checkFolder("after the run that measured the time").allNew) << "the run did not complete";
    layOutOldFolder();
  }
  std::cout << "a whole run takes " << runTime.count() << " us, the large file from " << largeFrom.count() << " to "
            << largeTo.count() << " us" << std::endl;

  int staged = 0;  // kills that left a staged download behind
  for (int kill = 1; kill <= kKills; ++kill) {
    // Every other kill aims at the large file's download, the others at any moment of the run.
    const auto [from, to] = kill % 2 ? std::pair{us{0}, runTime} : std::pair{largeFrom, largeTo};
    const auto moment = us(std::uniform_int_distribution<long>(from.count(), to.count())(moments));
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(moment.count()) + " us, seed " +
                 std::to_string(seed));
    {
      auto patcher = startRun(moment);
      ASSERT_TRUE(patcher);
      ASSERT_EQ(patcher->waitForExit(), 128 + SIGKILL);
    }
    const Folder killed = checkFolder("after the kill");
    if (::testing::Test::HasFailure()) return;
    staged += killed.staged > 0;
    if (kill % kKillsBetweenCompleteRuns != 0) {
      // The next run starts from the old folder again, so that the moments measured still fit,
      // with what this kill staged.
      layOutOldFolder(Keep::staged);
      continue;
    }

    // The next run starts from what the kill left and completes the patch, staged files gone.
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
  std::cout << staged << " of " << kKills << " kills left a staged download" << std::endl;
}

}  // namespace
}  // namespace e2e
