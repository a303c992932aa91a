#pragma once
// The read side of the store's lists: open a connection, prepare, bind the parameters, step
// every row into a record, each stage failing with its own text ("{what}: {sqlite}").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "db/store/state.hpp"

namespace quillmoor::db {

// What each stage says when it fails.
struct ReadTexts {
  std::string prepare;  // the statement could not be prepared
  std::string bind;     // a parameter could not be bound
  std::string rows;     // a step or a row's columns failed
};

// The texts of a read of one of the experiment's child tables.
inline ReadTexts table_read_texts(std::string_view table) {
  return {fmt::format("查询 {} 失败", table), fmt::format("遍历 {} 查询结果失败", table),
          fmt::format("解析 {} 行失败", table)};
}

// `read(row)` turns the current row into a T; `params` bind ?1, ?2, … in order.
template <class T, class Read, class... Params>
Result<std::vector<T>> read_rows(DbState& state, std::string_view sql, const ReadTexts& texts, Read&& read,
                                 const Params&... params) {
  QM_TRY_ASSIGN(Connection conn, open_connection(state));
  auto st = conn.prepare(sql);
  if (!st) return step_error(texts.prepare, st.error());
  if constexpr (sizeof...(Params) > 0) {
    if (auto r = st->bind_all(params...); !r) return step_error(texts.bind, r.error());
  }
  auto out = collect_rows<T>(*st, std::forward<Read>(read));
  if (!out) return step_error(texts.rows, out.error());
  return out;
}

}  // namespace quillmoor::db
