#pragma once
// A child process that has given itself a short name with prctl(PR_SET_NAME), as any program
// may, alive until the object goes (then killed and reaped).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport {

class NamedProcess {
 public:
  explicit NamedProcess(const std::string& name) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls here: the parent may have other threads.
      ::close(fds[0]);
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      char ready = 1;
      if (::write(fds[1], &ready, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    // Once the byte arrives the name is in place.
    char ready = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &ready, 1)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    if (n != 1) throw std::runtime_error("named child did not start");
  }
  ~NamedProcess() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
