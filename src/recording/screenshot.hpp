#pragma once
// A PNG of the screen area the main window covers, clipped to the display under its centre,
// saved as "截图_{time}.png" in `screenshots` in the program folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quillmoor::recording {

struct ScreenRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The display containing the point, if any.
std::optional<ScreenRect> display_at(const std::vector<ScreenRect>& displays, std::int64_t x, std::int64_t y);

// The window's part on the display, at least 1x1, relative to the display's top-left corner.
ScreenRect clip_to_display(const ScreenRect& window, const ScreenRect& display);

// Returns the saved file's path.
Result<std::string> save_app_screenshot(std::uint64_t window_id);

}  // namespace quillmoor::recording
