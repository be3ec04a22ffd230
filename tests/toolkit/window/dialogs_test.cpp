// The information and folder-open dialogs in real windows under Xvfb.
#include "toolkit/dialogs.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/gui/gui_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/internal.hpp"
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

// A folder dialog in a window of its own, driven with real keys and the pointer under the
// test's X server, with a look into its list.
class FolderDialogTest : public GuiTest {
 protected:
  void open(const std::string& title, const fs::path& start) {
    app.emplace("org.example.folder");
    window = app->newWindow(title);
    window->setFixedSize(true);
    window->resize(Size{700, 375});
    dialog = std::make_shared<FolderOpenDialog>([this](std::optional<std::string> f) { answers.add(f); }, window);
    dialog->setTitleText("Select the game folder, the one that holds VORLITH_Data");
    dialog->setLocation(start.string());
    dialog->show();
    window->show();
  }
  int drive(const std::function<void(const std::string& id)>& driver) {
    return runWith(*app, [&] {
      auto id = guitest::findWindow(window->title());
      ASSERT_TRUE(id);
      driver(*id);
    });
  }

  std::string location() { return onUi(*app, [&] { return dialog->location(); }); }
  bool reaches(const fs::path& folder) {
    return guitest::eventually([&] { return location() == folder.string(); }, 30);
  }
  // The widgets that Tab visits, in order.
  std::size_t focusables() { return onUi(*app, [&] { return window->impl().lastFocusables.size(); }); }
  // How far the list is scrolled down, in pixels.
  float listScroll() {
    return onUi(*app, [&] {
      for (ImGuiWindow* w : window->impl().imgui->Windows)
        if (std::string_view(w->Name).find("##entries") != std::string_view::npos) return w->Scroll.y;
      return -1.0f;
    });
  }
  // A screenshot once the window shows what `done` waits for, kept in the build folder.
  void keep(const std::string& id, const std::string& name) {
    auto png = temp_ / (name + ".png");
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(id, png) && guitest::colours(png) > 4; }));
    fs::copy_file(png, fs::path(STARWAKE_BINARY_DIR) / ("toolkit-folder-dialog-" + name + ".png"),
                  fs::copy_options::overwrite_existing);
  }

  std::optional<App> app;
  std::shared_ptr<Window> window;
  std::shared_ptr<FolderOpenDialog> dialog;
  Answers answers;
};

// Tab order: Home, Parent folder, the path field, the folders, Cancel, Open.
constexpr int kFirstEntry = 4;
std::vector<std::string> tabs(int n) { return std::vector<std::string>(std::size_t(n), "Tab"); }

