#pragma once
// What the start-up care of the recordings folder did, kept for the page to tell the teacher
// once: the recordings of a killed run it saved, and those it could not save yet.
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "recording/leftover_recordings.hpp"

namespace quillmoor::recording {

struct RecordingState;

struct RecoveredRecordings {
  std::vector<std::string> saved;   // paths of the files saved from their segments
  std::vector<std::string> failed;  // a work folder kept for the next start, with why
  static constexpr std::string_view record_name = "RecoveredRecordings";
  static constexpr auto record_fields() {
    return std::tuple{field("saved", &RecoveredRecordings::saved), field("failed", &RecoveredRecordings::failed)};
  }
};

// Kept by the start-up care, on the capture worker.
void keep_recovered_recordings(RecordingState& state, const LeftoverOutcome& outcome);

// The command: what was kept, then nothing. On the capture worker, so it answers once the
// start-up care (queued there first) has ended.
Result<RecoveredRecordings> take_recovered_window_recordings(RecordingState& state);

}  // namespace quillmoor::recording
