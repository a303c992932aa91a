#pragma once
// A host that drops every event: benchmarks measure the core, not an event sink.
#include "core/host.hpp"

namespace quillmoor::bench {

class NullHost : public Host {
 public:
  void emit_event(std::string_view, std::string) override {}
  Result<void> open_path(const std::filesystem::path&) override { return {}; }
  std::uint64_t main_window_id() const override { return 0; }
};

}  // namespace quillmoor::bench
