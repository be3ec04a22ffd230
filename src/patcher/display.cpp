#include "patcher/display.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/number_printer.hpp"

namespace patcher {
namespace {

constexpr std::array<const char*, 9> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

}  // namespace

std::string trimString(std::string_view path) {
  constexpr size_t limit = 50;
  constexpr size_t kept = 47;
  // Each code point as its bytes in `path`; an invalid byte is one code point of no bytes.
  struct Point {
    size_t at;
    size_t length;
  };
  std::vector<Point> points;
  const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
  const auto size = static_cast<int64_t>(path.size());
  for (int64_t at = 0; at < size;) {
    int64_t next = at;
    UChar32 c;
    U8_NEXT(bytes, next, size, c);
    if (c < 0) next = at + 1;
    points.push_back({static_cast<size_t>(at), c < 0 ? 0 : static_cast<size_t>(next - at)});
    at = next;
  }
  if (points.size() < limit) return std::string(path);
  std::string out = "…";
  for (size_t i = points.size() - kept; i < points.size(); ++i) {
    if (points[i].length == 0) {
      out += "\uFFFD";
    } else {
      out += path.substr(points[i].at, points[i].length);
    }
  }
  return out;
}

std::string humanizeBytes(double bytes, const platform::NumberPrinter& printer) {
  size_t unit = 0;
  while (bytes >= 1024 && unit < units.size() - 1) {
    bytes *= 0x1p-10;
    ++unit;
  }
  return printer.general(bytes) + units[unit];
}

std::string humanizeBytes(double bytes) { return humanizeBytes(bytes, platform::systemNumberPrinter()); }

}  // namespace patcher
