#pragma once
// Toolkit-internal state shared by the widgets, the windows and the loop (UI thread).
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/theme.hpp"

namespace toolkit::detail {

// The theme every window draws with, and its variant.
const Theme& theme();
std::shared_ptr<const Theme> themePtr();
void setTheme(std::shared_ptr<const Theme> theme);
ThemeVariant variant();
void setVariant(ThemeVariant variant);

inline float themeSize(std::string_view name) { return theme().size(name); }
inline Color themeColor(std::string_view name) { return theme().color(name, variant()); }

// Device pixels per toolkit unit: the screen's content scale, 1 until the display is known.
// Sizes in the toolkit and the theme are in units; windows, fonts and drawing are scaled by it,
// so a 2x screen shows a window twice as large with fonts rasterised at twice the size.
float contentScale();
void setContentScale(float scale);

// Something a window shows has changed: the loop draws again.
void requestRedraw();
// True once after each request (the loop).
bool takeRedrawRequest();

// The home folder: HOME, else the password database's entry for the user; empty when neither
// names an absolute folder.
std::string homeFolder();

// Seconds on a monotonic clock.
double now();

}  // namespace toolkit::detail
