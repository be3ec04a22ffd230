#pragma once
// Key pairs and signatures made by the real minisign tool, in a folder of the test's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace testsupport {

// Runs a program with `args` (no shell), its output discarded; returns its exit status.
inline int runQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A password-less key pair, `<dir>/<name>.pub` and `<dir>/<name>.key`.
class MinisignKey {
 public:
  MinisignKey(const std::string& dir, const std::string& name)
      : pub_(dir + "/" + name + ".pub"), key_(dir + "/" + name + ".key") {
    if (runQuiet({"minisign", "-G", "-f", "-W", "-p", pub_, "-s", key_}) != 0) {
      throw std::runtime_error("minisign -G failed for " + pub_);
    }
  }

  // A key pair that already exists (the one made in the build tree for end-to-end tests).
  static MinisignKey fromFiles(std::string publicKeyPath, std::string secretKeyPath) {
    return MinisignKey(std::move(publicKeyPath), std::move(secretKeyPath), 0);
  }

  std::string publicKey() const { return readFile(pub_); }
  const std::string& publicKeyPath() const { return pub_; }

  // The signature of `file`: prehashed ("ED", the tool's default) or legacy ("Ed").
  std::string sign(const std::string& file, bool prehashed = true,
                   const std::string& trustedComment = "test build") const {
    std::string sig = file + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", key_, "-m", file, "-x", sig,
                                     "-t", trustedComment};
    if (!prehashed) args.push_back("-l");
    if (runQuiet(args) != 0) throw std::runtime_error("minisign -S failed for " + file);
    return readFile(sig);
  }

 private:
  MinisignKey(std::string pub, std::string key, int) : pub_(std::move(pub)), key_(std::move(key)) {}

  std::string pub_;
  std::string key_;
};

}  // namespace testsupport
