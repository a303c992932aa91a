// Stand-ins until the runtime log and the experiment store land.
#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "app/temp_stubs.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "db/store/database.hpp"
#include "runtime_log/runtime_log.hpp"

namespace quillmoor {
namespace {
App* g_app = nullptr;
std::filesystem::path g_dir;
std::mutex g_mutex;
}  // namespace

namespace runtime_log {
Result<void> init_runtime_log(App& app) {
  auto dir = program_dir();
  if (!dir) return err(dir.error());
  g_dir = *dir / "logs";
  std::filesystem::create_directories(g_dir);
  g_app = &app;
  append_log("INFO", "SYSTEM", "运行日志已初始化");
  return {};
}
void append_log(std::string_view level, std::string_view module, std::string message) {
  std::lock_guard lock(g_mutex);
  if (!g_app) {
    std::fputs(fmt::format("[{}] [{}] {}\n", level, module, message).c_str(), stderr);
    return;
  }
  std::ofstream(g_dir / "stub.log", std::ios::app) << fmt::format("{:<5} {:<10} {}\n", level, module, message);
  Json e = {{"level", level}, {"module", module}, {"message", message}};
  g_app->emit_event("runtime_log_entry", dump_json(e));
}
void append_log_info(std::string_view module, std::string_view message) {
  append_log("INFO", module, std::string(message));
}
}  // namespace runtime_log

namespace db {
Result<std::shared_ptr<DbState>> init_database(App&) {
  auto dir = program_dir();
  if (!dir) return err(dir.error());
  auto path = *dir / "XNB_data.db";
  if (std::filesystem::is_directory(path)) return err("打开数据库失败: is a directory");
  std::ofstream(path, std::ios::app);
  return std::make_shared<DbState>(DbState{path});
}
}  // namespace db
}  // namespace quillmoor
