#pragma once
// Text measurement with the fonts that draw.
#include <string_view>

#include "toolkit/geometry.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

// The size of `text` (one line) in `style` at `size`, with the current theme's fonts.
Size measureText(std::string_view text, const TextStyle& style, float size);
// The current theme's text size.
float textSize();

}  // namespace toolkit
