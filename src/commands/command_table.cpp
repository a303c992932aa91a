// The command vocabulary of the interface, one row per command: name, mode, context and
// arguments (key and kind, in declaration order), and the body that serves it. A command is
// listed here once its body exists; until then its name is simply not found.
#include "commands/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime_log/runtime_log_commands.hpp"

namespace quillmoor::commands {

std::span<const CommandDef> command_table() {
  using std::int64_t;
  using std::optional;
  using std::string;
  using std::uint64_t;
  static const std::vector<CommandDef> table = {
      // ---- runtime log ----
      sync_command("get_runtime_logs", runtime_log::get_runtime_logs, arg<optional<uint64_t>>("limit")),
      sync_command("append_runtime_log", runtime_log::append_runtime_log, arg<string>("level"), arg<string>("module"),
                   arg<string>("message")),
      sync_command("get_runtime_log_dir", runtime_log::get_runtime_log_dir),
      sync_command("export_runtime_logs", runtime_log::export_runtime_logs),
      sync_command("clear_runtime_log_view", runtime_log::clear_runtime_log_view),
      sync_command("log_frontend_metric", runtime_log::log_frontend_metric, arg<string>("stage"), arg<string>("message")),

      // ---- experiment store ----

  };
  return table;
}

}  // namespace quillmoor::commands
