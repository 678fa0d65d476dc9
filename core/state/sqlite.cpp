/*
 * Wraps SQLite handles in owning objects and turns its result codes into Result values. A
 * Connection prepares Statements; a Statement is bound, stepped or run, read column by column, and
 * reset before it is used again. The column readers check the stored type first and refuse a
 * mismatch, where SQLite would convert without a word. A Transaction only borrows its Connection,
 * which must therefore stay at the same address until the transaction has ended.
 */
#include "core/state/sqlite.hpp"

#include <sqlite3.h>

#include <limits>

#include "core/error/error.hpp"

namespace qelmar::sqlite {
namespace {

// The column in the text counts from 0, as in the readers that call this.
CoreError conversion_error(int column, const std::string& cause) {
  return CoreError::sqlite("conversion error on column " + std::to_string(column) + ": " + cause);
}

}  // namespace

// sqlite3_close_v2 puts off the release while prepared statements remain, so SQLite accepts a
// connection closed before its statements are finalized.
void ConnectionDeleter::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void StatementDeleter::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Result<Connection> Connection::open(const std::string& filename, int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      filename.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is looked at: a failed open still hands back a handle to close.
  std::unique_ptr<sqlite3, ConnectionDeleter> db(raw);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it. There is then no connection to ask for
    // a message, and the text comes from the result code alone.
    return fail(CoreError::sqlite(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  if (sqlite3_busy_timeout(db.get(), busy_timeout_ms) != SQLITE_OK) {
    return fail(CoreError::sqlite(sqlite3_errmsg(db.get())));
  }
  Connection connection(std::move(db));
  // Durability: the rollback journal (journal_mode DELETE, SQLite's default, left as it is) with
  // synchronous FULL (also the default, stated here so that it stays): a COMMIT returns only
  // once the journal and the database are on disk, so a committed row survives a power cut.
  // fullfsync makes those flushes F_FULLFSYNC on Apple, where plain fsync leaves the data in
  // the drive's cache (elsewhere SQLite ignores it).
  QELMAR_CHECK(connection.execute_batch(
      "PRAGMA synchronous = FULL; PRAGMA fullfsync = ON; PRAGMA checkpoint_fullfsync = ON"));
  return connection;
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_.get()); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the view needs no terminating zero. The tail is not asked for: only
  // the first statement of the text is compiled, and whatever follows it is ignored.
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
  if (rc != SQLITE_OK) return fail(CoreError::sqlite(last_error()));
  // Empty text or a lone comment compiles with SQLITE_OK and a null statement.
  if (!statement) return fail(CoreError::sqlite("the SQL text holds no statement"));
  return Statement(db_.get(), std::move(statement));
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* raw_message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &raw_message);
  // SQLite allocates the message, so it has to be released with sqlite3_free.
  const std::unique_ptr<char, decltype(&sqlite3_free)> message(raw_message, &sqlite3_free);
  if (rc != SQLITE_OK) {
    return fail(CoreError::sqlite(message ? std::string(message.get()) : sqlite3_errstr(rc)));
  }
  return {};
}

Result<void> Statement::check_bind(int rc, int index) {
  if (rc == SQLITE_OK) return {};
  return fail(CoreError::sqlite("cannot bind parameter " + std::to_string(index) + ": " +
                                sqlite3_errmsg(db_)));
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so callers may bind a view of a
  // temporary string.
  return check_bind(sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8),
                    index);
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_.get(), index, value), index);
}

Result<void> Statement::bind_unsigned(int index, std::uint64_t value) {
  // SQLite integers are signed: 9223372036854775807 still fits, while 9223372036854775808 would be
  // stored as a negative number.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(CoreError::sqlite("cannot bind parameter " + std::to_string(index) + ": value " +
                                  std::to_string(value) +
                                  " does not fit in a signed 64-bit integer"));
  }
  return bind(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(statement_.get(), index), index);
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<Step> Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return fail(CoreError::sqlite(sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
  // One step is enough: a statement that yields no rows does all its work in the first one.
  auto step_result = step();
  QELMAR_CHECK(step_result);
  if (*step_result == Step::Row) return fail(CoreError::sqlite("the statement returned rows"));
  return {};
}

Result<void> Statement::reset() {
  // sqlite3_reset also returns the error of a step that failed before it, so a failure here need
  // not come from the reset itself. Bindings outlive a reset, hence the separate call that clears
  // them.
  if (sqlite3_reset(statement_.get()) != SQLITE_OK)
    return fail(CoreError::sqlite(sqlite3_errmsg(db_)));
  sqlite3_clear_bindings(statement_.get());
  return {};
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

Result<std::string> Statement::text(int column) const {
  // The type is asked before the value is read, because sqlite3_column_text may convert the value
  // and the type is undefined after that.
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_TEXT) {
    return fail(conversion_error(column, "expected text"));
  }
  const auto* data = sqlite3_column_text(statement_.get(), column);
  // The size is read after the text, so that it counts the bytes of the UTF-8 form just returned.
  // Using it keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // NULL has to be sorted out first, since text() refuses it as a wrong type.
  if (is_null(column)) return std::optional<std::string>();
  auto value = text(column);
  QELMAR_CHECK(value);
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) {
    return fail(conversion_error(column, "expected an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

Result<std::uint64_t> Statement::unsigned_integer(int column) const {
  auto value = integer(column);
  QELMAR_CHECK(value);
  // Without this check a stored -1 would come out as 18446744073709551615.
  if (*value < 0) {
    return fail(conversion_error(
        column, "value " + std::to_string(*value) + " is negative where an unsigned value is due"));
  }
  return static_cast<std::uint64_t>(*value);
}

Result<Transaction> Transaction::begin_immediate(Connection& connection) {
  QELMAR_CHECK(connection.execute_batch("BEGIN IMMEDIATE"));
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // Null after a commit or a move, so only the object that still holds an open transaction rolls
  // back. A destructor cannot report a failure, so the result is dropped.
  if (connection_ != nullptr) (void)connection_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  // Cleared before the COMMIT runs: whatever its outcome, the destructor does nothing more and a
  // second commit() fails.
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return fail(CoreError::sqlite("the transaction has ended"));
  auto committed = connection->execute_batch("COMMIT");
  // A failed COMMIT can leave the transaction open: end it so the connection stays usable.
  if (!committed && !sqlite3_get_autocommit(connection->handle()))
    (void)connection->execute_batch("ROLLBACK");
  return committed;
}

}  // namespace qelmar::sqlite
