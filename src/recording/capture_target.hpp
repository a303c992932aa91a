#pragma once
// Which X11 window a recording captures: the candidates derived from the main window, the
// tests each must pass, and the diagnostic line that says why one did not.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "core/result.hpp"
#include "recording/xcb.hpp"

namespace quillmoor::recording {

struct CaptureCandidate {
  std::string label;  // "root", "root_owner" or "app_hwnd"
  xcb_window_t window = XCB_WINDOW_NONE;
};

// What the tests read of one window, queried afresh.
struct WindowFacts {
  bool is_window = false;
  bool visible = false;
  bool minimized = false;
  bool cloaked = false;
  bool has_size = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

WindowFacts query_window_facts(XConnection& x, xcb_window_t w);

// root, root_owner, app_hwnd; none and duplicates dropped.
std::vector<CaptureCandidate> capture_candidates(XConnection& x, xcb_window_t w);

// "{label}: hwnd=0x{hex} is_window={a} visible={b} minimized={c} cloaked={d} size={w}x{h}"
std::string describe_capture_candidate(XConnection& x, std::string_view label, xcb_window_t w);

// Whether the window can be captured: its Composite pixmap can be named (or, without
// Composite, a 1x1 picture of it read). The error's text when not.
std::optional<std::string> probe_capture_item(XConnection& x, xcb_window_t w);

// The window a recording of the main window `window_id` captures, over a connection of its
// own; or the failure text of the start.
Result<xcb_window_t> choose_capture_window(std::uint64_t window_id);

}  // namespace quillmoor::recording
