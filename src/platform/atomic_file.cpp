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

Result<AtomicFile> AtomicFile::create(File dir, std::string shownDir, std::string leaf, std::optional<mode_t> mode) {
  for (int attempt = 0;; ++attempt) {
    std::string temporary = std::string(kPrefix) + randomHex() + std::string(kSuffix);
    // Without a mode the kernel gives the new file's bits itself: cheaper than reading the mask.
    int fd = ::openat(dir.fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode ? 0600 : 0666);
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

namespace {

// Directories of the sweep kept open at once besides the top one; deeper ones are opened again
// from the top by their names when the walk comes back to them.
constexpr std::size_t kOpenDirectories = 16;

// A directory of the sweep: its name in the one above, its descriptor while it is kept open,
// and the subdirectories still to visit.
struct SweptDir {
  std::string name;
  File fd;
  std::vector<std::string> subdirs;
};

File openSubdir(const File& parent, const std::string& name) {
  int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? File() : File(fd, name);
}

// Removes the temporaries of `swept` and notes its subdirectories. Names first, changes after:
// removing while reading the directory may skip entries.
void sweep(SweptDir& swept) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  int listed = ::openat(swept.fd.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  std::unique_ptr<DIR, CloseDir> stream(::fdopendir(listed));
  if (!stream) {
    ::close(listed);
    return;
  }
  std::vector<std::string> temporaries;
  while (const dirent* e = ::readdir(stream.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(swept.fd.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR)
      swept.subdirs.emplace_back(name);
    else if (AtomicFile::isTemporaryName(name))
      temporaries.emplace_back(name);
  }
  stream.reset();
  for (const auto& name : temporaries) ::unlinkat(swept.fd.fd(), name.c_str(), 0);
}

}  // namespace

void AtomicFile::removeLeftovers(int dir) {
  // A depth-first walk that holds the descriptors of only the last few directories on its way
  // down, however deep or wide the tree. Every directory is opened relative to the one above it
  // without following a link, so the walk stays below `dir` whatever is renamed meanwhile; one
  // whose descriptor was let go is reached again the same way, name by name from `dir`.
  std::vector<SweptDir> path;
  int top = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  path.push_back({".", File(top, "."), {}});
  sweep(path.back());
  std::size_t firstOpen = 1;  // path[0] and path[firstOpen..] are open
  while (!path.empty()) {
    SweptDir& current = path.back();
    if (current.subdirs.empty()) {
      path.pop_back();
      firstOpen = std::min(firstOpen, path.size());
      continue;
    }
    if (!current.fd.isOpen()) {
      // Back to where the open ones end: open again the directories above, keeping the last few.
      const std::size_t end = path.size();
      firstOpen = end > kOpenDirectories ? end - kOpenDirectories : 1;
      for (std::size_t i = 1; i < end; ++i) {
        path[i].fd = openSubdir(path[i - 1].fd, path[i].name);
        if (i > 1 && i - 1 < firstOpen) path[i - 1].fd = File();
      }
      if (!current.fd.isOpen()) {
        // Gone or replaced meanwhile: what was below it is not reached.
        path.pop_back();
        firstOpen = std::min(firstOpen, path.size());
        continue;
      }
    }
    std::string name = std::move(current.subdirs.back());
    current.subdirs.pop_back();
    File child = openSubdir(current.fd, name);
    if (!child.isOpen()) continue;
    path.push_back({std::move(name), std::move(child), {}});
    if (path.size() - firstOpen > kOpenDirectories) path[firstOpen++].fd = File();
    sweep(path.back());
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

AtomicFile::AtomicFile(File dir, std::string shownDir, std::string leaf, std::string temporary,
                       std::optional<mode_t> mode, File file)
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

void DirectoryFlushes::add(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return;
  for (const auto& f : folders_) {
    if (f.device == st.st_dev && f.inode == st.st_ino) return;
  }
  if (folders_.size() == kMaxFolders) flush();
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  folders_.push_back({st.st_dev, st.st_ino, File(fd, ".")});
}

void DirectoryFlushes::flush() {
  for (auto& f : folders_) ::fsync(f.fd.fd());
  folders_.clear();
}

MaybeError AtomicFile::commit(DirectoryFlushes* later) {
  if (auto e = startFlush()) return e;
  if (auto e = finishFlush()) return e;
  return replaceTarget(later);
}

MaybeError AtomicFile::startFlush() {
  MaybeError e = mode_ ? file_.chmod(*mode_) : std::nullopt;
  if (e) {
    (void)discard();
    return e;
  }
  file_.startWriteback(0, 0);  // to the end; only a head start, so its failure is the flush's
  return std::nullopt;
}

MaybeError AtomicFile::finishFlush() {
  MaybeError e = file_.sync();
  if (!e) e = file_.close();
  if (e) (void)discard();
  return e;
}

MaybeError AtomicFile::replaceTarget(DirectoryFlushes* later) {
  if (::renameat(dir_.fd(), temporary_.c_str(), dir_.fd(), leaf_.c_str()) != 0) {
    Error e = Error::fromErrno("rename " + shownDir_ + temporary_ + " " + shownDir_ + leaf_ + ": ", errno);
    (void)discard();
    return e;
  }
  pending_ = false;
  // The rename itself reaches the device with the directory. A failure here leaves the complete
  // file in place, so it is not reported as a failed write.
  if (later != nullptr) {
    later->add(dir_.fd());
    return std::nullopt;
  }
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

namespace platform {

CommitQueue::CommitQueue(DirectoryFlushes& folders, std::size_t bound)
    : folders_(folders),
      bound_(bound),
      batch_(std::max<std::size_t>(1, bound / 2)),
      thread_([this] { commitBatches(); }) {}

CommitQueue::~CommitQueue() {
  (void)finish();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void CommitQueue::add(AtomicFile file) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ < bound_; });
    waiting_.push_back(std::move(file));
    ++unfinished_;
    // The thread waits for the first file, then for a batch: other additions need not wake it.
    wake = waiting_.size() == 1 || waiting_.size() == batch_;
  }
  if (wake) work_.notify_one();
}

MaybeError CommitQueue::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

MaybeError CommitQueue::finish() {
  std::unique_lock lock(mutex_);
  ++finishing_;
  work_.notify_one();
  done_.wait(lock, [&] { return unfinished_ == 0; });
  --finishing_;
  return failure_;
}

void CommitQueue::commitBatches() {
  std::vector<AtomicFile> batch;
  std::vector<MaybeError> errors;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    // Each flush costs a journal commit, whatever it carries: a batch shares one. A file waits
    // no longer than kGathering for others to come, so slow downloads are not held up either.
    work_.wait_for(lock, kGathering, [&] { return waiting_.size() >= batch_ || ending_ || finishing_ > 0; });
    batch.swap(waiting_);
    lock.unlock();
    // Every file's blocks are on their way before the first flush waits, so that its journal
    // commit takes them all.
    errors.assign(batch.size(), std::nullopt);
    for (std::size_t i = 0; i < batch.size(); ++i) errors[i] = batch[i].startFlush();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!errors[i]) errors[i] = batch[i].finishFlush();
    }
    MaybeError first;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!errors[i]) errors[i] = batch[i].replaceTarget(&folders_);
      if (errors[i] && !first) first = std::move(errors[i]);
    }
    const std::size_t committed = batch.size();
    batch.clear();
    lock.lock();
    if (first && !failure_) failure_ = std::move(first);
    unfinished_ -= committed;
    done_.notify_all();
  }
}

}  // namespace platform
