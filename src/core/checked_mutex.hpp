#pragma once
// A mutex that remembers a holder unwinding with an exception: from then on it counts as
// damaged for good, and every later holder is told so (the data it guards may be half-changed).
#include <atomic>
#include <exception>
#include <mutex>

namespace quillmoor {

class CheckedMutex {
 public:
  class Guard {
   public:
    explicit Guard(CheckedMutex& m) : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        m_->damaged_.store(true, std::memory_order_release);
    }
    bool damaged() const { return m_->damaged(); }

   private:
    CheckedMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  bool damaged() const { return damaged_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> damaged_{false};
};

}  // namespace quillmoor
