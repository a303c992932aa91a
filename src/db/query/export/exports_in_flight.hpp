#pragma once
// The experiment exports still being written, so that the way out can name the ones it cuts
// off: their partial files are swept at the next start, and without a line the teacher could
// not tell why the file never appeared.
#include <cstdint>
#include <string>

namespace quillmoor::db {

// Registered while it lives (or until `end`): one export from its start until its outcome is
// in the runtime log.
class ExportInFlight {
 public:
  ExportInFlight(std::int64_t exp_id, std::string filename);
  ~ExportInFlight() { end(); }
  ExportInFlight(const ExportInFlight&) = delete;
  ExportInFlight& operator=(const ExportInFlight&) = delete;
  void end();
  // The export of the calling thread's guard has its file under its final name; without a
  // guard, nothing.
  static void file_written(const std::string& path);

 private:
  std::uint64_t id_ = 0;
};

// Logs one line for each export whose outcome is not in the log yet, as the process is about to
// end (with the path of its file when that was written whole); answers how many.
std::size_t log_exports_cut_off(std::string_view reason);

}  // namespace quillmoor::db
