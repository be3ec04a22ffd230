#include "toolkit/dialogs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/text.hpp"
#include "toolkit/fonts.hpp"
#include "toolkit/internal.hpp"
#include "toolkit/native.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/texts.hpp"
#include "toolkit/window.hpp"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;

// Opens the ImGui window of an overlay covering the whole parent window.
void beginOverlay(const void* id, Size area, ImU32 background, bool& appeared) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(area.width, area.height));
  bool first = !appeared;
  if (first) ImGui::SetNextWindowFocus();
  appeared = true;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
  char name[40];
  std::snprintf(name, sizeof name, "##overlay%p", id);
  ImGui::Begin(name, nullptr, kOverlayFlags);
  ImGui::PopStyleColor();
  // A new dialog starts with no widget focused: the first Tab goes to its first widget.
  if (first) GImGui->NavDisableHighlight = true;
}

// The lines of `text` no wider than `width` where Unicode lets a line end there; ImGui's own
// wrapping breaks only at spaces and so leaves a Latin word alone above a Chinese sentence.
std::vector<std::string_view> wrapLines(ImFont* font, float size, std::string_view text, float width) {
  auto widthOf = [&](std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
    return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  };
  std::vector<std::string_view> lines;
  std::size_t start = 0, end = 0;  // the current line, up to its last fitting break
  for (const auto& at : platform::lineBreaks(text)) {
    if (end > start && widthOf(text.substr(start, at.offset - start)) > width) {
      lines.push_back(text.substr(start, end - start));
      start = end;
    }
    end = at.offset;
    if (at.mandatory) {
      lines.push_back(text.substr(start, end - start));
      start = end;
    }
  }
  if (end > start || lines.empty()) lines.push_back(text.substr(start, end - start));
  for (auto& line : lines)
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.remove_suffix(1);
  return lines;
}

float lineHeightOf(ImFont* font, float size) { return (font->Ascent - font->Descent) * size / font->FontSize; }

float wrappedHeight(std::string_view text, float width) {
  ImFont* font = detail::FontLibrary::instance().measuringFont({});
  if (!font) return 0;
  detail::FontLibrary::instance().note(text);
  float size = textSize();
  return static_cast<float>(wrapLines(font, size, text, width).size()) * lineHeightOf(font, size);
}

void drawWrapped(Painter& painter, ImVec2 at, std::string_view text, float width, ImU32 color) {
  ImFont* font = painter.font({});
  float size = painter.textSize();
  for (std::string_view line : wrapLines(font, size, text, width)) {
    ImGui::GetWindowDrawList()->AddText(font, size, at, color, line.data(), line.data() + line.size());
    at.y += lineHeightOf(font, size);
  }
}

Size buttonSize(std::string_view text) {
  Size t = measureText(text, {}, textSize());
  float p = detail::themeSize(sizeName::innerPadding);
  return Size{std::max(t.width + 4 * p, 88.0f), t.height + 2 * p};
}

class InformationOverlay final : public Overlay {
 public:
  InformationOverlay(std::string title, std::string message)
      : title_(std::move(title)), message_(std::move(message)), ok_(localText(text::ok)) {
    auto& fonts = detail::FontLibrary::instance();
    fonts.note(title_);
    fonts.note(message_);
    fonts.note(ok_);
  }

  Size minSize() const override {
    Size box = boxSize();
    float p = detail::themeSize(sizeName::padding);
    return Size{box.width + 4 * p, box.height + 4 * p};
  }

