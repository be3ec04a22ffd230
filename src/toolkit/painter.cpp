/*
 * Carries one window's frame of drawing: the fonts of the window's atlas, the theme's sizes read
 * once at construction, handlers deferred until after the frame, and the ImGui items that join Tab
 * order. The text helpers measure and draw with the style's font scaled to the theme's text size.
 * button draws an ImGui button with no visible label and paints the caption itself through label.
 */
#include "toolkit/painter.hpp"

#include <algorithm>
#include <cfloat>

#include "toolkit/internal.hpp"

namespace toolkit {

ImU32 toImU32(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }

Painter::Painter(const detail::AtlasFonts& fonts)
    : fonts_(fonts),
      textSize_(detail::themeSize(sizeName::text)),
      padding_(detail::themeSize(sizeName::padding)),
      innerPadding_(detail::themeSize(sizeName::innerPadding)) {}

ImFont* Painter::font(const TextStyle& style) const {
  // When the atlas lacks this style's kind, the library is told to carry the style, so a later
  // atlas build adds it. This frame still uses whatever fonts_.font returns.
  if (!fonts_.fonts[detail::styleKind(style)]) detail::FontLibrary::instance().want(style);
  return fonts_.font(style);
}

ImU32 Painter::color(std::string_view name) const { return toImU32(detail::themeColor(name)); }

void Painter::defer(std::function<void()> handler) { deferred_.push_back(std::move(handler)); }

void Painter::focusable() {
  ImGuiContext& g = *GImGui;
  // An ID of 0 means the last item has none, so nothing is recorded for Tab order.
  if (g.LastItemData.ID != 0) focusables_.push_back({g.LastItemData.ID, g.CurrentWindow});
}

ImVec2 Painter::measure(std::string_view text, const TextStyle& style) const {
  ImFont* f = font(style);
  // A wrap width of 0 means no wrapping. The height is replaced so that every measurement in a
  // style gives one line's height.
  ImVec2 size = f->CalcTextSizeA(textSize_, FLT_MAX, 0, text.data(), text.data() + text.size());
  return ImVec2(size.x, lineHeight(style));
}

float Painter::lineHeight(const TextStyle& style) const {
  ImFont* f = font(style);
  // Ascent and Descent are in the font's rasterised size, and Descent is negative. For example, 12
  // and −4 at FontSize 16 with text size 13 give 16 × 13 / 16 = 13.
  return (f->Ascent - f->Descent) * textSize_ / f->FontSize;
}

void Painter::text(ImVec2 at, std::string_view text, const TextStyle& style, ImU32 color, ImDrawList* list) const {
  ImFont* f = font(style);
  if (!list) list = ImGui::GetWindowDrawList();
  list->AddText(f, textSize_, at, color, text.data(), text.data() + text.size());
  float width = 0;
  // The width is measured only when a line has to be drawn across the text.
  if (style.underline || style.strikethrough) width = measure(text, style).x;
  float height = lineHeight(style);
  if (style.underline) list->AddLine(ImVec2(at.x, at.y + height - 1), ImVec2(at.x + width, at.y + height - 1), color);
  if (style.strikethrough)
    list->AddLine(ImVec2(at.x, at.y + height / 2), ImVec2(at.x + width, at.y + height / 2), color);
}

void Painter::label(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 align, ImVec2 clipMin,
                    ImVec2 clipMax) const {
  const char* begin = text.data();
  const char* end = begin + text.size();
  ImVec2 extent = ImGui::CalcTextSize(begin, end);  // measures the whole text: "##" hides nothing here
  // With align 0.5, a 60-wide text in a 100-wide box starts 20 in. The std::max keeps wider text
  // starting at min, so only its far end is clipped.
  ImVec2 at(min.x + std::max(0.0f, (max.x - min.x - extent.x) * align.x),
            min.y + std::max(0.0f, (max.y - min.y - extent.y) * align.y));
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(clipMin, clipMax, true);
  list->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), begin, end);
  list->PopClipRect();
}

bool Painter::button(const void* id, ImVec2 at, ImVec2 size, std::string_view caption, bool disabled) {
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(at);
  if (disabled) {
    ImGui::PushStyleColor(ImGuiCol_Text, color(colorName::disabled));
    ImGui::PushStyleColor(ImGuiCol_Button, color(colorName::disabledButton));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color(colorName::disabledButton));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, color(colorName::disabledButton));
    ImGui::BeginDisabled();
  }
  // The ID under PushID(id) keeps buttons apart. The caption is drawn by label below, so no part
  // of it is hidden.
  bool pressed = ImGui::Button("##button", size);
  ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImVec2 end(at.x + size.x, at.y + size.y);
  label(ImVec2(at.x + padding.x, at.y + padding.y), ImVec2(end.x - padding.x, end.y - padding.y), caption,
        ImGui::GetStyle().ButtonTextAlign, at, end);
  // Disabled buttons stay out of Tab order.
  if (!disabled) focusable();
  if (disabled) {
    ImGui::EndDisabled();
    // Pops the four colours pushed above, after EndDisabled ends the disabled block.
    ImGui::PopStyleColor(4);
  }
  ImGui::PopID();
  return pressed && !disabled;
}

}  // namespace toolkit
