// The patch run: the sequence of checks and downloads with its outcome against the local patch
// server, and the Patch button driving it through the real window.
#include "patcher/patch_run.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include "patcher/download.hpp"
#include "patcher/window_fixture.hpp"
#include "support/digest.hpp"
#include "support/named_process.hpp"
#include "support/patch_server.hpp"
#include "toolkit/gui_support.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/native.hpp"

namespace patcher::testing {
namespace {

using testsupport::sha;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::size_t kPiece = kDownloadPieceSize;

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The run's steps as the window would show them: the file bar's value while each file
// downloads, the bytes reported for each, and the order of everything.
struct Recorder final : PatchEvents {
  void checking() override { steps.push_back("checking"); }
  void upToDate() override { steps.push_back("up to date"); }
  void downloading(std::size_t files) override {
    steps.push_back("downloading " + std::to_string(files));
    filesBar = 1;
  }
  void fileStarted(const shared::FileDetails& file) override {
    steps.push_back("file " + file.FileName);
    barDuringFile.push_back(filesBar);
    bytes.emplace_back();
  }
  void received(std::int64_t count) override {
    bytes.back().push_back(count);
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

class PatchRunTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ::umask(022);
    game = makeFolder("game", {"VORLITH.exe"});
  }

  // Release 2.0 on the server with `files`; the manifest lists them in this order.
  void publish(const std::vector<testsupport::ReleaseFile>& files) {
    server.addRelease("2.0", files);
    std::vector<shared::FileDetails> details;
    for (const auto& f : files) details.push_back(entry(f));
    release = std::make_shared<const shared::Version>(shared::Version{"2.0", details});
  }
  static shared::FileDetails entry(const testsupport::ReleaseFile& f) {
    auto slash = f.path.rfind('/');
    return shared::FileDetails{.Id = testsupport::PatchServer::fileId(f.path),
                               .FileName = slash == std::string::npos ? f.path : f.path.substr(slash + 1),
                               .Path = slash == std::string::npos ? "" : f.path.substr(0, slash),
                               .CheckSum = sha(f.content),
                               .FileSize = static_cast<std::int64_t>(f.content.size()),
                               .LastUpdateDate = ""};
  }
  long requests(const std::string& path) const {
    return server.requestCount("/Patches/2.0/" + testsupport::PatchServer::fileId(path));
  }
  void put(const std::string& relative, const std::string& content) const {
    fs::create_directories((fs::path(game) / relative).parent_path());
    std::ofstream(fs::path(game) / relative, std::ios::binary) << content;
  }
  std::string read(const std::string& relative) const { return testsupport::readFile(fs::path(game) / relative); }

  PatchOutcome run(Recorder& events) {
    return runPatch(
        PatchInputs{release, openFolder(game), server.baseUrl(), platform::http::Client::defaultClient()}, closing,
        events);
  }

  // The run's own log lines, without the check's line per file.
  std::vector<std::string> runLog() const {
    std::vector<std::string> out;
    for (const auto& line : logLines()) {
      if (!line.starts_with("File '") && !line.starts_with("Checking files against manifest")) out.push_back(line);
    }
    return out;
  }

