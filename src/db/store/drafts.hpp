#pragma once
// Recording drafts: the experiment row a recording writes into while it runs, completed,
// dropped or rescued afterwards.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "db/store/experiments.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

inline constexpr std::string_view kDraftNamePrefix = "__recording_draft__";

// What recovery reads of each draft before it changes anything.
struct RecordingDraftRow {
  std::int64_t id = 0;
  std::string create_time;
  std::optional<std::int64_t> target_exp_id;
};

Result<ExperimentRow> create_recording_draft(DbState& state, std::optional<std::int64_t> target_exp_id);
Result<ExperimentRow> finalize_recording_draft(DbState& state, std::int64_t draft_id, std::optional<std::string> name,
                                               std::int64_t expected_rows);
Result<void> discard_recording_draft(DbState& state, std::int64_t draft_id);
Result<std::int64_t> recover_recording_drafts(DbState& state);

}  // namespace quillmoor::db
