#pragma once
// Whether the database path still names the file start-up opened (device and inode) and can
// still be written, so that a database file removed or replaced while the program runs is
// reported instead of being recreated empty or written through a handle to a file nobody will
// see again, and a folder turned read-only is reported at the next write, not at the save
// after the whole lesson (the kept writer's open handle would hide it until then).
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace quillmoor::db {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// None when nothing can be found at the path.
std::optional<FileId> file_id_of(const std::filesystem::path& path);

// How the file's content was last left: a copy over the same file changes it.
struct FileStamp {
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp_of(const std::filesystem::path& path);

// `overwritten`: the same file, written by someone else (a backup copied over it).
enum class FileProblem { none, missing, replaced, overwritten, read_only };

FileProblem file_problem(const std::filesystem::path& path, const std::optional<FileId>& opened);

// Whether the folder of `path` has (next to) no room left: SQLite then reports a full disk
// as "disk I/O error" too, when its log and index beside the file cannot be made again.
bool folder_full(const std::filesystem::path& path);

// The text a user reads for a problem other than none, naming the file.
std::string file_problem_text(FileProblem problem, const std::filesystem::path& path);

}  // namespace quillmoor::db
