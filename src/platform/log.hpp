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
// U+001F, U+007F, U+0080 to U+009F, a stray C1 byte too), the line and paragraph separators
// U+2028 and U+2029 and the direction controls U+202A to U+202E and U+2066 to U+2069 are written
// as escapes such as "\n", "\x1b", "\u0085" or "\u202e", so that no text can forge a line,
// reach the terminal as a command or change how a line reads.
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
