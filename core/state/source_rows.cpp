/*
 * Reads and writes two tables through the connection that TableAccess takes out of a StateStore.
 * Expected outcomes, such as a name already taken or a row that is not there, come back as values,
 * while errors are left for SQLite failures and columns of the wrong type. Each function prepares
 * its own statements and opens no transaction, so a caller that needs several calls to stand or
 * fall together has to open one around them.
 */
#include "core/state/source_rows.hpp"

#include "core/state/table_access.hpp"

namespace qelmar {
namespace {

// True when a row matches the statement's one parameter.
Result<bool> exists(sqlite::Connection& db, std::string_view sql, std::string_view value) {
  QELMAR_LET(statement, db.prepare(sql));
  QELMAR_CHECK(statement.bind(1, value));
  QELMAR_LET(step, statement.step());
  return step == sqlite::Step::Row;
}

}  // namespace

Result<SourceInsert> insert_source_row(StateStore& store, const SourceRow& row) {
  auto& db = TableAccess::db(store);
  // The table's PRIMARY KEY and UNIQUE constraints refuse duplicates too, but only as an SQLite
  // error; these lookups tell the caller which value is taken. The name is asked first, so a row
  // that clashes on both gives NameTaken.
  QELMAR_LET(named, exists(db, "SELECT 1 FROM catalog_sources WHERE name = ?1", row.name));
  if (named) return SourceInsert::NameTaken;
  QELMAR_LET(addressed, exists(db, "SELECT 1 FROM catalog_sources WHERE url = ?1", row.url));
  if (addressed) return SourceInsert::UrlTaken;
  QELMAR_LET(statement,
             db.prepare("INSERT INTO catalog_sources (name, url, public_key) VALUES (?1, ?2, ?3)"));
  QELMAR_CHECK(statement.bind(1, std::string_view(row.name)));
  QELMAR_CHECK(statement.bind(2, std::string_view(row.url)));
  QELMAR_CHECK(statement.bind(3, std::string_view(row.public_key)));
  QELMAR_CHECK(statement.run());
  return SourceInsert::Added;
}

Result<bool> delete_source_row(StateStore& store, std::string_view name) {
  auto& db = TableAccess::db(store);
  // A DELETE that matches nothing succeeds as well, and run() reports no count, so the lookup is
  // what tells the two cases apart.
  QELMAR_LET(listed, exists(db, "SELECT 1 FROM catalog_sources WHERE name = ?1", name));
  if (!listed) return false;
  QELMAR_LET(statement, db.prepare("DELETE FROM catalog_sources WHERE name = ?1"));
  QELMAR_CHECK(statement.bind(1, name));
  QELMAR_CHECK(statement.run());
  return true;
}

Result<std::vector<SourceRow>> list_source_rows(StateStore& store) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "SELECT name, url, public_key FROM catalog_sources ORDER BY name"));
  std::vector<SourceRow> rows;
  for (;;) {
    QELMAR_LET(step, statement.step());
    if (step == sqlite::Step::Done) return rows;
    SourceRow row;
    // A column that does not hold text fails the whole listing; no partial list is returned.
    QELMAR_TRY(row.name, statement.text(0));
    QELMAR_TRY(row.url, statement.text(1));
    QELMAR_TRY(row.public_key, statement.text(2));
    rows.push_back(std::move(row));
  }
}

Result<std::optional<std::string>> item_source_row(StateStore& store, std::string_view item_id) {
  QELMAR_LET(statement,
             TableAccess::db(store).prepare("SELECT source FROM item_sources WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_LET(step, statement.step());
  // item_id is the primary key, so the first step either finds the only row or ends the query.
  if (step == sqlite::Step::Done) return std::optional<std::string>();
  QELMAR_LET(source, statement.text(0));
  return std::optional<std::string>(std::move(source));
}

Result<void> write_item_source_row(StateStore& store, std::string_view item_id,
                                   const std::optional<std::string>& source) {
  auto& db = TableAccess::db(store);
  if (!source) {
    QELMAR_LET(statement, db.prepare("DELETE FROM item_sources WHERE item_id = ?1"));
    QELMAR_CHECK(statement.bind(1, item_id));
    return statement.run();
  }
  // One statement covers both the first record and a later change, so the item never has two rows.
  QELMAR_LET(statement, db.prepare("INSERT INTO item_sources (item_id, source) VALUES (?1, ?2) "
                                   "ON CONFLICT(item_id) DO UPDATE SET source = excluded.source"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_CHECK(statement.bind(2, std::string_view(*source)));
  return statement.run();
}

}  // namespace qelmar
