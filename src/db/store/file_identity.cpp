#include "db/store/file_identity.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillmoor::db {

std::optional<FileId> file_id_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileStamp> file_stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

FileProblem file_problem(const std::filesystem::path& path, const std::optional<FileId>& opened) {
  const auto now = file_id_of(path);
  if (!now) return FileProblem::missing;
  // A state made without a file at its path (nothing opened yet) has nothing to compare with.
  if (opened && *now != *opened) return FileProblem::replaced;
  // The log and its index beside the file are created again after each last close.
  if (::access(path.c_str(), W_OK) != 0 || ::access(path.parent_path().c_str(), W_OK) != 0)
    return FileProblem::read_only;
  return FileProblem::none;
}

bool folder_full(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.parent_path().c_str(), &vfs) != 0) return false;
  constexpr unsigned long long kRoomForABatch = 1ull << 20;  // a few log pages and the log's index
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kRoomForABatch;
}

std::string file_problem_text(FileProblem problem, const std::filesystem::path& path) {
  switch (problem) {
    case FileProblem::missing:
      return fmt::format(
          "数据库文件 {} "
          "已被删除或移走，数据无法再写入（程序不会自行另建空文件）。程序仍打开着原文件，其中的实验和本次已写入的数据"
          "都还在：点击“在原处新建数据库文件”，即可把它们连同窗口中尚未写入的采样数据存到原处的新文件；不这样做，"
          "关闭程序时原文件会另存为程序文件夹中的“XNB_data-原文件-(日期时间).db”，尚未写入的数据会丢失。",
          path.string());
    case FileProblem::replaced:
      // Shown only while the file the program had open cannot be set aside beside it (see
      // set_aside): the next write tries again.
      return fmt::format(
          "数据库文件 {} "
          "已被另一个文件替换，程序不会读写替换后的文件，它保持放回时的样子。程序未能把原来打开的数据库另存到程序文件夹"
          "中，尚未写入的采样数据仍保留在窗口中，每次写入时会再试；关闭程序时会再次尝试把它另存为程序文件夹中的"
          "“XNB_data-原文件-(日期时间).db”，尚未写入的数据会丢失。请确认程序文件夹有足够的空间并可以写入。",
          path.string());
    case FileProblem::overwritten:
      return fmt::format(
          "数据库文件 {} "
          "已被另一个文件覆盖，程序不会再读写它，它保持覆盖后的样子。本次采集已写入的数据随原内容一起被覆盖；尚未写入的"
          "采样数据仍保留在窗口中，关闭程序会丢失这些数据。",
          path.string());
    case FileProblem::read_only:
      return fmt::format(
          "程序文件夹 {} "
          "不能写入（只读或没有写入权限），采样数据暂时无法保存。尚未写入的数据仍保留在窗口中并会自动重试：恢复文件夹的"
          "写入权限后会自动补写；关闭程序会丢失这些数据。",
          path.parent_path().string());
    case FileProblem::none: break;
  }
  return {};
}

}  // namespace quillmoor::db
