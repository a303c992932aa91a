#pragma once
// The program folder: the folder of the running executable (from /proc/self/exe), where the
// database, logs, exports, screenshots and recordings live. Tests point it elsewhere.
#include <filesystem>

#include "core/result.hpp"

namespace quillmoor {

// How a module words the two ways the folder cannot be found; each module keeps the texts its
// callers already show.
struct ProgramDirTexts {
  const char* unreadable_link;  // "{}" is the error of reading the executable's link
  const char* no_folder;        // "{}" is the executable's path, which names no folder
};

// The wording of the store, the exports and window capture.
inline constexpr ProgramDirTexts kExePathTexts{"无法解析 exe 路径: {}", "无法解析 exe 所在目录: {}"};

// Errors: "无法定位上位机程序目录: {}" / "无法定位上位机程序目录".
Result<std::filesystem::path> program_dir();
// The same folder, failing in the caller's words.
Result<std::filesystem::path> program_dir(const ProgramDirTexts& texts);

void set_program_dir_override(std::filesystem::path dir);  // empty path clears it
// The folder set by set_program_dir_override; empty when none.
std::filesystem::path program_dir_override();

}  // namespace quillmoor
