#include "toolkit/window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "platform/log.hpp"
#include "toolkit/internal.hpp"
#include "toolkit/native.hpp"
#include "toolkit/painter.hpp"

namespace toolkit {
namespace {

Window::Impl* implOf(GLFWwindow* w) { return static_cast<Window::Impl*>(glfwGetWindowUserPointer(w)); }

// Forwards one GLFW callback to the ImGui context of the window it came from.
template <class F>
void forward(GLFWwindow* w, int frames, F&& f) {
  Window::Impl* impl = implOf(w);
  if (!impl || !impl->imgui) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(impl->imgui);
  f(*impl);
  ImGui::SetCurrentContext(previous);
  impl->wantInputFrames(frames);
}

// Frames to draw after input: ImGui settles hover, press and release over a few frames.
constexpr int kInputFrames = 3;

float scale() { return detail::contentScale(); }

// Device pixels for a length in units; a hair under a whole pixel is that pixel, not the next.
int devicePixels(float units) { return std::max(1, int(std::ceil(units * scale() - 1e-3f))); }

Size larger(Size a, Size b) { return Size{std::max(a.width, b.width), std::max(a.height, b.height)}; }

// The work area of the monitor that holds the point (device pixels), else of the primary one.
bool workAreaAt(int x, int y, int& ax, int& ay, int& aw, int& ah) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  GLFWmonitor* chosen = glfwGetPrimaryMonitor();
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
    if (x >= mx && x < mx + mw && y >= my && y < my + mh) chosen = monitors[i];
  }
  if (!chosen) return false;
  glfwGetMonitorWorkarea(chosen, &ax, &ay, &aw, &ah);
  return aw > 0 && ah > 0;
}

// Keeps [at, at + length) inside [from, from + room), its start first when it is too long.
int clampInto(int at, int length, int from, int room) {
  return std::max(from, std::min(at, from + room - length));
}

void installCallbacks(GLFWwindow* w) {
  glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int focused) {
    forward(w, kInputFrames, [&](auto&) { ImGui_ImplGlfw_WindowFocusCallback(w, focused); });
  });
  // Without it the backend ignores the pointer over a window without focus, which under a
  // server without a window manager is every window.
  glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int entered) {
    forward(w, kInputFrames, [&](auto&) { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
  });
  glfwSetCursorPosCallback(w, [](GLFWwindow* w, double, double) { forward(w, kInputFrames, [](auto&) {}); });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int button, int action, int mods) {
    forward(w, kInputFrames, [&](auto&) { ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods); });
  });
  glfwSetScrollCallback(w, [](GLFWwindow* w, double x, double y) {
    forward(w, kInputFrames, [&](auto&) { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
  });
  glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    if (auto* impl = implOf(w)) {
      impl->keyQueue.push_back({key, scancode, action, mods});
      impl->wantInputFrames(kInputFrames);
    }
  });
  glfwSetCharCallback(w, [](GLFWwindow* w, unsigned c) {
    if (auto* impl = implOf(w)) {
      impl->keyQueue.push_back({0, 0, 0, 0, c});
      impl->wantInputFrames(kInputFrames);
    }
  });
  glfwSetWindowSizeCallback(w, [](GLFWwindow* w, int width, int height) {
    if (auto* impl = implOf(w)) {
      impl->nativePixels = Size{float(width), float(height)};
      impl->wantInputFrames(2);
    }
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) {
    if (auto* impl = implOf(w)) impl->framesWanted = std::max(impl->framesWanted, 1);
  });
  glfwSetWindowCloseCallback(w, [](GLFWwindow* w) {
    glfwSetWindowShouldClose(w, GLFW_FALSE);
    if (auto* impl = implOf(w)) impl->closeRequested = true;
  });
}

void applyStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  auto c = [](std::string_view name) {
    Color col = detail::themeColor(name);
    return ImVec4(col.r / 255.0f, col.g / 255.0f, col.b / 255.0f, col.a / 255.0f);
  };
  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = c(colorName::foreground);
  colors[ImGuiCol_TextDisabled] = c(colorName::disabled);
  colors[ImGuiCol_WindowBg] = c(colorName::background);
  colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_PopupBg] = c(colorName::menuBackground);
  colors[ImGuiCol_Border] = c(colorName::inputBorder);
  colors[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_FrameBg] = c(colorName::inputBackground);
  colors[ImGuiCol_FrameBgHovered] = c(colorName::hover);
  colors[ImGuiCol_FrameBgActive] = c(colorName::pressed);
  colors[ImGuiCol_Button] = c(colorName::button);
  colors[ImGuiCol_ButtonHovered] = c(colorName::hover);
  colors[ImGuiCol_ButtonActive] = c(colorName::pressed);
  colors[ImGuiCol_Header] = c(colorName::selection);
  colors[ImGuiCol_HeaderHovered] = c(colorName::hover);
  colors[ImGuiCol_HeaderActive] = c(colorName::pressed);
  colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_ScrollbarGrab] = c(colorName::scrollBar);
  colors[ImGuiCol_ScrollbarGrabHovered] = c(colorName::hover);
  colors[ImGuiCol_ScrollbarGrabActive] = c(colorName::pressed);
  colors[ImGuiCol_Separator] = c(colorName::separator);
  colors[ImGuiCol_PlotHistogram] = c(colorName::primary);
  colors[ImGuiCol_NavHighlight] = c(colorName::focus);
  colors[ImGuiCol_ModalWindowDimBg] = c(colorName::overlayBackground);
  colors[ImGuiCol_TextSelectedBg] = c(colorName::selection);
  float radius = detail::themeSize(sizeName::inputRadius);
  float padding = detail::themeSize(sizeName::padding);
  style.FrameRounding = radius;
  style.PopupRounding = radius;
  style.GrabRounding = radius;
  style.ScrollbarRounding = radius;
  style.ChildRounding = radius;
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.PopupBorderSize = detail::themeSize(sizeName::inputBorder);
  style.FrameBorderSize = 0;
  style.ScrollbarSize = detail::themeSize(sizeName::scrollBar);
  style.ItemSpacing = ImVec2(padding, padding);
  style.WindowPadding = ImVec2(padding, padding);
  style.FramePadding = ImVec2(detail::themeSize(sizeName::innerPadding), padding);
  style.DisabledAlpha = 1.0f;  // disabled widgets pick their own colours
  style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
}

// Moves keyboard focus `steps` places along the widgets of the focused ImGui window.
void moveFocus(const std::vector<Painter::Focusable>& all, int steps) {
  if (all.empty() || steps == 0) return;
  ImGuiContext& g = *GImGui;
  ImGuiWindow* root = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
  auto inRoot = [&](const Painter::Focusable& f) { return f.window->RootWindow == root; };
  if (!root || std::none_of(all.begin(), all.end(), inRoot)) root = all.back().window->RootWindow;
  std::vector<Painter::Focusable> ring;
  for (auto& f : all)
    if (inRoot(f)) ring.push_back(f);
  int n = int(ring.size());
  // ImGui picks a NavId by itself when a window appears; until the highlight shows, nothing
  // has the focus for the player, so the first Tab goes to the first widget.
  int at = -1;
  for (int i = 0; i < n && !g.NavDisableHighlight; ++i)
    if (ring[i].id == g.NavId) at = i;
  if (at < 0) at = steps > 0 ? -1 : 0;
  int next = ((at + steps) % n + n) % n;
  ImGui::FocusWindow(ring[next].window);
  ImGui::SetFocusID(ring[next].id, ring[next].window);
  // A window that just got the focus has ImGui choose its first item next frame: not now.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

}  // namespace

void runHandler(const std::function<void()>& handler, const char* what) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    platform::logf("A %s handler failed: %s\n", what, e.what());
  } catch (...) {
    platform::logf("A %s handler failed with an unknown exception\n", what);
  }
}

// Window::Impl

Size Window::Impl::contentMinimum() const {
  float p = detail::themeSize(sizeName::padding);
  Size min;
  if (content && content->visible()) min = content->minSize();
  return Size{std::ceil(min.width + 2 * p), std::ceil(min.height + 2 * p)};
}

Size Window::Impl::minimumSize() const {
  float p = detail::themeSize(sizeName::padding);
  Size min = contentMinimum();
  for (auto& o : overlays) {
    if (o->dismissed) continue;
    Size s = o->minSize();
    min = larger(min, Size{std::ceil(s.width + 2 * p), std::ceil(s.height + 2 * p)});
  }
  return min;
}

