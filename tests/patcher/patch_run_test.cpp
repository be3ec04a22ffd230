// The patch run through its events interface: the sequence of checks and downloads with its
// outcome against the local patch server.
#include "patcher/patch_run.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <thread>

#include "patcher/patch_run_fixture.hpp"
#include "support/temp_dir.hpp"

namespace patcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testsupport::sha;

// The run's steps as the window would show them: the file bar's value while each file
// downloads, the bytes reported for each, and the order of everything.
struct Recorder final : PatchEvents {
  void checking() override { steps.push_back("checking"); }
  void upToDate() override { steps.push_back("up to date"); }
  void downloading(std::size_t files) override {
    steps.push_back("downloading " + std::to_string(files));
    // The file bar starts at 1, not 0. With three files it therefore reads 1, 1 and 2 as each file
    // starts.
    filesBar = 1;
  }
  void fileStarted(const shared::FileDetails& file) override {
    steps.push_back("file " + file.FileName);
    barDuringFile.push_back(filesBar);
    // received() appends to the list opened here, which belongs to the file started last.
    bytes.emplace_back();
  }
  void received(std::int64_t count) override {
    bytes.back().push_back(count);
    // Lets a test act in the middle of a download, for example by setting the closing flag or by
    // inspecting the server.
    if (onReceived) onReceived(count);
  }
  void fileWritten(std::size_t written) override {
    steps.push_back("written " + std::to_string(written));
    filesBar = static_cast<double>(written);
  }
  void failed() override { steps.push_back("failed"); }
  void finished() override { steps.push_back("finished"); }

  std::vector<std::string> steps;
  double filesBar = 0;
  std::vector<double> barDuringFile;
  std::vector<std::vector<std::int64_t>> bytes;
  std::function<void(std::int64_t)> onReceived;
};

class PatchRunTest : public PublishedRelease<PatcherFixture> {
 protected:
  PatchOutcome run(Recorder& events) {
    // The game folder is opened afresh on each run, and the `closing` member is shared, so a hook
    // can stop the run.
    return runPatch(
        PatchInputs{release, openFolder(game), server.baseUrl(), platform::http::Client::defaultClient()}, closing,
        events);
  }

  std::atomic<bool> closing{false};
};

// VORLITH.exe matches and is never requested. a.pak and c.map are missing, and b.pak differs, so
// three files download in manifest order; c.map also needs two new folders.
TEST_F(PatchRunTest, DownloadsWhatDiffersInManifestOrderWithBothBars) {
  const std::string a = randomBytes(2 * kPiece + 77, 1);
  publish({{"VORLITH.exe", ""},
           {"a.pak", a},
           {"data/b.pak", "new b"},
           {"data/maps/deep/c.map", "new c"}});
  put("data/b.pak", "old b");

  Recorder events;
  EXPECT_EQ(run(events), PatchOutcome::finished);
  EXPECT_THAT(events.steps, ElementsAre("checking", "downloading 3", "file a.pak", "written 1", "file b.pak",
                                        "written 2", "file c.map", "written 3", "finished"));
  EXPECT_THAT(events.barDuringFile, ElementsAre(1, 1, 2));
  EXPECT_EQ(events.filesBar, 3);
  // One report per piece, none larger than a piece, ending at the file's size.
  ASSERT_EQ(events.bytes.size(), 3u);
  // Reports are cumulative: each one is larger than the last by at most one piece, and the final
  // one equals the file size. For 2*kPiece+77 bytes that means at least three reports.
  std::int64_t before = 0;
  for (std::int64_t count : events.bytes[0]) {
    EXPECT_GT(count, before);
    EXPECT_LE(count - before, static_cast<std::int64_t>(kPiece));
    before = count;
  }
  EXPECT_EQ(before, static_cast<std::int64_t>(a.size()));
  EXPECT_THAT(events.bytes[1], ElementsAre(5));

  EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0", "Wrote file 'a.pak'", "Wrote file 'b.pak'",
                                    "Wrote file 'c.map'"));
  EXPECT_EQ(read("a.pak"), a);
  EXPECT_EQ(read("data/b.pak"), "new b");
  EXPECT_EQ(read("data/maps/deep/c.map"), "new c");
  // Both folders created along the way for c.map get 0755.
  for (const char* dir : {"data/maps", "data/maps/deep"})
    EXPECT_EQ(fs::status(fs::path(game) / dir).permissions(), fs::perms(0755)) << dir;
  EXPECT_EQ(requests("VORLITH.exe"), 0);
}

