#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement and a DEFERRED
// transaction. Every failure is returned as SQLite's own description of the error; callers
// put it behind the text of the step that failed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmoor::db {

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` with the given SQLite open flags (default VFS). The error is SQLite's
  // description; a path that is not valid UTF-8 is refused before SQLite sees it.
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  // Runs one or more statements without parameters, discarding any rows.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  Result<void> set_busy_timeout(int ms);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool autocommit() const;
  std::string errmsg() const;
  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

struct Null {};
inline constexpr Null null{};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Positional parameters, 1-based (?1, ?2, ...). Texts are copied by SQLite.
  Result<void> bind(int index, std::int64_t v);
  Result<void> bind(int index, double v);
  Result<void> bind(int index, std::string_view v);
  Result<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, Null);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, null);
  }
  // Binds every argument in order to ?1, ?2, ...
  template <class... A>
  Result<void> bind_all(const A&... a) {
    int i = 0;
    Result<void> r;
    ((r = bind(++i, a), r.ok()) && ...);
    return r;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps a statement that returns no rows (or ignores them) to completion.
  Result<void> run();
  // Makes the statement ready to run again; the bindings are kept.
  void reset();

  // Column reads with the checks of a typed reader: an integer column must hold an integer,
  // a text column text, a real column a real or an integer; the optional forms accept NULL.
  Result<std::int64_t> column_int64(int index) const;
  Result<double> column_double(int index) const;
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::int64_t>> column_opt_int64(int index) const;
  Result<std::optional<double>> column_opt_double(int index) const;
  Result<std::optional<std::string>> column_opt_text(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  Error column_type_error(int index) const;
  Result<void> check_bind(int rc);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// BEGIN DEFERRED on construction; rolled back on destruction unless committed. A failed
// ROLLBACK is ignored: the caller already reports the first failure.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // On failure the transaction is rolled back (if still open) and SQLite's text returned.
  Result<void> commit();

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  void rollback_if_open();
  Connection* conn_ = nullptr;
};

// Shorthand for turning a wrapper failure into a step's text: "{what}: {sqlite text}".
inline Error step_error(std::string_view what, const std::string& detail) { return errf("{}: {}", what, detail); }

// Steps through every row of `st`, turning each into a T with `read(st)`, which reads the
// current row's columns. The first failure, of a step or of a read, ends the walk.
template <class T, class Read>
Result<std::vector<T>> collect_rows(Statement& st, Read&& read) {
  std::vector<T> out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return out;
    QM_TRY_ASSIGN(T item, read(st));
    out.push_back(std::move(item));
  }
}

}  // namespace quillmoor::db
