// Choosing the server in a real window: the mirror task and the server select, the official
// server on loopback.
#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#include "patcher/mirrors.hpp"
#include "patcher/task.hpp"
#include "patcher/window/selection_fixture.hpp"
#include "platform/log.hpp"
#include "support/patch_server.hpp"

namespace patcher {
namespace {

using namespace std::chrono_literals;
using testsupport::PatchServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

// The mirror task and the server select in a real window, the official server on loopback.
class MirrorTaskTest : public testing::SelectionFixture {
 protected:
  // Gives the official server a catalogue, so that every reload from it offers "VQR 1.0.0" and the
  // Vanilla entry.
  void SetUp() override {
    SelectionFixture::SetUp();
    official.setCatalogue(R"(["100"])");
  }
};

// The mirror list is offered before any selection. The fastest server is then chosen, and the
// catalogue is reloaded from it.
TEST_F(MirrorTaskTest, OffersTheListFirstThenSelectsTheFastestAndReloadsTheCatalogueFromIt) {
  PatchServer fast;
  fast.setCatalogue(R"(["1002"])");
  // Each ping to the official server takes at least 40 ms, so the loopback mirror answers first.
  official.setRule("/Mirror/Ping", {{"delayMs", 40}});
  // The trailing ';' gives an empty entry in the list, as the expected options below show.
  official.setMirrors(fast.baseUrl() + ";");
  std::vector<std::string> optionsBeforeSelection;
  // Records the options at the moment a selection happens, and then calls the real handler.
  state->mirrorSelectList->setOnChanged([&](const std::string& text) {
    optionsBeforeSelection = state->mirrorSelectList->options();
    state->onMirrorSelected(text);
  });

  startTask([this] { state->populateAndChooseMirror(); });
  runScript({{settled()}});

  // The listed mirrors come in order, with the empty entry from the trailing ';', and then the
  // official server last.
  const std::vector<std::string> list{fast.baseUrl(), "", official.baseUrl()};
  EXPECT_EQ(state->mirrorSelectList->options(), list);
  EXPECT_EQ(optionsBeforeSelection, list) << "the options are set before the selection";
  EXPECT_EQ(state->mirrorSelectList->selected(), fast.baseUrl());
  EXPECT_EQ(state->selectedMirror.load(), fast.baseUrl());
  EXPECT_EQ(fast.requestCount("/Patches"), 1);
  // Reloaded from `fast`, whose catalogue holds only "1002".
  EXPECT_EQ(state->versionSelectList->options(), (std::vector<std::string>{"VQR 1.0.0-beta2", "Vanilla"}));
  auto lines = logLines();
  // Exactly one "Retrieved" line is expected, so the list is fetched once.
  EXPECT_THAT(linesStartingWith("Retrieved"), ElementsAre("Retrieved list of mirrors; autoselecting"));
  auto automatic = std::ranges::find(lines, "Automatically selected mirror " + fast.baseUrl());
  ASSERT_NE(automatic, lines.end());
  // The selection line must come after the line of the automatic choice.
  EXPECT_THAT(std::vector(automatic, lines.end()), Contains("Selected mirror " + fast.baseUrl()));
  EXPECT_THAT(linesStartingWith("Selected mirror "), ElementsAre("Selected mirror " + fast.baseUrl()));
  // A server is chosen, but no release is, so the last word is a disabled button.
  EXPECT_EQ(lines.back(), "Disabled patch button") << "no release yet";
}

// With a failed list, the official server is the only option and is chosen without pinging.
TEST_F(MirrorTaskTest, AFailedListChoosesTheOfficialServerAtOnceWithoutAPing) {
  official.setRule("/Mirror", {{"status", 500}});
  startTask([this] { state->populateAndChooseMirror(); });
  runScript({{settled()}});
  EXPECT_EQ(official.requestCount("/Mirror/Ping"), 0);
  EXPECT_EQ(state->mirrorSelectList->options(), std::vector<std::string>{official.baseUrl()});
  EXPECT_EQ(state->mirrorSelectList->selected(), official.baseUrl());
  EXPECT_EQ(state->selectedMirror.load(), official.baseUrl());
  auto lines = logLines();
  ASSERT_GE(lines.size(), 4u);
  // The first four lines are the status failure, the fallback counting as a retrieved list, the
  // automatic choice and the selection.
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4),
              ElementsAre("Non-okay status code when retrieving list of available mirrors; using official server",
                          "Retrieved list of mirrors; autoselecting",
                          "Automatically selected mirror " + official.baseUrl(), "Selected mirror " + official.baseUrl()));
}

