#pragma once
// Start-up care of the recordings folder: a window recording that a killed or powered-off run
// left as segments in its work folder is finished into the file it was to become; hidden
// partial merge files and work folders with nothing to save are removed. Nothing stays hidden.
#include <filesystem>
#include <string>
#include <vector>

namespace quillmoor::recording {

// The name of the file in a work folder that holds the final file's name.
inline constexpr const char* kTargetNameFile = "target_name";

struct LeftoverOutcome {
  std::vector<std::filesystem::path> finished;  // recordings saved from their segments
  std::size_t removed = 0;                      // partial files and empty work folders
  std::vector<std::string> failures;            // work folders kept for the next start, with why
};

// Run once at start, after this copy of the program owns its folder and before any recording;
// logs what it did.
LeftoverOutcome finish_leftover_recordings(const std::filesystem::path& recordings);

}  // namespace quillmoor::recording
