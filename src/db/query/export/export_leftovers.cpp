/*
 * Clears what unfinished exports left in `exports` under the program folder and logs the count
 * only when something was removed; if that folder cannot be resolved, the answer is zero.
 */
#include "db/query/export/export_leftovers.hpp"

#include <fmt/format.h>

#include "core/replace_file.hpp"
#include "db/store/state.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor::db {

std::size_t sweep_export_leftovers() {
  auto root = resolve_exe_dir();
  if (!root) return 0;
  const auto dir = *root / "exports";
  const std::size_t removed = sweep_partial_leftovers(dir);
  if (removed > 0)
    runtime_log::append_log("INFO", "DB",
                            fmt::format("stage=export_leftovers_swept count={} dir={}", removed, dir.string()));
  return removed;
}

}  // namespace quillmoor::db
