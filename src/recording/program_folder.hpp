#pragma once
// The program folder as screenshots and recordings find it, with their own failure texts.
#include <filesystem>

#include "core/result.hpp"

namespace quillmoor::recording {

// "无法解析 exe 路径: {error}" / "无法解析 exe 所在目录: {executable path}"
Result<std::filesystem::path> capture_program_dir();

}  // namespace quillmoor::recording
