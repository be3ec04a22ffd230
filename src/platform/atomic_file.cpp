#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/sha256.hpp"

namespace platform {
namespace {

std::string randomHex() {
  unsigned char bytes[8] = {};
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
    std::string temporary = ".starwake-" + randomHex() + ".part";
    int fd = ::openat(dir.fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      File file(fd, shownDir + temporary);
      return AtomicFile(std::move(dir), std::move(shownDir), std::move(leaf), std::move(temporary), mode,
                        std::move(file));
    }
    if (errno != EEXIST || attempt == 8) return fail(Error::fromErrno("open " + shownDir + leaf + ": ", errno));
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
