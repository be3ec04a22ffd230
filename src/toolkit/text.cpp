/*
 * Measures one line of text with the font the font library gives for measuring a style, and reads
 * the theme's body text size.
 */
#include "toolkit/text.hpp"

#include <cfloat>

#include "toolkit/fonts.hpp"
#include "toolkit/internal.hpp"

namespace toolkit {

Size measureText(std::string_view text, const TextStyle& style, float size) {
  auto& library = detail::FontLibrary::instance();
  library.note(text);
  ImFont* font = library.measuringFont(style);
  // A size that is zero, negative or NaN fails the test and gives an empty Size, as does a missing
  // font.
  if (!font || !(size > 0)) return {};
  ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  float scale = size / font->FontSize;
  return Size{extent.x, (font->Ascent - font->Descent) * scale};
}

float textSize() { return detail::themeSize(sizeName::text); }

}  // namespace toolkit
