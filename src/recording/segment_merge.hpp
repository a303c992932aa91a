#pragma once
// From finished segments to the one MP4 the user gets: a single segment is moved into place;
// several are decoded in order, scaled to the first one's size (aspect kept, black bars) and
// re-encoded into one stream under a hidden name, renamed into place only on success.
#include <filesystem>

#include "core/result.hpp"
#include "recording/capture_thread.hpp"

namespace quillmoor::recording {

// Removes the segments and the work folder once the final file is in place; a failure keeps
// them.
Result<void> finalize_recording_segments(const RecordingOutput& output, const std::filesystem::path& final_path);

// The hidden name the merge writes first: ".{final name}.partial" beside it.
std::filesystem::path merge_temporary_path(const std::filesystem::path& final_path);

}  // namespace quillmoor::recording
