/*
 * Lays out the toolkit's containers. A container's draw first calls its layout, which moves and
 * resizes each visible child using that child's minSize and the theme's padding, and then draws
 * the visible children. Each minSize sums or takes the maximum of the visible children's minimum
 * sizes, so a parent can place this container in turn. Hidden children are skipped in both passes,
 * and null children are dropped when the container is built or added to.
 */
#include "toolkit/layout.hpp"

#include <algorithm>

#include "toolkit/internal.hpp"

namespace toolkit {
namespace {

float padding() { return detail::themeSize(sizeName::padding); }

bool shown(const WidgetPtr& w) { return w && w->visible(); }

// Negative widths and heights become zero. Border's middle can come out negative when the edges
// and padding need more room than the box has.
void place(const WidgetPtr& w, float x, float y, float width, float height) {
  w->move(Position{x, y});
  w->resize(Size{std::max(0.0f, width), std::max(0.0f, height)});
}

}  // namespace

Container::Container(std::vector<WidgetPtr> objects) : objects_(std::move(objects)) {
  // With the nulls gone, the later loops call every child without checking it first.
  std::erase(objects_, nullptr);
}

void Container::add(WidgetPtr object) {
  if (!object) return;
  objects_.push_back(std::move(object));
  refresh();
}

void Container::draw(Painter& painter) {
  layout();
  // A child's draw may not change the list (handlers run after the frame), but keep the
  // children alive for the whole frame all the same.
  auto children = objects_;
  for (auto& child : children)
    if (child->visible()) child->draw(painter);
}

VBox::VBox(std::vector<WidgetPtr> objects) : Container(std::move(objects)) {}

Size VBox::minSize() const {
  Size total;
  int count = 0;
  for (auto& o : objects_) {
    if (!o->visible()) continue;
    Size s = o->minSize();
    total.width = std::max(total.width, s.width);
    total.height += s.height;
    ++count;
  }
  // Padding goes only between children. Three visible children of heights 20, 30 and 10 with
  // padding 4 give 60 + 2 × 4 = 68.
  if (count > 1) total.height += padding() * float(count - 1);
  return total;
}

void VBox::layout() {
  float y = position().y;
  for (auto& o : objects_) {
    if (!o->visible()) continue;
    // Each child gets exactly its minimum height. Height beyond the minimum stays below the last
    // child, and the padding added after the last child goes unused.
    float h = o->minSize().height;
    place(o, position().x, y, size().width, h);
    y += h + padding();
  }
}

HBox::HBox(std::vector<WidgetPtr> objects) : Container(std::move(objects)) {}

Size HBox::minSize() const {
  Size total;
  int count = 0;
  for (auto& o : objects_) {
    if (!o->visible()) continue;
    Size s = o->minSize();
    total.height = std::max(total.height, s.height);
    total.width += s.width;
    ++count;
  }
  if (count > 1) total.width += padding() * float(count - 1);
  return total;
}

void HBox::layout() {
  int stretching = 0;
  for (auto& o : objects_)
    if (o->visible() && o->stretches()) ++stretching;
  // Without a child that stretches, the room left over stays at the end.
  const float spare = std::max(0.0f, size().width - minSize().width);
  const float extra = stretching > 0 ? spare / float(stretching) : 0;
  float x = position().x;
  for (auto& o : objects_) {
    if (!o->visible()) continue;
    // The extra width is added only to stretching children. The others keep their minimum width,
    // so x advances by the same amounts that minSize summed.
    float w = o->minSize().width + (o->stretches() ? extra : 0);
    place(o, x, position().y, w, size().height);
    x += w + padding();
  }
}

Border::Border(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right, std::vector<WidgetPtr> centre)
    : Container(std::move(centre)),
      top_(std::move(top)),
      bottom_(std::move(bottom)),
      left_(std::move(left)),
      right_(std::move(right)) {
  // The edges draw with the centre objects; they are children like them.
  for (auto* edge : {&top_, &bottom_, &left_, &right_})
    if (*edge) objects_.push_back(*edge);
}

Size Border::minSize() const {
  float p = padding();
  Size middle;  // the centre objects, each alone in the middle
  for (auto& o : objects_) {
    // The edges are also in objects_, so they are recognised by identity and skipped here. Centre
    // objects share one area, so their sizes combine by maximum, not by sum.
    if (o == top_ || o == bottom_ || o == left_ || o == right_ || !o->visible()) continue;
    Size s = o->minSize();
    middle.width = std::max(middle.width, s.width);
    middle.height = std::max(middle.height, s.height);
  }
  Size total = middle;
  if (shown(left_)) {
    Size s = left_->minSize();
    // Each side edge adds its width plus one padding gap. The height only has to reach the tallest
    // of the middle and the side edges.
    total.width += s.width + p;
    total.height = std::max(total.height, s.height);
  }
  if (shown(right_)) {
    Size s = right_->minSize();
    total.width += s.width + p;
    total.height = std::max(total.height, s.height);
  }
  if (shown(top_)) {
    Size s = top_->minSize();
    total.width = std::max(total.width, s.width);
    total.height += s.height + p;
  }
  if (shown(bottom_)) {
    Size s = bottom_->minSize();
    total.width = std::max(total.width, s.width);
    total.height += s.height + p;
  }
  return total;
}

void Border::layout() {
  float p = padding();
  float x = position().x, y = position().y, w = size().width, h = size().height;
  float top = 0, bottom = 0, left = 0, right = 0;
  if (shown(top_)) {
    float th = top_->minSize().height;
    place(top_, x, y, w, th);
    top = th + p;
  }
  if (shown(bottom_)) {
    float bh = bottom_->minSize().height;
    // The top and bottom edges span the full width. The left and right edges get only the height
    // left between them.
    place(bottom_, x, y + h - bh, w, bh);
    bottom = bh + p;
  }
  // This can be negative in a box smaller than its minimum; place clamps it to zero.
  float middleHeight = h - top - bottom;
  if (shown(left_)) {
    float lw = left_->minSize().width;
    place(left_, x, y + top, lw, middleHeight);
    left = lw + p;
  }
  if (shown(right_)) {
    float rw = right_->minSize().width;
    place(right_, x + w - rw, y + top, rw, middleHeight);
    right = rw + p;
  }
  for (auto& o : objects_) {
    if (o == top_ || o == bottom_ || o == left_ || o == right_ || !o->visible()) continue;
    // Every centre object gets the same rectangle, so they overlap. Visibility decides which of
    // them is seen.
    place(o, x + left, y + top, w - left - right, middleHeight);
  }
}

GridWrap::GridWrap(Size cellSize, std::vector<WidgetPtr> objects)
    : Container(std::move(objects)), cellSize_(cellSize) {}

Size GridWrap::minSize() const { return cellSize_; }

void GridWrap::layout() {
  float p = padding();
  float x = 0, y = 0;
  for (auto& o : objects_) {
    if (!o->visible()) continue;
    // The x > 0 test puts at least one cell on each row, even when the grid is narrower than a
    // cell. With width 250, cell 100 and padding 10, cells go at x 0 and 110, and the third wraps
    // because 220 + 100 > 250.
    if (x > 0 && x + cellSize_.width > size().width) {
      x = 0;
      y += cellSize_.height + p;
    }
    place(o, position().x + x, position().y + y, cellSize_.width, cellSize_.height);
    x += cellSize_.width + p;
  }
}

}  // namespace toolkit
