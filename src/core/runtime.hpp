#pragma once
// The process-wide async runtime: an io_context run by a few workers for asynchronous
// commands and link tasks, a pool for blocking work (database reads, exports, serial I/O),
// the one command thread on which synchronous commands run in arrival order, and the capture
// worker, one thread of its own for the window-capture commands.
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace quillmoor {

class Runtime {
 public:
  Runtime(unsigned workers = 4, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  asio::io_context& command_thread() { return commands_; }
  // Screenshots and recordings block for seconds: neither the GUI thread (which would freeze
  // the recorded window) nor the shared command thread (stores and log calls go on) waits.
  asio::io_context& capture_worker() { return capture_; }

  // Created on first use and shared by the whole process; never destroyed.
  static Runtime& shared();

 private:
  asio::io_context io_;
  asio::io_context commands_;
  asio::io_context capture_;
  asio::thread_pool blocking_;
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  Guard io_guard_;
  Guard commands_guard_;
  Guard capture_guard_;
  std::vector<std::thread> threads_;
};

}  // namespace quillmoor
