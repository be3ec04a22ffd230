// Choosing the release in a real window: the catalogue load, the release select and its
// manifest fetches.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "patcher/catalogue.hpp"
#include "patcher/task.hpp"
#include "patcher/window/selection_fixture.hpp"
#include "platform/log.hpp"
#include "support/patch_server.hpp"

namespace patcher {
namespace {

using testsupport::PatchServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// The catalogue and the release select in a real window; the official server serves the
// manifests, `mirror` the catalogue.
class ReleaseChoiceTest : public testing::SelectionFixture {
 protected:
  // Serves the three versions in the mirror's catalogue and a manifest with no files for each on
  // the official server. It then stores a game folder and the mirror as the selected server, so
  // that a release is the only thing the patch button still waits for.
  void SetUp() override {
    SelectionFixture::SetUp();
    // Judging by `loaded`, the offered names keep this catalogue order, and the Vanilla entry is
    // appended last.
    mirror.setCatalogue(R"(["100","1002","100a"])");
    for (const char* v : {"100", "1002", "100a"})
      official.setManifest(v, std::string(R"({"patchVersion":")") + v + R"(","fileDetails":[]})");
    // As ButtonStateTest shows, the patch button also needs a folder, so one is stored here.
    state->gameFolder.store(openFolder(makeFolder("game", {"VORLITH.exe"})));
    // load() reads this value, which is why the catalogue is asked of `mirror` and never of
    // `official`.
    state->selectedMirror.store(mirror.baseUrl());
  }

  // Gives "(none)" when no release is stored, so that conditions and expectations can compare
  // plain strings.
  std::string selectedVersionString() {
    auto v = state->selectedVersion.load();
    return v ? v->PatchVersion : "(none)";
  }
  // A runScript condition that compares the whole option list, order included.
  std::function<bool()> optionsAre(Strings options) {
    return [this, options] { return state->versionSelectList->options() == options; };
  }
  std::function<bool()> versionIs(std::string v) {
    return [this, v] { return selectedVersionString() == v; };
  }
  // Starts the catalogue load as a background task. Tests call load()() to start it at once, or
  // pass load() as a step's action.
  auto load() {
    return [this] { startTask([this] { state->populateVersionsList(); }); };
  }
  // Selects an option through the widget, as a player would. The tests show that this starts the
  // manifest fetch for a release, and that it stores Vanilla without a fetch.
  auto pick(std::string name) {
    return [this, name] { state->versionSelectList->setSelected(name); };
  }

  // What the SetUp catalogue yields: the display names of "100", "1002" and "100a", then the
  // Vanilla entry.
  const Strings loaded{"VQR 1.0.0", "VQR 1.0.0-beta2", "VQR-a 1.0.0", "Vanilla"};
  PatchServer mirror;
};

// The catalogue comes from the selected server, but the manifest comes from the official server
// even when a mirror is selected.
TEST_F(ReleaseChoiceTest, OffersTheCatalogueAndAPickFetchesItsManifestFromTheOfficialServer) {
  // Started before the loop runs; the task's UI steps wait in the queue until runScript starts the
  // loop.
  load()();
  runScript({
      {optionsAre(loaded), pick("VQR 1.0.0-beta2")},
      {versionIs("1002")},
      {settled()},
  });
  EXPECT_EQ(mirror.requestCount("/Patches"), 1);
  EXPECT_EQ(official.requestCount("/Patches"), 0);
  EXPECT_EQ(official.requestCount("/Patches/1002"), 1);
  EXPECT_EQ(mirror.requestCount("/Patches/1002"), 0);
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_FALSE(state->patchNotesButton->disabled());
  // The load logs an empty selection and disables the button before any pick. The pick logs its
  // name and disables the button again while the manifest is fetched. Only the manifest's arrival
  // enables it.
  EXPECT_THAT(logLines(), ElementsAre("Fetching available versions", "Selected version ", "Disabled patch button",
                                      "Selected version VQR 1.0.0-beta2", "Disabled patch button",
                                      "Enabled patch button"));
}

// The Vanilla entry is shown translated, but the release it stores is still called "Vanilla".
TEST_F(ReleaseChoiceTest, VanillaIsSelectedAtOnceWithoutARequest) {
  testing::useLanguage("de");
  load()();
  runScript({{optionsAre({"VQR 1.0.0", "VQR 1.0.0-beta2", "VQR-a 1.0.0", "Originalversion"}), pick("Originalversion")},
             {settled()}});
  EXPECT_EQ(selectedVersionString(), "Vanilla");
  EXPECT_FALSE(state->patchButton->disabled());
  EXPECT_FALSE(state->patchNotesButton->disabled());
  EXPECT_EQ(logLines().back(), "Enabled patch button");
  // The sum covers both the stored name and the shown name, so a request under either one fails
  // the test.
  EXPECT_EQ(official.requestCount("/Patches/Vanilla") + official.requestCount("/Patches/Originalversion"), 0);
}

// This catalogue offers "Vanilla" twice: once as a release name and once as the Vanilla entry.
TEST_F(ReleaseChoiceTest, AVersionCalledVanillaSelectsTheVanillaRelease) {
  mirror.setCatalogue(R"(["Vanilla"])");
  load()();
  runScript({{optionsAre({"Vanilla", "Vanilla"}), pick("Vanilla")}, {settled()}});
  EXPECT_EQ(selectedVersionString(), "Vanilla");
  // Whichever of the two equal options is taken, no manifest is requested for it.
  EXPECT_EQ(official.requestCount("/Patches/Vanilla"), 0);
}

// A reload compares the selected name with the new options: a name still offered stays selected,
// and a missing one is cleared.
TEST_F(ReleaseChoiceTest, AReloadKeepsAStillOfferedPickAndClearsOneThatIsGone) {
  load()();
  runScript({
      {optionsAre(loaded), pick("VQR 1.0.0")},
      {versionIs("100"),
       [&] {
         // The new list still holds "100", and the options follow this order: "VQR-a 1.0.0" comes
         // first.
         mirror.setCatalogue(R"(["100a","100"])");
         load()();
       }},
      {optionsAre({"VQR-a 1.0.0", "VQR 1.0.0", "Vanilla"}),
       [&] {
         EXPECT_EQ(state->versionSelectList->selected(), "VQR 1.0.0");
         EXPECT_EQ(selectedVersionString(), "100");
         // "100" is gone from this catalogue, so the third load clears the pick.
         mirror.setCatalogue(R"(["1002"])");
         load()();
       }},
      {optionsAre({"VQR 1.0.0-beta2", "Vanilla"})},
      {settled()},
  });
  // This count of one holds only if the second load neither re-selected nor re-fetched "100".
  EXPECT_EQ(official.requestCount("/Patches/100"), 1) << "a kept pick is not fetched again";
  EXPECT_EQ(state->versionSelectList->selected(), "");
  EXPECT_EQ(selectedVersionString(), "(none)");
  EXPECT_TRUE(state->patchButton->disabled());
  EXPECT_TRUE(state->patchNotesButton->disabled());
  // The three lines come from the first load's empty selection, the pick, and the clearing by the
  // third load. The second load adds none.
  EXPECT_EQ(linesStartingWith("Selected version "),
            (Strings{"Selected version ", "Selected version VQR 1.0.0", "Selected version "}));
}

// An empty catalogue still offers the Vanilla entry. A selected release is cleared, but the
// Vanilla entry, once picked, survives a further load.
TEST_F(ReleaseChoiceTest, AnEmptyCatalogueLeavesVanillaAloneAndClearsARelease) {
  load()();
  runScript({
      {optionsAre(loaded), pick("VQR-a 1.0.0")},
      {versionIs("100a"),
       [&] {
         mirror.setCatalogue("[]");
         load()();
       }},
      {optionsAre({"Vanilla"}), pick("Vanilla")},
      {[&] { return true; }, load()},
      {settled()},
  });
  // The extra load in the script, again from the empty catalogue, leaves this selection in place.
  EXPECT_EQ(state->versionSelectList->selected(), "Vanilla") << "the Vanilla entry is always offered";
  EXPECT_EQ(selectedVersionString(), "Vanilla");
}

// A failing load changes neither the options, the selection nor the stored release. It only shows
// an error in the output label and logs a line.
TEST_F(ReleaseChoiceTest, AFailedLoadKeepsWhatWasOfferedAndTellsThePlayer) {
  load()();
  runScript({
      {optionsAre(loaded), pick("VQR 1.0.0")},
      {versionIs("100"),
       [&] {
         // A JSON null instead of a list makes the load fail.
         mirror.setCatalogue("null");
         load()();
       }},
      {[&] { return !state->outputLabel->text().empty(); }},
      {settled()},
  });
  // Still the first load's options, because the failed load installs nothing.
  EXPECT_EQ(state->versionSelectList->options(), loaded);
  EXPECT_EQ(state->versionSelectList->selected(), "VQR 1.0.0");
  EXPECT_EQ(selectedVersionString(), "100");
  EXPECT_EQ(state->outputLabel->text(), platform::tr("ErrorFetchingVersions"));
  EXPECT_TRUE(state->outputLabel->visible());
  EXPECT_THAT(logLines(), Contains("Failed to retrieve versions"));
}

// A manifest fetch or a catalogue load that ends by an exception fails as it would without one;
// the selects stay as usable as after any failure.
TEST_F(ReleaseChoiceTest, AFetchOrLoadEndingByAnExceptionFailsAndTheSelectsGoOn) {
  // While armed, the fault makes background work end by std::bad_alloc, as the two logged lines
  // checked at the end show.
  testing::WorkFault fault;
  load()();
  runScript({
      {optionsAre(loaded),
       [&] {
         // Armed right before the pick, so the manifest fetch is the work that fails.
         fault.armOnce();
         pick("VQR 1.0.0")();
       }},
      {settled(),
       [&] {
         // The failed fetch leaves no release and a disabled patch button, as any failed fetch
         // does.
         EXPECT_EQ(selectedVersionString(), "(none)");
         EXPECT_TRUE(state->patchButton->disabled());
         // A second pick works normally, showing that the select still reacts after the failure.
         pick("VQR 1.0.0-beta2")();
       }},
      {versionIs("1002"),
       [&] {
         // Armed again, this time for a load. The new one-entry catalogue must not appear while
         // the load fails.
         fault.armOnce();
         mirror.setCatalogue(R"(["100"])");
         load()();
       }},
      {[&] { return state->outputLabel->text() == platform::tr("ErrorFetchingVersions"); },
       [&] {
         EXPECT_EQ(state->versionSelectList->options(), loaded) << "what was offered stays";
         // A load without the fault installs the new catalogue, so this option list is only
         // reached once the failure has passed.
         load()();
       }},
      {optionsAre({"VQR 1.0.0", "Vanilla"}), pick("VQR 1.0.0")},
      {versionIs("100")},
      {settled()},
  });
  // The one request comes from the last pick, so the fetch that failed first never reached the
  // server.
  EXPECT_EQ(official.requestCount("/Patches/100"), 1) << "the failed fetch never asked";
  EXPECT_EQ(linesStartingWith("A background task ended with an error: std::bad_alloc").size(), 2u);
  EXPECT_THAT(logLines(), Contains("Failed to retrieve versions"));
  EXPECT_FALSE(state->patchButton->disabled());
}

// The error says to restart; once a load from another server has worked it no longer holds.
// A message that a workflow has put in the label since is the player's to read and stays.
TEST_F(ReleaseChoiceTest, ALoadThatWorksTakesAnEarlierErrorAwayButNotALaterMessage) {
  // The label text is compared with the translated message, so the test does not depend on the
  // language.
  const std::string error = platform::tr("ErrorFetchingVersions");
  PatchServer other;
  other.setCatalogue(R"(["100"])");
  mirror.setCatalogue("null");
  // Stores a server as the selected one and then loads from it. This is how load() chooses the
  // server.
  auto loadFrom = [&](PatchServer& server) {
    state->selectedMirror.store(server.baseUrl());
    load()();
  };
  // The first load asks `mirror`, whose null catalogue fails and puts the error in the label.
  load()();
  runScript({
      {[&] { return state->outputLabel->text() == error; }, [&] { loadFrom(other); }},
      {optionsAre({"VQR 1.0.0", "Vanilla"}),
       [&] {
         // A load that works clears the label, but only because the label still held the load
         // error.
         EXPECT_EQ(state->outputLabel->text(), "") << "the error went with the load that worked";
         // The failing mirror again, to bring the error back before a workflow message replaces
         // it.
         loadFrom(mirror);
       }},
      {[&] { return state->outputLabel->text() == error; },
       [&] {
         // This text stands in the label before the next load that works. It is not the load
         // error, so that load leaves it alone.
         state->outputLabel->setText(platform::tr("FinishedPatching"));
         other.setCatalogue(R"(["100","1002"])");
         loadFrom(other);
       }},
      {optionsAre({"VQR 1.0.0", "VQR 1.0.0-beta2", "Vanilla"})},
      {settled()},
  });
  EXPECT_EQ(state->outputLabel->text(), platform::tr("FinishedPatching"));
  // Two of the four loads failed (`mirror` twice) and two worked (`other` twice).
  EXPECT_EQ(linesStartingWith("Failed to retrieve versions").size(), 2u);
  EXPECT_EQ(linesStartingWith("Fetching available versions").size(), 4u);
}

// A null in the catalogue becomes an empty option. Picking it clears the release like clearing the
// select, and a load keeps it because "" is still offered.
TEST_F(ReleaseChoiceTest, EmptyOptionsBehaveLikeClearingAndAreNotClearedByALoad) {
  mirror.setCatalogue(R"([null, "100"])");
  load()();
  runScript({
      {optionsAre({"", "VQR 1.0.0", "Vanilla"}), pick("VQR 1.0.0")},
      {versionIs("100"), pick("")},
      {[&] { return true; }, load()},
      {settled()},
  });
  // After the pick of "", no release is stored, even though the catalogue still lists "100".
  EXPECT_EQ(selectedVersionString(), "(none)");
  EXPECT_EQ(official.requestCount("/Patches"), 0) << "the empty name fetches nothing";
  // Only two lines appear: the later load finds "" offered and keeps it without logging a new
  // selection.
  EXPECT_EQ(linesStartingWith("Selected version "), (Strings{"Selected version VQR 1.0.0", "Selected version "}))
      << "no load clears an empty selection while an empty option is offered";
}

// Each case picks beta2, whose manifest is delayed by 1500 ms, and then a second entry before that
// manifest arrives. The late manifest must not replace the later choice.
TEST_F(ReleaseChoiceTest, AManifestForAnEarlierPickIsDropped) {
  // The rule is set again inside each case, because clearRules() in the previous case removed it.
  official.setRule("/Patches/1002", {{"delayMs", 1500}});
  struct Case {
    const char* name;
    std::string second;
    std::string result;
  };
  const Case cases[] = {
      {"another release", "VQR 1.0.0", "100"},
      {"the Vanilla entry", "Vanilla", "Vanilla"},
  };
  load()();
  // The script is built before running, since the event loop runs only once per test.
  std::vector<testing::ScriptStep> script{{optionsAre(loaded)}};
  for (const auto& c : cases) {
    // The lambdas capture `c` by reference to an element of `cases`, which outlives runScript.
    script.push_back({[] { return true; }, [&] {
                        official.setRule("/Patches/1002", {{"delayMs", 1500}});
                        pick("VQR 1.0.0-beta2")();
                      }});
    // Waits until the delayed request has reached the server. Only then does the second pick come,
    // while that request is still in flight.
    script.push_back({[&] { return official.requestCount("/Patches/1002") > 0; }, [&] {
                        official.clearRules();
                        // Cleared so that the second entry's own manifest, "VQR 1.0.0" in the
                        // first case, arrives without delay.
                        pick(c.second)();
                      }});
    // "100" or "Vanilla" shows that the later choice won, and "1002" would show that the late
    // manifest was installed.
    script.push_back({settled(), [&] { EXPECT_EQ(selectedVersionString(), c.result) << c.name; }});
  }
  runScript(script);
}

// The reload clears the pick while its manifest is still delayed. The manifest that arrives
// afterwards must not install a release.
TEST_F(ReleaseChoiceTest, AManifestArrivingAfterAReloadClearedThePickIsDropped) {
  official.setRule("/Patches/1002", {{"delayMs", 1500}});
  load()();
  runScript({
      {optionsAre(loaded), pick("VQR 1.0.0-beta2")},
      {[&] { return official.requestCount("/Patches/1002") == 1; },
       [&] {
         // "1002" is not in this catalogue, so the reload clears the selection before the delayed
         // manifest returns.
         mirror.setCatalogue(R"(["100"])");
         load()();
       }},
      {settled()},
  });
  EXPECT_EQ(state->versionSelectList->selected(), "");
  EXPECT_EQ(selectedVersionString(), "(none)");
}

// `slow` answers the catalogue request 1500 ms late. By then `mirror` has been selected and has
// loaded, so the late answer must be ignored.
TEST_F(ReleaseChoiceTest, ACatalogueForAServerNoLongerSelectedIsDropped) {
  PatchServer slow;
  slow.setCatalogue(R"(["123"])");
  slow.setRule("/Patches", {{"delayMs", 1500}});
  // Both servers are offered so that the select can switch between them.
  state->mirrorSelectList->setOptions({slow.baseUrl(), mirror.baseUrl()});
  runScript({
      {afterFirstFrames(), [&] { state->mirrorSelectList->setSelected(slow.baseUrl()); }},
      {[&] { return slow.requestCount("/Patches") == 1; },
       [&] { state->mirrorSelectList->setSelected(mirror.baseUrl()); }},
      {optionsAre(loaded)},
      {settled()},
  });
  // These are `mirror`'s options; `slow`'s catalogue would have offered "123" and Vanilla.
  EXPECT_EQ(state->versionSelectList->options(), loaded) << "the slow server's late catalogue was not installed";
  // Only the mirror load's empty selection is logged, and nothing is logged when the slow
  // catalogue arrives.
  EXPECT_EQ(linesStartingWith("Selected version "), Strings{"Selected version "});
}

}  // namespace
}  // namespace patcher
