#pragma once
#include <filesystem>

#include "core/result.hpp"

namespace quillmoor {

// The folder of the running executable (from /proc/self/exe): the database, logs, exports,
// screenshots and recordings live beside it. Tests point it elsewhere.
// Errors: "无法定位上位机程序目录: {}" / "无法定位上位机程序目录".
Result<std::filesystem::path> program_dir();
void set_program_dir_override(std::filesystem::path dir);  // empty path clears it
// The folder set by set_program_dir_override; empty when none.
std::filesystem::path program_dir_override();

}  // namespace quillmoor
