#include "toolkit/preferences.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"

namespace toolkit {
namespace {

// Makes `dir` and each missing folder above it, readable by the player alone.
platform::MaybeError makeDirs(const std::filesystem::path& dir) {
  std::filesystem::path made;
  for (const auto& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return platform::Error::fromErrno("create " + made.string() + ": ", errno);
    }
  }
  return std::nullopt;
}

platform::MaybeError writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  if (file.empty()) return platform::Error("no home folder to keep the preferences in");
  if (auto e = makeDirs(file.parent_path())) return e;
  auto staged = platform::AtomicFile::create(file.string(), 0600);
  if (!staged) return staged.error();
  if (auto e = staged->file().writeAll(std::as_bytes(std::span(bytes)))) return e;
  return staged->commit();
}

// The home folder: HOME, else the password database's entry for the user.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir != '/') return "";
  return found->pw_dir;
}

}  // namespace

std::filesystem::path Preferences::fileForApp(std::string_view appId) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (std::string home = homeFolder(); !home.empty()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // Never a shared folder such as /tmp, where another user could plant the file.
    return {};
  }
  return base / std::string(appId) / "preferences.json";
}

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
  // A directory or FIFO in the file's place reads as an invalid store, without waiting.
  auto in = platform::openRegularFile(file_.string());
  if (!in && in.error().errnum() == ENOENT) return;  // no store yet
  auto bytes = in ? in->readToEnd() : platform::Result<std::string>(platform::fail(in.error()));
  auto json = bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (json.is_discarded() || !json.is_object()) {
    platform::logf("Preferences file %s is not valid; starting with empty preferences\n", file_.string());
    return;
  }
  for (auto& [key, value] : json.items())
    if (value.is_string()) values_[key] = value.get<std::string>();
}

std::string Preferences::string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

platform::MaybeError Preferences::setString(std::string_view key, std::string value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
  return save();
}

platform::MaybeError Preferences::removeValue(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  values_.erase(it);
  return save();
}

platform::MaybeError Preferences::save() const {
  nlohmann::json json = nlohmann::json::object();
  for (auto& [key, value] : values_) json[key] = value;
  std::string bytes;
  try {
    bytes = json.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    // A value that is not UTF-8 cannot be stored as JSON text; store it with replacements.
    bytes = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  auto error = writeAtomically(file_, bytes);
  if (error) platform::logf("Cannot save the preferences: %s\n", error->text());
  return error;
}

}  // namespace toolkit
