#include "core/paths.hpp"

#include <mutex>
#include <system_error>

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

Result<std::filesystem::path> program_dir() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return errf("无法定位上位机程序目录: {}", ec.message());
  if (!exe.has_parent_path()) return err("无法定位上位机程序目录");
  return exe.parent_path();
}

}  // namespace quillmoor
