#include "toolkit/preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/file.hpp"
#include "platform/log.hpp"

namespace toolkit {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

platform::MaybeError writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return platform::Error("create " + file.parent_path().string() + ": " + ec.message());
  std::filesystem::path temp = file;
  temp += ".tmp";
  {
    Fd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) return platform::Error::fromErrno("open " + temp.string() + ": ", errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return platform::Error::fromErrno("write " + temp.string() + ": ", errno);
      done += std::size_t(n);
    }
    if (::fsync(out.fd) != 0) return platform::Error::fromErrno("fsync " + temp.string() + ": ", errno);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    auto error = platform::Error::fromErrno("rename " + temp.string() + ": ", errno);
    ::unlink(temp.c_str());
    return error;
  }
  Fd dir{::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return std::nullopt;
}

}  // namespace

std::filesystem::path Preferences::fileForApp(std::string_view appId) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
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
