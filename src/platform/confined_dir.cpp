#include "platform/confined_dir.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace platform {
namespace {

// Set when the kernel has no openat2, or by tests.
std::atomic<bool> walkOnly{false};

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

Error outside(std::string_view op, std::string_view name) {
  return Error(std::string(op) + " " + std::string(name) + ": path leads outside the folder");
}

Error errnoError(std::string_view op, std::string_view name, int errnum) {
  return Error::fromErrno(std::string(op) + " " + std::string(name) + ": ", errnum);
}

// The kernel ends a name at its first NUL, so it would open another name than the one checked.
Error holdsNul(std::string_view op, std::string_view name) {
  return Error(std::string(op) + " " + std::string(name) + ": name holds a NUL byte");
}

// The refusals that need no lookup: an empty, absolute or NUL-holding path.
std::optional<Error> refusedOutright(std::string_view op, std::string_view name, std::string_view path) {
  if (path.empty()) return errnoError(op, name, ENOENT);
  if (path.find('\0') != std::string_view::npos) return holdsNul(op, name);
  if (path.front() == '/') return outside(op, name);
  return std::nullopt;
}

// Slash-separated components, without empty and "." ones.
std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The target of the link `name` in `dir`, or none when it is not a link.
std::optional<std::string> readLink(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool isLink(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

// openat2 below `root`: the descriptor, or -1 with errno set.
int openBeneath(int root, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<__u64>(flags);
  // The kernel refuses a mode with flags that create nothing (O_TMPFILE includes O_DIRECTORY).
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_BENEATH;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    // EAGAIN: a rename or mount raced the lookup; the kernel asks to try again.
    if (fd >= 0 || errno != EAGAIN || attempt == 16) return static_cast<int>(fd);
  }
}

// Resolves `path` below `root` one component at a time, every step opened with O_NOFOLLOW in
// the directory reached so far; links are read and their targets walked in their place.
// ".." steps back to the directory the walk came from, as the kernel does.
Result<File> walk(int root, std::string_view op, std::string_view name, std::string_view path, int flags,
                  mode_t mode) {
  std::vector<File> stack;  // directories entered below the root
  auto current = [&] { return stack.empty() ? root : stack.back().fd(); };
  std::deque<std::string> rest = components(path);
  int links = 0;
  for (;;) {
    if (rest.empty()) {
      // The path ends at a directory already reached ("a/..", a link to ".").
      int fd = ::openat(current(), ".", flags | O_CLOEXEC, mode);
      if (fd < 0) return fail(errnoError(op, name, errno));
      return File(fd, std::string(name));
    }
    std::string step = std::move(rest.front());
    rest.pop_front();
    if (step == "..") {
      if (stack.empty()) return fail(outside(op, name));
      stack.pop_back();
      continue;
    }
    const bool last = rest.empty();
    const int stepFlags = last ? (flags | O_NOFOLLOW) : (O_PATH | O_DIRECTORY | O_NOFOLLOW);
    int fd = ::openat(current(), step.c_str(), stepFlags | O_CLOEXEC, mode);
    int err = errno;
    if (fd >= 0) {
      if (!last) {
        stack.emplace_back(fd, std::string(name));
        continue;
      }
      // O_PATH with O_NOFOLLOW opens a final link itself instead of failing.
      if ((flags & O_PATH) == 0 || !isLink(fd)) return File(fd, std::string(name));
      ::close(fd);
      err = ELOOP;
    } else if (err != ELOOP && err != ENOTDIR) {
      return fail(errnoError(op, name, err));
    }
    std::optional<std::string> target = readLink(current(), step);
    if (!target) return fail(errnoError(op, name, err));
    if (last && (flags & O_NOFOLLOW) != 0) return fail(errnoError(op, name, ELOOP));
    if (++links > kMaxLinks) return fail(errnoError(op, name, ELOOP));
    if (target->empty()) return fail(errnoError(op, name, ENOENT));
    if (target->front() == '/') return fail(outside(op, name));
    std::deque<std::string> inner = components(*target);
    rest.insert(rest.begin(), inner.begin(), inner.end());
  }
}

}  // namespace

void ConfinedDir::useComponentWalkForTesting(bool on) { walkOnly = on; }

Result<std::shared_ptr<ConfinedDir>> ConfinedDir::open(std::string path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError("open", path, errno));
  File dir(fd, path);
  return std::make_shared<ConfinedDir>(Opened{}, std::move(path), std::move(dir));
}

