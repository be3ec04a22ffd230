/*
 * Lists process short names from /proc: processShortNames walks the numeric entries, readStat
 * reads each /proc/<pid>/stat relative to the open /proc directory, and shortNameFromStat takes
 * the name out of that text. An entry whose stat cannot be read or parsed is skipped.
 */
#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "platform/file.hpp"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isPid(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The stat file's text; none when the process has gone (or hides it).
std::optional<std::string> readStat(int procFd, const std::string& pid) {
  int fd = ::openat(procFd, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  File file(fd, "/proc/" + pid + "/stat");
  std::string text;
  std::byte buffer[1024];
  for (;;) {
    auto n = file.read(buffer);
    // A read error, as when the process ends mid-read, drops only this process instead of failing
    // the listing.
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return text;
}

}  // namespace

std::optional<std::string> shortNameFromStat(std::string_view stat) {
  auto open = stat.find('(');
  // The last ")" is taken, so "12 (a) b) S ..." gives "a) b".
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return std::string(stat.substr(open + 1, close - open - 1));
}

Result<std::vector<std::string>> processShortNames() {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return fail(Error::fromErrno("list /proc: ", errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; errno is cleared first so the two can
    // be told apart.
    errno = 0;
    dirent* entry = ::readdir(proc.get());
    if (!entry) {
      if (errno != 0) return fail(Error::fromErrno("list /proc: ", errno));
      break;
    }
    std::string pid = entry->d_name;
    if (!isPid(pid)) continue;
    auto stat = readStat(::dirfd(proc.get()), pid);
    if (!stat) continue;
    if (auto name = shortNameFromStat(*stat)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace platform
