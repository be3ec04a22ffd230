#pragma once
// An open file descriptor that is closed when the object goes away. Errors name the file by the
// path it was opened with.
#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

class File {
 public:
  File() noexcept = default;
  // Takes ownership of `fd`; `name` is what error texts call the file.
  File(int fd, std::string name) noexcept : fd_(fd), name_(std::move(name)) {}
  ~File() { reset(); }
  File(File&& other) noexcept : fd_(other.release()), name_(std::move(other.name_)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Gives up ownership without closing.
  int release() noexcept;

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::byte> buffer) const;
  // Reads the rest of the file.
  Result<std::string> readToEnd() const;
  // Writes all of `data`; a write that makes no progress (a full disk) is an error.
  MaybeError writeAll(std::span<const std::byte> data) const;
  // Flushes content and metadata to the storage device.
  MaybeError sync() const;
  // Starts writing the given range to the device without waiting for it, so that a later sync()
  // has less left to wait for. Only a hint: file systems without it ignore it.
  void startWriteback(off_t offset, off_t length) const;
  MaybeError chmod(mode_t mode) const;
  Result<struct stat> stat() const;
  // Fails unless the file is a regular one ("<op> <name>: not a regular file"): a FIFO, device or
  // socket has no content to hash or parse and may never end.
  MaybeError expectRegular(std::string_view op = "read") const;
  // Closes now and reports the failure that close() reports; the descriptor is gone either way.
  MaybeError close();

 private:
  void reset() noexcept;
  Error failure(const char* op, int errnum) const;

  int fd_ = -1;
  std::string name_;
};

// Opens `path` read-only as a regular file. The open does not wait for a FIFO's writer or a
// device, and anything but a regular file is refused.
Result<File> openRegularFile(const std::string& path);

// The process's file-creation mask, read without changing it (umask() would race other threads
// creating files).
mode_t fileCreationMask();

}  // namespace platform
