#include "platform/log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/utf8.hpp"

namespace platform {
namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

// The line and paragraph separators, which some viewers break lines at, and the direction
// controls, which reorder how the rest of a line reads.
bool isLayoutControl(char32_t cp) {
  return cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Texts from the server end up in log lines: a line feed in a file name would forge a line of
// its own, an escape sequence would reach the player's terminal, a direction control would
// make a line read otherwise than it is. C0 controls, DEL, the C1 controls (also as stray
// bytes) and those layout controls are written as escapes; everything else stays as it is.
std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    const utf8::Sequence sequence = utf8::decodeFirst(text);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (!sequence.valid && c >= 0x80 && c <= 0x9F)) {
      out += fmt::sprintf("\\x%02x", c);
    } else if (const char32_t cp = sequence.codePoint;
               sequence.valid && cp >= 0x80 && (cp <= 0x9F || isLayoutControl(cp))) {
      out += fmt::sprintf("\\u%04x", static_cast<unsigned>(cp));
    } else {
      out.append(text.substr(0, sequence.length));
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace

void logLine(std::string_view text) {
  // One line end of the caller's own; anything else in the text is escaped.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = escapeControls(text);
  line.push_back('\n');
  std::lock_guard lock(logMutex());
  if (auto& sink = currentSink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  return std::exchange(currentSink(), std::move(sink));
}

struct LogCapture::Impl {
  mutable std::mutex mutex;
  std::string text;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  previous_ = setLogSink([impl = impl_](std::string_view line) {
    std::lock_guard lock(impl->mutex);
    impl->text.append(line);
  });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::string LogCapture::text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::string all = text();
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace platform
