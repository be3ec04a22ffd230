#pragma once
// A private X server (Xvfb) for one test, where the test changes what the shared displays of the
// pool must keep as they are: an X resource such as Xft.dpi, an extension left out. Stopped when
// the object goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class XServer {
 public:
  // Starts Xvfb with `options` added (such as {"-extension", "GLX"}) and a screen of `screen`
  // ("WIDTHxHEIGHTxDEPTH"); waits until it takes clients.
  explicit XServer(std::vector<std::string> options = {}, std::string screen = "1600x1200x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool started() const { return !display_.empty(); }
  // The value of DISPLAY for it (":N"); empty when it did not start.
  const std::string& display() const { return display_; }
  // Sets the X resource database that programs read when they connect (the RESOURCE_MANAGER
  // property, as xrdb writes it), such as "Xft.dpi:\t192\n".
  bool setResources(const std::string& resources) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport
