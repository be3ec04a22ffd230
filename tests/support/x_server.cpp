/*
 * Starts an Xvfb server for one test and learns its display number through -displayfd. The
 * constructor never throws: any failure leaves display_ empty, which started() reports, while pid_
 * keeps any process that did start so the destructor still stops it. setResources opens its own
 * short connection to that display.
 */
#include "support/x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace testsupport {

XServer::XServer(std::vector<std::string> options, std::string screen) {
  int fds[2];
  // An empty display_ marks the failure for started().
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptor 3 in the child, so only that copy of the write end
  // reaches Xvfb.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd 3: the number, once it takes clients
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
  // SIGTERM, then a wait retried on EINTR, so the child is reaped.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool XServer::setResources(const std::string& resources) const {
  if (!started()) return false;
  // The unique_ptr closes the connection on each return path.
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(display_.c_str()), &XCloseDisplay);
  if (!display) return false;
  XChangeProperty(display.get(), DefaultRootWindow(display.get()), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
  // XSync waits until the server has applied the property, so clients that connect afterwards read
  // the new resources.
  XSync(display.get(), False);
  return true;
}

}  // namespace testsupport
