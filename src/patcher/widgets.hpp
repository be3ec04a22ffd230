#pragma once
// The patcher's two extensions of toolkit types.
#include <memory>
#include <string_view>

#include "toolkit/theme.hpp"
#include "toolkit/widgets.hpp"

namespace patcher {

// An indeterminate bar that layouts give at least `MinWidth`. Everything but the minimum size is
// the wrapped bar's.
class SizedProgressBarInfinite : public toolkit::Widget {
 public:
  SizedProgressBarInfinite(std::shared_ptr<toolkit::ProgressBarInfinite> bar, float minWidth)
      : bar_(std::move(bar)), MinWidth(minWidth) {}

  // At least MinWidth wide; the bar's own height.
  toolkit::Size minSize() const override;

  void show() override { bar_->show(); }
  void hide() override { bar_->hide(); }
  bool visible() const override { return bar_->visible(); }
  bool stretches() const override { return bar_->stretches(); }
  void refresh() override { bar_->refresh(); }
  void resize(toolkit::Size size) override { bar_->resize(size); }
  toolkit::Size size() const override { return bar_->size(); }
  void move(toolkit::Position position) override { bar_->move(position); }
  toolkit::Position position() const override { return bar_->position(); }
  void draw(toolkit::Painter& painter) override { bar_->draw(painter); }

  void start() { bar_->start(); }
  void stop() { bar_->stop(); }
  bool running() const { return bar_->running(); }

 private:
  std::shared_ptr<toolkit::ProgressBarInfinite> bar_;

 public:
  float MinWidth;
};

// The wrapped theme with its own colour for disabled text: a grey that stays readable on both
// the dark and the light background.
class BetterDisabledTheme : public toolkit::Theme {
 public:
  explicit BetterDisabledTheme(std::shared_ptr<const toolkit::Theme> wrapped) : wrapped_(std::move(wrapped)) {}

  toolkit::Color color(std::string_view name, toolkit::ThemeVariant variant) const override;
  toolkit::FontResource font(const toolkit::TextStyle& style) const override { return wrapped_->font(style); }
  toolkit::IconResource icon(std::string_view name) const override { return wrapped_->icon(name); }
  float size(std::string_view name) const override { return wrapped_->size(name); }

 private:
  std::shared_ptr<const toolkit::Theme> wrapped_;
};

}  // namespace patcher
