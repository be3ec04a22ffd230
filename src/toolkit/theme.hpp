#pragma once
// The look of every window: colours, fonts, icons and sizes by name. Programs change the look by
// wrapping the default theme and answering some names themselves.
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/geometry.hpp"

namespace toolkit {

// 0 is dark, 1 is light.
using ThemeVariant = unsigned;
inline constexpr ThemeVariant variantDark = 0;
inline constexpr ThemeVariant variantLight = 1;

// How a text is drawn. The default is the regular style.
struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool symbol = false;
  bool underline = false;
  bool strikethrough = false;
  int tabWidth = 0;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A font as fontconfig understands it: a pattern such as "sans-serif:weight=bold". Glyphs the
// font lacks come from the system's other fonts.
struct FontResource {
  std::string pattern;
  friend bool operator==(const FontResource&, const FontResource&) = default;
};

// An icon drawn as text in the theme's fonts (a symbol character).
struct IconResource {
  std::string glyph;
  friend bool operator==(const IconResource&, const IconResource&) = default;
};

// Names the toolkit asks for. A theme may answer other names too.
namespace colorName {
inline constexpr std::string_view background = "background";
inline constexpr std::string_view foreground = "foreground";
inline constexpr std::string_view disabled = "disabled";  // text and icons of disabled widgets
inline constexpr std::string_view button = "button";
inline constexpr std::string_view disabledButton = "disabledButton";
inline constexpr std::string_view hover = "hover";
inline constexpr std::string_view pressed = "pressed";
inline constexpr std::string_view primary = "primary";
inline constexpr std::string_view focus = "focus";
inline constexpr std::string_view inputBackground = "inputBackground";
inline constexpr std::string_view inputBorder = "inputBorder";
inline constexpr std::string_view menuBackground = "menuBackground";
inline constexpr std::string_view overlayBackground = "overlayBackground";
inline constexpr std::string_view placeholder = "placeholder";
inline constexpr std::string_view scrollBar = "scrollBar";
inline constexpr std::string_view selection = "selection";
inline constexpr std::string_view separator = "separator";
inline constexpr std::string_view shadow = "shadow";
inline constexpr std::string_view error = "error";
}  // namespace colorName

namespace iconName {
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view folderOpen = "folderOpen";
inline constexpr std::string_view file = "file";
inline constexpr std::string_view moveUp = "moveUp";
inline constexpr std::string_view home = "home";
inline constexpr std::string_view info = "info";
inline constexpr std::string_view warning = "warning";
}  // namespace iconName

namespace sizeName {
inline constexpr std::string_view text = "text";                    // body text size
inline constexpr std::string_view padding = "padding";              // space between objects
inline constexpr std::string_view innerPadding = "innerPadding";    // inside a widget's frame
inline constexpr std::string_view inputRadius = "inputRadius";      // corner rounding
inline constexpr std::string_view inputBorder = "inputBorder";      // frame line width
inline constexpr std::string_view scrollBar = "scrollBar";
inline constexpr std::string_view separatorThickness = "separatorThickness";
}  // namespace sizeName

class Theme {
 public:
  virtual ~Theme() = default;
  virtual Color color(std::string_view name, ThemeVariant variant) const = 0;
  virtual FontResource font(const TextStyle& style) const = 0;
  virtual IconResource icon(std::string_view name) const = 0;
  virtual float size(std::string_view name) const = 0;
};

// A clean dark and light look. Unknown names give transparent black, an empty font pattern
// ("sans-serif"), no glyph and 0.
std::shared_ptr<const Theme> defaultTheme();

}  // namespace toolkit
