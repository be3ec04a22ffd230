// The information and folder-open dialogs in real windows under Xvfb.
#include "toolkit/dialogs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "gui_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/native.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
using guitest::GuiTest;
namespace fs = std::filesystem;

namespace {

// What a folder dialog's callback received, from any thread.
struct Answers {
  std::mutex mutex;
  std::vector<std::optional<std::string>> got;
  void add(std::optional<std::string> a) {
    std::lock_guard lock(mutex);
    got.push_back(std::move(a));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

}  // namespace

TEST_F(GuiTest, TheInformationDialogShowsWithoutWaitingAndItsButtonDismissesIt) {
  App app("org.example.info");
  auto window = app.newWindow("Info window");
  std::atomic<int> taps{0};
  window->setContent(std::make_shared<Button>("Behind", [&] { ++taps; }));
  window->show();
  bool returned = false;
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Info window");
    ASSERT_TRUE(id);
    onUi(app, [&] {
      showInformation("Vorlith is running",
                      "Vorlith seems to be running. Please close it before the game files are patched; a restart of "
                      "the computer may be needed after closing it.",
                      window);
      returned = true;
    });
    EXPECT_TRUE(returned);
    auto count = [&] { return onUi(app, [&] { return window->impl().overlays.size(); }); };
    EXPECT_EQ(count(), 1u);
    auto png = temp_ / "info.png";
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 4; }));
    fs::copy_file(png, fs::path(STARWAKE_BINARY_DIR) / "toolkit-information-dialog.png",
                  fs::copy_options::overwrite_existing);
    // The content underneath takes no click while the dialog is up.
    auto g = guitest::geometry(*id);
    ASSERT_TRUE(g);
    ASSERT_TRUE(guitest::click(*id, 6, 6));
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return count() == 0; }));
    EXPECT_EQ(taps, 0);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GuiTest, TheFolderDialogNavigatesAndAnswersOncePerAnswer) {
  fs::path root = temp_ / "games";
  fs::create_directories(root / "alpha" / "inner");
  fs::create_directories(root / "beta");
  fs::create_directories(root / ".hidden");
  std::ofstream(root / "file.txt") << "not a folder";

  App app("org.example.folder");
  auto window = app.newWindow("Folder window");
  window->setFixedSize(true);
  window->resize(Size{700, 375});
  Answers answers;
  auto dialog = std::make_shared<FolderOpenDialog>([&](std::optional<std::string> f) { answers.add(f); }, window);
  dialog->setTitleText("Select the game folder, the one that holds VORLITH_Data");
  dialog->setLocation(root.string());
  dialog->show();
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Folder window");
    ASSERT_TRUE(id);
    auto png = temp_ / "folder.png";
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 4; }));
    fs::copy_file(png, fs::path(STARWAKE_BINARY_DIR) / "toolkit-folder-dialog.png", fs::copy_options::overwrite_existing);
    // Tab order: Home, Parent folder, alpha, beta, Cancel, Open. Into alpha, then Open.
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Tab", "Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return dialog->location(); }) == (root / "alpha").string(); }));
    ASSERT_TRUE(guitest::keys(*id, {"shift+Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
    EXPECT_EQ(onUi(app, [&] { return window->impl().overlays.size(); }), 0u);

    // Shown again: up to the parent with a click, then Cancel.
    onUi(app, [&] { dialog->show(); });
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return dialog->location(); }) == root.string(); }))
        << onUi(app, [&] { return dialog->location(); });
    // The focus stays on Parent folder; back past Home to Open, then Cancel.
    ASSERT_TRUE(guitest::keys(*id, {"shift+Tab", "shift+Tab", "shift+Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 2; }));
    // Pressing keys again after the answer reaches no dialog.
    ASSERT_TRUE(guitest::keys(*id, {"Return", "space"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[0], std::optional<std::string>((root / "alpha").string()));
  EXPECT_EQ(answers.got[1], std::nullopt);
}

TEST_F(GuiTest, AFolderThatCannotBeListedShowsThatAndCanStillBeAnswered) {
  App app("org.example.unlisted");
  auto window = app.newWindow("Unlisted window");
  window->resize(Size{600, 360});
  Answers answers;
  FolderOpenDialog dialog([&](std::optional<std::string> f) { answers.add(f); }, window);
  fs::path missing = temp_ / "gone" / "away";
  dialog.setLocation(missing.string());
  dialog.show();
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Unlisted window");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::keys(*id, {"shift+Tab", "Return"}));  // Open
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::optional<std::string>(missing.string()));
}

TEST_F(GuiTest, TheFolderDialogStartsInTheSteamLibraryWhenThereIsOneElseAtHome) {
  fs::path home = temp_ / "home";
  fs::create_directories(home);
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  App app("org.example.start");
  auto window = app.newWindow("Start window");
  EXPECT_EQ(FolderOpenDialog({}, window).location(), home.string());
  fs::create_directories(home / ".local/share/Steam/steamapps/common");
  EXPECT_EQ(FolderOpenDialog({}, window).location(), (home / ".local/share/Steam/steamapps/common").string());
  ::setenv("HOME", savedHome.c_str(), 1);
}
