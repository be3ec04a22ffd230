// Real windows under Xvfb, driven with xdotool.
#include "toolkit/window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/gui/gui_support.hpp"
#include "platform/log.hpp"
#include "toolkit/app.hpp"
#include "toolkit/dialogs.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/widgets.hpp"

using namespace toolkit;
using guitest::GuiTest;

namespace {

// A widget whose minimum size the test sets.
class Block : public Widget {
 public:
  explicit Block(Size min) : min(min) {}
  Size minSize() const override { return min; }
  void draw(Painter&) override {}
  Size min;
};

// A label that notes when each frame draws it.
class FrameClock : public Label {
 public:
  using Label::Label;
  void draw(Painter& painter) override {
    {
      std::lock_guard lock(mutex);
      times.push_back(std::chrono::steady_clock::now());
    }
    Label::draw(painter);
  }
  std::vector<std::chrono::steady_clock::time_point> drawn() {
    std::lock_guard lock(mutex);
    return times;
  }
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
};

// A label that notes, each frame, ImGui's clock and the window size ImGui knows.
class FrameState : public Label {
 public:
  using Label::Label;
  struct Seen {
    std::chrono::steady_clock::time_point at;
    double imguiTime;
    ImVec2 displaySize;
  };
  void draw(Painter& painter) override {
    {
      std::lock_guard lock(mutex);
      seen.push_back({std::chrono::steady_clock::now(), ImGui::GetTime(), ImGui::GetIO().DisplaySize});
    }
    Label::draw(painter);
  }
  std::vector<Seen> frames() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<Seen> seen;
};

// A select that counts the frames drawn with its list open.
class FrameCountingSelect : public Select {
 public:
  using Select::Select;
  void draw(Painter& painter) override {
    Select::draw(painter);
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) ++framesOpen;
  }
  std::atomic<int> framesOpen = 0;
};

}  // namespace

