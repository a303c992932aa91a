/*
 * Gives the override folder, made absolute, when one is set, and otherwise the parent of the
 * executable that /proc/self/exe links to, with an error when that path has no usable parent.
 */
#include "recording/program_folder.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace quillmoor::recording {

Result<std::filesystem::path> capture_program_dir() {
  std::error_code ec;
  if (auto dir = program_dir_override(); !dir.empty()) return std::filesystem::absolute(dir, ec);
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return errf("无法解析 exe 路径: {}", ec.message());
  if (!exe.has_parent_path() || exe.parent_path() == exe) return errf("无法解析 exe 所在目录: {}", utf8_lossy(exe.string()));
  return exe.parent_path();
}

}  // namespace quillmoor::recording
