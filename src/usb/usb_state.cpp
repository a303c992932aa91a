/*
 * Two bounded waits, each on a value guarded by its own mutex and paired with a condition variable
 * that wakes the waiters.
 */
#include "usb/usb_state.hpp"

namespace quillmoor::usb {

void ReaderControl::mark_announced() {
  {
    std::lock_guard lock(mutex_);
    announced_ = true;
  }
  cv_.notify_all();
}

void ReaderControl::wait_announced(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an earlier announcement returns at once.
  cv_.wait_for(lock, at_most, [&] { return announced_; });
}

void UsbLink::thread_started() {
  std::lock_guard lock(threads_mutex_);
  ++live_threads_;
}

void UsbLink::thread_ended() {
  std::lock_guard lock(threads_mutex_);
  --live_threads_;
  threads_cv_.notify_all();
}

bool UsbLink::wait_for_threads(std::chrono::milliseconds at_most) {
  std::unique_lock lock(threads_mutex_);
  return threads_cv_.wait_for(lock, at_most, [&] { return live_threads_ == 0; });
}

}  // namespace quillmoor::usb
