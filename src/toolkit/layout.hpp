#pragma once
// Containers that place their children from the children's minimum sizes. Hidden children take
// no room and add nothing to the minimum size.
#include <memory>
#include <vector>

#include "toolkit/widget.hpp"

namespace toolkit {

class Container : public Widget {
 public:
  const std::vector<WidgetPtr>& objects() const { return objects_; }
  void add(WidgetPtr object);
  bool stretches() const override { return true; }

  void draw(Painter& painter) override;
  // Places the children inside position() and size().
  virtual void layout() = 0;

 protected:
  explicit Container(std::vector<WidgetPtr> objects);
  std::vector<WidgetPtr> objects_;
};

// Children from top to bottom, each the full width, the theme's padding between them.
class VBox : public Container {
 public:
  explicit VBox(std::vector<WidgetPtr> objects = {});
  Size minSize() const override;
  void layout() override;
};

// Children from left to right, each the full height, the theme's padding between them. Width
// beyond the minimum goes to the children that stretch, in equal parts.
class HBox : public Container {
 public:
  explicit HBox(std::vector<WidgetPtr> objects = {});
  Size minSize() const override;
  void layout() override;
};

// Optional objects at the four edges; each centre object fills what they leave.
class Border : public Container {
 public:
  Border(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right,
         std::vector<WidgetPtr> centre = {});
  Size minSize() const override;
  void layout() override;

 private:
  WidgetPtr top_, bottom_, left_, right_;
};

// Every child in a cell of one fixed size, as many to a row as fit. Its minimum size is one cell.
class GridWrap : public Container {
 public:
  GridWrap(Size cellSize, std::vector<WidgetPtr> objects = {});
  Size cellSize() const { return cellSize_; }
  Size minSize() const override;
  void layout() override;

 private:
  Size cellSize_;
};

}  // namespace toolkit