Size Window::Impl::baseSize() const {
  // A free window keeps the size the player gave it.
  Size base = native && !fixed ? Size{nativePixels.width / scale(), nativePixels.height / scale()} : requested;
  if (fixed) base = larger(base, held);
  return larger(base, contentMinimum());
}

Size Window::Impl::targetSize() const {
  // A dialog taller than the content grows the window only while it is shown: no empty strip
  // is left below the content once it has gone.
  Size size = larger(baseSize(), minimumSize());
  return Size{std::max(size.width, 1.0f), std::max(size.height, 1.0f)};
}

void Window::Impl::fitSize() {
  if (fixed) held = baseSize();  // the content's growth stays; a shorter content keeps the size
  Size want = targetSize();
  const int width = devicePixels(want.width), height = devicePixels(want.height);
  const int oldWidth = int(nativePixels.width), oldHeight = int(nativePixels.height);
  if (width == oldWidth && height == oldHeight) return;
  int x = 0, y = 0;
  if (center) glfwGetWindowPos(native, &x, &y);
  glfwSetWindowSize(native, width, height);
  if (!fixed) glfwSetWindowSizeLimits(native, devicePixels(minimumSize().width), devicePixels(minimumSize().height),
                                      GLFW_DONT_CARE, GLFW_DONT_CARE);
  nativePixels = Size{float(width), float(height)};
  resized = true;
  // A centred window stays centred where it is: it grows and shrinks about its middle, within
  // the screen, rather than to the right and down from its old corner.
  if (center) {
    const int cx = x + oldWidth / 2, cy = y + oldHeight / 2;
    int nx = cx - width / 2, ny = cy - height / 2;
    int ax = 0, ay = 0, aw = 0, ah = 0;
    if (workAreaAt(cx, cy, ax, ay, aw, ah)) {
      // Centred on the screen (to the pixel that halving loses): centred again, so that halves
      // do not add up over several changes.
      auto centredIn = [](int at, int length, int from, int room) {
        return std::abs(2 * at + length - (2 * from + room)) <= 1;
      };
      if (centredIn(x, oldWidth, ax, aw)) nx = ax + (aw - width) / 2;
      if (centredIn(y, oldHeight, ay, ah)) ny = ay + (ah - height) / 2;
      nx = clampInto(nx, width, ax, aw);
      ny = clampInto(ny, height, ay, ah);
    }
    if (nx != x || ny != y) glfwSetWindowPos(native, nx, ny);
  }
}

