#pragma once
// Toolkit-internal: the native side of windows and the application loop.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/app.hpp"
#include "toolkit/fonts.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/step_queue.hpp"
#include "toolkit/window.hpp"

struct GLFWwindow;
struct ImGuiContext;
struct ImFontAtlas;

namespace toolkit {

// Something drawn over a window's content (a dialog). The topmost one takes the input.
class Overlay {
 public:
  virtual ~Overlay() = default;
  // Draws inside its own ImGui window covering `windowSize`.
  virtual void draw(Painter& painter, Size windowSize) = 0;
  virtual Size minSize() const = 0;
  bool dismissed = false;
};

struct Window::Impl {
  App::Loop* loop = nullptr;
  Window* self = nullptr;
  std::string title;
  bool fixed = false;
  bool center = false;
  Size requested;  // content area; zero: the content's minimum
  WidgetPtr content;
  bool visible = false;
  bool shownOnce = false;
  bool closed = false;
  std::function<void()> closeHandler;
  std::vector<std::shared_ptr<Overlay>> overlays;

  // Native state, while the loop runs and the window has been shown.
  GLFWwindow* native = nullptr;
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<ImFontAtlas> atlas;
  detail::AtlasFonts fonts;
  bool deviceReady = false;
  bool nativeVisible = false;
  bool placed = false;
  Size nativePixels;  // the native window's size in device pixels
  Size held;          // a fixed window's size without its overlays: the most its content needed
  bool resized = false;  // by the toolkit since the last frame: ImGui must learn the new size
  int framesWanted = 2;
  int inputFrames = 0;  // of those, the ones that answer input: drawn at the input rate
  bool closeRequested = false;
  // Keys in the order they came, handed to ImGui before the frames: a press and its release
  // go to different frames (ImGui 1.86 polls key states, so a quick tap between two frames
  // would be lost), and Tab moves the focus before the keys after it are seen.
  // Typed characters wait in the same queue, so that text typed right after the key that
  // starts an edit reaches the field that key opened.
  struct KeyEvent {
    int key, scancode, action, mods;
    unsigned codepoint = 0;  // a typed character, when not 0
  };
  std::vector<KeyEvent> keyQueue;
  std::vector<Painter::Focusable> lastFocusables;  // Tab order of the last frame
  bool drewOnce = false;
  bool platformFrameDone = false;  // the ImGui backend has set up a frame of this native window
  double lastFrameTime = 0;        // glfwGetTime() of the last frame
  bool animating = false;
  unsigned inputs = 0, inputsDrawn = 0;  // wantInputFrames calls so far; as of the last frame
  int quietPopupFrames = 0;              // frames drawn in a row with a popup open and no input

  void feedKeys();
  void wantInputFrames(int frames) {
    framesWanted = std::max(framesWanted, frames);
    inputFrames = std::max(inputFrames, frames);
    ++inputs;
  }

  Size contentMinimum() const;  // the content's minimum size with the window padding
  Size minimumSize() const;     // the content's and the overlays'
  Size baseSize() const;        // the size without overlays (fixed: what the content grew it to)
  Size targetSize() const;      // the size to show now: the base, grown for the overlays
  void fitSize();               // gives the native window the target size
  bool realize();             // false: logged, the loop must end
  void destroyNative();
  void syncVisibility();
  bool drawFrame();            // false: logged, the loop must end
  void closeNow();            // closed, native gone, handler run once
  void addOverlay(std::shared_ptr<Overlay> overlay);
};

struct App::Loop {
  App* app = nullptr;
  StepQueue queue;
  std::atomic<bool> quitRequested{false};
  bool running = false;
  bool glfwReady = false;
  std::vector<std::shared_ptr<Window>> windows;  // open (not closed) windows, in creation order

  explicit Loop(App* a);
  int run();
  bool initGlfw();   // for the loop: logs a display that cannot be opened
  bool startGlfw();  // quietly; takes the screen's content scale (wakeMutex held)
  void stopWaking();  // the loop has ended: posts no longer wake it
  // Drops a closed window from the open ones; returns it so the caller can keep it alive.
  std::shared_ptr<Window> forget(Window* window);
  // Wakes the loop from another thread (only while GLFW is up).
  void wake();
  std::string lastGlfwError();

  std::mutex wakeMutex;  // GLFW up or down, against posting from other threads
};

// Runs a handler on the UI thread; an exception is logged and goes no further.
void runHandler(const std::function<void()>& handler, const char* what);

}  // namespace toolkit
