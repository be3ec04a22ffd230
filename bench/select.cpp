// An open select in a real window (needs an X display, e.g. Xvfb, and xdotool): the cost of a
// frame with a list of 100,000 or 400,000 options open against one of 10, in the same run, and how
// long Escape takes to close it. Frames come from the pointer moving over the open list; an open
// list that nothing touches should cost nothing.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system CPU seconds of the whole process. Seconds and microseconds are summed
// separately, then combined.
double processCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds on one thread's clock. main passes the clock of the thread that later runs app.run.
double threadCpu(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Counts the frames drawn with its list open.
class CountedSelect : public Select {
 public:
  using Select::Select;
  // After drawing, asks ImGui whether any popup at any level is open. The flag lets the driver
  // thread see the list open and close, and framesOpen counts only frames drawn while it is open.
  void draw(Painter& painter) override {
    Select::draw(painter);
    bool isOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    open = isOpen;
    if (isOpen) ++framesOpen;
  }
  // Both fields are atomic because draw writes them on the UI thread while the driver thread reads
  // them.
  std::atomic<bool> open{false};
  std::atomic<long> framesOpen{0};
};

struct Figures {
  double processMsPerFrame, uiMsPerFrame, framesPerSecond, escapeMs;
};

}  // namespace

// Returns 2 without DISPLAY. Otherwise it returns the loop's code if that is non-zero, else 3 when
// the 100,000 ratio misses its target.
int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (Xvfb)\n");
    return 2;
  }
  App app("org.starwake.bench.select");
  auto window = app.newWindow("Select bench");
  auto select = std::make_shared<CountedSelect>();
  select->setPlaceholder("Select a release");
  window->setContent(select);
  window->resize(Size{420, 480});
  window->show();
  // This is the clock of the main thread, which runs app.run below, so uiClock measures the UI
  // thread alone.
  clockid_t uiClock{};
  pthread_getcpuclockid(pthread_self(), &uiClock);

  int status = 0;
  std::thread driver([&] {
    // Only the first line of xdotool's output is kept as the window id.
    std::string id = bench::output("xdotool search --sync --onlyvisible --name '^Select bench$' | head -1");
    id = id.substr(0, id.find('\n'));
    // Parks the pointer at 410,470, inside the 420×480 window near its lower right corner.
    const std::string pointerIn = "xdotool mousemove --window " + id + " 410 470";
    auto measure = [&](int count) {
      std::vector<std::string> options;
      options.reserve(std::size_t(count));
      for (int i = 0; i < count; ++i)
        options.push_back("VQR 1." + std::to_string(i / 100) + "." + std::to_string(i % 100));
      std::string middle = options[options.size() / 2];
      // The options are moved into the posted task so the UI thread installs them. Selecting the
      // middle option makes the open list show its middle rows.
      app.post([&, options = std::move(options), middle]() mutable {
        select->setOptions(std::move(options));
        select->setSelected(middle);
      });
      sleepFor(1);
      // The three keys go out 100 ms apart. The loop below waits up to 30 s for draw to report the
      // list open.
      bench::run(pointerIn + " && xdotool key --delay 100 Escape Tab Return");
      auto deadline = Clock::now() + std::chrono::seconds(30);
      while (!select->open && Clock::now() < deadline) sleepFor(0.01);
      sleepFor(1);  // opened, scrolled to the selected row, settled
      const double seconds = 3;
      // Untouched phase: CPU percent and open-list frames over 3 s while the pointer stays parked.
      double idle0 = processCpu();
      long idleFrames0 = select->framesOpen;
      sleepFor(seconds);
      double idleCpu = (processCpu() - idle0) / seconds * 100;
      long idleFrames = select->framesOpen - idleFrames0;
      // The pointer sweeps up and down over the rows, a move every 8 ms.
      std::string moves = "xdotool";
      // 3 / 0.008 gives 375 moves. The y value cycles through 60, 68, …, 372 (40 rows, 8 px apart)
      // and then repeats.
      for (int i = 0; i < int(seconds / 0.008); ++i)
        moves += " mousemove --window " + id + " 200 " + std::to_string(60 + (i % 40) * 8) + " sleep 0.008";
      long frames0 = select->framesOpen;
      double cpu0 = processCpu(), ui0 = threadCpu(uiClock);
      auto started = Clock::now();
      bench::run(moves);
      double took = std::chrono::duration<double>(Clock::now() - started).count();
      double frames = double(select->framesOpen - frames0);
      double cpu = processCpu() - cpu0, ui = threadCpu(uiClock) - ui0;
      bench::run(pointerIn);
      // Timing starts before xdotool runs, so the Escape figure includes its startup.
      auto pressed = Clock::now();
      bench::run("xdotool key Escape");
      while (select->open && Clock::now() < pressed + std::chrono::seconds(30)) sleepFor(0.001);
      double escape = std::chrono::duration<double>(Clock::now() - pressed).count();
      Figures f{cpu / frames * 1e3, ui / frames * 1e3, frames / took, escape * 1e3};
      std::printf("open list of %d options: untouched %.1f %% CPU (%ld frames in %.0f s); under the moving pointer "
                  "%.0f frames/s, a frame costs %.2f ms of CPU (the UI thread %.2f ms), CPU %.0f %% of one core; "
                  "Escape closes it in %.0f ms (xdotool included)\n",
                  count, idleCpu, idleFrames, seconds, f.framesPerSecond, f.processMsPerFrame, f.uiMsPerFrame,
                  cpu / took * 100, f.escapeMs);
      return f;
    };
    // The 10-option list is measured both first and last, so the last/first ratio shows how far
    // the machine drifted during the run.
    const Figures few = measure(10);
    const Figures many = measure(100000);
    const Figures most = measure(400000);
    const Figures fewAgain = measure(10);
    double ratio = many.processMsPerFrame / few.processMsPerFrame;
    std::printf("RATIO frame CPU of an open list of 100,000 to one of 10, same run: %.2f (target <= 2)\n", ratio);
    std::printf("RATIO frame CPU of an open list of 400,000 to one of 10, same run: %.2f\n",
                most.processMsPerFrame / few.processMsPerFrame);
    std::printf("RATIO frame CPU of the list of 10 measured last to first (drift of the machine): %.2f\n",
                fewAgain.processMsPerFrame / few.processMsPerFrame);
    std::printf("RATIO Escape on an open list of 400,000 to one of 10: %.2f\n", most.escapeMs / few.escapeMs);
    // The negated test also counts a NaN ratio as missed.
    if (!(ratio <= 2)) status = 3;
    app.quit();
  });
  // Blocks on the UI loop until the driver thread calls app.quit; only then is the driver joined.
  int loop = app.run();
  driver.join();
  std::printf("target (an open list of 100,000 costs at most twice one of 10 a frame): %s\n", status ? "MISSED" : "met");
  return loop ? loop : status;
}
