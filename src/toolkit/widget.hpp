#pragma once
// The base of everything a window shows: widgets and layouts. Objects are shared (std::shared_ptr)
// and used on the UI thread only. A program may derive its own widget, or wrap one and forward
// every operation but the ones it changes.
#include <memory>

#include "toolkit/geometry.hpp"

namespace toolkit {

// The frame being drawn (toolkit-internal); widgets hand it on to the objects they hold.
class Painter;

class Widget {
 public:
  virtual ~Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // The least size that layouts give this object, from the current theme.
  virtual Size minSize() const = 0;
  // Whether a row may make it wider than its minimum with room to spare: fields, bars and
  // layouts stretch; labels and buttons keep their width.
  virtual bool stretches() const { return false; }

  virtual void show();
  virtual void hide();
  virtual bool visible() const;
  // Draws the object again with its current state.
  virtual void refresh();

  // Set by the layout of the parent (or the window) before each draw.
  virtual void resize(Size size);
  virtual Size size() const;
  virtual void move(Position position);
  virtual Position position() const;

  // Draws the object at position() with size(); a layout places its children first. Called by
  // the toolkit on the UI thread, inside a frame.
  virtual void draw(Painter& painter) = 0;

 protected:
  Widget() = default;

 private:
  Position position_;
  Size size_;
  bool visible_ = true;
};

using WidgetPtr = std::shared_ptr<Widget>;

}  // namespace toolkit
