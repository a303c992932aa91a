#pragma once
// A table of the link's state under its own plain mutex. Callers hold it only for one read or
// change, never across a wait, a radio call or an event push.
#include <mutex>
#include <utility>

namespace quillmoor::ble {

template <class T>
class Locked {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace quillmoor::ble
