#pragma once
// A value that the UI thread and background tasks read and replace whole. Readers get a copy
// (for the handles, a reference that keeps the old object alive while they use it), so a
// writer never changes what a running task works on.
#include <mutex>
#include <utility>

namespace patcher {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : value_(std::move(value)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
    // The previous value is released here, outside the lock: dropping the last reference to a
    // folder handle closes it.
  }

  // Replaces the value only while it equals `expected`, as one step with every other store.
  bool storeIfEqual(const T& expected, T value) {
    {
      std::lock_guard lock(mutex_);
      if (!(value_ == expected)) return false;
      std::swap(value_, value);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace patcher
