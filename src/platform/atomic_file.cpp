#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sha256.hpp"

namespace platform {
namespace {

constexpr std::string_view kPrefix = ".starwake-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomBytes = 8;

std::string randomHex() {
  unsigned char bytes[kRandomBytes] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // O_EXCL still keeps a clash from touching anything; a clock makes one unlikely.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  return toHex(bytes);
}

}  // namespace

Result<AtomicFile> AtomicFile::create(File dir, std::string shownDir, std::string leaf, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = std::string(kPrefix) + randomHex() + std::string(kSuffix);
    int fd = ::openat(dir.fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      File file(fd, shownDir + temporary);
      return AtomicFile(std::move(dir), std::move(shownDir), std::move(leaf), std::move(temporary), mode,
                        std::move(file));
    }
    if (errno != EEXIST || attempt == 8) return fail(Error::fromErrno("open " + shownDir + leaf + ": ", errno));
  }
}

bool AtomicFile::isTemporaryName(std::string_view name) {
  if (name.size() != kPrefix.size() + 2 * kRandomBytes + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const auto hex = name.substr(kPrefix.size(), 2 * kRandomBytes);
  return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void AtomicFile::removeLeftovers(int dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // Directories still to look through, each opened relative to its parent without following a
  // link, so that the walk stays below `dir` whatever is renamed meanwhile.
  std::vector<File> pending;
  int top = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  pending.emplace_back(top, ".");
  while (!pending.empty()) {
    File current = std::move(pending.back());
    pending.pop_back();
    int listed = ::openat(current.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) continue;
    std::unique_ptr<DIR, CloseDir> stream(::fdopendir(listed));
    if (!stream) {
      ::close(listed);
      continue;
    }
    // Names first, changes after: removing while reading the directory may skip entries.
    std::vector<std::string> temporaries, subdirs;
    while (const dirent* e = ::readdir(stream.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(current.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR)
        subdirs.emplace_back(name);
      else if (isTemporaryName(name))
        temporaries.emplace_back(name);
    }
    for (const auto& name : temporaries) ::unlinkat(current.fd(), name.c_str(), 0);
    for (const auto& name : subdirs) {
      int fd = ::openat(current.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) pending.emplace_back(fd, name);
    }
  }
}

Result<AtomicFile> AtomicFile::create(const std::string& path, mode_t mode) {
  const auto slash = path.rfind('/');
  std::string shownDir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) return fail(Error::fromErrno("open " + path + ": ", EISDIR));
  const std::string dirPath = shownDir.empty() ? "." : shownDir;
  int fd = ::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path + ": ", errno));
  return create(File(fd, dirPath), std::move(shownDir), std::move(leaf), mode);
}

AtomicFile::AtomicFile(File dir, std::string shownDir, std::string leaf, std::string temporary, mode_t mode,
                       File file)
    : dir_(std::move(dir)),
      shownDir_(std::move(shownDir)),
      leaf_(std::move(leaf)),
      temporary_(std::move(temporary)),
      mode_(mode),
      file_(std::move(file)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      shownDir_(std::move(other.shownDir_)),
      leaf_(std::move(other.leaf_)),
      temporary_(std::move(other.temporary_)),
      mode_(other.mode_),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

AtomicFile::~AtomicFile() {
  if (pending_) (void)discard();
}

MaybeError AtomicFile::commit() {
  MaybeError e = file_.chmod(mode_);
  if (!e) e = file_.sync();
  if (!e) e = file_.close();
  if (!e && ::renameat(dir_.fd(), temporary_.c_str(), dir_.fd(), leaf_.c_str()) != 0) {
    e = Error::fromErrno("rename " + shownDir_ + temporary_ + " " + shownDir_ + leaf_ + ": ", errno);
  }
  if (e) {
    (void)discard();
    return e;
  }
  pending_ = false;
  // The rename itself reaches the device with the directory. A failure here leaves the complete
  // file in place, so it is not reported as a failed write.
  int d = ::openat(dir_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return std::nullopt;
}

MaybeError AtomicFile::discard() {
  pending_ = false;
  (void)file_.close();
  if (::unlinkat(dir_.fd(), temporary_.c_str(), 0) != 0) {
    return Error::fromErrno("remove " + shownDir_ + temporary_ + ": ", errno);
  }
  return std::nullopt;
}

}  // namespace platform