  long linesStartingWith(std::string_view prefix) const {
    auto lines = logLines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  // The window as start-up leaves it once a release, the folder and the server are chosen.
  void selectAll() {
    state->selectedVersion.store(release);
    state->gameFolder.store(openFolder(game));
    state->selectedMirror.store(server.baseUrl());
    state->showSelectScreen();
    state->enablePatchButtonIfReady();
    log.emplace();
  }

  testsupport::PatchServer server;
  std::string game;
  std::shared_ptr<const shared::Version> release;
  std::atomic<bool> closing{false};
};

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
  for (const char* dir : {"data/maps", "data/maps/deep"})
    EXPECT_EQ(fs::status(fs::path(game) / dir).permissions(), fs::perms(0755)) << dir;
  EXPECT_EQ(requests("VORLITH.exe"), 0);
}

TEST_F(PatchRunTest, NothingToDownloadEndsWithoutTheStatusScreen) {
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

TEST_F(PatchRunTest, ADirectoryThatCannotBeMadeStopsTheRunBeforeItsRequest) {
  publish({{"a.txt", "a"}, {"b.txt", "b"}, {"blocked/sub/c.txt", "c"}, {"d.txt", "d"}});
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
  EXPECT_EQ(requests("blocked/sub/c.txt"), 0);
  EXPECT_EQ(requests("d.txt"), 0);
}

TEST_F(PatchRunTest, AFailedDownloadKeepsWhatCameBeforeAndTheOldFile) {
  publish({{"a.txt", "a"}, {"b.txt", "new b"}, {"c.txt", "c"}});
  put("b.txt", "old b");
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
  EXPECT_EQ(requests("c.txt"), 0);

  // The next run fetches only what still differs.
  server.clearRules();
  log.emplace();
  Recorder again;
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
  events.onReceived = [&](std::int64_t) { closing = true; };
  EXPECT_EQ(run(events), PatchOutcome::stopped);
  EXPECT_THAT(events.steps, ElementsAre("checking", "downloading 2", "file big.pak"));
  ASSERT_EQ(events.bytes.size(), 1u);
  EXPECT_EQ(events.bytes[0].size(), 1u) << "no piece after the one under way";
  EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0", "Ending download because the app has been closed"));
  EXPECT_EQ(read("big.pak"), "old big");
  EXPECT_EQ(listing(game), before) << "no temporary file left";
  EXPECT_EQ(requests("next.pak"), 0);
}

// Through the window: the Patch button's handler, the patch task and its UI steps.

TEST_F(PatchRunTest, ThePatchButtonRunsAndTheSelectionScreenShowsTheOutcome) {
  struct Case {
    const char* name;
    nlohmann::json ruleForB;  // null: none
    const char* text;
    double filesBar;
  };
  const Case cases[] = {
      {"finished", nullptr, "Patching finished.", 2},
      {"failed", {{"status", 404}}, "Patching failed. Please try again.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = randomBytes(kPiece + 5, 3);
    fs::remove(fs::path(game) / "a.pak");
    fs::remove(fs::path(game) / "b.pak");
    publish({{"a.pak", a}, {"b.pak", "bb"}});
    server.clearRules();
    if (!c.ruleForB.is_null()) server.setRule("/Patches/2.0/" + testsupport::PatchServer::fileId("b.pak"), c.ruleForB);
    reopenWindow();
    selectAll();
    state->outputLabel->hide();  // as a verification leaves it

    state->onPatchPressed();
    EXPECT_FALSE(state->patchButton->disabled()) << "the handler itself changes no button";
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    EXPECT_EQ(state->outputLabel->text(), "") << "widgets change only in UI steps";
    runQueuedSteps();

    EXPECT_EQ(state->outputLabel->text(), c.text);
    EXPECT_TRUE(state->outputLabel->visible());
    EXPECT_EQ(state->patchStatusText->text(), "Downloading b.pak");
    EXPECT_EQ(state->patchBytesProgressBar->max(), 2);
    EXPECT_EQ(state->patchFilesProgressBar->max(), 2);
    EXPECT_EQ(state->patchFilesProgressBar->value(), c.filesBar);
    EXPECT_FALSE(state->patchButton->disabled());
    EXPECT_FALSE(state->verifyButton->disabled());
    EXPECT_EQ(state->activity, Activity::idle);
    EXPECT_EQ(logLines().back(), "Enabled patch button");
    EXPECT_EQ(read("a.pak"), a);
  }
}

// A failed allocation in the check once left the window on "Checking files..." with Patch and
// Verify disabled and every later press ignored: a run that ends by an exception fails like any
// other, and the next press runs again.
TEST_F(PatchRunTest, ARunEndingByAnExceptionFailsAndTheWindowComesBack) {
  struct Case {
    const char* name;
    const char* failingLine;  // null: the run's work fails before it starts
  };
  const Case cases[] = {
      {"before the game check", nullptr},
      {"during the check", "Checking files against manifest for version 2.0"},
      {"after the first file, on the status screen", "Wrote file 'a.pak'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(fs::path(game) / "a.pak");
    fs::remove(fs::path(game) / "b.pak");
    publish({{"a.pak", "aa"}, {"b.pak", "bb"}});
    const long requestsBefore = requests("b.pak");
    reopenWindow();
    selectAll();
    {
      WorkFault fault;
      std::optional<FailingLogLine> failing;
      if (c.failingLine)
        failing.emplace(c.failingLine);
      else
        fault.armOnce();
      state->onPatchPressed();
      ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    }
    runQueuedSteps();

    EXPECT_EQ(state->outputLabel->text(), "Patching failed. Please try again.");
    EXPECT_TRUE(state->outputLabel->visible());
    auto screen = std::dynamic_pointer_cast<toolkit::VBox>(window->content());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->objects().size(), 4u) << "the selection screen, not the status screen";
    EXPECT_EQ(state->activity, Activity::idle);
    EXPECT_FALSE(state->patchButton->disabled());
    EXPECT_FALSE(state->verifyButton->disabled());
    EXPECT_EQ(linesStartingWith("A background task ended with an error: std::bad_alloc"), 1);
    EXPECT_EQ(requests("b.pak"), requestsBefore) << "the run ended there";

    state->onPatchPressed();
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    EXPECT_EQ(linesStartingWith("Patching to version 2.0"), c.failingLine ? 2 : 1);
    EXPECT_EQ(read("b.pak"), "bb") << "the next press runs";
  }
}

TEST_F(PatchRunTest, ClosingTheWindowMidDownloadStopsTheRunAndKeepsTheOldFile) {
  const std::string big = randomBytes(4 * kPiece, 4);
  publish({{"big.pak", big}, {"next.pak", "n"}});
  put("big.pak", "old big");
  const auto before = listing(game);
  // Two pieces, then nothing until the server goes away once the window has closed.
  server.setRule("/Patches/2.0/" + testsupport::PatchServer::fileId("big.pak"), {{"stallAfter", 2 * kPiece}});
  selectAll();
  window->setCloseHandler([this] { state->onMainWindowClosed(); });
  window->setTitle("Patch run close test");
  window->show();

  std::thread player([&] {
    auto id = guitest::findWindow("Patch run close test", 60);
    if (!id) {
      ADD_FAILURE() << "no window";
      app->post([this] { app->quit(); });
      return;
    }
    app->post([this] { state->onPatchPressed(); });
    // The download's temporary file beside the old one: the download is under way.
    EXPECT_TRUE(guitest::eventually([&] { return listing(game).size() > before.size(); }, 60));
    EXPECT_TRUE(guitest::requestClose(*id));
  });
  EXPECT_EQ(app->run(), 0);
  player.join();
  EXPECT_TRUE(state->isClosing);
  server.stop();
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(30)));

  // The transfer was cut, so the download failed as well: the closing test comes first all the
  // same, and nothing is reported as a failure.
  auto lines = runLog();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Patching to version 2.0");
  EXPECT_EQ(lines.back(), "Ending download because the app has been closed");
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("Wrote file") || line.starts_with("Failure when")) << line;
  }
  EXPECT_EQ(read("big.pak"), "old big");
  EXPECT_EQ(listing(game), before) << "no temporary file left";
}

