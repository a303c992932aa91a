/*
 * Wraps SQLite's C interface so that failures come back as results carrying SQLite's own text and
 * handles are released by destructors. A connection prepares statements; a statement is bound,
 * stepped to a row, read by column, and reset before it is bound again. Column readers check the
 * index and the stored type first, where SQLite itself would convert silently. A transaction
 * borrows its connection, which must outlive it, and rolls back when destroyed unless its commit
 * succeeded.
 */
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include "core/text.hpp"

namespace quillmoor::db {
namespace {

std::string message_of(sqlite3* db, int rc) {
  // The connection's message names the statement's failure precisely; fall back to the code's
  // generic text when the connection holds none.
  if (db) {
    int code = sqlite3_errcode(db);
    // Only the low byte, the primary code, is compared, as either side may be an extended code:
    // 2067, a unique violation, has low byte 19, the plain constraint error. If the bytes differ,
    // the stored message belongs to another call.
    if (code != SQLITE_OK && (code & 0xff) == (rc & 0xff)) return sqlite3_errmsg(db);
  }
  return sqlite3_errstr(rc);
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---- Connection ----

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& o) noexcept {
  // Without this check, assigning a connection to itself would close the very handle it is about
  // to keep.
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

void Connection::close() {
  if (db_) {
    // Statements are owned by their callers and finalised before this point; close_v2 keeps
    // a leaked one from turning into a dangling handle all the same.
    sqlite3_close_v2(db_);
    // Clearing the handle makes a second close, such as the destructor's after a move, do nothing.
    db_ = nullptr;
  }
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& native = path.native();
  // SQLite takes file names as UTF-8. A path that the lossy conversion alters held invalid bytes,
  // and opening the altered name could reach a different file.
  if (utf8_lossy(native) != native) return err("path is not valid UTF-8");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The text is copied first because closing frees it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return err(std::move(msg));
  }
  // Later failures then carry the detailed code, which is why `message_of` masks before comparing.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. The text may hold
  // several statements; they stop at the first failure, and outside a transaction the earlier ones
  // stay applied.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string out = msg ? msg : sqlite3_errstr(rc);
    // The message is SQLite's allocation, so it is copied before being freed; freeing null does
    // nothing.
    sqlite3_free(msg);
    return err(std::move(out));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The length is passed, so the text needs no terminator. Only its first statement is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return err(message_of(db_, rc));
  }
  // Empty text or a lone comment compiles without error but gives no statement.
  if (!s) return err("no SQL statement in the text");
  return Statement(s, db_);
}

Result<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return err(message_of(db_, rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Counts the latest INSERT, UPDATE or DELETE. Other statements leave the number as it was, so read
// it right after the write it is meant for.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

// ---- Statement ----

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

Result<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return err(message_of(db_, rc));
  return {};
}

// Parameters count from 1, columns from 0. Binding after a step fails until the statement is
// reset.
Result<void> Statement::bind(int index, std::int64_t v) { return check_bind(sqlite3_bind_int64(stmt_, index, v)); }
Result<void> Statement::bind(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }
Result<void> Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call. A view
  // whose data pointer is null binds NULL, not empty text.
  return check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, Null) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is taken before the reset, which may replace it. Resetting ends the failed run, so
  // the statement can be bound and stepped again.
  std::string msg = message_of(db_, rc);
  sqlite3_reset(stmt_);
  return err(std::move(msg));
}

Result<void> Statement::run() {
  for (;;) {
    QM_TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

// Bindings survive a reset, so a loop need only rebind what changes. The returned code is ignored,
// as it just repeats the last step's failure.
void Statement::reset() { sqlite3_reset(stmt_); }

Error Statement::column_type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return errf("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, index)), index,
              name ? name : "?");
}

Result<std::int64_t> Statement::column_int64(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) return errf("Invalid column index: {}", index);
  // No conversion is made: a stored 3.0 or '3' is an error, not 3.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return column_type_error(index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Statement::column_double(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) return errf("Invalid column index: {}", index);
  int t = sqlite3_column_type(stmt_, index);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
  // Integers are accepted, as 7 reads as 7.0; beyond 2^53 the result may be rounded.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return column_type_error(index);
}

Result<std::string> Statement::column_text(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) return errf("Invalid column index: {}", index);
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return column_type_error(index);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after the text, so the count is that of the UTF-8 form just produced. Using it keeps
  // embedded zero bytes, and the copy outlives the next step, which ends the pointer's life.
  int n = sqlite3_column_bytes(stmt_, index);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::int64_t>> Statement::column_opt_int64(int index) const {
  // Only NULL becomes an empty optional. A bad index or another type falls through to the strict
  // reader, which reports it; the other optional readers work alike.
  if (index >= 0 && index < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<std::int64_t>{};
  QM_TRY_ASSIGN(auto v, column_int64(index));
  return std::optional<std::int64_t>(v);
}

Result<std::optional<double>> Statement::column_opt_double(int index) const {
  if (index >= 0 && index < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<double>{};
  QM_TRY_ASSIGN(auto v, column_double(index));
  return std::optional<double>(v);
}

Result<std::optional<std::string>> Statement::column_opt_text(int index) const {
  if (index >= 0 && index < sqlite3_column_count(stmt_) && sqlite3_column_type(stmt_, index) == SQLITE_NULL)
    return std::optional<std::string>{};
  QM_TRY_ASSIGN(auto v, column_text(index));
  return std::optional<std::string>(std::move(v));
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy database shows up at a later statement. Inside an open
  // transaction BEGIN fails and no object is made, so the outer transaction is not rolled back
  // from here.
  QM_TRY(conn.exec("BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() { rollback_if_open(); }

void Transaction::rollback_if_open() {
  // SQLite ends the transaction itself on some errors, and is then back in autocommit mode, where
  // ROLLBACK would only fail.
  if (conn_ && conn_->is_open() && !conn_->autocommit()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

Result<void> Transaction::commit() {
  if (!conn_) return err("transaction already finished");
  auto r = conn_->exec("COMMIT");
  if (!r) {
    // A failed COMMIT, for instance on a busy database, can leave the transaction open; rolling
    // back frees the connection for a new one. The caller still gets the COMMIT's error.
    rollback_if_open();
    return r;
  }
  conn_ = nullptr;
  return {};
}

}  // namespace quillmoor::db
