#include "toolkit/painter.hpp"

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
  if (!fonts_.fonts[detail::styleKind(style)]) detail::FontLibrary::instance().want(style);
  return fonts_.font(style);
}

ImU32 Painter::color(std::string_view name) const { return toImU32(detail::themeColor(name)); }

void Painter::defer(std::function<void()> handler) { deferred_.push_back(std::move(handler)); }

void Painter::focusable() {
  ImGuiContext& g = *GImGui;
  if (g.LastItemData.ID != 0) focusables_.push_back({g.LastItemData.ID, g.CurrentWindow});
}

ImVec2 Painter::measure(std::string_view text, const TextStyle& style) const {
  ImFont* f = font(style);
  ImVec2 size = f->CalcTextSizeA(textSize_, FLT_MAX, 0, text.data(), text.data() + text.size());
  return ImVec2(size.x, lineHeight(style));
}

float Painter::lineHeight(const TextStyle& style) const {
  ImFont* f = font(style);
  return (f->Ascent - f->Descent) * textSize_ / f->FontSize;
}

void Painter::text(ImVec2 at, std::string_view text, const TextStyle& style, ImU32 color) const {
  ImFont* f = font(style);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddText(f, textSize_, at, color, text.data(), text.data() + text.size());
  float width = 0;
  if (style.underline || style.strikethrough) width = measure(text, style).x;
  float height = lineHeight(style);
  if (style.underline) list->AddLine(ImVec2(at.x, at.y + height - 1), ImVec2(at.x + width, at.y + height - 1), color);
  if (style.strikethrough)
    list->AddLine(ImVec2(at.x, at.y + height / 2), ImVec2(at.x + width, at.y + height / 2), color);
}

bool Painter::button(const void* id, ImVec2 at, ImVec2 size, std::string_view label, bool disabled) {
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(at);
  if (disabled) {
    ImGui::PushStyleColor(ImGuiCol_Text, color(colorName::disabled));
    ImGui::PushStyleColor(ImGuiCol_Button, color(colorName::disabledButton));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color(colorName::disabledButton));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, color(colorName::disabledButton));
    ImGui::BeginDisabled();
  }
  std::string text(label);
  text += "##button";
  bool pressed = ImGui::Button(text.c_str(), size);
  if (!disabled) focusable();
  if (disabled) {
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
  }
  ImGui::PopID();
  return pressed && !disabled;
}

}  // namespace toolkit
