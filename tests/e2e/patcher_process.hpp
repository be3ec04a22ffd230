#pragma once
// The real patcher as a child process under the test's X server: its log lines as they arrive,
// its windows, real input through xdotool and a window manager's close request.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

// The main window's title in English, as the test builds (version 1.0.0) show it.
inline constexpr const char* kTitle = "Starwake Patcher v1.0.0";

using namespace std::chrono_literals;

// Runs a program to its end and gives its standard output (tools such as xdotool and import).
std::optional<std::string> runTool(const std::vector<std::string>& argv);

// A mapped X window of process `pid` whose title is exactly `title` (any title when empty).
std::optional<unsigned long> findWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout = 60s);

// A player's environment: home folder `home` (its configuration below it), language `lang`, no
// self-update.
std::map<std::string, std::string> playerEnvironment(const std::filesystem::path& home,
                                                     const std::string& lang = "en_US.UTF-8");

class PatcherProcess {
 public:
  // Starts `exe` with the test's environment changed by `env` (an empty value unsets).
  PatcherProcess(const std::string& exe, const std::map<std::string, std::string>& env);
  ~PatcherProcess();
  PatcherProcess(const PatcherProcess&) = delete;
  PatcherProcess& operator=(const PatcherProcess&) = delete;

  // Waits until a log line equal to `line` has been written; false after the time-out.
  bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = 60s);
  std::vector<std::string> lines() const;
  // The lines with the moments the test read them, for timing what the patcher does between two.
  using TimedLine = std::pair<std::string, std::chrono::steady_clock::time_point>;
  std::vector<TimedLine> timedLines() const;
  pid_t pid() const { return pid_; }

  // The X window of this process whose title is exactly `title`, once it is mapped.
  std::optional<unsigned long> waitForWindow(const std::string& title,
                                             std::chrono::milliseconds timeout = 60s) const {
    return findWindow(pid_, title, timeout);
  }
  // What a window manager sends when the player closes a window (WM_DELETE_WINDOW).
  static bool requestClose(unsigned long window);
  // A click of the left button at (x, y) inside the window.
  static bool click(unsigned long window, int x, int y);
  // Width and height of the window.
  static std::optional<std::pair<int, int>> windowSize(unsigned long window);
  // Presses `keys` one after another (separated by spaces, such as "Escape Tab Return").
  static bool key(unsigned long window, const std::string& keys);
  static bool type(unsigned long window, const std::string& text);
  // The window's pixels as the X server holds them now, for telling pictures apart quickly.
  static std::optional<std::string> pixels(unsigned long window);
  // Saves a PNG of the window once it shows more than a flat background.
  static bool screenshot(unsigned long window, const std::string& path);

  // Sends `sig` to the process, as a crash or the player's kill would end it.
  bool signal(int sig) const;
  // The exit status once the process has ended (128 + the signal for one that ended it); none
  // after the time-out.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 60s);

 private:
  void readOutput(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::chrono::steady_clock::time_point> times_;  // of lines_, each as it was read
  bool outputEnded_ = false;
  std::thread reader_;
};

}  // namespace e2e