TEST_F(PatchRunTest, OneRunAtATimeAndNoVerificationBesideIt) {
  publish({{"a.txt", "a"}});
  selectAll();
  state->onPatchPressed();
  // Until the run's last UI step has run, it is under way: however the buttons look.
  state->enablePatchButtonIfReady();
  state->onPatchPressed();
  state->onVerifyPressed();
  // What is chosen now does not reach the run under way.
  std::string other = makeFolder("other", {"VORLITH.exe"});
  state->gameFolder.store(openFolder(other));
  state->selectedVersion.store(std::make_shared<const shared::Version>(shared::Version{"3.0", release->FileDetails}));
  state->selectedMirror.store("http://127.0.0.1:9");
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));

  // The button line of the direct call above interleaves with the run's lines.
  EXPECT_EQ(linesStartingWith("Patching to version"), 1);
  EXPECT_EQ(linesStartingWith("Checking files against manifest"), 1) << "no verification";
  EXPECT_EQ(linesStartingWith("Wrote file 'a.txt'"), 1);
  EXPECT_EQ(requests("a.txt"), 1);
  EXPECT_EQ(read("a.txt"), "a");
  EXPECT_FALSE(fs::exists(fs::path(other) / "a.txt"));
  EXPECT_FALSE(state->verifySpinner->visible());

  runQueuedSteps();
  EXPECT_EQ(state->activity, Activity::idle);
}

