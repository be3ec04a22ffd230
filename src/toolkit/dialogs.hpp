#pragma once
// Dialogs drawn inside their parent window, over its content. Showing one never waits.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace toolkit {

class Window;

// A title, a wrapped message and one button that dismisses it.
void showInformation(std::string title, std::string message, const std::shared_ptr<Window>& parent);

// Chooses a folder: shows the current folder's path and its sub-folders, goes up, into a folder
// and home. Open answers with the current folder, Cancel with none; each answer calls the
// callback exactly once, on the UI thread, and hides the dialog.
class FolderOpenDialog {
 public:
  using Callback = std::function<void(std::optional<std::string> folder)>;
  FolderOpenDialog(Callback callback, std::shared_ptr<Window> parent);
  ~FolderOpenDialog();

  // The text above the folder list.
  void setTitleText(std::string text);
  // The folder it starts in (default: the Steam library folder when there is one, else home).
  void setLocation(std::string folder);
  // The folder shown now.
  std::string location() const;

  void show();
  void hide();

  struct Impl;  // toolkit-internal

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace toolkit
