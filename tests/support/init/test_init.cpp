// The first process of a test's own PID namespace (see tests/CMakeLists.txt): runs the test
// program as its child and reaps every process that ends orphaned in the namespace, as a real
// init does. Unreaped, an orphan stays listed in /proc as a zombie under its name, and one named
// like the game would make every later patch run of the test refuse. When the test program
// ends, this process ends with its status, and the kernel kills whatever the test left running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

volatile sig_atomic_t child = 0;

// The namespace's first process ignores every signal it has no handler for, so a stop request
// (ctest's timeout, a ^C) is handed on to the test program.
void forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  sigset_t all, previous;
  ::sigfillset(&all);
  // Blocked until the handlers know the child, so no signal is lost in between.
  ::sigprocmask(SIG_BLOCK, &all, &previous);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    ::_exit(127);
  }
  child = pid;
  struct sigaction action {};
  action.sa_handler = forward;
  ::sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);

  for (;;) {
    int status = 0;
    pid_t ended = ::wait(&status);
    if (ended < 0) {
      if (errno == EINTR) continue;
      std::perror("wait");
      return 2;
    }
    if (ended != pid) continue;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "%s: killed by signal %d (%s)\n", argv[1], WTERMSIG(status), ::strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
}
