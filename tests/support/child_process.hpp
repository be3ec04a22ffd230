#pragma once
// Runs a check in a forked child, for tests that change what the process cannot change back
// (privileges given up, a file-size limit, a seccomp filter). The child's gtest assertions do not
// reach the parent: `body` answers whether it passed and prints what went wrong to stderr.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace testsupport {

inline bool passesInChild(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) std::_Exit(body() ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
