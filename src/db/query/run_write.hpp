#pragma once
// One writing statement of the lab-tool records, run by itself in autocommit mode.
#include <cstdint>
#include <string_view>

#include "db/sqlite.hpp"

namespace quillmoor::db {

// Binds `args` to ?1, ?2, ... and runs `sql`; answers the changed rows or "{what}: {sqlite}".
template <class... A>
Result<std::int64_t> run_write(Connection& conn, std::string_view sql, std::string_view what, const A&... args) {
  auto r = [&]() -> Result<std::int64_t> {
    QM_TRY_ASSIGN(Statement st, conn.prepare(sql));
    QM_TRY(st.bind_all(args...));
    QM_TRY(st.run());
    return conn.changes();
  }();
  if (!r) return step_error(what, r.error());
  return r;
}

}  // namespace quillmoor::db
