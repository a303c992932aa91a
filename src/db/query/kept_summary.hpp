#pragma once
// What a saved experiment's rows determine (its channel list, overview and whole-span
// overview detail), kept with the experiment in the database file, so the first opening
// after the program starts reads one small row instead of every sample.
//
// The rows of a saved experiment no longer grow (ingest takes drafts only); the kept row also
// holds the experiment's smallest and largest row id, and is used only while two index
// look-ups still find those, so rows cleared or added behind the store's back are seen.
// Files without the kept row (older files, drafts recovered after a crash) are read by the
// walk as before.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/query/summary.hpp"
#include "db/sqlite.hpp"
#include "db/store/experiments.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// The kept row's content as bytes, and back; none when the bytes are not a whole content.
std::string encode_kept_summary(const ExperimentChannels& channels);
std::optional<ExperimentChannels> decode_kept_summary(std::string_view bytes);

// The kept content of `exp_id` while its row ids are unchanged; null when there is none,
// it is stale or unreadable (the caller then reads the rows).
std::shared_ptr<const ExperimentChannels> read_kept_summary(Connection& conn, std::int64_t exp_id);

// What the experiment's rows determine, as it is kept: the channel list and every channel's
// whole-span overview; refused when the walk cannot fold the rows exactly.
Result<ExperimentChannels> read_summary_to_keep(Connection& conn, std::int64_t exp_id);

// Reads the experiment's rows once and keeps what they determine, replacing any kept row.
// Takes the write lock; the walk and the write share one transaction, so what is kept is
// what the rows held at the write.
Result<void> keep_experiment_summary(DbState& state, std::int64_t exp_id);

// Keeps what a read outside the write lock found, so a file saved before the kept rows (or one
// copied in) pays the walk at its first opening only. Refused unless the experiment is saved,
// its row ids are still those of the read and the read holds the whole overview.
Result<void> keep_read_summary(DbState& state, std::int64_t exp_id, const ExperimentChannels& read);

// Saves the draft as the store does, then keeps its summary. The save's answer stands when
// keeping fails: the experiment then opens by the walk.
Result<ExperimentRow> finalize_recording_draft_keeping_summary(DbState& state, std::int64_t draft_id,
                                                               std::optional<std::string> name,
                                                               std::int64_t expected_rows);

}  // namespace quillmoor::db
