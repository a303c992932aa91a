#pragma once
// One walk of an experiment's rows in row-id order, for what does not depend on the order the
// rows are met in: the channel list with its aggregates, and the whole-span level of detail of
// each channel. A walk reads each row once, sequentially, where per-channel ordered reads
// would step an index and look every row up.
//
// A walk answers nothing (std::nullopt) when it cannot give exactly what the grouped and
// ordered statements give: a row holds a type those statements compare or report differently,
// a channel shows up that the walk was not told of, or the database fails. The caller then
// takes the statements, which also give the failure its own text.
#include <cstdint>
#include <optional>
#include <vector>

#include "db/query/lod.hpp"
#include "db/query/summary.hpp"
#include "db/sqlite.hpp"

namespace quillmoor::db {

// The channel list, read in one walk instead of the grouped statement.
std::optional<ExperimentChannels> walk_experiment_channels(Connection& conn, std::int64_t exp_id);

// The whole-span level of detail of every channel. `known`: the experiment's channel list
// when the caller has it; otherwise the walk folds it from the same rows. `points` follows the
// order of `channels`; a channel whose points need the ordered read (more rows than the budget
// and no usable time span) is listed in `ordered` with its points left empty.
struct WholeSpanLod {
  ExperimentChannels channels;
  std::vector<std::vector<LodPoint>> points;
  std::vector<std::size_t> ordered;
};
std::optional<WholeSpanLod> walk_whole_span_lod(Connection& conn, std::int64_t exp_id, const ExperimentChannels* known,
                                                std::uint64_t budget);

// The smallest and largest row id of the experiment: two index look-ups, no row read.
struct IdBounds {
  std::optional<std::int64_t> first, last;
};
std::optional<IdBounds> experiment_id_bounds(Connection& conn, std::int64_t exp_id);

}  // namespace quillmoor::db