// A download posts a step per piece. The bound holds on any machine: frame k+1 is timed after
// frame k was drawn and frame j is drawn after it was timed, so frames i..j, timed at least
// 1/30 s apart, span at most the time from drawing frame i-1 to drawing frame j.
TEST_F(GuiTest, AStreamOfPostedStepsIsDrawnAtMostThirtyTimesASecond) {
  App app("org.example.pacing");
  auto window = app.newWindow("Pacing window");
  auto clock = std::make_shared<FrameClock>("bytes");
  auto bar = std::make_shared<ProgressBar>();
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{clock, bar}));
  window->show();
  std::size_t first = 0, last = 0;
  int status = runWith(app, [&] {
    ASSERT_TRUE(guitest::findWindow("Pacing window"));
    ASSERT_TRUE(guitest::eventually([&] { return !clock->drawn().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the frames of mapping are over
    first = clock->drawn().size() + 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      app.post([&, i] {
        bar->setMax(1000);
        bar->setValue(i % 1000);
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    last = clock->drawn().size() - 1;
  });
  EXPECT_EQ(status, 0);
  auto times = clock->drawn();
  ASSERT_LT(first + 10, last) << "too few frames drawn to tell";
  const double span = std::chrono::duration<double>(times[last] - times[first - 1]).count();
  EXPECT_LE(double(last - first), span * 30 + 0.01) << last - first << " frames in " << span << " s";
}

// Frames for steps alone skip asking the X server for the window's size and pointer; input
// in between must still be seen, and ImGui's clock (key repeat, double clicks) must keep time.
TEST_F(GuiTest, FramesForStepsAloneKeepTheClockAndStillSeeClicksAndResizes) {
  App app("org.example.stepframes");
  auto window = app.newWindow("Step frames window");
  auto state = std::make_shared<FrameState>("bytes");
  auto bar = std::make_shared<ProgressBar>();
  std::atomic<int> taps{0};
  auto button = std::make_shared<Button>("Counts", [&] { ++taps; });
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{state, bar, button}));
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Step frames window");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::eventually([&] { return !state->frames().empty(); }));
    // Stopped and joined on every way out of the driver, a failed assertion included.
    std::jthread download([&](std::stop_token stop) {
      for (int i = 0; !stop.stop_requested(); ++i) {
        app.post([&, i] {
          bar->setMax(1000);
          bar->setValue(i % 1000);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto c = onUi(app, [&] {
      return Position{button->position().x + button->size().width / 2, button->position().y + button->size().height / 2};
    });
    EXPECT_TRUE(guitest::click(*id, c.x, c.y));
    EXPECT_TRUE(guitest::eventually([&] { return taps == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto before = guitest::geometry(*id);
    ASSERT_TRUE(before);
    const ImVec2 grown(float(before->width + 80), float(before->height + 40));
    EXPECT_TRUE(guitest::run({"xdotool", "windowsize", *id, std::to_string(int(grown.x)), std::to_string(int(grown.y))}));
    EXPECT_TRUE(guitest::eventually([&] {
      auto size = state->frames().back().displaySize;
      return size.x == grown.x && size.y == grown.y;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  EXPECT_EQ(status, 0);
  auto frames = state->frames();
  ASSERT_GE(frames.size(), 2u);
  const double wall = std::chrono::duration<double>(frames.back().at - frames.front().at).count();
  const double imgui = frames.back().imguiTime - frames.front().imguiTime;
  // Each frame is stamped when the label draws, a little after the frame's own clock reading;
  // a clock counted by the backend ran over a second ahead here.
  EXPECT_NEAR(imgui, wall, 0.2) << frames.size() << " frames";
}

TEST_F(GuiTest, TwoWindowsAtOnceBothDrawTheirContent) {
  App app("org.example.two");
  auto first = app.newWindow("First window");
  auto second = app.newWindow("Second window");
  first->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{std::make_shared<Label>("one"),
                                                                   std::make_shared<Button>("Press")}));
  second->setContent(std::make_shared<Label>("two: 二"));
  first->show();
  second->show();
  int status = runWith(app, [&] {
    auto a = guitest::findWindow("First window");
    auto b = guitest::findWindow("Second window");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Each has its own GL and ImGui context: neither comes out as an empty (black) frame.
    for (auto [id, name] : {std::pair{*a, "first.png"}, std::pair{*b, "second.png"}}) {
      auto png = temp_ / name;
      EXPECT_TRUE(guitest::eventually([&] { return guitest::screenshot(id, png) && guitest::colours(png) > 4; }))
          << name << " has " << guitest::colours(png) << " colours";
    }
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GuiTest, AFixedSizeWindowGrowsToItsContentAndNeverShrinks) {
  App app("org.example.fixed");
  auto window = app.newWindow("Fixed window");
  auto block = std::make_shared<Block>(Size{300, 120});
  window->setContent(block);
  window->setFixedSize(true);
  window->resize(Size{100, 50});  // smaller than the content: the content wins
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Fixed window");
    ASSERT_TRUE(id);
    auto g = guitest::geometry(*id);
    ASSERT_TRUE(g);
    EXPECT_GE(g->width, 300);
    EXPECT_GE(g->height, 120);
    // The player cannot resize it: minimum and maximum size hints are equal.
    auto hints = guitest::output({"xprop", "-id", *id, "WM_NORMAL_HINTS"});
    ASSERT_TRUE(hints);
    std::string size = std::to_string(g->width) + " by " + std::to_string(g->height);
    EXPECT_NE(hints->find("program specified minimum size: " + size), std::string::npos) << *hints;
    EXPECT_NE(hints->find("program specified maximum size: " + size), std::string::npos) << *hints;

    // Bigger content grows it; smaller content leaves it as it is.
    onUi(app, [&] { block->min = Size{500, 200}; block->refresh(); });
    EXPECT_TRUE(guitest::eventually([&] {
      auto now = guitest::geometry(*id);
      return now && now->width >= 500 && now->height >= 200;
    }));
    onUi(app, [&] { window->setContent(std::make_shared<Block>(Size{10, 10})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto after = guitest::geometry(*id);
    ASSERT_TRUE(after);
    EXPECT_GE(after->width, 500);
    EXPECT_GE(after->height, 200);
    EXPECT_GE(onUi(app, [&] { return window->size().width; }), 500);
  });
  EXPECT_EQ(status, 0);
}

// A centred window (the patcher's main window) that its content widens, or a dialog makes
// taller, stays centred on the screen; once the dialog has gone it is the content's size again,
// with no empty strip where the dialog was.
TEST_F(GuiTest, ACentredWindowStaysCentredAsItsSizeChangesAndADialogTakesItsRoomAlong) {
  App app("org.example.centred");
  auto window = app.newWindow("Centred window");
  auto block = std::make_shared<Block>(Size{600, 100});
  window->setContent(block);
  window->setFixedSize(true);
  window->centerOnFirstShow();
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Centred window");
    ASSERT_TRUE(id);
    auto screen = guitest::output({"xdotool", "getdisplaygeometry"});
    ASSERT_TRUE(screen);
    int screenWidth = 0, screenHeight = 0;
    ASSERT_EQ(std::sscanf(screen->c_str(), "%d %d", &screenWidth, &screenHeight), 2);
    // Centred to the pixel, whatever the parity of the sizes.
    auto centredAt = [&](int width, int height) {
      auto g = guitest::geometry(*id);
      return g && g->width == width && g->height == height && std::abs(2 * g->x + g->width - screenWidth) <= 1 &&
             std::abs(2 * g->y + g->height - screenHeight) <= 1;
    };
    auto start = guitest::geometry(*id);
    ASSERT_TRUE(start);
    EXPECT_TRUE(centredAt(start->width, start->height)) << start->x << "," << start->y;

    onUi(app, [&] {
      block->min = Size{670, 100};
      block->refresh();
    });
    const int wide = start->width + 70;
    EXPECT_TRUE(guitest::eventually([&] { return centredAt(wide, start->height); }));

    onUi(app, [&] {
      showInformation("Could not fetch the versions",
                      "Could not fetch the available versions. Please restart the patcher to try again, and report "
                      "the error if it keeps happening.",
                      window);
    });
    std::optional<guitest::Geometry> tall;
    EXPECT_TRUE(guitest::eventually([&] {
      tall = guitest::geometry(*id);
      return tall && tall->height > start->height + 20;
    }));
    ASSERT_TRUE(tall);
    EXPECT_TRUE(guitest::eventually([&] { return centredAt(wide, tall->height); }));
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return centredAt(wide, start->height); }))
        << "the window is its content's height again once the dialog has gone";
    EXPECT_EQ(onUi(app, [&] { return window->size(); }), (Size{float(wide), float(start->height)}));
  });
  EXPECT_EQ(status, 0);
}

TEST_F(GuiTest, CloseHandlersRunOnceOnTheUiThreadAlsoWhenTheAppQuits) {
  App app("org.example.close");
  auto closing = app.newWindow("Closing window");
  auto other = app.newWindow("Other window");
  auto neverShown = app.newWindow("Never shown");
  closing->setContent(std::make_shared<Label>("close me"));
  other->setContent(std::make_shared<Label>("still here"));
  std::atomic<int> closedOnce{0}, otherClosed{0}, neverClosed{0};
  std::atomic<bool> onMainThread{true};
  const auto mainThread = std::this_thread::get_id();
  closing->setCloseHandler([&] {
    ++closedOnce;
    if (std::this_thread::get_id() != mainThread) onMainThread = false;
  });
  other->setCloseHandler([&] { ++otherClosed; });
  neverShown->setCloseHandler([&] { ++neverClosed; });
  closing->show();
  other->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Closing window");
    ASSERT_TRUE(id && guitest::findWindow("Other window"));
    ASSERT_TRUE(guitest::requestClose(*id));
    ASSERT_TRUE(guitest::requestClose(*id));
    EXPECT_TRUE(guitest::eventually([&] { return closedOnce == 1; }));
    EXPECT_TRUE(onUi(app, [&] { return closing->closed() && !other->closed(); }));
    // Showing a closed window again does nothing.
    onUi(app, [&] { closing->show(); });
    EXPECT_TRUE(guitest::eventually([&] { return !guitest::findWindow("Closing window", 0.2); }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(closedOnce, 1);
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(otherClosed, 1);  // closed by quitting
  EXPECT_EQ(neverClosed, 0);  // never shown: quitting leaves it alone
}

TEST_F(GuiTest, ARealClickReachesTheButtonHandlerAndAThrowingHandlerDoesNotStopTheLoop) {
  platform::LogCapture log;
  App app("org.example.click");
  auto window = app.newWindow("Click window");
  std::atomic<int> taps{0};
  auto throwing = std::make_shared<Button>("Throws", [] { throw std::runtime_error("handler broke"); });
  auto counting = std::make_shared<Button>("Counts", [&] { ++taps; });
  auto disabled = std::make_shared<Button>("Disabled", [&] { taps += 100; });
  disabled->disable();
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{throwing, counting, disabled}));
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Click window");
    ASSERT_TRUE(id);
    auto centre = [&](const std::shared_ptr<Button>& b) {
      return onUi(app, [&] {
        return Position{b->position().x + b->size().width / 2, b->position().y + b->size().height / 2};
      });
    };
    // The layout has run once the window shows its first frame.
    ASSERT_TRUE(guitest::eventually([&] { return centre(counting).y > centre(throwing).y; }));
    auto t = centre(throwing), c = centre(counting), d = centre(disabled);
    ASSERT_TRUE(guitest::click(*id, t.x, t.y));
    EXPECT_TRUE(guitest::eventually([&] { return log.text().find("handler broke") != std::string::npos; }));
    ASSERT_TRUE(guitest::click(*id, c.x, c.y));
    EXPECT_TRUE(guitest::eventually([&] { return taps == 1; }));
    ASSERT_TRUE(guitest::click(*id, d.x, d.y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(taps, 1);  // a disabled button ignores the click
  });
  EXPECT_EQ(status, 0);
  EXPECT_NE(log.text().find("A widget handler failed: handler broke\n"), std::string::npos) << log.text();
}

TEST_F(GuiTest, TabMovesTheFocusAndEnterOrSpaceActivates) {
  App app("org.example.keys");
  auto window = app.newWindow("Keyboard window");
  std::vector<std::string> pressed;
  auto a = std::make_shared<Button>("First", [&] { pressed.push_back("first"); });
  auto off = std::make_shared<Button>("Off", [&] { pressed.push_back("off"); });
  off->disable();  // left out of the Tab order
  auto b = std::make_shared<Button>("Second", [&] { pressed.push_back("second"); });
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{a, off, b}));
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Keyboard window");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return pressed.size(); }) == 1; }));
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "space"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return pressed.size(); }) == 2; }));
    ASSERT_TRUE(guitest::keys(*id, {"shift+Tab", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return pressed.size(); }) == 3; }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pressed, (std::vector<std::string>{"first", "second", "first"}));
}

// Keys typed faster than frames are drawn (a fast typist, a slow machine) all count, in order:
// here three keys reach the window while the UI thread is busy, so one frame would see them all.
TEST_F(GuiTest, KeysThatArriveWithinOneFrameAreEachSeen) {
  App app("org.example.fastkeys");
  auto window = app.newWindow("Fast keys window");
  std::vector<std::string> seen;
  auto select = std::make_shared<FrameCountingSelect>(std::vector<std::string>{"first", "second", "third"},
                                                [&](const std::string& s) { seen.push_back(s); });
  window->setContent(select);
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Fast keys window");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    // The keyboard reaches the list's options a frame after it opens.
    ASSERT_TRUE(guitest::eventually([&] { return select->framesOpen.load() >= 3; }));
    // The list opens on its first option; two Downs move to the third.
    // 100 ms between a key's release and its next press: GLFW takes a pair closer than 20 ms for
    // the X server's own key repeat.
    onUi(app, [&] { guitest::run({"xdotool", "key", "--delay", "200", "Down", "Down", "Return"}); });
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return seen.size(); }) == 1; }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"third"}));
}

