/*
 * Builds two display texts without translation. trimString walks a path's UTF-8 sequences and
 * keeps only the tail of a long path. humanizeBytes scales a byte count by 1024 through the unit
 * table and prints it with a number printer.
 */
#include "patcher/display.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/number_printer.hpp"
#include "platform/utf8.hpp"

namespace patcher {
namespace {

constexpr std::array<const char*, 9> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

}  // namespace

std::string trimString(std::string_view path) {
  constexpr size_t limit = 50;
  constexpr size_t kept = 47;
  // Each byte that starts no well-formed sequence counts as one character, shown as U+FFFD.
  struct Character {
    size_t offset;
    platform::utf8::Sequence sequence;
  };
  std::vector<Character> characters;
  platform::utf8::forEachSequence(path, [&](const platform::utf8::Sequence& sequence, size_t offset) {
    characters.push_back({offset, sequence});
  });
  // A path of exactly 50 characters is already cut: 49 stays whole, while 50 becomes the ellipsis
  // and the last 47.
  if (characters.size() < limit) return std::string(path);
  std::string out = "…";
  for (size_t i = characters.size() - kept; i < characters.size(); ++i) {
    const auto& [offset, sequence] = characters[i];
    out += sequence.valid ? path.substr(offset, sequence.length) : platform::utf8::kReplacementText;
  }
  return out;
}

std::string humanizeBytes(double bytes, const platform::NumberPrinter& printer) {
  size_t unit = 0;
  while (bytes >= 1024 && unit < units.size() - 1) {
    // 0x1p-10 is exactly 1/1024, so 1536 becomes 1.5 and prints as 1.5KiB.
    bytes *= 0x1p-10;
    ++unit;
  }
  return printer.general(bytes) + units[unit];
}

std::string humanizeBytes(double bytes) { return humanizeBytes(bytes, platform::systemNumberPrinter()); }

}  // namespace patcher
