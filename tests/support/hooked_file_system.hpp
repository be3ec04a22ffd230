#pragma once
// The self-update applier's file-system seam over the real file system, with a hook that can fail
// any step and a check, after every step, that the target still names an executable.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/self_update.hpp"

namespace testsupport {

// Runs the hook before every step: an error from it fails the step instead of running it.
class HookedFileSystem : public platform::selfupdate::FileSystem {
 public:
  enum class Op { remove, writeNew, link, rename };
  struct Call {
    Op op;
    std::string a, b;
  };
  using Hook = std::function<platform::MaybeError(const Call&)>;

  HookedFileSystem(std::string target, Hook hook = {})
      : target_(std::move(target)), hook_(std::move(hook)) {}

  platform::MaybeError writeNew(const std::string& path, platform::AtomicFile& staged) override {
    return step({Op::writeNew, path, ""}, [&] { return real().writeNew(path, staged); });
  }
  platform::MaybeError link(const std::string& a, const std::string& b) override {
    return step({Op::link, a, b}, [&] { return real().link(a, b); });
  }
  platform::MaybeError rename(const std::string& a, const std::string& b) override {
    return step({Op::rename, a, b}, [&] { return real().rename(a, b); });
  }
  platform::MaybeError remove(const std::string& path) override {
    return step({Op::remove, path, ""}, [&] { return real().remove(path); });
  }

  const std::vector<Call>& calls() const { return calls_; }
  bool changedAnything() const {
    for (const auto& c : calls_) {
      if (c.op != Op::remove) return true;
    }
    return false;
  }
  // Whether the target named an executable file after every step.
  bool targetAlwaysExecutable() const { return alwaysExecutable_; }

 private:
  static FileSystem& real() { return FileSystem::real(); }
  platform::MaybeError step(Call call, const std::function<platform::MaybeError()>& action) {
    calls_.push_back(call);
    platform::MaybeError result = hook_ ? hook_(call) : std::nullopt;
    if (!result) result = action();
    if (::access(target_.c_str(), X_OK) != 0) alwaysExecutable_ = false;
    return result;
  }

  std::string target_;
  Hook hook_;
  std::vector<Call> calls_;
  bool alwaysExecutable_ = true;
};

}  // namespace testsupport