  void draw(Painter& painter, Size area) override {
    beginOverlay(this, area, painter.color(colorName::overlayBackground), appeared_);
    Size box = boxSize();
    float ip = painter.innerPadding();
    ImVec2 a(std::floor((area.width - box.width) / 2), std::floor((area.height - box.height) / 2));
    ImVec2 b(a.x + box.width, a.y + box.height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    float radius = detail::themeSize(sizeName::inputRadius);
    list->AddRectFilled(ImVec2(a.x + 2, a.y + 3), ImVec2(b.x + 2, b.y + 3), painter.color(colorName::shadow), radius);
    list->AddRectFilled(a, b, painter.color(colorName::menuBackground), radius);
    TextStyle bold;
    bold.bold = true;
    float inner = box.width - 4 * ip;
    ImVec2 at(a.x + 2 * ip, a.y + 2 * ip);
    painter.text(at, title_, bold, painter.color(colorName::foreground));
    at.y += painter.lineHeight(bold) + 2 * ip;
    drawWrapped(painter, at, message_, inner, painter.color(colorName::foreground));
    Size button = buttonSize(ok_);
    ImVec2 buttonAt(b.x - 2 * ip - button.width, b.y - 2 * ip - button.height);
    if (painter.button(this, buttonAt, ImVec2(button.width, button.height), ok_, false))
      painter.defer([this] { dismissed = true; });
    ImGui::End();
  }

 private:
  Size boxSize() const {
    float ip = detail::themeSize(sizeName::innerPadding);
    TextStyle bold;
    bold.bold = true;
    Size title = measureText(title_, bold, textSize());
    Size message = measureText(message_, {}, textSize());
    float inner = std::clamp(std::max(title.width, message.width), 280.0f, 440.0f);
    float height = title.height + 2 * ip + wrappedHeight(message_, inner) + 2 * ip + buttonSize(ok_).height;
    return Size{inner + 4 * ip, height + 4 * ip};
  }

  std::string title_, message_, ok_;
  bool appeared_ = false;
};

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string startFolder() {
  fs::path home = homeFolder();
  for (const char* library : {".steam/steam/steamapps/common", ".local/share/Steam/steamapps/common"}) {
    std::error_code ec;
    fs::path candidate = home / library;
    if (fs::is_directory(candidate, ec)) return candidate.string();
  }
  return home.string();
}

}  // namespace

void showInformation(std::string title, std::string message, const std::shared_ptr<Window>& parent) {
  if (!parent || parent->closed()) return;
  parent->impl().addOverlay(std::make_shared<InformationOverlay>(std::move(title), std::move(message)));
}

// The folder-open dialog: an overlay that covers its window.
struct FolderOpenDialog::Impl final : public Overlay {
  Callback callback;
  std::weak_ptr<Window> parent;
  std::string title = localText(text::openFolder);
  std::string location = startFolder();
  std::vector<std::string> folders;  // names of the sub-folders, sorted
  bool listed = false;
  bool listFailed = false;
  bool shown = false;
  bool appeared = false;

