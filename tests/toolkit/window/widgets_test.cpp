// Widgets in real windows under Xvfb: what an open list shows, and how the keyboard moves in it.
#include "toolkit/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "support/gui/gui_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/native.hpp"
#include "toolkit/text.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
namespace fs = std::filesystem;

namespace {

using guitest::GuiTest;

// A select that notes, each frame, where its open list lies and how its rows are spaced.
class WatchedSelect : public Select {
 public:
  using Select::Select;
  struct List {
    ImVec2 at, size;
    float firstRow = 0, rowStep = 0, rowHeight = 0;
  };
  void draw(Painter& painter) override {
    Select::draw(painter);
    ImGuiContext& g = *GImGui;
    std::lock_guard lock(mutex_);
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) {
      list_.reset();
      return;
    }
    ImGuiWindow* w = g.OpenPopupStack.back().Window;
    list_ = List{w->Pos, w->Size, w->Pos.y + w->WindowPadding.y - w->Scroll.y, g.FontSize + g.Style.ItemSpacing.y,
                 g.FontSize};
    ++framesOpen_;
  }
  std::optional<List> list() {
    std::lock_guard lock(mutex_);
    return list_;
  }
  int framesOpen() {
    std::lock_guard lock(mutex_);
    return framesOpen_;
  }

 private:
  std::mutex mutex_;
  std::optional<List> list_;
  int framesOpen_ = 0;
};

// The theme with a placeholder colour that nothing else in the window has.
class RedPlaceholderTheme final : public Theme {
 public:
  Color color(std::string_view name, ThemeVariant variant) const override {
    if (name == colorName::placeholder) return Color{255, 0, 0, 255};
    return defaultTheme()->color(name, variant);
  }
  FontResource font(const TextStyle& style) const override { return defaultTheme()->font(style); }
  IconResource icon(std::string_view name) const override { return defaultTheme()->icon(name); }
  float size(std::string_view name) const override { return defaultTheme()->size(name); }
};

const std::vector<std::string> kOutsideTexts = {"VQR 1.0.1##evil", "VQR 1.0.1", "a###b", "%s %n %d"};

}  // namespace

// Texts from a server or a folder name are shown whole: ImGui reads "##" and "###" in an item's
// label as the start of its id and would hide the rest, so two releases would look the same.
TEST_F(GuiTest, EveryOptionButtonAndBarShowsItsWholeText) {
  App app("org.example.texts");
  auto window = app.newWindow("Outside texts");
  std::vector<std::string> picked;
  auto select = std::make_shared<WatchedSelect>(kOutsideTexts, [&](const std::string& s) { picked.push_back(s); });
  const std::string buttonText = "Go##on ###x %s";
  auto button = std::make_shared<Button>(buttonText);
  auto bar = std::make_shared<ProgressBar>();
  const std::string barText = "1 of 2##MiB ###x %n";
  bar->setTextFormatter([&] { return barText; });
  // The list opens below the select, over the button and the bar: these come first.
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{button, bar, select}));
  window->resize(Size{420, 320});
  window->show();
  fs::path png = temp_ / "texts.png";
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Outside texts");
    ASSERT_TRUE(id);
    auto rect = [&](const WidgetPtr& w) {
      return onUi(app, [&] {
        Position at = w->position();
        return guitest::Rect{at.x, at.y, at.x + w->size().width, at.y + w->size().height};
      });
    };
    ASSERT_TRUE(guitest::eventually([&] { return rect(select).y0 > rect(bar).y1; }));
    ASSERT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 8; }));
    auto closed = guitest::picture(png);
    ASSERT_TRUE(closed);
    guitest::Rect b = rect(button), r = rect(bar);
    EXPECT_NEAR(guitest::inkWidth(*closed, b), measureText(buttonText, {}, textSize()).width, 4) << "the button";
    EXPECT_NEAR(guitest::inkWidth(*closed, r), measureText(barText, {}, textSize()).width, 4) << "the bar";

    guitest::Rect s = rect(select);
    ASSERT_TRUE(guitest::click(*id, (s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2));
    ASSERT_TRUE(guitest::eventually([&] { return select->framesOpen() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the list has settled
    ASSERT_TRUE(guitest::screenshot(*id, png));
    auto open = guitest::picture(png);
    auto list = select->list();
    ASSERT_TRUE(open && list);
    for (std::size_t k = 0; k < kOutsideTexts.size(); ++k) {
      float top = list->firstRow + float(k) * list->rowStep;
      guitest::Rect row{list->at.x, top, list->at.x + list->size.x, top + list->rowHeight};
      EXPECT_NEAR(guitest::inkWidth(*open, row), measureText(kOutsideTexts[k], {}, textSize()).width, 4)
          << kOutsideTexts[k];
    }
    // A click picks the row's own text.
    float third = list->firstRow + 2.5f * list->rowStep;
    ASSERT_TRUE(guitest::click(*id, list->at.x + list->size.x / 2, third));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return picked.size(); }) == 1; }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(picked, (std::vector<std::string>{"a###b"}));
}

