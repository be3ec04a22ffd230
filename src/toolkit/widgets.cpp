/*
 * Implements the state every widget shares and the stock widgets: label, button, select list,
 * progress bar and a progress bar with no known end. Each one computes its minimum size from the
 * current theme's text size and inner padding, then draws with ImGui through the painter at the
 * position and size its layout set. A change of state calls refresh(), which raises the redraw
 * request. Texts are noted with the font library whenever they are set, and actions a click causes
 * are handed to painter.defer rather than run in place.
 */
#include "toolkit/widgets.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "toolkit/fonts.hpp"
#include "toolkit/internal.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"

namespace toolkit {
namespace {

ImVec2 vec(Position p) { return ImVec2(p.x, p.y); }
ImVec2 vec(Size s) { return ImVec2(s.width, s.height); }

float innerPadding() { return detail::themeSize(sizeName::innerPadding); }

// A widget around one line of text: the text plus the inner padding on every side.
Size paddedText(std::string_view text, const TextStyle& style = {}) {
  // A text of 40 by 17 with an inner padding of 8 gives 56 by 33.
  Size t = measureText(text, style, textSize());
  float p = innerPadding();
  return Size{t.width + 2 * p, t.height + 2 * p};
}

// A centred line of text inside a widget's rectangle.
ImVec2 textOrigin(const Painter& painter, Position at, Size size, std::string_view text, const TextStyle& style,
                  bool centred) {
  ImVec2 extent = painter.measure(text, style);
  // Text that is not centred starts one inner padding in from the left; vertically it is always
  // centred, and both coordinates are floored to whole pixels, so a 17-high line in a 33-high box
  // at y 100 starts at y 108.
  float x = centred ? at.x + (size.width - extent.x) / 2 : at.x + painter.innerPadding();
  return ImVec2(std::floor(x), std::floor(at.y + (size.height - extent.y) / 2));
}

}  // namespace

// Widget

void Widget::show() {
  visible_ = true;
  // Both show and hide ask for a redraw even when visibility does not change.
  refresh();
}
void Widget::hide() {
  visible_ = false;
  refresh();
}
bool Widget::visible() const { return visible_; }
void Widget::refresh() { detail::requestRedraw(); }
void Widget::resize(Size size) { size_ = size; }
Size Widget::size() const { return size_; }
void Widget::move(Position position) { position_ = position; }
Position Widget::position() const { return position_; }

// Label

Label::Label(std::string text, TextStyle style) : text_(std::move(text)), style_(style) {
  detail::FontLibrary::instance().note(text_);
}

void Label::setText(std::string text) {
  text_ = std::move(text);
  detail::FontLibrary::instance().note(text_);
  refresh();
}

Size Label::minSize() const { return paddedText(text_, style_); }

void Label::draw(Painter& painter) {
  ImVec2 at = textOrigin(painter, position(), size(), text_, style_, false);
  // The clip keeps text wider than the label inside its rectangle, cut at the edge.
  ImGui::PushClipRect(vec(position()), ImVec2(position().x + size().width, position().y + size().height), true);
  painter.text(at, text_, style_, painter.color(colorName::foreground));
  ImGui::PopClipRect();
}

// Button

Button::Button(std::string text, std::function<void()> onTapped)
    : text_(std::move(text)), onTapped_(std::move(onTapped)) {
  detail::FontLibrary::instance().note(text_);
}

void Button::setText(std::string text) {
  text_ = std::move(text);
  detail::FontLibrary::instance().note(text_);
  refresh();
}

void Button::setOnTapped(std::function<void()> onTapped) { onTapped_ = std::move(onTapped); }

void Button::enable() {
  if (!disabled_) return;
  disabled_ = false;
  refresh();
}

void Button::disable() {
  if (disabled_) return;
  disabled_ = true;
  refresh();
}

Size Button::minSize() const {
  Size s = paddedText(text_);
  // Buttons get one more inner padding at each side: text 40 wide with padding 8 gives 40 + 16 +
  // 16 = 72.
  s.width += 2 * innerPadding();
  return s;
}

void Button::draw(Painter& painter) {
  // A tap does nothing when no handler is set.
  if (painter.button(this, vec(position()), vec(size()), text_, disabled_) && onTapped_)
    painter.defer(onTapped_);
}

// Select

Select::Select(std::vector<std::string> options, ChangeHandler onChanged)
    : options_(std::move(options)), onChanged_(std::move(onChanged)) {
  for (auto& o : options_) detail::FontLibrary::instance().note(o);
  findSelected();
}

void Select::setOptions(std::vector<std::string> options) {
  options_ = std::move(options);
  for (auto& o : options_) detail::FontLibrary::instance().note(o);
  widestOption_.reset();
  findSelected();
  refresh();
}

void Select::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  detail::FontLibrary::instance().note(placeholder_);
  refresh();
}

void Select::setOnChanged(ChangeHandler onChanged) { onChanged_ = std::move(onChanged); }

