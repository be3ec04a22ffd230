// The Patch button through the real window: its handler, the patch task and its UI steps.
#include <gmock/gmock.h>

#include <thread>

#include "patcher/patch_run_fixture.hpp"
#include "patcher/window/window_fixture.hpp"
#include "support/gui/gui_support.hpp"
#include "support/named_process.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/native.hpp"

namespace patcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PatchButtonTest : public PublishedRelease<WindowFixture> {
 protected:
  // The window as start-up leaves it once a release, the folder and the server are chosen.
  void selectAll() {
    state->selectedVersion.store(release);
    state->gameFolder.store(openFolder(game));
    state->selectedMirror.store(server.baseUrl());
    state->showSelectScreen();
    state->enablePatchButtonIfReady();
    log.emplace();
  }

};

TEST_F(PatchButtonTest, ThePatchButtonRunsAndTheSelectionScreenShowsTheOutcome) {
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
TEST_F(PatchButtonTest, ARunEndingByAnExceptionFailsAndTheWindowComesBack) {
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

TEST_F(PatchButtonTest, ClosingTheWindowMidDownloadStopsTheRunAndKeepsTheOldFile) {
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

TEST_F(PatchButtonTest, OneRunAtATimeAndNoVerificationBesideIt) {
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

TEST_F(PatchButtonTest, NoRunBesideAVerification) {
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

TEST_F(PatchButtonTest, ARunningGameRefusesTheRunWithADialogAndNothingElse) {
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

TEST_F(PatchButtonTest, APressWithoutReleaseFolderOrServerStartsNothing) {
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
