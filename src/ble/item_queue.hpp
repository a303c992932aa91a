#pragma once
// A stream of items between threads: producers push and close from anywhere; the one
// consumer takes items without waiting and waits only for "something may be there". A wait
// that is cancelled loses nothing, because items stay in the queue until taken; that is what
// lets a consumer race the stream against a timer without dropping a notification.
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace quillmoor::ble {

template <class T>
class ItemQueue {
 public:
  explicit ItemQueue(asio::any_io_executor ex) : bell_(ex, 1) {}

  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(item));
    }
    bell_.try_send(std::error_code{}, true);
  }

  // No more items after those already queued.
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    bell_.try_send(std::error_code{}, true);
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // Closed and drained.
  bool ended() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }

  // Completes when an item may be waiting or the queue ended; completes at once when cancelled.
  asio::awaitable<void> ready() {
    if (!empty_and_open()) co_return;
    auto [ec, rang] = co_await bell_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)rang;
  }

  // The next item, or nothing once the queue ended.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      if (auto item = try_pop()) co_return item;
      if (ended()) co_return std::nullopt;
      co_await ready();
    }
  }

 private:
  bool empty_and_open() const {
    std::lock_guard lock(mutex_);
    return items_.empty() && !closed_;
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  asio::experimental::concurrent_channel<void(std::error_code, bool)> bell_;
};

}  // namespace quillmoor::ble
