#include "toolkit/dialogs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/text.hpp"
#include "toolkit/fonts.hpp"
#include "toolkit/internal.hpp"
#include "toolkit/native.hpp"
#include "toolkit/painter.hpp"
#include "toolkit/text.hpp"
#include "toolkit/texts.hpp"
#include "toolkit/window.hpp"

#include <imgui_stdlib.h>  // after imgui.h, which it needs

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

// Where Home goes: the home folder, or the root where there is none.
std::string homeOrRoot() {
  std::string home = detail::homeFolder();
  return home.empty() ? "/" : home;
}

std::string startFolder() {
  fs::path home = homeOrRoot();
  for (const char* library : {".steam/steam/steamapps/common", ".local/share/Steam/steamapps/common",
                              ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common"}) {
    std::error_code ec;
    fs::path candidate = home / library;
    if (fs::is_directory(candidate, ec)) return candidate.string();
  }
  return home.string();
}

// The folder a typed or pasted path names: "~" is the home folder, a relative path lies below
// `from`, and "." and ".." are resolved as written, as the parent button does.
std::string typedFolder(const std::string& typed, const std::string& from) {
  fs::path path;
  if (typed == "~" || typed.starts_with("~/"))
    path = fs::path(homeOrRoot()) / typed.substr(std::min<std::size_t>(typed.size(), 2));
  else
    path = fs::path(from) / typed;  // an absolute path replaces `from`
  path = path.lexically_normal();
  if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();  // "a/b/" is "a/b"
  return path.string();
}

}  // namespace

void showInformation(std::string title, std::string message, const std::shared_ptr<Window>& parent) {
  if (!parent || parent->closed()) return;
  parent->impl().addOverlay(std::make_shared<InformationOverlay>(std::move(title), std::move(message)));
}

// The folder-open dialog: an overlay that covers its window. Folders are chosen; files are
// shown greyed out so the player recognises the right folder by what it holds.
struct FolderOpenDialog::Impl final : public Overlay {
  struct Entry {
    std::string name;
    bool folder;
  };

  Callback callback;
  std::weak_ptr<Window> parent;
  std::string title = localText(text::openFolder);
  std::string location = startFolder();
  std::string typed;                     // the path field's text while the player edits it
  std::vector<Entry> entries;            // folders first, then files, each sorted by name
  std::optional<std::string_view> problem;  // why the folder shows no entries: a key of toolkit::text
  bool listed = false;
  bool opened = true;         // a folder has just been opened: its list starts at the top
  bool focusList = false;     // and it takes the keyboard focus
  bool shown = false;
  bool appeared = false;

