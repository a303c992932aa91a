/*
 * Walks down from the base one part at a time, and creates and checks each folder before it goes
 * deeper, so nothing is made beneath a folder that failed. The first failure ends the walk.
 */
#include "runtime_log/private_dir.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillmoor::runtime_log {

Result<void> ensure_private_dirs(const std::filesystem::path& base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path dir = base;
  for (std::string_view part : parts) {
    dir /= part;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return errf("{}: {}", dir.string(), std::error_code(errno, std::system_category()).message());
    struct stat st {};
    // stat would follow a symbolic link and report its target; lstat describes the entry itself.
    if (::lstat(dir.c_str(), &st) != 0)
      return errf("{}: {}", dir.string(), std::error_code(errno, std::system_category()).message());
    if (!S_ISDIR(st.st_mode))
      return errf("{}: not a real directory (a symbolic link or another kind of file)", dir.string());
    if (st.st_uid != ::geteuid()) return errf("{}: owned by another user (uid {})", dir.string(), st.st_uid);
    // 077 covers the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
      return errf("{}: {}", dir.string(), std::error_code(errno, std::system_category()).message());
  }
  return {};
}

}  // namespace quillmoor::runtime_log
