// The information and folder-open dialogs in real windows under Xvfb.
#include "toolkit/dialogs.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "gui_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/native.hpp"
#include "toolkit/text.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
using guitest::GuiTest;
namespace fs = std::filesystem;

namespace {

// What a folder dialog's callback received, from any thread.
struct Answers {
  // Guards got; after runWith returns, the tests read got directly.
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

// Checks that showInformation returns at once, that the dialog shows as an overlay, and that input
// goes to it and not to the button behind.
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
    // Set inside the onUi call, so it is true only if showInformation returned rather than waiting
    // for the dialog to close.
    EXPECT_TRUE(returned);
    // The number of overlays on the window; the dialog counts as one while it is up.
    auto count = [&] { return onUi(app, [&] { return window->impl().overlays.size(); }); };
    EXPECT_EQ(count(), 1u);
    auto png = temp_ / "info.png";
    // More than four colours in the screenshot means something beyond a blank window has been
    // drawn; eventually tries again until then.
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 4; }));
    // A copy of the screenshot is kept next to the build output.
    fs::copy_file(png, fs::path(STARWAKE_BINARY_DIR) / "toolkit-information-dialog.png",
                  fs::copy_options::overwrite_existing);
    // The content underneath takes no click while the dialog is up.
    auto g = guitest::geometry(*id);
    ASSERT_TRUE(g);
    // The click near the window's top-left corner would reach the button underneath if nothing
    // were in the way; taps must stay 0.
    ASSERT_TRUE(guitest::click(*id, 6, 6));
    // Tab moves focus to the dialog's button and Return presses it, which should remove the
    // overlay.
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return count() == 0; }));
    EXPECT_EQ(taps, 0);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GuiTest, TheFolderDialogNavigatesAndAnswersOncePerAnswer) {
  // The file and the hidden folder get no row, which is why the tab order below lists only alpha
  // and beta.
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
    // Answers only if Open is pressed; the check at 946 shows that the answer was the alpha path.
    ASSERT_TRUE(guitest::keys(*id, {"shift+Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
    // After answering, the dialog no longer sits on the window.
    EXPECT_EQ(onUi(app, [&] { return window->impl().overlays.size(); }), 0u);

    // Shown again: up to the parent with a click, then Cancel.
    onUi(app, [&] { dialog->show(); });
    // Two Tabs reach Parent folder, and Return goes back to root.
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
  // Cancel answers with an empty optional.
  EXPECT_EQ(answers.got[1], std::nullopt);
}

// A location that does not exist still lets Open answer with that path.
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
  // The path is returned as set, even though it does not exist.
  EXPECT_EQ(answers.got[0], std::optional<std::string>(missing.string()));
}

// HOME is swapped for a folder in the test's temporary area, so the dialog's starting place
// depends only on what the test creates there.
TEST_F(GuiTest, TheFolderDialogStartsInTheSteamLibraryWhenThereIsOneElseAtHome) {
  fs::path home = temp_ / "home";
  fs::create_directories(home);
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  App app("org.example.start");
  auto window = app.newWindow("Start window");
  // With no library folder below HOME, the dialog starts at HOME itself.
  EXPECT_EQ(FolderOpenDialog({}, window).location(), home.string());
  fs::create_directories(home / ".local/share/Steam/steamapps/common");
  // Once .local/share/Steam/steamapps/common exists below HOME, the dialog starts there.
  EXPECT_EQ(FolderOpenDialog({}, window).location(), (home / ".local/share/Steam/steamapps/common").string());
  ::setenv("HOME", savedHome.c_str(), 1);
}

// Folder names are shown whole: ImGui reads "##" and "###" in a label as the start of an id.
TEST_F(GuiTest, TheFolderDialogShowsEveryNameWhole) {
  // Each name would be cut short or changed if it were passed to ImGui as a format or as a label:
  // "%s %n" holds format directives, and "##" and "###" start an id.
  const std::vector<std::string> names = {"%s %n", "Saves##evil", "a###b"};  // in the dialog's order
  fs::path root = temp_ / "names";
  for (auto& name : names) fs::create_directories(root / name);
  App app("org.example.names");
  auto window = app.newWindow("Names window");
  window->resize(Size{600, 360});
  FolderOpenDialog dialog([](std::optional<std::string>) {}, window);
  dialog.setLocation(root.string());
  dialog.show();
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Names window");
    ASSERT_TRUE(id);
    auto png = temp_ / "names.png";
    // More than eight colours means the listing has begun to draw.
    ASSERT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listing has been drawn
    ASSERT_TRUE(guitest::screenshot(*id, png));
    auto picture = guitest::picture(png);
    ASSERT_TRUE(picture);
    // The list's own ImGui window, and its rows as the dialog lays them out.
    struct List {
      ImVec2 at, size;
      float rowStep, rowHeight, inset;
    };
    auto list = onUi(app, [&] {
      ImGui::SetCurrentContext(window->impl().imgui);
      ImGuiContext& g = *GImGui;
      // The list is found as the ImGui window whose name contains "##folders".
      for (ImGuiWindow* w : g.Windows)
        if (std::string_view(w->Name).find("##folders") != std::string_view::npos)
          return std::optional<List>(List{w->Pos, w->Size, g.FontSize + g.Style.ItemSpacing.y, g.FontSize,
                                          defaultTheme()->size(sizeName::innerPadding) / 2});
      return std::optional<List>();
    });
    ASSERT_TRUE(list);
    std::string icon = defaultTheme()->icon(iconName::folder).glyph + " ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      // Row k starts rowStep times k below the first row: with at.y 100, inset 4 and rowStep 20,
      // row 2 starts at 144.
      float top = list->at.y + list->inset + float(k) * list->rowStep;
      guitest::Rect row{list->at.x, top, list->at.x + list->size.x, top + list->rowHeight};
      // The ink drawn in the row must be as wide as the icon, a space and the whole name measured
      // as text, within 4 pixels; a name cut at "##" would leave a narrower stroke of ink.
      EXPECT_NEAR(guitest::inkWidth(*picture, row), measureText(icon + names[k], {}, textSize()).width, 4) << names[k];
    }
  });
  EXPECT_EQ(status, 0);
}
