#include "toolkit/app.hpp"

#include <GLFW/glfw3.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "toolkit/fonts.hpp"
#include "toolkit/frame_pacer.hpp"
#include "toolkit/internal.hpp"
#include "toolkit/native.hpp"
#include "toolkit/texts.hpp"
#include "toolkit/window.hpp"

extern char** environ;

namespace toolkit {
namespace {

App* currentApp = nullptr;

std::mutex& glfwErrorMutex() {
  static std::mutex m;
  return m;
}
std::string& glfwErrorText() {
  static std::string text;
  return text;
}

void onGlfwError(int code, const char* description) {
  std::lock_guard lock(glfwErrorMutex());
  glfwErrorText() = std::string(description ? description : "unknown error") + " (" + std::to_string(code) + ")";
}

// The primary monitor's content scale; on X11 GLFW takes it from Xft.dpi in the X resources,
// which is where desktops put the scale they apply to every program.
float monitorScale() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) return 1;
  float x = 1, y = 1;
  glfwGetMonitorContentScale(monitor, &x, &y);
  float scale = std::max(x, y);
  // A broken resource (Xft.dpi of 0 or of thousands) must not make the window unusable.
  return std::isfinite(scale) && scale >= 0.5f && scale <= 4 ? scale : 1;
}

// GLFW stays up after a loop that ended well: terminating it unloads the X and GL client
// libraries, whose leftovers leak checkers can then no longer attribute; a later run reuses it.
bool glfwUp = false;

}  // namespace

// App::Loop

App::Loop::Loop(App* a) : app(a), queue([this] { wake(); }) {}

std::string App::Loop::lastGlfwError() {
  std::lock_guard lock(glfwErrorMutex());
  return glfwErrorText().empty() ? std::string("no details") : glfwErrorText();
}

void App::Loop::wake() {
  std::lock_guard lock(wakeMutex);
  if (glfwReady) glfwPostEmptyEvent();
}

bool App::Loop::startGlfw() {
  glfwSetErrorCallback(onGlfwError);
  if (!glfwUp && !glfwInit()) return false;
  glfwUp = true;
  detail::setContentScale(monitorScale());
  return true;
}

bool App::Loop::initGlfw() {
  std::lock_guard lock(wakeMutex);
  if (!startGlfw()) {
    const char* display = std::getenv("DISPLAY");
    platform::logf("Cannot open the display %s: %s\n", display && *display ? display : "(DISPLAY is not set)",
                   lastGlfwError());
    return false;
  }
  glfwReady = true;
  return true;
}

void App::Loop::stopWaking() {
  std::lock_guard lock(wakeMutex);
  if (!glfwReady) return;
  glfwReady = false;
}

std::shared_ptr<Window> App::Loop::forget(Window* window) {
  auto it = std::find_if(windows.begin(), windows.end(), [&](auto& w) { return w.get() == window; });
  if (it == windows.end()) return nullptr;
  auto kept = *it;
  windows.erase(it);
  return kept;
}

