#include "ble/task.hpp"

#include <exception>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quillmoor::ble {

Task::Task(asio::io_context& io) : strand_(asio::make_strand(io)), done_(io, 1) {}

std::shared_ptr<Task> Task::spawn(asio::io_context& io, Body body) {
  auto task = std::make_shared<Task>(io);
  // The body object lives in the coroutine's frame through the lambda below.
  auto run = [](std::shared_ptr<Task> self, Body body) -> asio::awaitable<void> { co_await body(*self); };
  asio::co_spawn(task->strand_, run(task, std::move(body)),
                 asio::bind_cancellation_slot(task->signal_.slot(), [task](std::exception_ptr) {
                   task->finished_.store(true);
                   task->done_.close();
                 }));
  return task;
}

void Task::abort() {
  // The signal belongs to the task's strand; emitting it there never races the body.
  asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<void> Task::join() {
  if (finished()) co_return;
  // A closed channel answers every receive at once.
  auto [ec, unused] = co_await done_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)unused;
}

}  // namespace quillmoor::ble
