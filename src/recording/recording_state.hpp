#pragma once
// The managed state of window recording: one lock over the running sessions by recording id
// (at most one entry). Start-up creates it empty; the recording commands use it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quillmoor::recording {

// One running recording; filled in by the capture code.
struct RecordingSession {};

struct RecordingState {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<RecordingSession>> sessions;
};

}  // namespace quillmoor::recording
