/*
 * Writes a file under a hidden temporary name and then renames it to its target. ReplacingFile is
 * used in the order open, write, commit; commit hands the closed file to rename_into_place, which
 * also syncs the folder. Failures along this path travel as errno values, with 0 for success.
 * partial_path_beside and new_spool_dir_name build the names that sweep_partial_leftovers
 * recognises, so a change to the pattern must reach both sides.
 */
#include "core/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace quillmoor {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPartialMark = ".partial-";
constexpr std::string_view kSpoolPrefix = ".csv-export-";
constexpr std::size_t kUuidLength = 36;

// Accepts just the lower-case form that new_uuid_v4 prints; upper-case hex digits are refused.
bool is_uuid(std::string_view s) {
  if (s.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_partial_file_name(std::string_view name) {
  // The shortest match is a dot, the 9-byte mark and a 36-byte UUID, 46 bytes in all. This check
  // also keeps the offset below from wrapping.
  if (name.size() < 1 + kPartialMark.size() + kUuidLength || name.front() != '.') return false;
  std::string_view tail = name.substr(name.size() - kUuidLength - kPartialMark.size());
  return tail.substr(0, kPartialMark.size()) == kPartialMark && is_uuid(tail.substr(kPartialMark.size()));
}

bool is_spool_dir_name(std::string_view name) {
  return name.substr(0, kSpoolPrefix.size()) == kSpoolPrefix && is_uuid(name.substr(kSpoolPrefix.size()));
}

int retry_open(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A rename is durable only once the folder that holds the new name is on disk.
int sync_folder(const fs::path& dir) {
  // A bare file name has an empty parent path, which here means the current folder.
  UniqueFd fd(retry_open(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST among them, are final; only these two lead to the hard link.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string fit_file_name(std::string_view stem, std::string_view suffix, std::size_t max_bytes) {
  // With the 45-byte partial suffix and a limit of 255, 210 bytes remain for the stem. The
  // comparison keeps the unsigned subtraction from wrapping when the suffix is longer than the
  // limit.
  const std::size_t room = suffix.size() < max_bytes ? max_bytes - suffix.size() : 0;
  std::size_t cut = std::min(stem.size(), room);
  // Back up over continuation bytes (10xxxxxx) so no character is split.
  while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  std::string out(stem.substr(0, cut));
  out.append(suffix);
  return out;
}

fs::path partial_path_beside(const fs::path& target) {
  return target.parent_path() /
         fit_file_name("." + target.filename().string(), fmt::format("{}{}", kPartialMark, new_uuid_v4()));
}

std::string new_spool_dir_name() { return fmt::format("{}{}", kSpoolPrefix, new_uuid_v4()); }

// Matches by name and file type alone and cannot tell a leftover from a file still being written,
// so it belongs before any export starts.
std::size_t sweep_partial_leftovers(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code item_ec;
    // Links are not followed, so a link with a matching name counts as neither file nor folder and
    // stays.
    const auto status = it->symlink_status(item_ec);
    if (item_ec) continue;
    if (is_partial_file_name(name) && fs::is_regular_file(status)) {
      if (fs::remove(it->path(), item_ec)) ++removed;
    } else if (is_spool_dir_name(name) && fs::is_directory(status)) {
      if (fs::remove_all(it->path(), item_ec) > 0 && !item_ec) ++removed;
    }
  }
  return removed;
}

std::string file_error_text(int error) {
  if (error == ELOOP) return "目标是符号链接，已拒绝写入";
  return errno_text(error);
}

int refuse_symlink(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return 0;
}

int rename_into_place(const fs::path& temp, const fs::path& target, Replace mode) {
  // The target may have changed since open looked at it, and a plain rename would silently replace
  // a link.
  if (int e = refuse_symlink(target)) return e;
  if (mode == Replace::never) {
    if (int e = rename_no_replace(temp, target)) return e;
  } else if (std::rename(temp.c_str(), target.c_str()) != 0) {
    return errno;
  }
  return sync_folder(target.parent_path());
}

ReplacingFile::~ReplacingFile() {
  // temp_ is set by a successful open and cleared by a successful commit, so a non-empty value
  // means there may be a file to remove.
  if (!temp_.empty()) {
    fd_ = UniqueFd();
    ::unlink(temp_.c_str());
  }
}

int ReplacingFile::open(const fs::path& target, Replace mode) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (mode == Replace::never) return EEXIST;
  }
  fs::path temp = partial_path_beside(target);
  // O_EXCL fails on an existing name, so the file written to is one that this call created.
  int fd = retry_open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // The members are set once the temporary file exists, so a failed open on a fresh object leaves
  // the destructor nothing to unlink.
  target_ = target;
  temp_ = std::move(temp);
  mode_ = mode;
  fd_ = UniqueFd(fd);
  return 0;
}

int ReplacingFile::write(std::string_view data) {
  if (!fd_) return EBADF;
  return write_fully(fd_.get(), data);
}

int ReplacingFile::commit() {
  if (!fd_) return EBADF;
  // The data must be on disk before the rename, or a crash could leave the target name on
  // incomplete content.
  if (::fsync(fd_.get()) != 0) return errno;
  if (::close(fd_.release()) != 0) return errno;
  if (int e = rename_into_place(temp_, target_, mode_)) return e;
  temp_.clear();
  return 0;
}

}  // namespace quillmoor
