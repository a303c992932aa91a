/*
 * Passes the start-up outcome on through one slot in the state, under its lock. Keeping replaces
 * the slot's content, and taking swaps in an empty value, so a second take gets empty lists. With
 * a damaged lock, taking also gives empty lists, not an error.
 */
#include "recording/recovered_recordings.hpp"

#include <utility>

#include "core/text.hpp"
#include "recording/recording_state.hpp"

namespace quillmoor::recording {

void keep_recovered_recordings(RecordingState& state, const LeftoverOutcome& outcome) {
  RecoveredRecordings kept;
  for (const auto& path : outcome.finished) kept.saved.push_back(utf8_lossy(path.string()));
  kept.failed = outcome.failures;
  CheckedMutex::Guard g(state.lock);
  if (g.damaged()) return;
  state.recovered_at_start = std::move(kept);
}

Result<RecoveredRecordings> take_recovered_window_recordings(RecordingState& state) {
  CheckedMutex::Guard g(state.lock);
  if (g.damaged()) return RecoveredRecordings{};
  return std::exchange(state.recovered_at_start, RecoveredRecordings{});
}

}  // namespace quillmoor::recording
