#pragma once
// The core's view of the shell: events go out through the bridge, folders open with the
// system's handler, and the main window's X11 id.
#include <atomic>
#include <mutex>

#include "core/host.hpp"

namespace quillmoor::shell {

class Bridge;

class ShellHost : public Host {
 public:
  void attach(Bridge* bridge, std::uint64_t window_id);
  // From now on the core's events reach no page (the way out has begun); safe from any thread.
  void detach_events();

  void emit_event(std::string_view name, std::string payload_json) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  std::uint64_t main_window_id() const override { return window_id_.load(); }

 private:
  std::mutex bridge_mutex_;
  Bridge* bridge_ = nullptr;
  std::atomic<std::uint64_t> window_id_{0};
};

}  // namespace quillmoor::shell