void Select::setSelected(const std::string& text) {
  // A text that is not one of the options is ignored, and the change handler is not called for it.
  if (std::find(options_.begin(), options_.end(), text) == options_.end()) return;
  updateSelected(text);
}

// Clearing calls the change handler with the empty text.
void Select::clearSelected() { updateSelected({}); }

void Select::updateSelected(std::string text) {
  selected_ = std::move(text);
  findSelected();
  refresh();
  if (onChanged_) {
    // Calling the member itself would destroy the running function object if the handler assigned
    // a new one.
    auto handler = onChanged_;  // the handler may replace itself
    handler(selected_);
  }
}

void Select::findSelected() {
  // options_.size() means no row is selected: that is the result for an empty selection and,
  // through find returning the end, for a text no option has; with duplicates the first match
  // counts.
  selectedIndex_ = options_.size();
  if (selected_.empty()) return;
  selectedIndex_ = std::size_t(std::find(options_.begin(), options_.end(), selected_) - options_.begin());
}

Size Select::minSize() const {
  auto& fonts = detail::FontLibrary::instance();
  const float size = textSize();
  // The widest option is cached and measured again only when the fonts change generation, the text
  // size changes, or setOptions clears the cache.
  if (!widestOption_ || widestOption_->fonts != fonts.generation() || widestOption_->textSize != size) {
    Size widest;
    for (auto& o : options_) {
      Size s = measureText(o, {}, size);
      widest = Size{std::max(widest.width, s.width), std::max(widest.height, s.height)};
    }
    // Measuring notes characters and may so change the fonts: key the result by the fonts after.
    widestOption_ = Measured{fonts.generation(), size, widest};
  }
  // The placeholder is measured on every call and is not part of the cache.
  Size placeholder = measureText(placeholder_, {}, size);
  float p = innerPadding();
  // Widest option 100 by 17, placeholder 80 by 17 and padding 8 give a 116 by 33 box; the arrow
  // then adds 33, for 149 by 33.
  Size box{std::max(placeholder.width, widestOption_->widest.width) + 2 * p,
           std::max(placeholder.height, widestOption_->widest.height) + 2 * p};
  // The arrow is drawn as a square button as high as the frame (see draw).
  box.width += box.height;
  return box;
}

void Select::draw(Painter& painter) {
  ImGui::PushID(this);
  ImGui::SetCursorScreenPos(vec(position()));
  ImGui::SetNextItemWidth(size().width);
  float textHeight = painter.lineHeight();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(painter.innerPadding(), std::max(0.0f, (size().height - textHeight) / 2)));
  // Opaque whatever the theme: an open list hides what lies beneath it.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, painter.color(colorName::menuBackground) | IM_COL32_A_MASK);
  // The box's text goes into the box's own window: once the list is open the current window is
  // the list's, and text drawn there would show over the rows where the list covers the box.
  ImDrawList* box = ImGui::GetWindowDrawList();
  // The label is hidden and the preview empty because the shown text is drawn separately below;
  // PushID(this) keeps each select's id distinct.
  bool open = ImGui::BeginCombo("##select", "", ImGuiComboFlags_HeightLarge);
  painter.focusable();
  bool showPlaceholder = selected_.empty();
  const std::string& shown = showPlaceholder ? placeholder_ : selected_;
  ImVec2 at = textOrigin(painter, position(), size(), shown, {}, false);
  // The text is clipped one frame height before the right edge, so it never runs under the arrow.
  float arrowRoom = ImGui::GetFrameHeight();
  box->PushClipRect(vec(position()), ImVec2(position().x + size().width - arrowRoom, position().y + size().height),
                    true);
  painter.text(at, shown, {}, painter.color(showPlaceholder ? colorName::placeholder : colorName::foreground), box);
  box->PopClipRect();
  if (open) {
    // Only the rows in view are drawn, and the selected one, so that opening on it scrolls it
    // into view; the clipper also draws the rows that keyboard moves reach.
    ImGuiListClipper clipper;
    // The clipper counts rows in int, so the count is capped at INT_MAX.
    clipper.Begin(int(std::min<std::size_t>(options_.size(), INT_MAX)));
    if (selectedIndex_ < options_.size())
      clipper.ForceDisplayRangeByIndices(int(selectedIndex_), int(selectedIndex_) + 1);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const std::string& option = options_[std::size_t(i)];
        // The row's identity is its place; its text is drawn apart, so that no text is read as
        // an ImGui id ("##", "###").
        ImGui::PushID(i);
        ImVec2 rowAt = ImGui::GetCursorScreenPos();
        bool isSelected = !showPlaceholder && option == selected_;
        // The new choice is applied through the deferred setSelected, which calls the change
        // handler.
        if (ImGui::Selectable("##option", isSelected)) painter.defer([this, option] { setSelected(option); });
        painter.focusable();
        // Opening the list puts focus on the selected row.
        if (isSelected) ImGui::SetItemDefaultFocus();
        painter.label(rowAt, ImGui::GetItemRectMax(), option, ImVec2(0, 0), ImGui::GetItemRectMin(),
                      ImGui::GetItemRectMax());
        ImGui::PopID();
      }
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// ProgressBar

