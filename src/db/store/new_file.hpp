#pragma once
// A new database file at the path, for when the file start-up opened was removed while the
// program ran: the connection held on that file still reaches it, so the new file holds every
// experiment it held and the recording goes on into its draft.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// Copies the opened file through the held connection into a file beside the path, then puts it
// at the path unless something appeared there meanwhile, and takes it as the file to keep.
// Errors: "数据库文件 {} 仍在原处，无需新建"; the replaced and overwritten texts;
// "程序已无法读取原数据库文件，不能新建: {}"; "新建数据库文件失败: {}"; "数据库文件 {} 处已有文件，新文件保存在 {}".
Result<void> rebuild_database_file(DbState& state);

// The name the opened file is kept under beside the path when the way out finds it gone from
// the path: "XNB_data-原文件-{YYYYMMDD-HHMMSS}.db".
inline constexpr std::string_view kKeptOriginalPrefix = "XNB_data-原文件-";

// Under the write lock: a copy of the opened file (what it and its log hold) in the program
// folder under that name. Returns its path; "另存原数据库文件失败: {}".
Result<std::filesystem::path> keep_original_beside(DbState& state);

struct SetAside {
  std::filesystem::path path;
  // What the window says: where the lesson is now, and what the user can do.
  std::string notice;
};

// Under the write lock, once a backup was renamed over the file (`replaced`) or copied over it
// (`overwritten`): the file put there is left as it is, and the work goes on in a file beside it
// in the program folder: for a rename, a copy of the file the program had open (every
// experiment, the lesson so far); for a copy over it, the lesson's own copy (lesson_copy.hpp).
// Errors: the copy's; "没有正在进行的采集可另存" when a file copied over held no lesson.
Result<SetAside> set_aside(DbState& state, FileProblem problem);

}  // namespace quillmoor::db
