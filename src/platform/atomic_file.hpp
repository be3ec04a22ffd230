#pragma once
// A file that appears at its target only whole. The bytes go to a temporary name beside the
// target that nobody can plant in advance (".starwake-<random>.part", created with O_EXCL, so a
// link or file standing there is never followed or reused); commit() flushes them to the device,
// renames the temporary over the target and flushes the directory (at once, or later with others
// through DirectoryFlushes; CommitQueue does the same behind its caller, for many files). Until
// then the target is untouched, and the temporary is removed on every failure and when the
// object goes.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
  // "" or ending in "/". The committed file gets exactly `mode`, or without one the bits that a
  // new file gets (0666 less the file-creation mask, or the folder's default ACL). A failure to
  // create the temporary reads "open <shownDir><leaf>: <reason>".
  static Result<AtomicFile> create(File dir, std::string shownDir, std::string leaf, std::optional<mode_t> mode);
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
  friend class CommitQueue;
  AtomicFile(File dir, std::string shownDir, std::string leaf, std::string temporary, std::optional<mode_t> mode,
             File file);

  // commit()'s steps: the data's write-back started, the data on the device, then the rename. A
  // failure of any removes the temporary.
  MaybeError startFlush();
  MaybeError finishFlush();
  MaybeError replaceTarget(DirectoryFlushes* later);

  File dir_;
  std::string shownDir_;
  std::string leaf_;
  std::string temporary_;
  std::optional<mode_t> mode_;  // none: the bits the temporary was created with
  File file_;
  bool pending_ = true;
};

// Commits staged files behind the caller, which goes on with its next file meanwhile. One thread
// takes the files in batches of half the bound (fewer once finish() waits, or when no more come
// for a moment): it starts the write-back of all of them, flushes them in turn (the first
// flush's journal commit then carries the others' blocks, so the rest cost little) and renames
// each over its target, in the order handed over, noting its folder in `folders` (which the
// caller flushes after finish()). A file whose commit fails is removed and its target stays as
// it was; the files after it are still committed. At most `bound` files wait at once; add()
// waits for room.
class CommitQueue {
 public:
  explicit CommitQueue(DirectoryFlushes& folders, std::size_t bound = 64);
  // Finishes: no file handed over is left staged, and the thread is joined.
  ~CommitQueue();
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Hands over a complete, checked file to be committed.
  void add(AtomicFile file);
  // The first failed commit so far, if any.
  MaybeError failure() const;
  // Waits until every file handed over is committed or removed; the first failed commit.
  MaybeError finish();

 private:
  void commitBatches();

  static constexpr std::chrono::milliseconds kGathering{20};

  DirectoryFlushes& folders_;  // the thread's while it renames
  const std::size_t bound_;
  const std::size_t batch_;
  mutable std::mutex mutex_;
  std::condition_variable work_, done_;
  std::vector<AtomicFile> waiting_;  // in the order handed over, not yet taken by the thread
  std::size_t unfinished_ = 0;       // handed over, not yet renamed or removed
  std::size_t finishing_ = 0;       // callers waiting in finish()
  bool ending_ = false;
  MaybeError failure_;
  std::thread thread_;
};

}  // namespace platform