ConfinedDir::~ConfinedDir() = default;

Result<File> ConfinedDir::resolve(std::string_view op, std::string_view name, std::string_view path, int flags,
                                  mode_t mode) const {
  if (auto refused = refusedOutright(op, name, path)) return fail(std::move(*refused));
  flags |= O_CLOEXEC;
  if (!walkOnly) {
    int fd = openBeneath(dir_.fd(), std::string(path), flags, mode);
    if (fd >= 0) return File(fd, std::string(name));
    int err = errno;
    if (err == ENOSYS) walkOnly = true;
    // EPERM: a sandbox that filters the system call; the walk then meets the real verdict.
    if (err != ENOSYS && err != EPERM) {
      if (err == EXDEV) return fail(outside(op, name));
      return fail(errnoError(op, name, err));
    }
  }
  return walk(dir_.fd(), op, name, path, flags, mode);
}

Result<ConfinedDir::Parent> ConfinedDir::parentOf(std::string_view op, std::string_view name,
                                                  std::string_view relative) const {
  if (auto refused = refusedOutright(op, name, relative)) return fail(std::move(*refused));
  std::string_view trimmed = relative;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  std::string leaf(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  if (leaf == "." || leaf == "..") return fail(errnoError(op, name, EINVAL));
  Parent parent{File(), std::move(leaf)};
  if (slash != std::string_view::npos) {
    auto dir = resolve(op, name, trimmed.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    if (!dir) return fail(dir.error());
    parent.dir = std::move(*dir);
  }
  return parent;
}

Result<File> ConfinedDir::openRead(std::string_view relative) const {
  // A FIFO or device below the folder must not hold up the open; callers check the type.
  return resolve("open", relative, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
}

Result<File> ConfinedDir::openWrite(std::string_view relative, int flags, mode_t mode) const {
  return resolve("open", relative, relative, O_RDWR | flags, mode);
}

MaybeError ConfinedDir::makeDirs(std::string_view relative, mode_t mode) const {
  if (auto refused = refusedOutright("mkdir", relative, relative)) return refused;
  std::string prefix;
  for (const std::string& step : components(relative)) {
    if (!prefix.empty()) prefix += '/';
    prefix += step;
    auto existing = resolve("mkdir", relative, prefix, O_PATH | O_DIRECTORY, 0);
    if (existing) continue;
    if (existing.error().errnum() != ENOENT) return existing.error();
    auto parent = parentOf("mkdir", relative, prefix);
    if (!parent) return parent.error();
    if (::mkdirat(parentFd(*parent), parent->leaf.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoError("mkdir", relative, errno);
    }
    // EEXIST: a file, a dangling link or another process's directory stands there.
    auto made = resolve("mkdir", relative, prefix, O_PATH | O_DIRECTORY, 0);
    if (!made) return made.error();
  }
  return std::nullopt;
}

Result<std::pair<File, std::string>> ConfinedDir::openParent(std::string_view relative) const {
  auto parent = parentOf("open", relative, relative);
  if (!parent) return fail(parent.error());
  if (!parent->dir.isOpen()) {
    auto root = resolve("open", relative, ".", O_PATH | O_DIRECTORY, 0);
    if (!root) return fail(root.error());
    parent->dir = std::move(*root);
  }
  return std::pair(std::move(parent->dir), std::move(parent->leaf));
}

MaybeError ConfinedDir::remove(std::string_view relative) const {
  auto parent = parentOf("remove", relative, relative);
  if (!parent) return parent.error();
  if (::unlinkat(parentFd(*parent), parent->leaf.c_str(), 0) != 0) return errnoError("remove", relative, errno);
  return std::nullopt;
}

MaybeError ConfinedDir::rename(std::string_view from, std::string_view to) const {
  const std::string both = std::string(from) + " " + std::string(to);
  auto source = parentOf("rename", both, from);
  if (!source) return source.error();
  auto target = parentOf("rename", both, to);
  if (!target) return target.error();
  if (::renameat(parentFd(*source), source->leaf.c_str(), parentFd(*target), target->leaf.c_str()) != 0) {
    return errnoError("rename", both, errno);
  }
  return std::nullopt;
}

}  // namespace platform
