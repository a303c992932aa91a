#include "core/runtime.hpp"

namespace quillmoor {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : blocking_(blocking_threads),
      io_guard_(asio::make_work_guard(io_)),
      commands_guard_(asio::make_work_guard(commands_)) {
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  threads_.emplace_back([this] { commands_.run(); });
}

Runtime::~Runtime() {
  io_guard_.reset();
  commands_guard_.reset();
  io_.stop();
  commands_.stop();
  blocking_.join();
  for (auto& t : threads_) t.join();
}

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();  // intentionally leaked: no code runs at exit
  return *rt;
}

}  // namespace quillmoor
