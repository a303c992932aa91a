#pragma once
// The one seam between the core and whatever hosts it (the Qt shell, or a fake in tests).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quillmoor {

class Host {
 public:
  virtual ~Host() = default;
  // Pushes an event to the interface. Safe from any thread; must not block on the page.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
  // Opens a folder with the system's handler.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Native X11 id of the main window; 0 when there is none.
  virtual std::uint64_t main_window_id() const = 0;
};

}  // namespace quillmoor
