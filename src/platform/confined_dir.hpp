#pragma once
// A directory opened as a root: every path below it is resolved so that it cannot leave it
// (no absolute paths, no ".." above the root, no symbolic link leading outside).
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {

class ConfinedDir {
 public:
  // Opens `path` as a root; fails when it is missing, not a directory or not accessible.
  static Result<std::shared_ptr<ConfinedDir>> open(std::string path);
  ~ConfinedDir();
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // The path the directory was opened with.
  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

  Result<File> openRead(std::string_view relative) const;
  // Opens for reading and writing; `flags` adds O_CREAT, O_TRUNC, O_EXCL as needed.
  Result<File> openWrite(std::string_view relative, int flags, unsigned mode = 0666) const;
  MaybeError makeDirs(std::string_view relative, unsigned mode = 0755) const;
  MaybeError remove(std::string_view relative) const;
  MaybeError rename(std::string_view from, std::string_view to) const;

 private:
  ConfinedDir(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  std::string name_;
  int fd_;
};

}  // namespace platform
