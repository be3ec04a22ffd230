#pragma once
// Per-application string preferences, kept as a small JSON object in
// $XDG_CONFIG_HOME/<app id>/preferences.json (default ~/.config/<app id>/, the home folder taken
// from the password database when HOME is unset; folders made for it are the player's alone) and
// written whole, atomically, on every change. Values are any bytes: one that is not UTF-8 (a
// folder path may not be) is stored in a form that reads back exactly. A file that does not read as such an object counts as empty and
// is reported in the log.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace toolkit {

class Preferences {
 public:
  // Reads the store in `file` (missing: empty).
  explicit Preferences(std::filesystem::path file);
  // The store of application `appId`; empty when there is no home folder, and then nothing is
  // read or stored.
  static std::filesystem::path fileForApp(std::string_view appId);

  // The stored text, or the empty text when the key is absent.
  std::string string(std::string_view key) const;
  // Stores and writes the file; a failed write is logged and returned, the value stays in memory.
  platform::MaybeError setString(std::string_view key, std::string value);
  platform::MaybeError removeValue(std::string_view key);

  const std::filesystem::path& file() const { return file_; }

 private:
  platform::MaybeError save() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace toolkit
