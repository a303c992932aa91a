#pragma once
// A background task of the link on its own strand, with a handle that can abort it without
// waiting, tell whether it has finished, and be awaited until it has.
#include <atomic>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace quillmoor::ble {

class Task : public std::enable_shared_from_this<Task> {
 public:
  using Body = std::function<asio::awaitable<void>(const Task& self)>;

  static std::shared_ptr<Task> spawn(asio::io_context& io, Body body);

  bool finished() const { return finished_.load(); }
  // Ends the task at the wait where it stands; returns at once.
  void abort();
  // Completes once the task has ended, however it ended.
  asio::awaitable<void> join();

  explicit Task(asio::io_context& io);

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  asio::cancellation_signal signal_;
  std::atomic<bool> finished_{false};
  asio::experimental::concurrent_channel<void(std::error_code, bool)> done_;
};

using TaskHandle = std::shared_ptr<Task>;

}  // namespace quillmoor::ble
