#pragma once
// Sizes, positions and colours in the toolkit's units (logical pixels).
#include <cstdint>

namespace toolkit {

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  float x = 0;
  float y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// 8-bit RGBA.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace toolkit
