#pragma once
// Committed changes reach the database file itself a moment after they are made, not only at
// the way out: a teacher may copy the file alone in the middle of a lesson. A thread of its own
// copies the log back (a passive checkpoint, which waits for no one) shortly after the last
// change it was told of, so neither a writer nor a batch of samples ever waits for the copy.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillmoor::db {

struct DbState;

class LogWriteBack {
 public:
  explicit LogWriteBack(DbState& state);
  ~LogWriteBack();
  LogWriteBack(const LogWriteBack&) = delete;
  LogWriteBack& operator=(const LogWriteBack&) = delete;

  // A writer committed (or tried to): the log goes back into the file soon.
  void changed();
  // No write-back from here on; waits for one on its way. For the way out and the end.
  void stop();

 private:
  void run();

  DbState& state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillmoor::db