// A small file's successor is requested while the small file downloads, so that the mirror
// works on it meanwhile; a large file's successor only at its turn, and one whose early request
// waited long (behind a slow answer) is requested again then. Every file still comes in its turn.
TEST_F(PatchRunTest, ASmallFilesSuccessorIsRequestedWhileItDownloads) {
  // small spans three pieces; large is just over 1 MiB, on the side whose successor is not
  // requested ahead.
  const std::string small = randomBytes(3 * kPiece, 3), large = randomBytes((std::size_t{1} << 20) + 1, 4);
  publish({{"first.pak", "f"}, {"small.pak", small}, {"large.pak", large}, {"after-large.pak", "a"},
           {"slow.pak", "s"}, {"last.pak", "l"}});
  // The 1.5 s delay on slow.pak holds up last.pak's early request long enough that it is sent
  // again at its turn.
  server.setRule("/Patches/2.0/" + testsupport::PatchServer::fileId("slow.pak"), {{"delayMs", 1500}});
  // Early requests go out in the background, so this polls up to ten seconds for the first one to
  // arrive.
  auto eventuallyRequested = [&](const std::string& path) {
    for (int i = 0; i < 1000 && requests(path) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests(path);
  };
  long largeDuringSmall = -1, afterLargeDuringLarge = 0;
  Recorder events;
  // On small.pak's first report, checks that large.pak has been requested. While large.pak
  // downloads, adds up any after-large.pak requests, which should stay at zero.
  events.onReceived = [&](std::int64_t) {
    if (events.steps.back() == "file small.pak" && events.bytes.back().size() == 1)
      largeDuringSmall = eventuallyRequested("large.pak");
    if (events.steps.back() == "file large.pak") afterLargeDuringLarge += requests("after-large.pak");
  };
  EXPECT_EQ(run(events), PatchOutcome::finished);
  EXPECT_EQ(largeDuringSmall, 1);
  EXPECT_EQ(afterLargeDuringLarge, 0);
  EXPECT_EQ(requests("last.pak"), 2) << "sent ahead, waited out behind slow.pak's answer, sent again";
  for (const char* once : {"first.pak", "small.pak", "large.pak", "after-large.pak", "slow.pak"})
    EXPECT_EQ(requests(once), 1) << once;
  EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0", "Wrote file 'first.pak'", "Wrote file 'small.pak'",
                                    "Wrote file 'large.pak'", "Wrote file 'after-large.pak'", "Wrote file 'slow.pak'",
                                    "Wrote file 'last.pak'"));
  EXPECT_EQ(read("small.pak"), small);
  EXPECT_EQ(read("large.pak"), large);
  EXPECT_EQ(read("last.pak"), "l");
}

TEST_F(PatchRunTest, NothingToDownloadEndsWithoutTheStatusScreen) {
  // A release with no files and one whose files all match both end up to date. log.emplace starts
  // a fresh capture for each pass.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "no files in the release" : "every file equal");
    if (empty)
      publish({});
    else
      publish({{"VORLITH.exe", ""}, {"data/x.pak", "x"}});
    put("data/x.pak", "x");
    log.emplace();
    Recorder events;
    EXPECT_EQ(run(events), PatchOutcome::upToDate);
    EXPECT_THAT(events.steps, ElementsAre("checking", "up to date"));
    EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0"));
    EXPECT_EQ(requests("data/x.pak"), 0);
  }
}

TEST_F(PatchRunTest, ADirectoryThatCannotBeMadeStopsTheRunBeforeItsDownload) {
  publish({{"a.txt", "a"}, {"b.txt", "b"}, {"blocked/sub/c.txt", "c"}, {"d.txt", "d"}});
  // A file named "blocked" stands where a folder is needed, so creating blocked/sub fails just as
  // c.txt's turn comes.
  put("blocked", "a file where a folder is needed");

  Recorder events;
  EXPECT_EQ(run(events), PatchOutcome::failed);
  EXPECT_THAT(events.steps, ElementsAre("checking", "downloading 4", "file a.txt", "written 1", "file b.txt",
                                        "written 2", "file c.txt", "failed"));
  EXPECT_EQ(events.filesBar, 2);
  auto lines = runLog();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines.back(), StartsWith("Failure when making directory (bad permissions?); aborting: "));
  EXPECT_EQ(read("a.txt"), "a");
  EXPECT_EQ(read("b.txt"), "b");
  // c.txt's request may have gone out while b.txt downloaded; nothing after it has.
  EXPECT_EQ(requests("d.txt"), 0);
}

