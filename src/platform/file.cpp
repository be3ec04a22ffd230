/*
 * Implements the owning descriptor wrapper: each operation calls the system directly on fd_ and
 * turns failures into errors through failure(), which names the file by its opened path. Ownership
 * moves through release(), so only one object ever closes a descriptor. openRegularFile pairs a
 * non-blocking open with expectRegular, and fileCreationMask reads the mask from the process
 * status file.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace platform {

File& File::operator=(File&& other) noexcept {
  // Without this check, a self-move would close the descriptor before taking it back.
  if (this != &other) {
    reset();
    fd_ = other.release();
    name_ = std::move(other.name_);
  }
  return *this;
}

int File::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void File::reset() noexcept {
  // Linux releases the descriptor even when close() reports an error: never retry it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Error File::failure(const char* op, int errnum) const {
  return Error::fromErrno(std::string(op) + " " + name_ + ": ", errnum);
}

Result<std::size_t> File::read(std::span<std::byte> buffer) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(failure("read", errno));
  }
}

Result<std::string> File::readToEnd() const {
  std::string out;
  std::byte buffer[65536];
  for (;;) {
    // read() already retries on EINTR, so any error that reaches here is a real failure.
    auto n = read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

MaybeError File::writeAll(std::span<const std::byte> data) const {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("write", errno);
    }
    // A zero-byte write on a non-empty span would loop forever, so it is reported as ENOSPC.
    if (n == 0) return failure("write", ENOSPC);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

MaybeError File::sync() const {
  if (::fsync(fd_) != 0) return failure("sync", errno);
  return std::nullopt;
}

void File::startWriteback(off_t offset, off_t length) const {
  ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
}

MaybeError File::chmod(mode_t mode) const {
  if (::fchmod(fd_, mode) != 0) return failure("chmod", errno);
  return std::nullopt;
}

Result<struct stat> File::stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(failure("stat", errno));
  return st;
}

MaybeError File::expectRegular(std::string_view op) const {
  auto st = stat();
  if (!st) return st.error();
  if (!S_ISREG(st->st_mode)) return Error(std::string(op) + " " + name_ + ": not a regular file");
  return std::nullopt;
}

MaybeError File::close() {
  if (fd_ < 0) return std::nullopt;
  int rc = ::close(release());
  // EINTR counts as success: release() has already dropped the descriptor, so there is nothing
  // left to retry.
  if (rc != 0 && errno != EINTR) return failure("close", errno);
  return std::nullopt;
}

Result<File> openRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path + ": ", errno));
  File file(fd, path);
  // When the check fails, the descriptor closes along with file.
  if (auto e = file.expectRegular("open")) return fail(std::move(*e));
  return file;
}

mode_t fileCreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "Umask:\t0022"; stoul skips the tab and parses in base 8, giving 022 (18
    // decimal).
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;  // kernels before 4.7 do not report it
}

}  // namespace platform
