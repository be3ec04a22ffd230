#pragma once
// Toolkit-internal: the frame a window is drawing, and the drawing helpers the widgets share.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "toolkit/fonts.hpp"
#include "toolkit/geometry.hpp"
#include "toolkit/theme.hpp"

namespace toolkit {

class Painter {
 public:
  explicit Painter(const detail::AtlasFonts& fonts);

  ImFont* font(const TextStyle& style) const;
  float textSize() const { return textSize_; }
  float padding() const { return padding_; }
  float innerPadding() const { return innerPadding_; }
  ImU32 color(std::string_view name) const;

  // Runs `handler` on the UI thread after this frame.
  void defer(std::function<void()> handler);
  // Something on screen moves: draw another frame soon.
  void animate() { animating_ = true; }
  // The last ImGui item takes part in Tab navigation.
  void focusable();

  // Draws one line of text with its top-left corner at `at`, into `list` (default: the current
  // ImGui window's).
  void text(ImVec2 at, std::string_view text, const TextStyle& style, ImU32 color, ImDrawList* list = nullptr) const;
  // Draws `text` whole as ImGui places an item's label: aligned by `align` within [min, max],
  // clipped to [clipMin, clipMax], in the current font and text colour. ImGui's own label drawing
  // hides what follows "##", and a label may come from a server or a folder name.
  void label(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 align, ImVec2 clipMin, ImVec2 clipMax) const;
  // The size of `text` in `style` at the theme's text size (as measureText).
  ImVec2 measure(std::string_view text, const TextStyle& style = {}) const;
  float lineHeight(const TextStyle& style = {}) const;

  // A push-button at `at` of `size` showing `caption`; true when it was activated this frame.
  bool button(const void* id, ImVec2 at, ImVec2 size, std::string_view caption, bool disabled);

  // The frame's results, for the window.
  bool animating() const { return animating_; }
  std::vector<std::function<void()>> takeDeferred() { return std::move(deferred_); }
  struct Focusable {
    ImGuiID id;
    ImGuiWindow* window;
  };
  const std::vector<Focusable>& focusables() const { return focusables_; }

 private:
  const detail::AtlasFonts& fonts_;
  float textSize_, padding_, innerPadding_;
  bool animating_ = false;
  std::vector<std::function<void()>> deferred_;
  std::vector<Focusable> focusables_;
};

ImU32 toImU32(Color c);

}  // namespace toolkit
