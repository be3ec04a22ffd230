#pragma once
// A top-level window: one GLFW window with its own OpenGL and ImGui contexts. Used on the UI
// thread; the native window exists while the loop runs and the window is shown.
#include <functional>
#include <memory>
#include <string>

#include "toolkit/geometry.hpp"
#include "toolkit/widget.hpp"

namespace toolkit {

class App;

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& title() const;
  void setTitle(std::string title);

  // A fixed-size window cannot be resized by the player; it grows to its content's minimum
  // size and does not shrink for smaller content. A dialog bigger than the content grows it
  // only while the dialog is shown.
  void setFixedSize(bool fixed);
  bool fixedSize() const;
  // Centres the window on the screen when it is first shown; when it grows or shrinks later, it
  // does so about its centre, within the screen.
  void centerOnFirstShow();
  // The size of the content area (at least the content's minimum size plus padding), in units:
  // the window has `scale` device pixels per unit, the screen's content scale.
  void resize(Size size);
  Size size() const;

  // Replaces what the window shows.
  void setContent(WidgetPtr content);
  WidgetPtr content() const;

  void show();
  void hide();
  bool visible() const;
  bool closed() const;

  // Runs once, on the UI thread, when the window is closed: by the player, by close(), or when
  // the application quits while the window has been shown at least once.
  void setCloseHandler(std::function<void()> handler);
  // Closes the window as the player would. A closed window stays closed.
  void close();

  struct Impl;  // toolkit-internal
  Impl& impl() { return *impl_; }

  // Only the application makes windows (App::newWindow).
  class Key {
    friend class App;
    Key() = default;
  };
  Window(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit
