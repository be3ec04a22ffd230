#pragma once
// The log: English lines on standard output, each written whole, from any thread.
#include <fmt/printf.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes `text` as one line; a missing line end is added. Control characters in it (U+0000 to
// U+001F, U+007F, U+0080 to U+009F, a stray C1 byte too) are written as escapes such as "\n",
// "\x1b" or "\u0085", so that no text can forge a line or reach the terminal as a command.
void logLine(std::string_view text);

// printf-style log line; argument types are checked when it runs, a bad format is logged as is.
template <class... Args>
void logf(std::string_view format, const Args&... args) {
  std::string line;
  try {
    line = fmt::sprintf(format, args...);
  } catch (const fmt::format_error&) {
    line = std::string(format);
  }
  logLine(line);
}

// Where lines go. The default writes to standard output; tests install their own to capture.
using LogSink = std::function<void(std::string_view line)>;
// Installs `sink` (an empty one restores standard output) and returns the previous sink.
LogSink setLogSink(LogSink sink);

// Captures the log for the lifetime of the object (tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Every line so far, each ending in "\n".
  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  LogSink previous_;
};

}  // namespace platform
