// Stand-in until the experiment store lands.
#include <fstream>

#include "app/temp_stubs.hpp"
#include "core/paths.hpp"
#include "db/store/database.hpp"

namespace quillmoor::db {
// An I/O problem here comes back as the error text, so only a usable path reaches the caller.
Result<std::shared_ptr<DbState>> init_database(App&) {
  auto dir = program_dir();
  if (!dir) return err(dir.error());
  auto path = *dir / "XNB_data.db";
  if (std::filesystem::is_directory(path)) return err("打开数据库失败: is a directory");
  // Append mode creates the file when absent and keeps existing content; a default open would
  // empty it on each call.
  std::ofstream(path, std::ios::app);
  return std::make_shared<DbState>(DbState{path});
}
}  // namespace quillmoor::db