int App::Loop::run() {
  if (quitRequested) {
    queue.close();
    return 0;
  }
  if (!initGlfw()) {
    queue.close();
    return 1;
  }
  running = true;
  queue.open();
  int status = 0;
  detail::FramePacer pacer;
  auto quitting = [this] { return quitRequested.load(); };
  while (!quitting()) {
    queue.runPending(quitting);
    if (quitting()) break;

    bool failed = false;
    for (auto& w : std::vector(windows)) {
      auto& impl = w->impl();
      if (impl.closed) continue;
      if (impl.closeRequested) {
        impl.closeRequested = false;
        impl.closeNow();
        if (quitting()) break;
        continue;
      }
      if (impl.visible && !impl.native && !impl.realize()) {
        failed = true;
        break;
      }
      impl.syncVisibility();
    }
    if (failed) {
      status = 1;
      break;
    }
    if (quitting() || windows.empty()) break;

    bool redraw = detail::takeRedrawRequest();
    bool wantFrame = false;
    bool forInput = false;
    for (auto& w : windows) {
      auto& impl = w->impl();
      if (redraw) impl.framesWanted = std::max(impl.framesWanted, 2);
      if (!impl.nativeVisible) continue;
      if (impl.framesWanted > 0 || impl.animating) wantFrame = true;
      if (impl.inputFrames > 0 || impl.animating) forInput = true;
    }
    double now = glfwGetTime();
    const double wait = pacer.wait(now, forInput);
    if (wantFrame && wait == 0) {
      pacer.drew(now);
      for (auto& w : std::vector(windows)) {
        auto& impl = w->impl();
        if (impl.closed || !impl.nativeVisible || !(impl.framesWanted > 0 || impl.animating)) continue;
        if (!impl.drawFrame()) {
          failed = true;
          break;
        }
        if (quitting()) break;
      }
      if (failed) {
        status = 1;
        break;
      }
      glfwPollEvents();
      continue;
    }
    if (wantFrame) {
      glfwWaitEventsTimeout(std::max(0.001, wait));
    } else if (queue.prepareToSleep()) {
      glfwWaitEvents();
      queue.awake();
    } else {
      glfwPollEvents();
    }
  }
  running = false;
  queue.close();
  // Quitting closes every window that has been shown, running its close handler.
  for (auto& w : std::vector(windows))
    if (w->impl().shownOnce) w->impl().closeNow();
  for (auto& w : windows) w->impl().destroyNative();
  stopWaking();
  if (status != 0) {
    // The display or its GL is unusable: start afresh on the next run.
    glfwTerminate();
    glfwUp = false;
  }
  return status;
}

// App

struct App::PostGate {
  std::mutex mutex;
  App* app = nullptr;  // none once the application is gone

  void post(std::function<void()> step) {
    std::lock_guard lock(mutex);
    if (app) app->post(std::move(step));
  }
};

App::App(std::string id, Metadata metadata)
    : id_(std::move(id)),
      metadata_(std::move(metadata)),
      preferences_(Preferences::fileForApp(id_)),
      loop_(std::make_unique<Loop>(this)),
      postGate_(std::make_shared<PostGate>()) {
  postGate_->app = this;
  if (currentApp) platform::logLine("A second application object was created; the first one stays current");
  if (!currentApp) currentApp = this;
  detail::FontLibrary::instance().setLanguage(textLanguage());
  // The scale is wanted before the loop runs: the program measures texts as it builds its
  // windows. Without a display it stays 1, and run() reports the display.
  std::lock_guard lock(loop_->wakeMutex);
  loop_->startGlfw();
}

App::~App() {
  {
    std::lock_guard lock(postGate_->mutex);
    postGate_->app = nullptr;
  }
  loop_->queue.close();
  for (auto& w : loop_->windows) {
    w->impl().destroyNative();
    w->impl().loop = nullptr;
  }
  loop_->stopWaking();
  if (currentApp == this) currentApp = nullptr;
}

App* App::current() { return currentApp; }

std::shared_ptr<Window> App::newWindow(std::string title) {
  auto impl = std::make_unique<Window::Impl>();
  impl->loop = loop_.get();
  impl->title = std::move(title);
  auto window = std::make_shared<Window>(Window::Key(), std::move(impl));
  loop_->windows.push_back(window);
  return window;
}

void App::post(std::function<void()> step) { loop_->queue.post(std::move(step)); }

int App::run() { return loop_->run(); }

void App::quit() {
  loop_->quitRequested = true;
  loop_->wake();
}

