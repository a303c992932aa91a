#pragma once
// The replace-as-a-whole pattern of an experiment's small lists (display settings,
// annotations, fusion groups): under the write lock, in one transaction, delete the
// experiment's rows of `table` and insert the given items in the order received. Any failure
// rolls everything back, so the previous list stays.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

struct NoCheck {
  template <class Item>
  Result<void> operator()(const Item&) const {
    return {};
  }
};

// `table` is one of this module's own table names, never outside input. `bind(st, item)` binds
// one item's parameters; `check(item)` may refuse an item with a text of its own, which is
// returned unwrapped. Returns the number of items given.
template <class Item, class Bind, class Check = NoCheck>
Result<std::int64_t> replace_experiment_rows(DbState& state, std::string_view table, std::int64_t exp_id,
                                             const std::vector<Item>& items, std::string_view insert_sql, Bind&& bind,
                                             Check&& check = {}) {
  QM_TRY_ASSIGN(auto guard, acquire_write_lock(state));
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto tx = Transaction::begin(conn);
  if (!tx) return step_error(fmt::format("开启 {} 写入事务失败", table), tx.error());
  QM_TRY(detail::exec_with_id(conn, fmt::format("DELETE FROM {} WHERE exp_id = ?1", table), exp_id,
                              fmt::format("清空 {} 失败", table)));
  if (!items.empty()) {
    auto st = conn.prepare(insert_sql);
    if (!st) return step_error(fmt::format("准备 {} 插入语句失败", table), st.error());
    for (const auto& item : items) {
      QM_TRY(check(item));
      st->reset();
      auto r = [&]() -> Result<void> {
        QM_TRY(bind(*st, item));
        return st->run();
      }();
      if (!r) return step_error(fmt::format("插入 {} 行失败", table), r.error());
    }
  }
  if (auto r = tx->commit(); !r) return step_error(fmt::format("提交 {} 写入事务失败", table), r.error());
  return static_cast<std::int64_t>(items.size());
}

}  // namespace quillmoor::db