bool Window::Impl::realize() {
  if (fixed) held = baseSize();
  Size want = targetSize();
  const int width = devicePixels(want.width), height = devicePixels(want.height);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, fixed ? GLFW_FALSE : GLFW_TRUE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  native = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (!native) {
    platform::logf("Cannot open a window with an OpenGL 3 context: %s\n", loop->lastGlfwError());
    return false;
  }
  nativePixels = Size{float(width), float(height)};
  glfwSetWindowUserPointer(native, this);
  glfwMakeContextCurrent(native);
  glfwSwapInterval(0);  // the loop paces itself; with several windows vsync would stack up
  atlas = std::make_unique<ImFontAtlas>();
  fonts = {};
  imgui = ImGui::CreateContext(atlas.get());
  ImGui::SetCurrentContext(imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  installCallbacks(native);
  if (!ImGui_ImplGlfw_InitForOpenGL(native, false) || !ImGui_ImplOpenGL3_Init("#version 130")) {
    platform::logLine("Cannot set up OpenGL drawing for a window");
    destroyNative();
    return false;
  }
  if (!fixed)
    glfwSetWindowSizeLimits(native, devicePixels(minimumSize().width), devicePixels(minimumSize().height),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (center && !placed) {
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
      int x = 0, y = 0, w = 0, h = 0;
      glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
      glfwSetWindowPos(native, x + (w - width) / 2, y + (h - height) / 2);
    }
  }
  placed = true;
  framesWanted = std::max(framesWanted, 2);
  return true;
}

void Window::Impl::destroyNative() {
  if (!native) return;
  glfwMakeContextCurrent(native);
  if (imgui) {
    ImGui::SetCurrentContext(imgui);
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(imgui);
    imgui = nullptr;
  }
  glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(native);
  native = nullptr;
  atlas.reset();
  fonts = {};
  deviceReady = false;
  platformFrameDone = false;
  nativeVisible = false;
}

void Window::Impl::syncVisibility() {
  if (!native || visible == nativeVisible) return;
  if (visible) {
    glfwShowWindow(native);
    framesWanted = std::max(framesWanted, 2);
  } else {
    glfwHideWindow(native);
  }
  nativeVisible = visible;
}

void Window::Impl::feedKeys() {
  // One key event a frame. ImGui reads each key's state once a frame, so a release and a new
  // press of one key in the same frame would show as a key held and the second press would be
  // lost; and a keyboard move takes effect a frame after its key, so Enter right behind Down
  // would activate the item the move left. Keys typed faster than frames wait their turn.
  if (keyQueue.empty()) return;
  // Characters have no press and release to keep apart: a run of them goes in one frame.
  if (keyQueue.front().codepoint != 0) {
    auto end = std::find_if(keyQueue.begin(), keyQueue.end(), [](const KeyEvent& k) { return k.codepoint == 0; });
    for (auto it = keyQueue.begin(); it != end; ++it) ImGui_ImplGlfw_CharCallback(native, it->codepoint);
    keyQueue.erase(keyQueue.begin(), end);
    if (!keyQueue.empty()) wantInputFrames(2);
    return;
  }
  const KeyEvent e = keyQueue.front();
  if (e.key == GLFW_KEY_TAB && e.action != GLFW_RELEASE) {
    if (!drewOnce) return;  // no widgets known yet
    moveFocus(lastFocusables, (e.mods & GLFW_MOD_SHIFT) ? -1 : 1);
  } else {
    ImGui_ImplGlfw_KeyCallback(native, e.key, e.scancode, e.action, e.mods);
    // Enter activates the focused widget as Space does.
    if (e.key == GLFW_KEY_ENTER || e.key == GLFW_KEY_KP_ENTER)
      ImGui_ImplGlfw_KeyCallback(native, GLFW_KEY_SPACE, e.scancode, e.action, e.mods);
  }
  keyQueue.erase(keyQueue.begin());
  if (!keyQueue.empty()) wantInputFrames(2);
}

bool Window::Impl::drawFrame() {
  glfwMakeContextCurrent(native);
  ImGui::SetCurrentContext(imgui);
  auto& library = detail::FontLibrary::instance();
  if (fonts.generation != library.generation()) {
    if (!library.build(*atlas, fonts, scale())) return false;
    if (deviceReady) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    } else {
      ImGui_ImplOpenGL3_CreateDeviceObjects();
      deviceReady = true;
    }
    atlas->ClearTexData();
    ImGui::GetIO().FontDefault = fonts.fonts[0];
  }

  fitSize();

  applyStyle();
  feedKeys();
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // When no event has reached the window since its last frame, the size, pointer and buttons
  // ImGui holds are still right; the backend would ask the X server for them again, four round
  // trips that were a third of a step-driven frame's cost on the UI thread.
  const double now = glfwGetTime();
  const bool first = !platformFrameDone;
  if (first || inputFrames > 0 || resized) {
    ImGui_ImplGlfw_NewFrame();
    // The backend speaks device pixels; ImGui lays out in units and the renderer scales them
    // back, so every size, line and text comes out `scale` times larger.
    const float s = scale();
    io.DisplaySize = ImVec2(io.DisplaySize.x / s, io.DisplaySize.y / s);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * s, io.DisplayFramebufferScale.y * s);
    if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = ImVec2(io.MousePos.x / s, io.MousePos.y / s);
  }
  platformFrameDone = true;
  resized = false;
  // The atlas holds the fonts at the device size; ImGui's own texts are drawn at the unit size.
  io.FontGlobalScale = 1.0f / scale();
  // The time step is ours: the backend counts only from the last frame it set up itself.
  if (!first) io.DeltaTime = float(now - lastFrameTime);
  lastFrameTime = now;
  if (!(io.DeltaTime > 0)) io.DeltaTime = 1e-4f;
  ImGui::NewFrame();
  ImGui::PushFont(fonts.fonts[0]);

  Painter painter(fonts);
  Size area{io.DisplaySize.x, io.DisplaySize.y};
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(area.width, area.height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
  // No background of its own: the clear below paints it, and a software rasteriser would
  // otherwise blend every pixel of the window a second time each frame.
  ImGui::Begin("##content", nullptr, flags);
  ImGui::PopStyleVar();
  WidgetPtr shown = content;  // alive for the whole frame
  if (shown && shown->visible()) {
    float p = painter.padding();
    shown->move(Position{p, p});
    shown->resize(Size{area.width - 2 * p, area.height - 2 * p});
    shown->draw(painter);
  }
  ImGui::End();
  auto layers = overlays;
  for (auto& overlay : layers)
    if (!overlay->dismissed) overlay->draw(painter, area);
  lastFocusables = painter.focusables();
  drewOnce = true;
  ImGui::PopFont();
  ImGui::Render();

  glViewport(0, 0, int(io.DisplaySize.x * io.DisplayFramebufferScale.x),
             int(io.DisplaySize.y * io.DisplayFramebufferScale.y));
  Color bg = detail::themeColor(colorName::background);
  glClearColor(bg.r / 255.0f, bg.g / 255.0f, bg.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(native);

  const bool answeredInput = inputs != inputsDrawn;
  inputsDrawn = inputs;
  if (framesWanted > 0) --framesWanted;
  if (inputFrames > 0) --inputFrames;
  animating = painter.animating();
  // ImGui is still settling (a press turning into a click; a list opening, scrolling to its
  // pick, or a keyboard move reaching a row out of view): more frames. An open list that nothing
  // touches is settled after a few and waits for input like the rest of the window, instead of
  // being drawn at the input rate for as long as it stays open.
  const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  quietPopupFrames = !popupOpen || answeredInput ? 0 : quietPopupFrames + 1;
  constexpr int kPopupSettleFrames = 8;
  if (ImGui::IsAnyItemActive() || (popupOpen && quietPopupFrames < kPopupSettleFrames)) {
    framesWanted = std::max(framesWanted, 1);
    inputFrames = std::max(inputFrames, 1);
  }

  for (auto& handler : painter.takeDeferred()) runHandler(handler, "widget");
  // A dialog that went takes the room it needed with it (next frame).
  if (std::erase_if(overlays, [](auto& o) { return o->dismissed; }) > 0) framesWanted = std::max(framesWanted, 1);
  return true;
}

void Window::Impl::closeNow() {
  if (closed) return;
  closed = true;
  visible = false;
  destroyNative();
  overlays.clear();
  auto handler = std::move(closeHandler);
  closeHandler = nullptr;
  std::shared_ptr<Window> keep;
  if (loop) keep = loop->forget(self);
  runHandler(handler, "window close");
}

void Window::Impl::addOverlay(std::shared_ptr<Overlay> overlay) {
  overlays.push_back(std::move(overlay));
  framesWanted = std::max(framesWanted, 2);
  detail::requestRedraw();
}

// Window

Window::Window(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Window::~Window() { impl_->destroyNative(); }

const std::string& Window::title() const { return impl_->title; }

void Window::setTitle(std::string title) {
  impl_->title = std::move(title);
  if (impl_->native) glfwSetWindowTitle(impl_->native, impl_->title.c_str());
}

void Window::setFixedSize(bool fixed) {
  impl_->fixed = fixed;
  if (impl_->native) glfwSetWindowAttrib(impl_->native, GLFW_RESIZABLE, fixed ? GLFW_FALSE : GLFW_TRUE);
}

bool Window::fixedSize() const { return impl_->fixed; }

void Window::centerOnFirstShow() { impl_->center = true; }

void Window::resize(Size size) {
  impl_->requested = size;
  impl_->held = size;  // a size asked for replaces what the content had grown it to
  if (impl_->native) impl_->fitSize();
  detail::requestRedraw();
}

Size Window::size() const {
  if (impl_->native) return Size{impl_->nativePixels.width / scale(), impl_->nativePixels.height / scale()};
  return impl_->targetSize();
}

void Window::setContent(WidgetPtr content) {
  impl_->content = std::move(content);
  detail::requestRedraw();
}

WidgetPtr Window::content() const { return impl_->content; }

void Window::show() {
  if (impl_->closed) return;
  impl_->visible = true;
  impl_->shownOnce = true;
  detail::requestRedraw();
}

void Window::hide() {
  impl_->visible = false;
  detail::requestRedraw();
}

bool Window::visible() const { return impl_->visible; }
bool Window::closed() const { return impl_->closed; }

void Window::setCloseHandler(std::function<void()> handler) { impl_->closeHandler = std::move(handler); }

void Window::close() { impl_->closeNow(); }

}  // namespace toolkit