TEST_F(PatchRunTest, AFailedDownloadKeepsWhatCameBeforeAndTheOldFile) {
  publish({{"a.txt", "a"}, {"b.txt", "new b"}, {"c.txt", "c"}});
  put("b.txt", "old b");
  // The corrupt answer fails the hash check, so b.txt is never replaced and the run stops before
  // c.txt is written.
  server.setRule("/Patches/2.0/" + testsupport::PatchServer::fileId("b.txt"), {{"corrupt", true}});

  Recorder events;
  EXPECT_EQ(run(events), PatchOutcome::failed);
  EXPECT_THAT(events.steps,
              ElementsAre("checking", "downloading 3", "file a.txt", "written 1", "file b.txt", "failed"));
  EXPECT_EQ(events.filesBar, 1);
  EXPECT_THAT(runLog(),
              ElementsAre("Patching to version 2.0", "Wrote file 'a.txt'",
                          StartsWith("Failure when fetching or writing files; aborting: hash mismatch on downloaded "
                                     "b.txt (expected: " + sha("new b"))));
  EXPECT_EQ(read("a.txt"), "a");
  EXPECT_EQ(read("b.txt"), "old b");
  EXPECT_FALSE(fs::exists(fs::path(game) / "c.txt")) << "requested while b.txt downloaded, never written";

  // The next run fetches only what still differs.
  server.clearRules();
  log.emplace();
  Recorder again;
  // a.txt now matches, so only b.txt and c.txt are fetched, and a.txt's request count stays at one
  // from the first run.
  EXPECT_EQ(run(again), PatchOutcome::finished);
  EXPECT_THAT(again.steps, ElementsAre("checking", "downloading 2", "file b.txt", "written 1", "file c.txt",
                                       "written 2", "finished"));
  EXPECT_EQ(requests("a.txt"), 1);
}

// A killed run leaves its staged download beside the file it was for; the next run clears it
// away before anything else, also when nothing needs downloading.
TEST_F(PatchRunTest, ARunStartsByRemovingTheStagedFilesOfAKilledOne) {
  publish({{"VORLITH.exe", ""}, {"data/b.pak", "b"}});
  put("data/b.pak", "b");
  // Two staged names, one in a subfolder and one at the top. The run still ends up to date because
  // b.pak matches, and the listing shows both staged files gone while the save file stays.
  put("data/.starwake-00112233445566ff.part", "half of b");
  put(".starwake-ffeeddccbbaa9988.part", "half of something");
  put("saves/slot1.sav", "the player's own");

  Recorder events;
  EXPECT_EQ(run(events), PatchOutcome::upToDate);
  EXPECT_EQ(listing(game), (std::set<std::string>{"VORLITH.exe", "data", "data/b.pak", "saves", "saves/slot1.sav"}));
  EXPECT_EQ(read("saves/slot1.sav"), "the player's own");
}

TEST_F(PatchRunTest, TheClosingFlagStopsAfterThePieceUnderWay) {
  const std::string big = randomBytes(6 * kPiece, 2);
  publish({{"big.pak", big}, {"next.pak", "n"}});
  put("big.pak", "old big");
  const auto before = listing(game);

  Recorder events;
  // Setting the flag on the first report of a six-piece file shows that the run stops after that
  // piece and does not start the next.
  events.onReceived = [&](std::int64_t) { closing = true; };
  EXPECT_EQ(run(events), PatchOutcome::stopped);
  EXPECT_THAT(events.steps, ElementsAre("checking", "downloading 2", "file big.pak"));
  ASSERT_EQ(events.bytes.size(), 1u);
  EXPECT_EQ(events.bytes[0].size(), 1u) << "no piece after the one under way";
  EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0", "Ending download because the app has been closed"));
  EXPECT_EQ(read("big.pak"), "old big");
  // An unchanged listing means no staged file is left behind and next.pak was never written; the
  // old big.pak is kept.
  EXPECT_EQ(listing(game), before) << "no temporary file left, nothing of next.pak";
}

}  // namespace
}  // namespace patcher::testing