// An open list draws while it opens and while it is used, and then waits for input like the
// rest of the window instead of drawing at the input rate for as long as it stays open.
TEST_F(GuiTest, AnOpenListThatNothingTouchesStopsDrawingAndStillAnswersKeys) {
  App app("org.example.quietlist");
  auto window = app.newWindow("Quiet list window");
  std::vector<std::string> seen;
  auto select = std::make_shared<FrameCountingSelect>(std::vector<std::string>{"first", "second", "third"},
                                                [&](const std::string& s) { seen.push_back(s); });
  window->setContent(select);
  window->resize(Size{300, 200});
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Quiet list window");
    ASSERT_TRUE(id);
    ASSERT_TRUE(guitest::keys(*id, {"Tab", "Return"}));
    ASSERT_TRUE(guitest::eventually([&] { return select->framesOpen.load() >= 3; }));
    // Settled: no frame for half a second (a bound on a loaded machine, not a delay).
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(guitest::eventually([&] {
      int now = select->framesOpen.load();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
    })) << select->framesOpen.load() << " frames drawn with the list open";
    int settled = select->framesOpen.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(select->framesOpen.load(), settled);
    ASSERT_TRUE(guitest::run({"xdotool", "key", "--delay", "200", "Down", "Return"}));
    EXPECT_TRUE(guitest::eventually([&] { return onUi(app, [&] { return seen.size(); }) == 1; }));
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"second"}));
}

