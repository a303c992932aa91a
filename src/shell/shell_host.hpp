#pragma once
// The core's view of the shell: events go out through the bridge, folders open with the
// system's handler, and the main window's X11 id.
#include <atomic>

#include "core/host.hpp"

namespace quillmoor::shell {

class Bridge;

class ShellHost : public Host {
 public:
  void attach(Bridge* bridge, std::uint64_t window_id);

  void emit_event(std::string_view name, std::string payload_json) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  std::uint64_t main_window_id() const override { return window_id_.load(); }

 private:
  std::atomic<Bridge*> bridge_{nullptr};
  std::atomic<std::uint64_t> window_id_{0};
};

}  // namespace quillmoor::shell
