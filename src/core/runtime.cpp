/*
 * Starts the threads that serve the executors. The work guards keep each io_context running while
 * its queue is empty; the destructor drops them, stops the contexts, and then joins the pool and
 * the threads.
 */
#include "core/runtime.hpp"

#include <pthread.h>

namespace quillmoor {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : blocking_(blocking_threads),
      io_guard_(asio::make_work_guard(io_)),
      commands_guard_(asio::make_work_guard(commands_)),
      capture_guard_(asio::make_work_guard(capture_)) {
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  threads_.emplace_back([this] { commands_.run(); });
  threads_.emplace_back([this] {
    pthread_setname_np(pthread_self(), "capture_cmds");
    capture_.run();
  });
}

Runtime::~Runtime() {
  io_guard_.reset();
  commands_guard_.reset();
  capture_guard_.reset();
  // stop makes run return without draining the queue, so handlers still waiting are not run.
  io_.stop();
  commands_.stop();
  capture_.stop();
  blocking_.join();
  for (auto& t : threads_) t.join();
}

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();  // intentionally leaked: no code runs at exit
  return *rt;
}

}  // namespace quillmoor