TEST_F(GuiTest, TheQueueRunsEarlyStepsOnceTheLoopRunsAndDropsLateOnes) {
  App app("org.example.queue");
  auto window = app.newWindow("Queue window");
  window->setContent(std::make_shared<Label>("queue"));
  window->show();
  std::vector<std::string> ran;
  std::thread early([&] { app.post([&] { ran.push_back("from a task before the loop"); }); });
  early.join();
  app.post([&] { ran.push_back("from the main thread before the loop"); });
  int status = runWith(app, [&] {
    onUi(app, [&] {
      app.post([&] { ran.push_back("posted on the UI thread"); });
      ran.push_back("after posting");
    });
    onUi(app, [] {});
  });
  EXPECT_EQ(status, 0);
  app.post([&] { ran.push_back("after the loop"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"from a task before the loop", "from the main thread before the loop",
                                           "after posting", "posted on the UI thread"}));
}

TEST_F(GuiTest, AStepCanReplaceTheContentWhileTheWindowDraws) {
  App app("org.example.replace");
  auto window = app.newWindow("Replace window");
  std::atomic<int> taps{0};
  auto make = [&](int n) {
    // Each tap replaces the whole content, the button itself included.
    return std::make_shared<Button>("Replace " + std::to_string(n), [&] { ++taps; });
  };
  std::function<void()> replace;
  replace = [&] {
    auto button = make(taps);
    button->setOnTapped([&] {
      ++taps;
      replace();
    });
    window->setContent(button);
  };
  replace();
  window->show();
  int status = runWith(app, [&] {
    auto id = guitest::findWindow("Replace window");
    ASSERT_TRUE(id);
    for (int i = 1; i <= 3; ++i) {
      auto g = guitest::geometry(*id);
      ASSERT_TRUE(g);
      ASSERT_TRUE(guitest::click(*id, float(g->width / 2), float(g->height / 2)));
      EXPECT_TRUE(guitest::eventually([&] { return taps == i; })) << i;
    }
  });
  EXPECT_EQ(status, 0);
}
