#include "platform/log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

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

}  // namespace

void logLine(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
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