TEST_F(PatchRunTest, NoRunBesideAVerification) {
  publish({{"a.txt", "a"}});
  selectAll();
  state->onVerifyPressed();
  state->enablePatchButtonIfReady();
  state->onPatchPressed();
  state->onVerifyPressed();
  ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
  EXPECT_EQ(linesStartingWith("Checking files against manifest for version 2.0"), 1);
  EXPECT_EQ(linesStartingWith("Patching to version"), 0);
  EXPECT_EQ(requests("a.txt"), 0);
  runQueuedSteps();
  EXPECT_EQ(state->activity, Activity::idle);
  EXPECT_EQ(state->outputLabel->text(), "Files that failed verification: 1. Please patch again.");
}

TEST_F(PatchRunTest, ARunningGameRefusesTheRunWithADialogAndNothingElse) {
  publish({{"a.txt", "a"}});
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"VORLITH.exe", true},   {"vorlith.exe", true}, {"VoRlItH.ExE", true},   {"vorlith.exe2", false},
      {"xvorlith.exe", false}, {"vorlith.ex", false}, {"vorlith", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(fs::path(game) / "a.txt");
    long requestsBefore = requests("a.txt");
    reopenWindow();
    selectAll();
    {
      testsupport::NamedProcess game(c.name);
      EXPECT_EQ(isGameRunning(), c.refused);
      state->onPatchPressed();
      ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    }
    if (c.refused) {
      EXPECT_THAT(logLines(), IsEmpty());
      EXPECT_EQ(requests("a.txt"), requestsBefore);
      // Quitting closes the window and its dialogs: count them in a step behind the task's.
      std::size_t dialogs = 0;
      app->post([&] { dialogs = window->impl().overlays.size(); });
      runQueuedSteps();
      EXPECT_EQ(dialogs, 1u);
      EXPECT_FALSE(state->patchButton->disabled());
      EXPECT_FALSE(state->verifyButton->disabled());
      EXPECT_EQ(state->activity, Activity::idle);
      state->onPatchPressed();
      ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
      EXPECT_EQ(runLog().front(), "Patching to version 2.0") << "once the game has ended, Patch runs";
    } else {
      EXPECT_THAT(runLog(), ElementsAre("Patching to version 2.0", "Wrote file 'a.txt'"));
      runQueuedSteps();
    }
  }
  EXPECT_FALSE(isGameRunning());
}

TEST_F(PatchRunTest, APressWithoutReleaseFolderOrServerStartsNothing) {
  publish({{"a.txt", "a"}});
  struct Case {
    const char* name;
    bool release, folder, mirror;
  };
  const Case cases[] = {
      {"no release", false, true, true},
      {"no folder", true, false, true},
      {"no server", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->selectedVersion.store(c.release ? release : nullptr);
    state->gameFolder.store(c.folder ? openFolder(game) : nullptr);
    state->selectedMirror.store(c.mirror ? server.baseUrl() : "");
    log.emplace();
    state->onPatchPressed();
    EXPECT_EQ(runningTasks(), 0);
    EXPECT_EQ(state->activity, Activity::idle);
    EXPECT_THAT(logLines(), IsEmpty());
  }
  EXPECT_EQ(requests("a.txt"), 0);
}

}  // namespace
}  // namespace patcher::testing
