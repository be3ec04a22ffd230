/*
 * Starts the patcher as a child process and follows it: its standard output goes through a pipe to
 * a reader thread, which cuts the output into lines, stamps each with the moment it was read and
 * wakes waiters under one mutex. waitForLine, lines and timedLines read that shared state, and
 * waitForExit reaps the child, caches its status and joins the reader, so every line is stored
 * once it returns. The static helpers drive the X server, through xdotool and ImageMagick runs
 * made by runTool or directly through Xlib.
 */
#include "e2e/patcher_process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

extern char** environ;

namespace e2e {
namespace {

// Both ends are close-on-exec so that no child keeps a stray copy; the dup2 in spawn gives the
// child a stdout without that flag.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Hands the descriptor over so that the destructor no longer closes it.
  int release(int i) { return std::exchange(fds[i], -1); }
};

// The pointers point into `texts`, which must outlive the result and must not grow in the
// meantime.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Spawns argv with stdout on `out` (stderr stays the test's); -1 on failure.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// Escapes ASCII punctuation so the title matches literally, e.g. "Starwake Patcher v1.0.0" becomes
// "^Starwake Patcher v1\.0\.0$"; bytes of 0x80 and above pass unchanged, which keeps UTF-8 intact.
std::string regexForExactText(const std::string& text) {
  std::string out = "^";
  for (unsigned char c : text) {
    if (c < 0x80 && std::ispunct(c)) out += '\\';
    out += static_cast<char>(c);
  }
  return out + "$";
}

}  // namespace

std::optional<std::string> runTool(const std::vector<std::string>& argv) {
  Pipe p;
  if (p.fds[0] < 0) return std::nullopt;
  pid_t pid = spawn(argv, currentEnvironment(), p.fds[1]);
  // The parent must close its write end, or read would never see end-of-file after the child
  // exits.
  close(p.release(1));
  if (pid < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  // Reads everything before waiting, so a child with more output than the pipe holds cannot block
  // on a full pipe.
  for (ssize_t n; (n = read(p.fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal or a non-zero exit gives no output at all, even if some was read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::map<std::string, std::string> playerEnvironment(const std::filesystem::path& home, const std::string& lang) {
  // Empty values are removed from the inherited environment by the constructor, so LANG alone
  // decides the language.
  return {{"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"DISABLE_UPDATES", "1"},
          {"LANG", lang},
          {"LANGUAGE", ""},
          {"LC_ALL", ""},
          {"LC_MESSAGES", ""}};
}

PatcherProcess::PatcherProcess(const std::string& exe, const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  // Drops every inherited entry that `env` names, then adds only the entries of `env` that have a
  // value, so an empty value unsets the variable.
  for (auto& entry : currentEnvironment()) {
    auto name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) environment.push_back(entry);
  }
  for (auto& [name, value] : env)
    if (!value.empty()) environment.push_back(name + "=" + value);
  Pipe p;
  pid_ = spawn({exe}, environment, p.fds[1]);
  close(p.release(1));
  // On a failed spawn pid_ stays -1 and no reader starts; the Pipe destructor closes the read end.
  if (pid_ < 0) return;
  reader_ = std::thread([this, fd = p.release(0)] { readOutput(fd); });
}

PatcherProcess::~PatcherProcess() {
  // A child that waitForExit has not reaped is killed and reaped here; the reader is joined only
  // afterwards, since it ends only at end-of-file.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) reader_.join();
}

void PatcherProcess::readOutput(int fd) {
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Every complete line from one read gets the same time stamp; a partial line stays in
    // `pending` until its newline arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      lines_.push_back(pending.substr(0, end));
      times_.push_back(now);
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  // Output that ends without a newline still becomes a last line.
  if (!pending.empty()) {
    lines_.push_back(pending);
    times_.push_back(std::chrono::steady_clock::now());
  }
  // Lets waitForLine give up at once on a line that can no longer come.
  outputEnded_ = true;
  changed_.notify_all();
}

bool PatcherProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also holds once output has ended, so the search after it tells a found line from
  // an ended process.
  return changed_.wait_for(lock, timeout, [&] {
    for (auto& l : lines_)
      if (l == line) return true;
    return outputEnded_;
  }) && std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> PatcherProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<PatcherProcess::TimedLine> PatcherProcess::timedLines() const {
  std::lock_guard lock(mutex_);
  std::vector<TimedLine> out;
  out.reserve(lines_.size());
  // lines_ and times_ are always appended together under the mutex, so their indices match.
  for (std::size_t i = 0; i < lines_.size(); ++i) out.emplace_back(lines_[i], times_[i]);
  return out;
}

std::optional<unsigned long> findWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    // Polls every 50 ms and tries at least once even with a zero time-out; an empty title becomes
    // ".", which matches any name.
    auto out = runTool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                        title.empty() ? "." : regexForExactText(title)});
    // stoul stops at the first newline, so with several matches the first id is taken.
    if (out && !out->empty()) return std::stoul(*out);
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool PatcherProcess::requestClose(unsigned long window) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The WM_DELETE_WINDOW atom goes in the first data word of a WM_PROTOCOLS message, as a window
  // manager sends it.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display.get(), window, False, NoEventMask, &event) != 0;
  // Flushes the event to the server before the display connection is closed.
  XSync(display.get(), False);
  return sent;
}

bool PatcherProcess::click(unsigned long window, int x, int y) {
  // The toolkit sees the pointer arrive in one frame and the button in later ones, as with a
  // real mouse.
  auto id = std::to_string(window);
  if (!runTool({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)})) return false;
  std::this_thread::sleep_for(300ms);
  if (!runTool({"xdotool", "mousedown", "1"})) return false;
  std::this_thread::sleep_for(100ms);
  return runTool({"xdotool", "mouseup", "1"}).has_value();
}

std::optional<std::pair<int, int>> PatcherProcess::windowSize(unsigned long window) {
  auto out = runTool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!out) return std::nullopt;
  int width = -1, height = -1;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);) {
    // "WIDTH=" is 6 characters long and "HEIGHT=" 7; a missing field leaves -1 and gives no size.
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
  if (width < 0 || height < 0) return std::nullopt;
  return std::pair{width, height};
}