namespace {

// How an opener that has ended ended; it is reaped.
platform::MaybeError reapOpener(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return platform::Error::fromErrno("cannot wait for xdg-open: ", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFSIGNALED(status)) return platform::Error("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
  return platform::Error("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
}

// Watches every opener the process starts, on one thread of its own, until each has ended and
// is reaped, so that no zombie is left and the UI thread never waits. It serves every
// application object of the process and outlives each (an opener may run for hours after its
// URL was handed on), and its thread is joined when the process ends; openers still running
// then are left to the system.
class OpenerWatcher {
 public:
  using Settled = std::function<void(platform::MaybeError)>;

  static OpenerWatcher& instance() {
    static OpenerWatcher watcher;
    return watcher;
  }

  // Calls `settled` once, on the watcher's thread: with the way `pid` ended when that is within
  // kOpenerSettleTime, else with none when that time has passed and it still runs.
  void watch(pid_t pid, Settled settled) {
    Opener opener{pid, -1, std::chrono::steady_clock::now() + std::chrono::milliseconds(App::kOpenerSettleTime),
                  std::move(settled)};
    // A child that has ended stays a zombie until reaped, so its pidfd can still be opened. (The
    // C library's own pidfd_open lacks C linkage in its header here.)
    opener.pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    added_.push_back(std::move(opener));
    wake();
  }

  ~OpenerWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake();
    }
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  OpenerWatcher(const OpenerWatcher&) = delete;
  OpenerWatcher& operator=(const OpenerWatcher&) = delete;

 private:
  struct Opener {
    pid_t pid;
    int pidfd;  // -1: none could be opened; then the opener is only asked now and then
    std::chrono::steady_clock::time_point settleBy;
    Settled settled;  // empty once called
  };
  // Without a pidfd an opener that ended is found by asking this often.
  static constexpr std::chrono::milliseconds kAskEvery{100};

  OpenerWatcher() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void wake() {
    std::uint64_t one = 1;
    // A write fails only on a full counter, which wakes the watcher all the same.
    if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
  }

  static void settle(Opener& opener, platform::MaybeError failure) {
    if (auto settled = std::exchange(opener.settled, nullptr)) settled(std::move(failure));
  }

  void run() {
    std::vector<Opener> openers;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        std::move(added_.begin(), added_.end(), std::back_inserter(openers));
        added_.clear();
      }
      const auto now = std::chrono::steady_clock::now();
      std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
      auto until = std::chrono::steady_clock::time_point::max();
      if (wakeFd_ < 0) until = now + kAskEvery;  // nothing wakes it: it looks now and then
      for (auto& opener : openers) {
        if (opener.pidfd >= 0)
          fds.push_back({opener.pidfd, POLLIN, 0});
        else
          until = std::min(until, now + kAskEvery);
        if (opener.settled) until = std::min(until, opener.settleBy);
      }
      int timeout = -1;
      if (until != std::chrono::steady_clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        timeout = int(std::max<std::int64_t>(left.count(), 0));
      }
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) std::this_thread::sleep_for(kAskEvery);
      std::uint64_t count = 0;
      while (wakeFd_ >= 0 && read(wakeFd_, &count, sizeof count) > 0) {
      }

      const auto after = std::chrono::steady_clock::now();
      std::erase_if(openers, [&](Opener& opener) {
        bool ended = false;
        if (opener.pidfd >= 0) {
          pollfd ready{opener.pidfd, POLLIN, 0};
          ended = poll(&ready, 1, 0) > 0;
        } else {
          siginfo_t info{};
          ended = waitid(P_PID, id_t(opener.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
        }
        if (ended) {
          settle(opener, reapOpener(opener.pid));
          if (opener.pidfd >= 0) close(opener.pidfd);
          return true;
        }
        if (after >= opener.settleBy) settle(opener, std::nullopt);
        return false;
      });
    }
    for (auto& opener : openers)
      if (opener.pidfd >= 0) close(opener.pidfd);
  }

  const int wakeFd_;
  std::mutex mutex_;
  std::vector<Opener> added_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

platform::MaybeError App::openUrl(const std::string& url, OpenOutcome outcome) {
  const char* opener = "xdg-open";
  std::string arg0 = opener;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (rc != 0) return platform::Error::fromErrno("cannot start xdg-open: ", rc);
  // The watcher may outlive the application, so it posts through the gate.
  OpenerWatcher::instance().watch(pid, [gate = postGate_, outcome = std::move(outcome)](platform::MaybeError failure) {
    if (outcome) gate->post([outcome, failure = std::move(failure)] { outcome(failure); });
  });
  return std::nullopt;
}

void App::setTheme(std::shared_ptr<const Theme> theme) { detail::setTheme(std::move(theme)); }
std::shared_ptr<const Theme> App::theme() const { return detail::themePtr(); }
void App::setThemeVariant(ThemeVariant variant) { detail::setVariant(variant); }
ThemeVariant App::themeVariant() const { return detail::variant(); }

}  // namespace toolkit
