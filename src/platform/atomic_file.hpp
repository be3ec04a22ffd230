#pragma once
// A file that appears at its target only whole. The bytes go to a temporary name beside the
// target that nobody can plant in advance (".starwake-<random>.part", created with O_EXCL, so a
// link or file standing there is never followed or reused); commit() flushes them to the device,
// renames the temporary over the target and flushes the directory (at once, or later with others
// through DirectoryFlushes). Until then the target is
// untouched, and the temporary is removed on every failure and when the object goes.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {

// Folders whose renames are still to reach the device, flushed together: many files committed
// into a few folders then cost one flush per folder instead of one per file. A rename whose
// folder is not flushed yet may be undone by a crash (the target is then the whole old file);
// it is never half done. Holds a bounded number of folders, flushing all when one more comes.
class DirectoryFlushes {
 public:
  DirectoryFlushes() = default;
  DirectoryFlushes(const DirectoryFlushes&) = delete;
  DirectoryFlushes& operator=(const DirectoryFlushes&) = delete;
  // Flushes what is left.
  ~DirectoryFlushes() { flush(); }

  // Notes the folder `dir` (a descriptor, O_PATH is enough) for the next flush().
  void add(int dir);
  // Flushes every folder noted. A failure is not reported: the files themselves are complete.
  void flush();

 private:
  static constexpr std::size_t kMaxFolders = 64;
  struct Folder {
    dev_t device;
    ino_t inode;
    File fd;
  };
  std::vector<Folder> folders_;
};

class AtomicFile {
 public:
  // Stages the file `leaf` (one name, no slash) of the directory `dir`, a descriptor of it that
  // the object keeps (O_PATH is enough). `shownDir` is what error texts put before the names,
  // "" or ending in "/". The committed file gets exactly `mode`. A failure to create the
  // temporary reads "open <shownDir><leaf>: <reason>".
  static Result<AtomicFile> create(File dir, std::string shownDir, std::string leaf, mode_t mode);
  // Stages the file at `path`, whose folder must exist.
  static Result<AtomicFile> create(const std::string& path, mode_t mode);

  // True for the names that create() gives its temporaries.
  static bool isTemporaryName(std::string_view name);
  // Removes the temporaries that a process ended before commit() or discard() (a crash, a kill)
  // left in the directory `dir` (a descriptor, O_PATH is enough) and in every directory below
  // it. Symbolic links are never followed and no other name is touched; what cannot be read or
  // removed is left as it is, since a stray temporary is only wasted space.
  static void removeLeftovers(int dir);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // The temporary, open for writing; error texts call it <shownDir><temporary name>.
  const File& file() const { return file_; }

  // Gives the file its mode, flushes it, renames it over the target and flushes the directory,
  // or notes it in `later` to be flushed with others. After a failure the target is as it was
  // and the temporary is gone.
  MaybeError commit(DirectoryFlushes* later = nullptr);
  // Removes the temporary; the target stays as it was.
  MaybeError discard();

 private:
  AtomicFile(File dir, std::string shownDir, std::string leaf, std::string temporary, mode_t mode, File file);

  File dir_;
  std::string shownDir_;
  std::string leaf_;
  std::string temporary_;
  mode_t mode_;
  File file_;
  bool pending_ = true;
};

}  // namespace platform
