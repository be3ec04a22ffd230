#include "patcher/display.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/number_printer.hpp"

namespace patcher {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point at the start of `text` and its length in bytes; an invalid byte is U+FFFD of
// length 1.
std::pair<char32_t, size_t> decodeOne(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {replacement, 1};
  }
  if (text.size() < length) return {replacement, 1};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {replacement, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {replacement, 1};
  return {cp, length};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::array<const char*, 9> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

}  // namespace

std::string trimString(std::string_view path) {
  constexpr size_t limit = 50;
  constexpr size_t kept = 47;
  std::vector<char32_t> points;
  for (size_t at = 0; at < path.size();) {
    auto [cp, length] = decodeOne(path.substr(at));
    points.push_back(cp);
    at += length;
  }
  if (points.size() < limit) return std::string(path);
  std::string out = "…";
  for (size_t i = points.size() - kept; i < points.size(); ++i) appendUtf8(out, points[i]);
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
