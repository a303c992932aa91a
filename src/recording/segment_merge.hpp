#pragma once
// From finished segments to the one MP4 the user gets: the segments of a recording share one
// stream set-up (the first one's picture size), so their packets are copied in order into one
// file with the index in front, under a hidden name renamed into place only on success.
// Segments that differ (left by another version) are decoded, scaled to the first one's size
// (aspect kept, black bars) and encoded again.
#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "recording/capture_thread.hpp"

namespace quillmoor::recording {

// Removes the segments and the work folder once the final file is in place; a failure keeps
// them.
Result<void> finalize_recording_segments(const RecordingOutput& output, const std::filesystem::path& final_path);

// The same for the segments a killed run left: each ends at its first damaged packet, and a
// segment with nothing readable is passed over. False when none had anything to save. The
// segments themselves stay.
Result<bool> finish_cut_short_segments(const std::vector<std::filesystem::path>& segments,
                                       const std::filesystem::path& final_path);

// The hidden name the merge writes first: ".{final name}.partial" beside it.
std::filesystem::path merge_temporary_path(const std::filesystem::path& final_path);

}  // namespace quillmoor::recording
