#pragma once
// The simulator's journal: one JSON object per call, appended with one write(2) when the call
// starts, so tests and other tools can see what the link asked of the radio.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ble/central.hpp"
#include "core/posix_file.hpp"

namespace quillmoor::ble::sim {

struct JournalEntry {
  std::int64_t t_ms = 0;
  std::string op;
  std::optional<std::string> device;
  std::optional<Uuid> characteristic;
  std::optional<std::vector<Uuid>> filter;
  std::optional<bool> with_response;
  std::optional<Bytes> data;  // writes: journalled as `hex` and `text`
  std::string outcome;        // "ok", "error", "hang"
};

class Journal {
 public:
  // No path: nothing is written.
  explicit Journal(std::optional<std::filesystem::path> path);

  void append(const JournalEntry& entry);

  // The line written for an entry (without its line end), with `wall_ms` given.
  static std::string line(const JournalEntry& entry, std::int64_t wall_ms);

 private:
  UniqueFd fd_;
};

}  // namespace quillmoor::ble::sim
