#include "patcher/widgets.hpp"

namespace patcher {

toolkit::Size SizedProgressBarInfinite::minSize() const {
  toolkit::Size own = bar_->minSize();
  // Written so that a NaN on either side keeps the bar's own width.
  if (MinWidth > own.width) own.width = MinWidth;
  return own;
}

toolkit::Color BetterDisabledTheme::color(std::string_view name, toolkit::ThemeVariant variant) const {
  if (name == "disabled") {
    if (variant == toolkit::variantDark) return {120, 120, 120, 255};
    return {160, 160, 160, 255};
  }
  return wrapped_->color(name, variant);
}

}  // namespace patcher
