#pragma once
// Bodies of the runtime-log commands: the viewer's reads and clearing, entries written by the
// interface, and the export of every log file into one file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::runtime_log {

inline constexpr std::uint64_t RUNTIME_LOG_DEFAULT_LIMIT = 1000;

// The newest `limit` entries (absent: 1000, kept within 1 to 2000), oldest first.
Result<std::vector<RuntimeLogEntry>> get_runtime_logs(std::optional<std::uint64_t> limit);
Result<std::string> get_runtime_log_dir();
Result<void> clear_runtime_log_view();
// Never fails; before initialisation the entry goes to standard error.
Result<void> append_runtime_log(const std::string& level, const std::string& module, const std::string& message);
Result<std::string> export_runtime_logs();
Result<void> log_frontend_metric(const std::string& stage, const std::string& message);

}  // namespace quillmoor::runtime_log