  void list() {
    folders.clear();
    listFailed = false;
    listed = true;
    std::error_code ec;
    fs::directory_iterator it(location, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      listFailed = true;
      return;
    }
    auto& fonts = detail::FontLibrary::instance();
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::error_code kindError;
      if (!it->is_directory(kindError)) continue;
      fonts.note(name);
      folders.push_back(std::move(name));
    }
    if (ec) listFailed = folders.empty();
    std::sort(folders.begin(), folders.end());
  }

  void go(std::string folder) {
    location = std::move(folder);
    detail::FontLibrary::instance().note(location);
    listed = false;
    detail::requestRedraw();
  }

  // Open answers with the current folder, Cancel with none.
  void answer(bool open) {
    if (!shown) return;  // one call per answer
    shown = false;
    dismissed = true;
    if (!callback) return;
    if (open)
      callback(location);
    else
      callback(std::nullopt);
  }

  Size minSize() const override { return Size{420, 300}; }

  void draw(Painter& painter, Size area) override {
    if (!listed) list();
    beginOverlay(this, area, painter.color(colorName::background), appeared);
    float p = painter.padding(), ip = painter.innerPadding();
    float width = area.width - 2 * ip;
    ImVec2 at(ip, ip);
    float titleHeight = wrappedHeight(title, width);
    drawWrapped(painter, at, title, width, painter.color(colorName::foreground));
    at.y += titleHeight + ip;

    // Home, parent and the current folder's path.
    std::string homeText = detail::theme().icon(iconName::home).glyph + " " + localText(text::home);
    std::string upText = detail::theme().icon(iconName::moveUp).glyph + " " + localText(text::parentFolder);
    detail::FontLibrary::instance().note(homeText);
    detail::FontLibrary::instance().note(upText);
    Size home = buttonSize(homeText), up = buttonSize(upText);
    if (painter.button(&folders, at, ImVec2(home.width, home.height), homeText, false))
      painter.defer([this] { go(homeFolder()); });
    fs::path current(location);
    bool atRoot = current == current.root_path() || !current.has_parent_path();
    ImVec2 upAt(at.x + home.width + p, at.y);
    if (painter.button(&location, upAt, ImVec2(up.width, up.height), upText, atRoot))
      painter.defer([this] { go(fs::path(location).parent_path().string()); });
    ImVec2 pathAt(upAt.x + up.width + ip, at.y + (home.height - painter.lineHeight()) / 2);
    ImGui::PushClipRect(ImVec2(pathAt.x, at.y), ImVec2(area.width - ip, at.y + home.height), true);
    float pathWidth = painter.measure(location).x;
    float room = area.width - ip - pathAt.x;
    if (pathWidth > room) pathAt.x -= pathWidth - room;  // keep the end of a long path in view
    painter.text(pathAt, location, {}, painter.color(colorName::foreground));
    ImGui::PopClipRect();
    at.y += home.height + p;

    // The sub-folders.
    std::string cancelText = localText(text::cancel), openText = localText(text::open);
    Size cancel = buttonSize(cancelText), open = buttonSize(openText);
    float listHeight = std::max(40.0f, area.height - at.y - open.height - p - ip);
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, painter.color(colorName::inputBackground));
    ImGui::BeginChild("##folders", ImVec2(width, listHeight), false, ImGuiWindowFlags_NavFlattened);
    ImGui::SetCursorPos(ImVec2(ip / 2, ip / 2));
    if (listFailed || folders.empty()) {
      std::string_view note = listFailed ? text::cannotList : text::noFolders;
      std::string shownNote = localText(note);
      detail::FontLibrary::instance().note(shownNote);
      painter.text(ImGui::GetCursorScreenPos(), shownNote, {},
                   painter.color(listFailed ? colorName::error : colorName::placeholder));
    }
    std::string icon = detail::theme().icon(iconName::folder).glyph;
    detail::FontLibrary::instance().note(icon);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      ImGui::PushID(int(i));
      ImGui::SetCursorPosX(ip / 2);
      // The row's id comes from its place and its name's bytes, and the name is drawn apart:
      // ImGui would read "##" and "###" in a label as the start of an id and hide the rest.
      ImGui::PushID(int(ImHashData(folders[i].data(), folders[i].size())));
      ImVec2 rowAt = ImGui::GetCursorScreenPos();
      if (ImGui::Selectable("##folder", false, 0, ImVec2(width - ip, 0)))
        painter.defer([this, name = folders[i]] { go((fs::path(location) / name).string()); });
      painter.focusable();
      painter.label(rowAt, ImGui::GetItemRectMax(), icon + " " + folders[i], ImVec2(0, 0), ImGui::GetItemRectMin(),
                    ImGui::GetItemRectMax());
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // Cancel and Open.
    ImVec2 openAt(area.width - ip - open.width, area.height - ip - open.height);
    ImVec2 cancelAt(openAt.x - p - cancel.width, openAt.y);
    if (painter.button(&cancelText, cancelAt, ImVec2(cancel.width, cancel.height), cancelText, false))
      painter.defer([this] { answer(false); });
    if (painter.button(&openText, openAt, ImVec2(open.width, open.height), openText, false))
      painter.defer([this] { answer(true); });
    ImGui::End();
  }
};

FolderOpenDialog::FolderOpenDialog(Callback callback, std::shared_ptr<Window> parent)
    : impl_(std::make_shared<Impl>()) {
  impl_->callback = std::move(callback);
  impl_->parent = parent;
}

FolderOpenDialog::~FolderOpenDialog() = default;

void FolderOpenDialog::setTitleText(std::string text) {
  detail::FontLibrary::instance().note(text);
  impl_->title = std::move(text);
  detail::requestRedraw();
}

void FolderOpenDialog::setLocation(std::string folder) { impl_->go(std::move(folder)); }

std::string FolderOpenDialog::location() const { return impl_->location; }

void FolderOpenDialog::show() {
  auto parent = impl_->parent.lock();
  if (!parent || parent->closed() || impl_->shown) return;
  impl_->shown = true;
  impl_->dismissed = false;
  impl_->appeared = false;
  impl_->listed = false;
  detail::FontLibrary::instance().note(impl_->location);
  parent->impl().addOverlay(impl_);
}

void FolderOpenDialog::hide() {
  impl_->shown = false;
  impl_->dismissed = true;
  detail::requestRedraw();
}

}  // namespace toolkit