// Where the open list lies over its own box (a short window), it hides the box's text: the
// placeholder, drawn in a colour nothing else has, shows nowhere inside the list.
TEST_F(GuiTest, AnOpenListCoversItsBox) {
  App app("org.example.cover");
  app.setTheme(std::make_shared<RedPlaceholderTheme>());
  auto window = app.newWindow("Covered box");
  std::vector<std::string> options;
  for (int i = 0; i < 30; ++i) options.push_back("Release " + std::to_string(i));
  auto select = std::make_shared<WatchedSelect>(options);
  select->setPlaceholder("Select a release to patch to");
  window->setContent(select);
  window->setFixedSize(true);
  window->show();
  fs::path png = temp_ / "cover.png";
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Covered box");
    ASSERT_TRUE(id);
    auto red = [](const guitest::Picture& p, guitest::Rect r) {
      int n = 0;
      for (int y = std::max(0, int(r.y0)); y < std::min(p.height, int(r.y1)); ++y)
        for (int x = std::max(0, int(r.x0)); x < std::min(p.width, int(r.x1)); ++x) {
          auto c = p.at(x, y);
          n += c.r > 120 && c.g < 90 && c.b < 90;
        }
      return n;
    };
    ASSERT_TRUE(guitest::eventually([&] { return guitest::screenshot(*id, png) && guitest::colours(png) > 8; }));
    auto closed = guitest::picture(png);
    ASSERT_TRUE(closed);
    ASSERT_GT(red(*closed, guitest::Rect{0, 0, float(closed->width), float(closed->height)}), 20)
        << "the placeholder shows";

    guitest::Rect s = onUi(app, [&] {
      return guitest::Rect{select->position().x, select->position().y, select->position().x + select->size().width,
                  select->position().y + select->size().height};
    });
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    ASSERT_TRUE(guitest::eventually([&] { return select->framesOpen() >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(guitest::screenshot(*id, png));
    auto open = guitest::picture(png);
    auto list = select->list();
    ASSERT_TRUE(open && list);
    guitest::Rect covered{list->at.x, list->at.y, list->at.x + list->size.x, list->at.y + list->size.y};
    // The window is too short for the list above or below the box, so it lies over the box.
    ASSERT_LE(covered.y0, s.y0 + 2);
    ASSERT_LE(covered.x0, s.x0 + 2);
    EXPECT_EQ(red(*open, covered), 0);
  });
  app.setTheme(nullptr);
  EXPECT_EQ(status, 0);
}

// An open list of a hundred thousand draws only the rows in view, yet the keyboard reaches every
// row: the list opens on the selected one, arrows move past the rows in view, a page moves a page
// and the moves wrap around.
TEST_F(GuiTest, AHugeOpenListDrawsTheRowsInViewAndTheKeyboardReachesEveryRow) {
  App app("org.example.huge");
  auto window = app.newWindow("Huge list");
  std::vector<std::string> options;
  for (int i = 0; i < 100000; ++i) options.push_back("option " + std::to_string(i));
  std::vector<std::string> picked;
  auto select = std::make_shared<WatchedSelect>(options, [&](const std::string& s) { picked.push_back(s); });
  window->setContent(select);
  window->resize(Size{360, 480});
  window->show();
  struct Case {
    std::string from;  // selected before the list opens; empty: nothing
    std::vector<std::string> keys;
    std::string picks;
  };
  const std::vector<Case> cases = {
      {"option 50000", {"Down", "Return"}, "option 50001"},
      {"option 50000", std::vector<std::string>(25, "Down"), "option 50025"},
      {"option 50000", {"Next", "Next", "Down", "Return"}, "page"},  // some rows further, by pages
      {"option 70000", {"Up", "Up", "Return"}, "option 69998"},
      {"", {"Up", "Return"}, "option 99999"},
      {"option 99999", {"Down", "Return"}, "option 0"},
  };
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Huge list");
    ASSERT_TRUE(id);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.from + " then " + c.keys.front() + " x" + std::to_string(c.keys.size()));
      int opened = onUi(app, [&] {
        picked.clear();
        if (c.from.empty())
          select->clearSelected();
        else
          select->setSelected(c.from);
        picked.clear();
        return select->framesOpen();
      });
      ASSERT_TRUE(guitest::keys(*id, {"Escape", "Tab", "Return"}));
      ASSERT_TRUE(guitest::eventually([&] { return select->framesOpen() >= opened + 5; }));
      // Only the rows in view (and a few around them) take part in the frame.
      EXPECT_LT(onUi(app, [&] { return window->impl().lastFocusables.size(); }), 60u);
      std::vector<std::string> keys = c.keys;
      if (keys.back() != "Return") keys.push_back("Return");
      // 200 ms between keys: GLFW takes a pair closer than 20 ms for the X server's key repeat.
      std::vector<std::string> argv = {"xdotool", "key", "--delay", "200"};
      argv.insert(argv.end(), keys.begin(), keys.end());
      ASSERT_TRUE(guitest::run(argv));
      EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return picked.size(); }) == 1; }));
      auto got = onUi(app, [&] { return picked; });
      if (c.picks == "page") {
        ASSERT_EQ(got.size(), 1u);
        int row = std::atoi(got[0].c_str() + std::string("option ").size());
        EXPECT_GT(row, 50000 + 10) << got[0];
        EXPECT_LT(row, 50000 + 100) << got[0];
      } else {
        EXPECT_EQ(got, std::vector<std::string>{c.picks});
      }
    }
  });
  EXPECT_EQ(status, 0);
}