bool PatcherProcess::key(unsigned long window, const std::string& keys) {
  // GLFW takes a key's release and next press less than 20 ms apart (by the X server's clock) for
  // the server's own key repeat and drops the second press; a loaded X server can stamp two
  // events sent 25 ms apart closer than that. Half of the delay goes between them.
  std::vector<std::string> argv{"xdotool", "windowfocus", "--sync", std::to_string(window), "key", "--delay", "200"};
  std::istringstream in(keys);
  // Each space-separated key name becomes its own xdotool argument.
  for (std::string k; in >> k;) argv.push_back(k);
  return runTool(argv).has_value();
}

std::optional<std::string> PatcherProcess::pixels(unsigned long window) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  // A window that goes away meanwhile is an X error, which by default ends the test program.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto destroy = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap),
      destroy);
  // Syncs before restoring the old handler, so that an error from XGetImage is delivered while the
  // ignoring handler is still set.
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  if (!image) return std::nullopt;
  // Includes the padding at the end of each row; this is only compared with other captures of the
  // same window.
  return std::string(image->data, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height));
}

bool PatcherProcess::type(unsigned long window, const std::string& text) {
  auto id = std::to_string(window);
  return runTool({"xdotool", "windowfocus", "--sync", id, "type", "--delay", "20", text}).has_value();
}

bool PatcherProcess::screenshot(unsigned long window, const std::string& path) {
  // A window that has not drawn its first frames yet is one flat colour: try again, as long as
  // the other waits for a window's drawing (a sanitizer build building a large font atlas on a
  // loaded machine can take most of it).
  auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    if (!runTool({"import", "-window", std::to_string(window), path})) return false;
    auto colours = runTool({"identify", "-format", "%k", path});
    // identify's %k counts the distinct colours; more than 8 is taken as a window that has drawn.
    if (colours && std::atoi(colours->c_str()) > 8) return true;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// After reaping, the pid may already belong to another process, so no signal is sent then.
bool PatcherProcess::signal(int sig) const { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }

std::optional<int> PatcherProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls with WNOHANG every 20 ms until the deadline.
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal exit gives its code, a signal gives 128 plus its number, e.g. 137 for SIGKILL.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The reader is joined here, so all output is in lines_ when this returns.
      if (reader_.joinable()) reader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace e2e
