#pragma once
// A directory opened as a root: every path below it is resolved so that it cannot leave it
// (no empty or absolute paths, no names holding NUL, no ".." above the root, no symbolic link
// leading outside, and absolute links are refused even when they would land inside). Links that
// stay inside are followed. Resolution uses openat2(RESOLVE_BENEATH) and walks the path one
// component at a time where the kernel or a sandbox does not offer it.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {

class ConfinedDir {
  struct Opened {};  // only open() can construct one

 public:
  // Opens `path` as a root; fails when it is missing, not a directory or not accessible.
  static Result<std::shared_ptr<ConfinedDir>> open(std::string path);
  ConfinedDir(Opened, std::string name, File dir) : name_(std::move(name)), dir_(std::move(dir)) {}
  ~ConfinedDir();
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // The path the directory was opened with.
  const std::string& name() const { return name_; }
  int fd() const { return dir_.fd(); }

  // Opens for reading without waiting on a FIFO or device: the type is the caller's to check.
  Result<File> openRead(std::string_view relative) const;
  // Opens for reading and writing; `flags` adds O_CREAT, O_TRUNC, O_EXCL as needed. `mode` is
  // given to a file that is created, less the file-creation mask.
  Result<File> openWrite(std::string_view relative, int flags, mode_t mode = 0666) const;
  // Creates the directory and every missing one above it; one that exists already is no error.
  MaybeError makeDirs(std::string_view relative, mode_t mode = 0755) const;
  // The directory that holds the last component of `relative`, as a handle for the *at calls
  // (O_PATH), and that component, which is never "." or "..": a file made or renamed there by
  // that name stays inside. Errors read as those of openWrite.
  Result<std::pair<File, std::string>> openParent(std::string_view relative) const;
  // Removes a file (a symbolic link itself, not what it points to).
  MaybeError remove(std::string_view relative) const;
  // Renames within the root, replacing `to` when it exists.
  MaybeError rename(std::string_view from, std::string_view to) const;

  // Resolves every path by the component walk instead of openat2, as on a kernel without it
  // (tests). Not for use while other threads resolve paths.
  static void useComponentWalkForTesting(bool on);

 private:
  // `path` resolved and opened with `flags` (O_CLOEXEC is added); error texts read
  // "<op> <name>: <reason>".
  Result<File> resolve(std::string_view op, std::string_view name, std::string_view path, int flags,
                       mode_t mode) const;
  // The directory that holds the last component of `relative`, and that component.
  struct Parent {
    File dir;  // not open when the parent is the root itself
    std::string leaf;
  };
  Result<Parent> parentOf(std::string_view op, std::string_view name, std::string_view relative) const;
  int parentFd(const Parent& p) const { return p.dir.isOpen() ? p.dir.fd() : dir_.fd(); }

  std::string name_;
  File dir_;
};

}  // namespace platform
