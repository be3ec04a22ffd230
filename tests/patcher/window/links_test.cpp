// The Vanilla restore behind the Patch button and the patch-notes button, with a stand-in for
// the desktop's URL opener that records its one argument.
#include "patcher/links.hpp"

#include <gmock/gmock.h>

#include <cstdlib>

#include "build_settings.hpp"
#include "patcher/window/window_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/gui/gui_support.hpp"

namespace patcher::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class LinksTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    oldPath = std::getenv("PATH");
    bin = top / "bin";
    fs::create_directories(bin);
    // Records its arguments and ends as xdg-open would: 0 when the URL was handed on, 3 when no
    // handler for it was found, 4 when the handler failed.
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$OPENER_OUT.tmp\" && mv \"$OPENER_OUT.tmp\" \"$OPENER_OUT\"\n"
           "exit \"${OPENER_STATUS:-0}\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    useOpener(true);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("OPENER_OUT");
    ::unsetenv("OPENER_STATUS");
    WindowFixture::TearDown();
  }

  // With the stand-in first on PATH, or with a PATH where no opener can be found.
  void useOpener(bool present) {
    ::setenv("PATH", present ? (bin.string() + ":" + oldPath).c_str() : (top / "empty").c_str(), 1);
  }
  // Where the next start of the opener writes its argument count and arguments.
  fs::path recordNextOpen(const std::string& name) {
    fs::path out = top / (name + ".args");
    ::setenv("OPENER_OUT", out.c_str(), 1);
    return out;
  }
  static std::string opened(const fs::path& out) {
    if (!guitest::eventually([&] { return fs::exists(out); })) return "(not opened)";
    return testsupport::readFile(out);
  }

  void select(std::string version, std::vector<shared::FileDetails> files = {}) {
    state->selectedVersion.store(
        std::make_shared<const shared::Version>(shared::Version{std::move(version), std::move(files)}));
  }

  std::string oldPath;
  fs::path bin;
};

