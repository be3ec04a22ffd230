/*
 * Holds the built-in theme and the process-wide look: the current theme, the dark or light variant
 * and the content scale, plus a redraw flag that changes raise and the frame loop takes. Changing
 * the theme or the scale invalidates the font library so that fonts are built again. The default
 * theme answers colours from a table of dark and light pairs, fonts as fontconfig patterns, icons
 * as single symbol characters and sizes from a fixed table.
 */
#include "toolkit/theme.hpp"

#include <atomic>
#include <chrono>
#include <map>

#include "toolkit/fonts.hpp"
#include "toolkit/internal.hpp"

namespace toolkit {
namespace {

struct Palette {
  Color dark, light;
};

class DefaultTheme final : public Theme {
 public:
  Color color(std::string_view name, ThemeVariant variant) const override {
    auto it = colors().find(name);
    if (it == colors().end()) return Color{0, 0, 0, 0};
    // Any variant other than light, 2 for example, gets the dark colour.
    return variant == variantLight ? it->second.light : it->second.dark;
  }

  FontResource font(const TextStyle& style) const override {
    // Only monospace, bold and italic shape the pattern: a bold italic monospace style gives
    // "monospace:weight=bold:slant=italic", and the other style fields do not change it.
    std::string pattern = style.monospace ? "monospace" : "sans-serif";
    if (style.bold) pattern += ":weight=bold";
    if (style.italic) pattern += ":slant=italic";
    return FontResource{pattern};
  }

  IconResource icon(std::string_view name) const override {
    static const std::map<std::string_view, std::string_view, std::less<>> icons = {
        {iconName::folder, "\u25B8"}, {iconName::folderOpen, "\u25BE"}, {iconName::moveUp, "\u2191"},
        {iconName::home, "\u2302"},   {iconName::info, "\u2139"},       {iconName::warning, "\u26A0"},
        {iconName::file, "\u25AB"},
    };
    auto it = icons.find(name);
    // An unknown icon name gives an empty glyph.
    return IconResource{it == icons.end() ? std::string() : std::string(it->second)};
  }

  float size(std::string_view name) const override {
    static const std::map<std::string_view, float, std::less<>> sizes = {
        {sizeName::text, 14},       {sizeName::padding, 4},   {sizeName::innerPadding, 8},
        {sizeName::inputRadius, 5}, {sizeName::inputBorder, 1}, {sizeName::scrollBar, 12},
        {sizeName::separatorThickness, 1},
    };
    auto it = sizes.find(name);
    // An unknown size name gives 0.
    return it == sizes.end() ? 0 : it->second;
  }

 private:
  static const std::map<std::string_view, Palette, std::less<>>& colors() {
    static const std::map<std::string_view, Palette, std::less<>> table = {
        {colorName::background, {{23, 24, 28, 255}, {245, 245, 247, 255}}},
        {colorName::foreground, {{232, 232, 236, 255}, {28, 28, 32, 255}}},
        {colorName::disabled, {{104, 106, 114, 255}, {160, 162, 170, 255}}},
        {colorName::button, {{54, 56, 64, 255}, {224, 225, 230, 255}}},
        {colorName::disabledButton, {{38, 39, 44, 255}, {236, 236, 239, 255}}},
        {colorName::hover, {{68, 71, 82, 255}, {210, 212, 220, 255}}},
        {colorName::pressed, {{86, 90, 104, 255}, {194, 197, 208, 255}}},
        {colorName::primary, {{47, 128, 237, 255}, {29, 110, 220, 255}}},
        {colorName::focus, {{96, 160, 255, 255}, {29, 110, 220, 255}}},
        {colorName::inputBackground, {{33, 34, 40, 255}, {255, 255, 255, 255}}},
        {colorName::inputBorder, {{66, 68, 78, 255}, {198, 200, 208, 255}}},
        {colorName::menuBackground, {{38, 39, 46, 255}, {255, 255, 255, 255}}},
        {colorName::overlayBackground, {{0, 0, 0, 150}, {0, 0, 0, 90}}},
        {colorName::placeholder, {{142, 144, 152, 255}, {118, 120, 128, 255}}},
        {colorName::scrollBar, {{92, 94, 104, 255}, {178, 180, 188, 255}}},
        {colorName::selection, {{47, 128, 237, 96}, {29, 110, 220, 72}}},
        {colorName::separator, {{50, 52, 60, 255}, {218, 219, 224, 255}}},
        {colorName::shadow, {{0, 0, 0, 110}, {0, 0, 0, 48}}},
        {colorName::error, {{232, 84, 72, 255}, {200, 50, 40, 255}}},
    };
    return table;
  }
};

struct ThemeState {
  // Starts as the default theme, so a theme is always set before anything asks for one.
  std::shared_ptr<const Theme> theme = defaultTheme();
  ThemeVariant variant = variantDark;
  float scale = 1;
};

ThemeState& themeState() {
  static ThemeState state;
  return state;
}

std::atomic<bool>& redrawFlag() {
  // Starts raised, so that the first frame is drawn without anyone asking.
  static std::atomic<bool> flag{true};
  return flag;
}

}  // namespace

std::shared_ptr<const Theme> defaultTheme() {
  static const auto theme = std::make_shared<const DefaultTheme>();
  return theme;
}

namespace detail {

const Theme& theme() { return *themeState().theme; }
std::shared_ptr<const Theme> themePtr() { return themeState().theme; }

void setTheme(std::shared_ptr<const Theme> theme) {
  // A null theme puts the default back.
  themeState().theme = theme ? std::move(theme) : defaultTheme();
  FontLibrary::instance().invalidate();
  requestRedraw();
}

ThemeVariant variant() { return themeState().variant; }
void setVariant(ThemeVariant variant) {
  themeState().variant = variant;
  requestRedraw();
}

float contentScale() { return themeState().scale; }

void setContentScale(float scale) {
  // An unchanged scale returns early, so setting the same value again rebuilds no fonts.
  if (scale == themeState().scale) return;
  themeState().scale = scale;
  FontLibrary::instance().invalidate();  // fonts are rasterised at the new size
  requestRedraw();
}

void requestRedraw() { redrawFlag().store(true, std::memory_order_relaxed); }
// Clearing and reading happen in one atomic step, so a request raised between them cannot be lost;
// relaxed order is enough because only the flag itself is exchanged.
bool takeRedrawRequest() { return redrawFlag().exchange(false, std::memory_order_relaxed); }

double now() {
  using namespace std::chrono;
  // Seconds on the steady clock, which wall-clock changes do not move; only differences between
  // two calls mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace detail
}  // namespace toolkit