ProgressBar::ProgressBar() { update(); }

void ProgressBar::setMin(double min) {
  min_ = min;
  refresh();
}
void ProgressBar::setMax(double max) {
  max_ = max;
  refresh();
}
void ProgressBar::setValue(double value) {
  value_ = value;
  refresh();
}
void ProgressBar::setTextFormatter(TextFormatter formatter) {
  formatter_ = std::move(formatter);
  refresh();
}

void ProgressBar::update() const {
  // The maximum is applied first, so when min is above max the value ends at min.
  if (value_ > max_) value_ = max_;
  if (value_ < min_) value_ = min_;
  if (formatter_) {
    text_ = formatter_();
  } else {
    double span = max_ - min_;
    // Min 0, max 200 and value 50 give "25%"; lround rounds a half away from zero, so 12.5 shows
    // as 13, and a span of zero or less shows 0%.
    double percent = span > 0 ? (value_ - min_) / span * 100 : 0;
    text_ = std::to_string(int(std::lround(percent))) + "%";
  }
  detail::FontLibrary::instance().note(text_);
}

void ProgressBar::refresh() {
  update();
  Widget::refresh();
}

Size ProgressBar::minSize() const {
  // Recomputed on every call, so the width follows the current value and formatter.
  update();
  return paddedText(text_);
}

void ProgressBar::draw(Painter& painter) {
  double span = max_ - min_;
  float fraction = span > 0 ? float((value_ - min_) / span) : 0.0f;
  ImGui::SetCursorScreenPos(vec(position()));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, painter.color(colorName::primary));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, painter.color(colorName::inputBackground));
  ImGui::PushID(this);
  // An empty overlay keeps ImGui from drawing a text of its own; the text is drawn below.
  ImGui::ProgressBar(fraction, vec(size()), "");
  // The text where ImGui would put it, just past the filled part, but drawn whole.
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 a = vec(position());
  ImVec2 b(a.x + size().width, a.y + size().height);
  float filled = a.x + (b.x - a.x) * std::clamp(fraction, 0.0f, 1.0f);
  float width = ImGui::CalcTextSize(text_.data(), text_.data() + text_.size()).x;
  // The text starts one item spacing past the fill but never so far right that it runs out of the
  // bar: a 200-wide bar at x 0, half full, with spacing 8, text 30 wide and inner spacing 4 gives
  // x = min(108, 166) = 108.
  float x = std::clamp(filled + style.ItemSpacing.x, a.x, std::max(a.x, b.x - width - style.ItemInnerSpacing.x));
  painter.label(ImVec2(x, a.y), b, text_, ImVec2(0, 0.5f), a, b);
  ImGui::PopID();
  ImGui::PopStyleColor(2);
}

// ProgressBarInfinite

ProgressBarInfinite::ProgressBarInfinite() : startedAt_(detail::now()) {}

void ProgressBarInfinite::start() {
  // Starting again while running keeps the start time, so the sweep does not jump back.
  if (!running_) startedAt_ = detail::now();
  running_ = true;
  refresh();
}

void ProgressBarInfinite::stop() {
  running_ = false;
  refresh();
}

void ProgressBarInfinite::show() {
  start();
  Widget::show();
}

void ProgressBarInfinite::hide() {
  stop();
  Widget::hide();
}

Size ProgressBarInfinite::minSize() const {
  float p = innerPadding();
  // One line of text sets the height; the width is fixed at eight inner paddings, 64 for a padding
  // of 8.
  Size text = measureText("0", {}, textSize());
  return Size{8 * p, text.height + 2 * p};
}

void ProgressBarInfinite::draw(Painter& painter) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImVec2 a = vec(position());
  ImVec2 b(a.x + size().width, a.y + size().height);
  float radius = detail::themeSize(sizeName::inputRadius);
  list->AddRectFilled(a, b, painter.color(colorName::inputBackground), radius);
  if (!running_) return;
  // A band a third of the width sweeps from left to right once every 1.5 seconds.
  double phase = std::fmod(detail::now() - startedAt_, 1.5) / 1.5;
  float band = size().width / 3;
  // On a bar 300 wide the band is 100: at phase 0.5, x0 = a.x - 100 + 0.5 × 400 = a.x + 100, so
  // the band covers a.x + 100 to a.x + 200.
  float x0 = a.x - band + float(phase) * (size().width + band);
  float left = std::max(a.x, x0), right = std::min(b.x, x0 + band);
  // At phase 0 the band lies wholly left of the bar and nothing is drawn; elsewhere it is cut to
  // the bar's edges.
  if (right > left) list->AddRectFilled(ImVec2(left, a.y), ImVec2(right, b.y), painter.color(colorName::primary), radius);
  painter.animate();
}

}  // namespace toolkit
