#include "db/store/log_write_back.hpp"

#include <chrono>

#include "db/store/state.hpp"

namespace quillmoor::db {

namespace {

// Long enough to take a save's or a batch's few commands together, short enough that the file
// holds a change well within a second.
constexpr auto kGather = std::chrono::milliseconds(200);

void write_back(DbState& state) {
  {
    // Only the check waits for a writer, never the copy: stat calls, no SQL.
    auto guard = lock_writers(state);
    // A file gone, replaced or copied over is the next writer's to deal with; nothing is
    // copied into it from here.
    if (!guard || state.file.writer_problem() != FileProblem::none) return;
  }
  auto conn = open_connection(state);
  if (!conn) return;
  write_log_back(state, *conn);
  conn->close();
}

}  // namespace

LogWriteBack::LogWriteBack(DbState& state) : state_(state), thread_([this] { run(); }) {}

LogWriteBack::~LogWriteBack() { stop(); }

void LogWriteBack::changed() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void LogWriteBack::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LogWriteBack::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (wake_.wait_for(lock, kGather, [&] { return stopping_; })) return;
    pending_ = false;
    lock.unlock();
    write_back(state_);
    lock.lock();
  }
}

}  // namespace quillmoor::db
