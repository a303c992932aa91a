// The command vocabulary of the interface, one row per command: name, mode, context and
// arguments (key and kind, in declaration order), and the body that serves it. A command is
// listed here once its body exists; until then its name is simply not found.
#include "commands/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::commands {

std::span<const CommandDef> command_table() {
  using std::int64_t;
  using std::optional;
  using std::string;
  using std::uint64_t;
  static const std::vector<CommandDef> table = {
      // ---- runtime log ----

      // ---- experiment store ----

  };
  return table;
}

}  // namespace quillmoor::commands