// A player's pick during the pings keeps its choice. The automatic choice is skipped, even though
// the pings go on.
TEST_F(MirrorTaskTest, APlayerWhoPicksWhileThePingsRunKeepsTheChoice) {
  PatchServer mirror;
  official.setMirrors(mirror.baseUrl());
  // Pings to the official server are delayed 200 ms each, which keeps the pinging long enough to
  // pick during it.
  official.setRule("/Mirror/Ping", {{"delayMs", 200}});
  std::vector<std::string> offered;
  runScript({
      // Started once the loop runs, so that the pick follows the options by milliseconds, far
      // inside the seconds that the pings take.
      {afterFirstFrames(), [this] { startTask([this] { state->populateAndChooseMirror(); }); }},
      {[&] { return !state->mirrorSelectList->options().empty(); },
       [&] {
         offered = state->mirrorSelectList->options();
         // The pick goes through the widget on the UI thread, as a click would.
         state->mirrorSelectList->setSelected(official.baseUrl());  // slower, but the player's pick
       }},
      {settled()},
  });

  // This list has no trailing ';', so no empty option appears.
  EXPECT_EQ(offered, (std::vector<std::string>{mirror.baseUrl(), official.baseUrl()}));
  EXPECT_EQ(state->selectedMirror.load(), official.baseUrl());
  EXPECT_EQ(state->mirrorSelectList->selected(), official.baseUrl());
  auto lines = logLines();
  EXPECT_THAT(lines, Contains("Avoiding autoselection because one has been manually selected"));
  EXPECT_THAT(lines, Not(Contains(StartsWith("Automatically selected mirror"))));
  EXPECT_THAT(linesStartingWith("Selected mirror "), ElementsAre("Selected mirror " + official.baseUrl()));
  // The single catalogue request is the reload started by the player's pick.
  EXPECT_EQ(official.requestCount("/Patches"), 1) << "no further reload";
  EXPECT_EQ(mirror.requestCount("/Patches"), 0);
  // The mirror still got ten pings, so the manual pick stops only the automatic choice.
  EXPECT_EQ(mirror.requestCount("/Mirror/Ping"), 10) << "the pings still ran to their end";
  EXPECT_EQ(lines.back(), "Disabled patch button");
}

// Selecting the empty option empties the stored server, while the reload it triggers still asks
// the official server.
TEST_F(MirrorTaskTest, PickingTheEmptyOptionEmptiesTheMirrorAndReloadsFromTheOfficialServer) {
  official.setMirrors("");
  // Pings long enough that both picks and their reloads come before the automatic choice.
  official.setRule("/Mirror/Ping", {{"delayMs", 300}});
  // With a folder and Vanilla selected, the patch button depends on the server alone.
  state->gameFolder.store(openFolder(makeFolder("game", {"VORLITH.exe"})));
  state->versionSelectList->setOptions({"Vanilla"});
  state->versionSelectList->setSelected("Vanilla");  // kept by every reload
  runScript({
      {afterFirstFrames(), [this] { startTask([this] { state->populateAndChooseMirror(); }); }},
      {[&] { return !state->mirrorSelectList->options().empty(); },
       [&] {
         state->mirrorSelectList->setSelected(official.baseUrl());
         // Two picks in one step, each of which reloads the catalogue, giving the two requests
         // waited for next.
         state->mirrorSelectList->setSelected("");
         EXPECT_EQ(state->selectedMirror.load(), "");
       }},
      {[&] { return official.requestCount("/Patches") == 2; },
       [&] { EXPECT_TRUE(state->patchButton->disabled()) << "no server while the empty option is selected"; }},
      // The pings end with nobody chosen by then: the automatic choice is made after all.
      {logged("Automatically selected mirror " + official.baseUrl())},
      {settled()},
  });
  EXPECT_EQ(state->selectedMirror.load(), official.baseUrl());
  EXPECT_EQ(state->mirrorSelectList->selected(), official.baseUrl());
  // The third request comes from the automatic choice after the pings.
  EXPECT_EQ(official.requestCount("/Patches"), 3) << "official, the empty option (official), automatic";
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_THAT(linesStartingWith("Selected mirror "),
              ElementsAre("Selected mirror " + official.baseUrl(), "Selected mirror ", "Selected mirror " + official.baseUrl()));
}

// setSelected with the name already selected still counts as a selection, so it reloads and logs a
// second line.
TEST_F(MirrorTaskTest, PickingTheSelectedServerAgainReloadsAgain) {
  state->mirrorSelectList->setOptions({official.baseUrl()});
  state->mirrorSelectList->setSelected(official.baseUrl());
  state->mirrorSelectList->setSelected(official.baseUrl());
  // No event loop runs here, so the loads are awaited on their task threads.
  ASSERT_TRUE(waitForTasks(60s));
  EXPECT_EQ(official.requestCount("/Patches"), 2);
  EXPECT_THAT(linesStartingWith("Selected mirror "), ElementsAre("Selected mirror " + official.baseUrl(),
                                                                  "Selected mirror " + official.baseUrl()));
}

}  // namespace
}  // namespace patcher
