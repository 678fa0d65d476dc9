#pragma once
// A thin RAII layer over the SQLite C API: a connection and prepared statements with bound
// parameters. Every failure is CoreError Sqlite carrying SQLite's own text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qelmar::sqlite {

struct ConnectionDeleter {
  void operator()(sqlite3* db) const noexcept;
};
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

class Statement;

// One thread at a time: the connection is opened in SQLite's no-mutex mode, so a connection and
// its statements must not be used from two threads at once. Each thread opens its own.
class Connection {
 public:
  // Opens read-write, creating the file if missing, URI names allowed, no-mutex threading mode,
  // extended result codes on, and the given busy timeout. ":memory:" is a private database.
  // Commits are durable: rollback journal, synchronous FULL, full flushes on Apple.
  static Result<Connection> open(const std::string& filename, int busy_timeout_ms);

  // Prepares one statement; parameters are bound afterwards, never spliced into the text.
  Result<Statement> prepare(std::string_view sql);
  // Runs statements without parameters or results (a schema batch).
  Result<void> execute_batch(const std::string& sql);

  // SQLite's current error text of this connection.
  std::string last_error() const;
  sqlite3* handle() const noexcept { return db_.get(); }

 private:
  explicit Connection(std::unique_ptr<sqlite3, ConnectionDeleter> db) : db_(std::move(db)) {}
  std::unique_ptr<sqlite3, ConnectionDeleter> db_;
};

enum class Step { Row, Done };

class Statement {
 public:
  // Parameters are numbered from 1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  // An unsigned value above 2^63-1 cannot be stored and fails.
  Result<void> bind_unsigned(int index, std::uint64_t value);
  Result<void> bind_null(int index);
  Result<void> bind(int index, const std::optional<std::string>& text);

  Result<Step> step();
  // Steps to the end; fails when the statement yields a row.
  Result<void> run();
  // Ready to run again with new parameters (the old ones are cleared).
  Result<void> reset();

  // Columns are numbered from 0 and read from the current row.
  bool is_null(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  // A negative stored value cannot be read as unsigned and fails.
  Result<std::uint64_t> unsigned_integer(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, std::unique_ptr<sqlite3_stmt, StatementDeleter> statement)
      : db_(db), statement_(std::move(statement)) {}
  Result<void> check_bind(int rc, int index);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementDeleter> statement_;
};

// A write transaction begun with BEGIN IMMEDIATE: it holds the database's write lock from the
// start (waiting up to the busy timeout), so a read-only, locked or unwritable database fails
// before the caller changes anything else. Rolled back when dropped uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(Connection& connection);
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace qelmar::sqlite
