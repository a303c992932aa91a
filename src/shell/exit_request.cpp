#include "shell/exit_request.hpp"

#include <QCoreApplication>

#include "runtime_log/runtime_log.hpp"

namespace quillmoor::shell {
namespace {

// Touched on the window's thread only.
bool begun = false;

}  // namespace

void request_exit() {
  if (begun) {
    runtime_log::append_log("INFO", "APP", "程序正在退出，正在保存数据并停止模块");
    return;
  }
  begun = true;
  // Not quit(): that first closes the window, which refuses while a recording runs.
  QCoreApplication::exit(0);
}

void mark_exit_begun() { begun = true; }

bool exit_begun() { return begun; }

}  // namespace quillmoor::shell
