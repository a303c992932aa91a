#pragma once
// Frames of one X11 window over a connection of its own: the window is redirected with
// Composite and its named pixmap read over MIT-SHM (GetImage where shared memory is not to be
// had), so only the window's own pixels come, without cursor or window-manager frame.
#include <cstdint>
#include <memory>

#include "core/result.hpp"
#include "recording/frame.hpp"

namespace quillmoor::recording {

Result<std::unique_ptr<FrameSource>> open_x11_frame_source(std::uint32_t window);

}  // namespace quillmoor::recording
