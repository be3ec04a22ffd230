#pragma once
// Fonts found with fontconfig and laid into ImGui font atlases. Only the characters that the
// program's texts use (plus a base set) are rasterised; a text with new characters rebuilds the
// atlases before the next frame. Each character comes from the first font that has it: the
// theme's font for the style, then fontconfig's fallbacks (CJK from the language's own font).
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "toolkit/theme.hpp"

namespace toolkit::detail {

// The ImGui fonts of one atlas, one per style kind.
struct AtlasFonts {
  static constexpr int kinds = 8;  // bold, italic and monospace combined
  std::array<ImFont*, kinds> fonts{};
  std::vector<std::unique_ptr<ImVector<ImWchar>>> ranges;  // alive as long as the atlas
  unsigned generation = 0;
  ImFont* font(const TextStyle& style) const;
};

int styleKind(const TextStyle& style);

class FontLibrary {
 public:
  static FontLibrary& instance();

  // Makes sure the characters of `text` are in the atlases from the next build on.
  void note(std::string_view text);
  // Changes when an atlas needs building again (new characters, another theme).
  unsigned generation() const;
  // The theme's fonts changed.
  void invalidate();
  // Adds `style` to the styles the atlases carry (regular and bold always are).
  void want(const TextStyle& style);

  // Clears `atlas` and lays the fonts in, rasterised at `pixelScale` device pixels per unit.
  // False (logged) when the atlas cannot be built.
  bool build(ImFontAtlas& atlas, AtlasFonts& fonts, float pixelScale);

  // The font of `style` in the measuring atlas (no texture), built when needed at the content
  // scale, so that measurements match what windows draw; null when no font can be built.
  ImFont* measuringFont(const TextStyle& style);

  // The language whose fonts are preferred for CJK characters (a BCP 47 tag).
  void setLanguage(std::string_view tag);

  struct State;

 private:
  FontLibrary();
  std::unique_ptr<State> state_;
};

}  // namespace toolkit::detail
