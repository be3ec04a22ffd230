#include "toolkit/preferences.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/log.hpp"
#include "platform/sha256.hpp"
#include "toolkit/internal.hpp"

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


// JSON text holds only UTF-8, but a value such as a folder path may be any bytes. Such a value is
// kept as {"bytes": "<hex>"} so that it reads back exactly; a UTF-8 value stays a plain string.
nlohmann::json storedForm(const std::string& value) {
  try {
    (void)nlohmann::json(value).dump();
    return value;
  } catch (const nlohmann::json::type_error&) {
    const auto* data = reinterpret_cast<const unsigned char*>(value.data());
    return nlohmann::json{{"bytes", platform::toHex(std::span(data, value.size()))}};
  }
}

std::optional<std::string> fromStoredForm(const nlohmann::json& stored) {
  if (stored.is_string()) return stored.get<std::string>();
  if (!stored.is_object() || stored.size() != 1 || !stored.contains("bytes") || !stored["bytes"].is_string()) {
    return std::nullopt;
  }
  const auto& hex = stored["bytes"].get_ref<const std::string&>();
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string value;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    value.push_back(static_cast<char>(high * 16 + low));
  }
  return value;
}

}  // namespace

// The home folder: HOME, else the password database's entry for the user.
std::string detail::homeFolder() {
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

std::filesystem::path Preferences::fileForApp(std::string_view appId) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (std::string home = detail::homeFolder(); !home.empty()) {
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
  for (auto& [key, stored] : json.items()) {
    if (auto value = fromStoredForm(stored)) values_[key] = std::move(*value);
  }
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
  for (auto& [key, value] : values_) json[key] = storedForm(value);
  // Keys come from the program and are UTF-8; should one not be, it is stored with replacements.
  const std::string bytes = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto error = writeAtomically(file_, bytes);
  if (error) platform::logf("Cannot save the preferences: %s\n", error->text());
  return error;
}

}  // namespace toolkit
