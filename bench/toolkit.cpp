// The toolkit's costs in a real window (needs an X display, e.g. Xvfb, and xdotool): CPU and
// memory of an idle window, and how a stream of UI steps (a download posts one per piece) is
// drawn, alone and while the pointer moves.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "toolkit/app.hpp"
#include "toolkit/layout.hpp"
#include "toolkit/native.hpp"
#include "toolkit/widgets.hpp"
#include "toolkit/window.hpp"

using namespace toolkit;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of the process, or with RUSAGE_THREAD of the calling thread.
double cpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Counts the frames in which it is drawn.
class FrameCounter : public Label {
 public:
  using Label::Label;
  void draw(Painter& painter) override {
    ++frames;
    Label::draw(painter);
  }
  std::atomic<long> frames{0};
};

// The largest resident parts of the process, by mapping (anonymous memory as one).
void printResidentParts() {
  std::ifstream in("/proc/self/smaps");
  std::map<std::string, long> parts;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      auto slash = line.find('/');
      auto bracket = line.find('[');
      current = slash != std::string::npos ? line.substr(slash) : bracket != std::string::npos ? line.substr(bracket)
                                                                                               : "[anonymous]";
    } else if (line.rfind("Rss:", 0) == 0) {
      parts[current] += std::atol(line.c_str() + 4);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (auto& [name, kib] : parts) sorted.emplace_back(kib, name);
  std::sort(sorted.rbegin(), sorted.rend());
  for (std::size_t i = 0; i < sorted.size() && i < 8; ++i)
    std::printf("  %8ld KiB  %s\n", sorted[i].first, sorted[i].second.c_str());
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Asks for the window's next frame as input does. A toolkit from before steps alone were held to
// the slower rate drew every frame at the input rate, so there is nothing to ask of it
// (scripts/bench-toolkit-against builds this benchmark against an earlier toolkit).
void askForAnInputFrame([[maybe_unused]] Window& window) {
#if __has_include("toolkit/frame_pacer.hpp")
  window.impl().wantInputFrames(1);
#endif
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (Xvfb)\n");
    return 2;
  }
  App app("org.starwake.bench");
  auto window = app.newWindow("Toolkit bench");
  window->setFixedSize(true);
  auto counter = std::make_shared<FrameCounter>("Downloading file VORLITH_Data/level0.assets");
  auto bar = std::make_shared<ProgressBar>();
  auto spinner = std::make_shared<ProgressBarInfinite>();
  spinner->hide();
  auto select = std::make_shared<Select>(std::vector<std::string>{"https://patch.starwake.example"});
  select->setPlaceholder("Select a server");
  window->setContent(std::make_shared<VBox>(std::vector<WidgetPtr>{
      counter, std::make_shared<HBox>(std::vector<WidgetPtr>{std::make_shared<Button>("Patch!"),
                                                             std::make_shared<Button>("Verify")}),
      select, bar, spinner}));
  window->show();
  long beforeWindow = statusKiB("VmRSS");
  window->content()->minSize();  // builds the measuring fonts
  std::printf("memory before the loop: resident %ld KiB, after measuring text %ld KiB\n", beforeWindow,
              statusKiB("VmRSS"));

  int status = 0;
  std::thread driver([&] {
    sleepFor(2);  // shown, fonts built, settled
    const double idleSeconds = 10;
    long framesBefore = counter->frames;
    double cpu0 = cpuSeconds();
    sleepFor(idleSeconds);
    double idleCpu = (cpuSeconds() - cpu0) / idleSeconds * 100;
    long idleFrames = counter->frames - framesBefore;
    std::printf("idle window, %.0f s: CPU %.2f %% of one core, %ld frames drawn\n", idleSeconds, idleCpu, idleFrames);
    std::printf("memory: resident %ld KiB, peak resident %ld KiB; largest parts:\n", statusKiB("VmRSS"),
                statusKiB("VmHWM"));
    printResidentParts();

    // A download's stream of steps: as many as the posting thread can hand over for 3 s. The
    // reference is the loop as it was before steps alone were held to the slower rate: each
    // step asks for its frame as input does, so frames come at the input rate. A third run
    // moves the pointer over the window meanwhile (frames owed to input).
    const std::string windowId = bench::output("xdotool search --sync --onlyvisible --name '^Toolkit bench$' | head -1");
    enum class Pace { steps, stepsAtTheInputRate, pointerMoving };
    struct Stream {
      double framesPerSecond, cpu, windowCpu;
    };
    // `perMs` steps each millisecond: 16 is a download of 2 GiB/s (a step per 128 KiB piece);
    // 1000 floods the queue and measures the steps more than the frames.
    auto stream = [&](Pace pace, int perMs) {
      const double streamSeconds = 3;
      std::thread pointer;
      if (pace == Pace::pointerMoving) {
        std::string moves = "xdotool";
        for (int i = 0; i < int(streamSeconds / 0.008); ++i)
          moves += " mousemove --window " + windowId.substr(0, windowId.find('\n')) + " " + std::to_string(20 + i % 2 * 40) +
                   " 15 sleep 0.008";
        pointer = std::thread([moves] { bench::output(moves + " 2>/dev/null"); });
      }
      const bool asInput = pace == Pace::stepsAtTheInputRate;
      long framesBefore = counter->frames;
      std::atomic<long> ran{0};
      long posted = 0;
      double cpu0 = cpuSeconds();
      double poster0 = cpuSeconds(RUSAGE_THREAD);
      auto start = Clock::now();
      double postingSeconds = 0;
      while (std::chrono::duration<double>(Clock::now() - start).count() < streamSeconds) {
        auto t0 = Clock::now();
        for (int i = 0; i < perMs; ++i, ++posted)
          app.post([&, asInput, v = double(posted % 1000)] {
            bar->setMax(1000);
            bar->setValue(v);
            if (asInput) askForAnInputFrame(*window);
            ++ran;
          });
        postingSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        sleepFor(0.001);
      }
      while (ran < posted) sleepFor(0.01);
      double took = std::chrono::duration<double>(Clock::now() - start).count();
      double poster = cpuSeconds(RUSAGE_THREAD) - poster0;
      double cpu = cpuSeconds() - cpu0;
      Stream result{double(counter->frames - framesBefore) / took, cpu / took * 100, (cpu - poster) / took * 100};
      if (pointer.joinable()) pointer.join();
      const char* what = pace == Pace::steps                 ? ""
                         : pace == Pace::stepsAtTheInputRate ? " paced as before (every step frame at the input rate)"
                                                             : " with the pointer moving";
      std::printf("step stream%s, %d a ms: %ld steps in %.2f s (%.0f steps/s), post %.0f ns each, %.1f frames/s drawn, "
                  "CPU %.1f %% (the window %.1f %%, the posting thread %.1f %%)\n",
                  what, perMs, posted, took, double(posted) / took, postingSeconds / double(posted) * 1e9,
                  result.framesPerSecond, result.cpu, result.windowCpu, poster / took * 100);
      return result;
    };
    auto pause = [] { sleepFor(0.5); };
    stream(Pace::pointerMoving, 16);
    pause();
    const Stream before = stream(Pace::stepsAtTheInputRate, 16);
    pause();
    const Stream steps = stream(Pace::steps, 16);
    pause();
    const Stream floodBefore = stream(Pace::stepsAtTheInputRate, 1000);
    pause();
    const Stream flood = stream(Pace::steps, 1000);
    // Both sides draw with today's frames, so this is what the pacing alone saves; the CPU
    // target is against the toolkit as it was (scripts/bench-toolkit-against).
    std::printf("RATIO step stream CPU of the window (16 a ms) to the same stream paced as before, same run: %.2f\n",
                steps.windowCpu / before.windowCpu);
    std::printf("RATIO step stream CPU of the process (16 a ms, the posting thread included) to the same stream paced as before: %.2f\n",
                steps.cpu / before.cpu);
    std::printf("RATIO step flood CPU of the window (1000 a ms) to the same stream paced as before: %.2f\n",
                flood.windowCpu / floodBefore.windowCpu);
    std::printf("RATIO step stream frames/s (16 a ms): %.1f (target <= ~30)\n", steps.framesPerSecond);

    // The indeterminate bar animates while it runs.
    app.post([&] { spinner->show(); });
    sleepFor(0.5);
    framesBefore = counter->frames;
    cpu0 = cpuSeconds();
    sleepFor(3);
    std::printf("running spinner: %.1f frames/s, CPU %.1f %%\n", double(counter->frames - framesBefore) / 3,
                (cpuSeconds() - cpu0) / 3 * 100);
    app.post([&] { spinner->hide(); });
    sleepFor(0.5);
    framesBefore = counter->frames;
    sleepFor(2);
    std::printf("spinner hidden again: %ld frames in 2 s\n", long(counter->frames - framesBefore));

    if (idleCpu > 1.0 || steps.framesPerSecond > 33) status = 3;
    app.quit();
  });
  int loop = app.run();
  driver.join();
  std::printf("targets (idle CPU <= 1 %%; a step stream at most ~30 frames/s): %s\n",
              status ? "MISSED" : "met");
  return loop ? loop : status;
}