TEST_F(FolderDialogTest, ListsHiddenFoldersAndGreyedFilesAndAnswersOncePerAnswer) {
  fs::path root = temp_ / "games";
  fs::create_directories(root / "alpha" / "inner");
  fs::create_directories(root / "beta");
  fs::create_directories(root / ".hidden");
  std::ofstream(root / "VORLITH.exe") << "a file";
  open("Folder window", root);
  int status = drive([&](const std::string& id) {
    keep(id, "listing");
    // The file is shown but takes no focus: .hidden, alpha and beta are the three folders.
    EXPECT_EQ(focusables(), 3u + 3u + 2u);
    auto keys = tabs(kFirstEntry + 1);  // alpha
    keys.push_back("Return");
    ASSERT_TRUE(guitest::keys(id, keys));
    EXPECT_TRUE(reaches(root / "alpha"));
    // The focus is on alpha's list (its one folder): Tab goes on to Cancel, then Open.
    ASSERT_TRUE(guitest::keys(id, {"Tab", "Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
    EXPECT_EQ(onUi(*app, [&] { return window->impl().overlays.size(); }), 0u);

    // Shown again: up to the parent with the button, then Cancel.
    onUi(*app, [&] { dialog->show(); });
    ASSERT_TRUE(guitest::keys(id, {"Tab", "Tab", "Return"}));
    EXPECT_TRUE(reaches(root));
    // The focus stays on Parent folder; back past Home to Open, then Cancel.
    ASSERT_TRUE(guitest::keys(id, {"shift+Tab", "shift+Tab", "shift+Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 2; }));
    // Pressing keys again after the answer reaches no dialog.
    ASSERT_TRUE(guitest::keys(id, {"Return", "space", "Escape"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[0], std::optional<std::string>((root / "alpha").string()));
  EXPECT_EQ(answers.got[1], std::nullopt);
}

TEST_F(FolderDialogTest, KeysWorkAsInAnyFileDialog) {
  fs::path root = temp_ / "keys";
  for (const char* folder : {"a/one", "a/two", "a/two/deep", "b"}) fs::create_directories(root / folder);
  std::ofstream(root / "a" / "notes.txt") << "a file";
  open("Keys window", root);
  int status = drive([&](const std::string& id) {
    // Into a; the list keeps the focus, so Down then Enter opens a's second folder, not Cancel.
    auto keys = tabs(kFirstEntry);
    keys.push_back("Return");
    ASSERT_TRUE(guitest::keys(id, keys));
    ASSERT_TRUE(reaches(root / "a"));
    ASSERT_TRUE(guitest::keys(id, {"Down", "Return"}));
    ASSERT_TRUE(reaches(root / "a" / "two"));
    // Down past the last folder stays in the list: the greyed file is no stop either.
    ASSERT_TRUE(guitest::keys(id, {"Down", "Down", "Return"}));
    ASSERT_TRUE(reaches(root / "a" / "two" / "deep"));
    // In an empty folder the keys still reach nothing but the list's note.
    ASSERT_TRUE(guitest::keys(id, {"Down", "Return"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(location(), (root / "a" / "two" / "deep").string());
    EXPECT_EQ(answers.size(), 0u);
    // Backspace goes up, twice; the focus stays on the list.
    ASSERT_TRUE(guitest::keys(id, {"BackSpace"}));
    ASSERT_TRUE(reaches(root / "a" / "two"));
    ASSERT_TRUE(guitest::keys(id, {"BackSpace"}));
    ASSERT_TRUE(reaches(root / "a"));
    ASSERT_TRUE(guitest::keys(id, {"Down", "Down", "Return"}));
    ASSERT_TRUE(reaches(root / "a" / "two"));
    EXPECT_EQ(answers.size(), 0u);
    // Escape cancels.
    ASSERT_TRUE(guitest::keys(id, {"Escape"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::nullopt);
}

TEST_F(FolderDialogTest, EachOpenedFolderStartsAtItsTop) {
  // Forty folders of forty: more than the list shows at once.
  fs::path root = temp_ / "many";
  auto name = [](int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); };
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) fs::create_directories(root / name(i) / name(j));
  open("Scroll window", root);
  int status = drive([&](const std::string& id) {
    // Down the list with the keys, which scroll it, then into the folder there: it starts at its
    // top although the list was scrolled.
    std::vector<std::string> downs(25, "Down");
    ASSERT_TRUE(guitest::keys(id, tabs(kFirstEntry)));
    ASSERT_TRUE(guitest::keys(id, downs));
    ASSERT_TRUE(guitest::eventually([&] { return listScroll() > 100; })) << listScroll();
    ASSERT_TRUE(guitest::keys(id, {"Return"}));
    ASSERT_TRUE(reaches(root / name(25)));
    EXPECT_TRUE(guitest::eventually([&] { return listScroll() == 0; })) << listScroll();
    // Down this list too, then up to the parent, which starts at its top as well.
    ASSERT_TRUE(guitest::keys(id, downs));
    ASSERT_TRUE(guitest::eventually([&] { return listScroll() > 100; })) << listScroll();
    ASSERT_TRUE(guitest::keys(id, {"BackSpace"}));
    ASSERT_TRUE(reaches(root));
    EXPECT_TRUE(guitest::eventually([&] { return listScroll() == 0; })) << listScroll();
    keep(id, "top");
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FolderDialogTest, AFolderTypedOrPastedIntoThePathFieldOpensWithEnter) {
  fs::path root = temp_ / "typed";
  fs::path game = temp_ / "elsewhere" / ".var" / "app" / "Vorlith";
  fs::create_directories(root / "start");
  fs::create_directories(game / "VORLITH_Data");
  std::ofstream(game / "VORLITH.exe") << "a file";
  open("Typed window", root / "start");
  int status = drive([&](const std::string& id) {
    // Tab to the field; Enter edits it with the whole path selected, so typing replaces it.
    auto keys = tabs(3);
    keys.push_back("Return");
    ASSERT_TRUE(guitest::keys(id, keys));
    ASSERT_TRUE(guitest::run({"xdotool", "type", "--delay", "20", game.string() + "/"}));
    // Backspace edits the text, it does not go up.
    ASSERT_TRUE(guitest::keys(id, {"BackSpace", "Return"}));
    ASSERT_TRUE(reaches(game));
    keep(id, "typed");
    // Then the list has the focus: Enter opens its first folder.
    ASSERT_TRUE(guitest::keys(id, {"Return"}));
    ASSERT_TRUE(reaches(game / "VORLITH_Data"));
    // A relative path goes below the current folder, ".." up from it; a folder that is not there
    // says so. The field is just before the list (here its note) in focus order.
    ASSERT_TRUE(guitest::keys(id, {"shift+Tab", "Return"}));
    ASSERT_TRUE(guitest::run({"xdotool", "type", "--delay", "20", "../../missing"}));
    ASSERT_TRUE(guitest::keys(id, {"Return"}));
    ASSERT_TRUE(reaches(game.parent_path() / "missing"));
    keep(id, "missing");
    // The note holds the list's place: Tab goes on to Cancel, then Open, which answers with it
    // all the same: whoever asked decides what a folder is good for.
    ASSERT_TRUE(guitest::keys(id, {"Tab", "Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::optional<std::string>((game.parent_path() / "missing").string()));
}

// Without the capabilities that let root read any folder, on this thread, which runs the loop
// and lists the folders: a folder without read permission then refuses root as it refuses a
// player. (For a player nothing changes.)
class WithoutReadOverride {
 public:
  WithoutReadOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutReadOverride() { ::syscall(SYS_capset, &header_, saved_); }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST_F(FolderDialogTest, AFolderThatCannotBeReadSaysSoAndCanStillBeAnswered) {
  fs::path root = temp_ / "locked-parent";
  fs::create_directories(root / "locked" / "inside");
  fs::permissions(root / "locked", fs::perms::none);
  WithoutReadOverride unprivileged;
  ASSERT_TRUE(unprivileged.ok());
  std::error_code ec;
  ASSERT_FALSE(fs::directory_iterator(root / "locked", ec) != fs::directory_iterator()) << "readable after all";
  ASSERT_EQ(ec, std::errc::permission_denied);
  const Color error = detail::themeColor(colorName::error);
  open("Locked window", root);
  int status = drive([&](const std::string& id) {
    auto png = temp_ / "before.png";
    ASSERT_TRUE(guitest::eventually([&] { return guitest::screenshot(id, png) && guitest::colours(png) > 4; }));
    EXPECT_EQ(guitest::pixelsNear(png, error), 0);
    auto keys = tabs(kFirstEntry);
    keys.push_back("Return");
    ASSERT_TRUE(guitest::keys(id, keys));
    ASSERT_TRUE(reaches(root / "locked"));
    // The note is drawn in the error colour, where the folders would be.
    EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(id, png) && guitest::pixelsNear(png, error) > 50; }));
    keep(id, "unreadable");
    ASSERT_TRUE(guitest::keys(id, {"Tab", "Tab", "Return"}));  // Open
    EXPECT_TRUE(guitest::eventually([&] { return answers.size() == 1; }));
  });
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::optional<std::string>((root / "locked").string()));
}

TEST_F(GuiTest, TheFolderDialogStartsInTheSteamLibraryWhenThereIsOneElseAtHome) {
  fs::path home = temp_ / "home";
  fs::create_directories(home);
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  App app("org.example.start");
  auto window = app.newWindow("Start window");
  EXPECT_EQ(FolderOpenDialog({}, window).location(), home.string());
  // The Flatpak build of Steam keeps its library below its own hidden folder.
  const fs::path flatpak = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common";
  fs::create_directories(flatpak);
  EXPECT_EQ(FolderOpenDialog({}, window).location(), flatpak.string());
  fs::create_directories(home / ".local/share/Steam/steamapps/common");
  EXPECT_EQ(FolderOpenDialog({}, window).location(), (home / ".local/share/Steam/steamapps/common").string());
  ::setenv("HOME", savedHome.c_str(), 1);
}

// Folder names are shown whole: ImGui reads "##" and "###" in a label as the start of an id.
TEST_F(GuiTest, TheFolderDialogShowsEveryNameWhole) {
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
      for (ImGuiWindow* w : g.Windows)
        if (std::string_view(w->Name).find("##entries") != std::string_view::npos)
          return std::optional<List>(List{w->Pos, w->Size, g.FontSize + g.Style.ItemSpacing.y, g.FontSize,
                                          defaultTheme()->size(sizeName::innerPadding) / 2});
      return std::optional<List>();
    });
    ASSERT_TRUE(list);
    std::string icon = defaultTheme()->icon(iconName::folder).glyph + " ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      float top = list->at.y + list->inset + float(k) * list->rowStep;
      guitest::Rect row{list->at.x, top, list->at.x + list->size.x, top + list->rowHeight};
      EXPECT_NEAR(guitest::inkWidth(*picture, row), measureText(icon + names[k], {}, textSize()).width, 4) << names[k];
    }
  });
  EXPECT_EQ(status, 0);
}
