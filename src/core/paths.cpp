/*
 * Resolves the program folder: a non-empty override wins, otherwise it is the parent of the path
 * that /proc/self/exe links to. One mutex guards the override, so it can be set and read from
 * different threads.
 */
#include "core/paths.hpp"

#include <mutex>
#include <system_error>

#include "core/text.hpp"

namespace quillmoor {
namespace {
std::mutex g_mutex;
std::filesystem::path g_override;
}  // namespace

void set_program_dir_override(std::filesystem::path dir) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(dir);
}

std::filesystem::path program_dir_override() {
  std::lock_guard lock(g_mutex);
  return g_override;
}

Result<std::filesystem::path> program_dir(const ProgramDirTexts& texts) {
  if (auto dir = program_dir_override(); !dir.empty()) return dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format(fmt::runtime(texts.unreadable_link), ec.message()));
  // The root path is its own parent, so the second test rejects "/" where the first rejects a bare
  // name.
  if (!exe.has_parent_path() || exe.parent_path() == exe)
    return err(fmt::format(fmt::runtime(texts.no_folder), utf8_lossy(exe.string())));
  return exe.parent_path();
}

Result<std::filesystem::path> program_dir() {
  return program_dir({"无法定位上位机程序目录: {}", "无法定位上位机程序目录"});
}

}  // namespace quillmoor