TEST_F(LinksTest, PatchWithVanillaHandsTheGameToSteamAndSaysSoOnlyWhenTheOpenerHandedItOn) {
  const std::string link = "steam://validate/" + buildSettings().steamAppId;
  const char* restoring =
      "Steam will now begin returning Vorlith to its unpatched state. Please follow the progress in the Steam client.";
  const char* failed = "The Steam link could not be opened. Please check that Steam is installed, then try again.";
  struct Case {
    const char* name;
    bool opener;
    const char* status;  // the opener's exit status
    std::vector<std::string> log;
    const char* text;
  };
  const Case cases[] = {
      {"handed on", true, "0", {"Patching back to Vanilla via validation link"}, restoring},
      {"no handler for steam", true, "3",
       {"Patching back to Vanilla via validation link",
        "Error when opening validation link: xdg-open exited with status 3"},
       failed},
      {"the handler failed", true, "4",
       {"Patching back to Vanilla via validation link",
        "Error when opening validation link: xdg-open exited with status 4"},
       failed},
      {"no opener", false, "0",
       {"Patching back to Vanilla via validation link",
        "Error when opening validation link: cannot start xdg-open: No such file or directory"},
       failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reopenWindow();
    std::string game = makeFolder(std::string("game-") + c.name, {"VORLITH.exe"});
    state->gameFolder.store(openFolder(game));
    state->selectedMirror.store("http://127.0.0.1:9");
    // A release of the catalogue may call itself Vanilla, files and all: still Steam's job.
    select("Vanilla", {{.Id = "1", .FileName = "x.pak", .CheckSum = std::string(64, '0')}});
    state->showSelectScreen();
    state->enablePatchButtonIfReady();
    state->outputLabel->hide();
    log.emplace();
    useOpener(c.opener);
    ::setenv("OPENER_STATUS", c.status, 1);
    auto out = recordNextOpen(c.name);

    state->onPatchPressed();
    EXPECT_EQ(runningTasks(), 0) << "no patch task";
    EXPECT_FALSE(state->outputLabel->visible()) << "the message is a UI step";
    ASSERT_TRUE(runUntil([&] { return state->outputLabel->visible(); }));
    EXPECT_EQ(state->outputLabel->text(), c.text);
    EXPECT_THAT(logLines(), ElementsAreArray(c.log));
    EXPECT_FALSE(state->patchButton->disabled());
    EXPECT_EQ(state->activity, Activity::idle);
    if (c.opener) {
      EXPECT_EQ(opened(out), "1\n" + link + "\n");
    }
    EXPECT_EQ(listing(game), (std::set<std::string>{"VORLITH.exe"}));
  }
}

TEST_F(LinksTest, OnlyTheExactVersionStringVanillaRestores) {
  const std::string game = makeFolder("game", {"VORLITH.exe"});
  for (const char* version : {"vanilla", "VANILLA", "Vanilla ", "Vanilla2"}) {
    SCOPED_TRACE(version);
    reopenWindow();
    state->gameFolder.store(openFolder(game));
    state->selectedMirror.store("http://127.0.0.1:9");
    select(version);
    state->onPatchPressed();
    ASSERT_TRUE(waitForTasks(std::chrono::seconds(20)));
    EXPECT_THAT(logLines(), ElementsAre(std::string("Patching to version ") + version,
                                        std::string("Checking files against manifest for version ") + version));
  }
}

TEST_F(LinksTest, PatchNotesOpenTheReleasePageWithTheVersionUnescaped) {
  const std::string site = buildSettings().patchNotesBaseUrl;
  struct Case {
    const char* version;
    std::string url;  // empty: not opened
  };
  const Case cases[] = {
      {"1.2.0", site + "/patchnotes/1.2.0.html"},
      {"Vanilla", site + "/patchnotes/Vanilla.html"},
      {"", site + "/patchnotes/.html"},
      {"1.2/beta", site + "/patchnotes/1.2/beta.html"},
      // A space goes out escaped: the opener gets the link as one argument either way, but a
      // space would end it for the handlers that split their command line.
      {"1.2 beta", site + "/patchnotes/1.2%20beta.html"},
      {"1.2%zz", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    select(c.version);
    state->outputLabel->setText("earlier");
    log.emplace();
    auto out = recordNextOpen("notes" + std::to_string(n++));
    state->onPatchNotesPressed();
    if (c.url.empty()) {
      EXPECT_THAT(logLines(), ElementsAre("Error when opening patchnotes link: not a valid URL: " + site +
                                          "/patchnotes/" + c.version + ".html"));
    } else {
      EXPECT_THAT(logLines(), IsEmpty());
      EXPECT_EQ(opened(out), "1\n" + c.url + "\n");
    }
    EXPECT_EQ(state->outputLabel->text(), "earlier");
  }

  useOpener(false);
  select("1.2.0");
  log.emplace();
  state->onPatchNotesPressed();
  EXPECT_THAT(logLines(),
              ElementsAre("Error when opening patchnotes link: cannot start xdg-open: No such file or directory"));

  // An opener that starts and then finds no browser: its status is logged once it has ended.
  useOpener(true);
  ::setenv("OPENER_STATUS", "3", 1);
  log.emplace();
  auto out = recordNextOpen("no browser");
  state->onPatchNotesPressed();
  EXPECT_THAT(logLines(), IsEmpty());
  EXPECT_TRUE(runUntil([&] { return !logLines().empty(); }));
  EXPECT_THAT(logLines(), ElementsAre("Error when opening patchnotes link: xdg-open exited with status 3"));
  EXPECT_EQ(opened(out), "1\n" + site + "/patchnotes/1.2.0.html\n");
  EXPECT_EQ(state->outputLabel->text(), "earlier");
}

TEST_F(LinksTest, NoReleaseSelectedMeansNeitherButtonDoesAnything) {
  state->gameFolder.store(openFolder(makeFolder("game", {"VORLITH.exe"})));
  state->selectedMirror.store("http://127.0.0.1:9");
  auto out = recordNextOpen("none");
  state->onPatchPressed();
  state->onPatchNotesPressed();
  EXPECT_EQ(runningTasks(), 0);
  EXPECT_THAT(logLines(), IsEmpty());
  runQueuedSteps();
  EXPECT_EQ(state->outputLabel->text(), "");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace patcher::testing
