#pragma once
#include <span>

#include "commands/dispatcher.hpp"

namespace quillmoor::commands {

// Every command the interface can call, with its mode, context, arguments and body.
std::span<const CommandDef> command_table();

}  // namespace quillmoor::commands
