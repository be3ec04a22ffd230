/*
 * Backs the GUI test helpers by running X command-line tools (xdotool, and ImageMagick's import,
 * identify and convert) as child processes and reading their standard output, plus one direct Xlib
 * call for close requests. Most helpers go through output, which treats a non-zero exit as no
 * answer, so failures reach callers as an empty optional, false, 0 or -1. Waiting helpers build on
 * eventually, which polls a condition every 20 ms up to a deadline. GuiTest gives each case its
 * own temporary config folder and runs the app's event loop on the test thread, with a driver
 * thread and a watchdog thread beside it.
 */
#include "support/gui/gui_support.hpp"

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace guitest {

std::optional<std::string> output(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // posix_spawnp takes non-const char pointers, so the arguments are copied into strings this
  // function owns.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  // This read reaches end of file only because the parent closed its own write end just above. The
  // output is drained before waitpid, so a child that fills the pipe cannot block forever.
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Output already read is thrown away when the child failed or died from a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool run(const std::vector<std::string>& argv) { return output(argv).has_value(); }

bool eventually(const std::function<bool()>& condition, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The condition is checked once more after the deadline, so a zero or negative `seconds` still
  // tests it once.
  return condition();
}

std::optional<std::string> findWindow(const std::string& title, double seconds) {
  std::optional<std::string> found;
  eventually(
      [&] {
        // The title is anchored as a pattern so only an exact match counts. When several windows
        // match, the first id listed is taken.
        auto out = output({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!out || out->empty()) return false;
        found = out->substr(0, out->find('\n'));
        return true;
      },
      seconds);
  return found;
}

std::optional<Geometry> geometry(const std::string& window) {
  auto out = output({"xdotool", "getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  Geometry g;
  std::istringstream in(*out);
  // Parses the KEY=value lines of --shell; a key that never appears leaves its field at 0.
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

bool click(const std::string& window, float x, float y) {
  // Coordinates are truncated to whole pixels, so 10.7 becomes 10.
  return run({"xdotool", "mousemove", "--window", window, std::to_string(int(x)), std::to_string(int(y))}) &&
         run({"xdotool", "sleep", "0.1"}) && run({"xdotool", "click", "1"});
}

bool keys(const std::string& window, const std::vector<std::string>& names) {
  auto g = geometry(window);
  if (!g) return false;
  // Parks the pointer 2 px inside the bottom-right corner, so a window 800 by 600 gets (798, 598).
  if (!run({"xdotool", "mousemove", "--window", window, std::to_string(g->width - 2), std::to_string(g->height - 2)}))
    return false;
  for (auto& name : names) {
    if (!run({"xdotool", "key", "--delay", "60", name})) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
  return true;
}

bool requestClose(const std::string& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  ::Window id = std::strtoul(window.c_str(), nullptr, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(display, id, False, NoEventMask, &event);
  // Flushes the event to the server before the connection is closed.
  XSync(display, False);
  XCloseDisplay(display);
  return ok != 0;
}

bool screenshot(const std::string& window, const std::filesystem::path& png) {
  return run({"import", "-window", window, png.string()});
}

int colours(const std::filesystem::path& png) {
  auto out = output({"identify", "-format", "%k", png.string()});
  return out ? std::atoi(out->c_str()) : 0;
}

std::optional<Picture> picture(const std::filesystem::path& png, PictureFormat format) {
  const bool gray = format == PictureFormat::gray;
  auto size = output({"identify", "-format", "%w %h", png.string()});
  // Raw pixel bytes with no header are written to standard output.
  auto bytes = output({"convert", png.string(), "-depth", "8", std::string(gray ? "gray" : "rgb") + ":-"});
  if (!size || !bytes) return std::nullopt;
  Picture p;
  p.channels = gray ? 1 : 3;
  std::istringstream(*size) >> p.width >> p.height;
  // Rejects a size mismatch: a 4 by 2 RGB image must give exactly 24 bytes.
  if (p.width <= 0 || p.height <= 0 ||
      bytes->size() != std::size_t(p.width) * std::size_t(p.height) * std::size_t(p.channels))
    return std::nullopt;
  p.bytes = std::move(*bytes);
  return p;
}

float inkWidth(const Picture& p, Rect r) {
  int left = INT_MAX, right = -1;
  // The rectangle is clipped to the picture. A pixel counts as ink when all three channels exceed
  // 170 and red and blue differ by less than 30: (200, 200, 200) counts, while (200, 200, 100)
  // does not.
  for (int y = std::max(0, int(r.y0)); y < std::min(p.height, int(r.y1)); ++y)
    for (int x = std::max(0, int(r.x0)); x < std::min(p.width, int(r.x1)); ++x) {
      auto c = p.at(x, y);
      if (c.r > 170 && c.g > 170 && c.b > 170 && std::abs(c.r - c.b) < 30) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  // Ink found in columns 5 to 9 gives a width of 5.
  return right < 0 ? 0 : float(right - left + 1);
}

int pixelsNear(const std::filesystem::path& png, toolkit::Color colour) {
  // Every other colour becomes black, the near ones white; the mean brightness counts them.
  char rgb[32];
  std::snprintf(rgb, sizeof rgb, "rgb(%d,%d,%d)", colour.r, colour.g, colour.b);
  auto out = output({"convert", png.string(), "-alpha", "off", "-fuzz", "25%", "-fill", "black", "+opaque", rgb, "-fill", "white",
                     "-opaque", rgb, "-colorspace", "gray", "-format", "%[fx:round(mean*w*h)]", "info:"});
  // -1 marks a failed run, distinct from 0 matching pixels.
  return out ? std::atoi(out->c_str()) : -1;
}

void GuiTest::SetUp() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb)";
  // Mesa's software rasteriser otherwise draws on threads of its own, whose locking
  // ThreadSanitizer cannot see into.
  ::setenv("LP_NUM_THREADS", "0", 0);
  // A name of its own: cases in PID namespaces of their own all run as the same pid, and two
  // suites on one machine run the same case at once.
  std::string pattern = (std::filesystem::temp_directory_path() /
                         ("toolkit-gui-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-XXXXXX"))
                            .string();
  // mkdtemp fills in the XXXXXX in place, so afterwards `pattern` names the folder it created.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  temp_ = pattern;
  // XDG_CONFIG_HOME is then overwritten to point here, unlike LP_NUM_THREADS above, which keeps a
  // value already set.
  std::filesystem::create_directories(temp_ / "config");
  ::setenv("XDG_CONFIG_HOME", (temp_ / "config").c_str(), 1);
}

void GuiTest::TearDown() {
  // Empty when SetUp skipped or failed before mkdtemp.
  if (!temp_.empty()) std::filesystem::remove_all(temp_);
}

int GuiTest::runWith(toolkit::App& app, const std::function<void()>& driver, double seconds) {
  std::atomic<bool> finished{false};
  std::thread driverThread([&] {
    driver();
    // Set before quit, so the watchdog does not report a driver that has finished.
    finished = true;
    app.quit();
  });
  std::atomic<bool> stop{false};
  std::thread watchdog([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!finished && !stop && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!finished && !stop) {
      ADD_FAILURE() << "the driver did not finish within " << seconds << " s";
      app.quit();
    }
  });
  int status = app.run();
  // Releases the watchdog when the loop ended for another reason. Both threads are joined before
  // returning because their lambdas hold references to this frame's locals.
  stop = true;
  watchdog.join();
  driverThread.join();
  return status;
}

}  // namespace guitest