  void list() {
    entries.clear();
    problem.reset();
    listed = true;
    // Without skip_permission_denied: a folder that cannot be read must say so, not look empty.
    std::error_code ec;
    fs::directory_iterator it(location, ec);
    if (ec) {
      bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
      problem = missing ? text::noSuchFolder : text::cannotList;
      return;
    }
    auto& fonts = detail::FontLibrary::instance();
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name.empty()) continue;
      std::error_code kindError;
      bool folder = it->is_directory(kindError);
      fonts.note(name);
      entries.push_back({std::move(name), folder});
    }
    if (ec && entries.empty()) problem = text::cannotList;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.folder != b.folder ? a.folder : a.name < b.name;
    });
  }

  // Shows `folder`; `keepFocusOnList` when the player went there from the list or the keyboard.
  void go(std::string folder, bool keepFocusOnList = false) {
    location = std::move(folder);
    detail::FontLibrary::instance().note(location);
    listed = false;
    opened = true;
    focusList = keepFocusOnList;
    detail::requestRedraw();
  }

  bool atRoot() const {
    fs::path current(location);
    return current == current.root_path() || !current.has_parent_path();
  }
  void goUp(bool keepFocusOnList) {
    if (!atRoot()) go(fs::path(location).parent_path().string(), keepFocusOnList);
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
    // Names and texts met while drawing may need glyphs the fonts lack: those come with a
    // rebuild at the start of the next frame, which must then be drawn.
    auto& fonts = detail::FontLibrary::instance();
    const unsigned glyphs = fonts.generation();
    drawDialog(painter, area);
    if (fonts.generation() != glyphs) detail::requestRedraw();
  }

  void drawDialog(Painter& painter, Size area) {
    if (!listed) list();
    beginOverlay(this, area, painter.color(colorName::background), appeared);
    const bool editingPath = GImGui->ActiveId == ImGui::GetID("##path");
    handleKeys(painter, editingPath);
    float ip = painter.innerPadding();
    float width = area.width - 2 * ip;
    ImVec2 at(ip, ip);
    float titleHeight = wrappedHeight(title, width);
    drawWrapped(painter, at, title, width, painter.color(colorName::foreground));
    at.y += titleHeight + ip;
    at.y = drawNavigation(painter, at, area, editingPath) + painter.padding();
    std::string cancelText = localText(text::cancel), openText = localText(text::open);
    Size cancel = buttonSize(cancelText), open = buttonSize(openText);
    float listHeight = std::max(40.0f, area.height - at.y - open.height - painter.padding() - ip);
    drawEntries(painter, at, ImVec2(width, listHeight));

    ImVec2 openAt(area.width - ip - open.width, area.height - ip - open.height);
    ImVec2 cancelAt(openAt.x - painter.padding() - cancel.width, openAt.y);
    if (painter.button(&cancelText, cancelAt, ImVec2(cancel.width, cancel.height), cancelText, false))
      painter.defer([this] { answer(false); });
    if (painter.button(&openText, openAt, ImVec2(open.width, open.height), openText, false))
      painter.defer([this] { answer(true); });
    ImGui::End();
  }

  // Escape cancels; Backspace goes to the parent folder, except while the path field edits.
  void handleKeys(Painter& painter, bool editingPath) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      painter.defer([this] { answer(false); });
    else if (!editingPath && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace)))
      painter.defer([this] { goUp(true); });
  }

  // Home, Parent folder and the path field, which shows the current folder and takes a typed or
  // pasted one (Enter opens it). Returns the row's bottom.
  float drawNavigation(Painter& painter, ImVec2 at, Size area, bool editing) {
    float p = painter.padding(), ip = painter.innerPadding();
    std::string homeText = detail::theme().icon(iconName::home).glyph + " " + localText(text::home);
    std::string upText = detail::theme().icon(iconName::moveUp).glyph + " " + localText(text::parentFolder);
    detail::FontLibrary::instance().note(homeText);
    detail::FontLibrary::instance().note(upText);
    Size home = buttonSize(homeText), up = buttonSize(upText);
    if (painter.button(&entries, at, ImVec2(home.width, home.height), homeText, false))
      painter.defer([this] { go(homeOrRoot()); });
    ImVec2 upAt(at.x + home.width + p, at.y);
    if (painter.button(&location, upAt, ImVec2(up.width, up.height), upText, atRoot()))
      painter.defer([this] { goUp(false); });

    ImVec2 fieldAt(upAt.x + up.width + p, at.y);
    float fieldWidth = area.width - ip - fieldAt.x;
    if (!editing) typed = location;
    ImGui::SetCursorScreenPos(fieldAt);
    ImGui::SetNextItemWidth(fieldWidth);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ip, (home.height - ImGui::GetFontSize()) / 2));
    // While the field is not edited its own text is hidden and drawn below with the end of a long
    // path in view: the folder's own name is what the player looks for.
    if (!editing) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    bool entered = ImGui::InputText("##path", &typed,
                                    ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (!editing) ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    painter.focusable();
    if (editing) detail::FontLibrary::instance().note(typed);
    if (entered) painter.defer([this, folder = typedFolder(typed, location)] { go(folder, true); });
    if (!editing) {
      ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
      ImGui::PushClipRect(ImVec2(min.x + ip, min.y), ImVec2(max.x - ip, max.y), true);
      ImVec2 textAt(min.x + ip, min.y + (max.y - min.y - painter.lineHeight()) / 2);
      float room = max.x - min.x - 2 * ip;
      float pathWidth = painter.measure(location).x;
      if (pathWidth > room) textAt.x -= pathWidth - room;
      painter.text(textAt, location, {}, painter.color(colorName::foreground));
      ImGui::PopClipRect();
    }
    return at.y + home.height;
  }

  // The current folder's entries: folders to open, files greyed out; or why there are none.
  void drawEntries(Painter& painter, ImVec2 at, ImVec2 size) {
    float ip = painter.innerPadding();
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, painter.color(colorName::inputBackground));
    // Not flattened into the dialog: the arrow keys stay in the list, as in any file dialog.
    ImGui::BeginChild("##entries", size, false, 0);
    if (opened) ImGui::SetScrollY(0);
    ImGui::SetCursorPos(ImVec2(ip / 2, ip / 2));
    const ImVec2 rowSize(size.x - ip, painter.lineHeight());
    // Where the last row's text goes: clear of the focus frame around the row.
    auto rowText = [ip] { return ImVec2(ImGui::GetItemRectMin().x + ip / 2, ImGui::GetItemRectMin().y); };
    bool focused = false;
    auto takeFocus = [&] {
      if (!focusList || focused) return;
      ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
      focused = true;
    };
    bool anyFolder = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.folder; });
    if (problem || !anyFolder) {
      // Why nothing can be opened here. The note holds the list's place in the focus order, so
      // that the keys after opening this folder stay in the list, and it does nothing.
      std::string note = localText(problem.value_or(text::noFolders));
      detail::FontLibrary::instance().note(note);
      ImGui::SetCursorPosX(ip / 2);
      ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
      ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
      ImGui::Selectable("##note", false, 0, rowSize);
      ImGui::PopStyleColor(2);
      painter.focusable();
      takeFocus();
      painter.text(rowText(), note, {}, painter.color(problem ? colorName::error : colorName::placeholder));
    }
    const auto& theme = detail::theme();
    const std::string folderIcon = theme.icon(iconName::folder).glyph, fileIcon = theme.icon(iconName::file).glyph;
    detail::FontLibrary::instance().note(folderIcon + fileIcon);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      ImGui::PushID(int(i));
      ImGui::SetCursorPosX(ip / 2);
      ImU32 color = painter.color(entry.folder ? colorName::foreground : colorName::disabled);
      if (entry.folder) {
        // The name is drawn as text, never read as an ImGui label.
        if (ImGui::Selectable("##entry", false, 0, rowSize))
          painter.defer([this, name = entry.name] { go((fs::path(location) / name).string(), true); });
        painter.focusable();
        takeFocus();
      } else {
        ImGui::Dummy(rowSize);
      }
      painter.text(rowText(), (entry.folder ? folderIcon : fileIcon) + " " + entry.name, {}, color);
      ImGui::PopID();
    }
    opened = false;
    focusList = false;
    ImGui::EndChild();
    ImGui::PopStyleColor();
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
  impl_->opened = true;
  detail::FontLibrary::instance().note(impl_->location);
  parent->impl().addOverlay(impl_);
}

void FolderOpenDialog::hide() {
  impl_->shown = false;
  impl_->dismissed = true;
  detail::requestRedraw();
}

}  // namespace toolkit
