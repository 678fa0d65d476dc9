/*
 * Keeps at most one journal row per item and separates a bad row from a failing database. A column
 * that does not read is reported inside its own RestoreRow, so the other rows still come through,
 * while a failing query ends the whole read. The rowid handed out with each row is what setting it
 * aside takes, so that works even when the texts are unreadable.
 */
#include "core/state/restore_rows.hpp"

#include "core/state/set_aside.hpp"
#include "core/state/table_access.hpp"

namespace qelmar {
namespace {

Result<RestoreRowText> row_text(const sqlite::Statement& row) {
  RestoreRowText text;
  QELMAR_TRY(text.base, row.text(0));
  QELMAR_TRY(text.plan, row.text(1));
  return text;
}

}  // namespace

Result<std::vector<RestoreRow>> read_restore_rows(StateStore& store,
                                                  std::optional<std::string_view> item_id) {
  // Both queries select the columns in the same order, which row_text and the rowid read below
  // depend on.
  QELMAR_LET(statement,
             TableAccess::db(store).prepare(
                 item_id ? "SELECT base, plan, rowid FROM restore_journal WHERE item_id = ?1"
                         : "SELECT base, plan, rowid FROM restore_journal ORDER BY item_id"));
  // Only the filtered query has a parameter; SQLite rejects a binding to one that does not exist.
  if (item_id) QELMAR_CHECK(statement.bind(1, *item_id));
  std::vector<RestoreRow> rows;
  for (;;) {
    QELMAR_LET(step, statement.step());
    if (step == sqlite::Step::Done) return rows;
    QELMAR_LET(rowid, statement.integer(2));
    // The Result of row_text is stored unchecked on purpose: checking it here would let one bad
    // row hide all the others.
    rows.push_back({rowid, row_text(statement)});
  }
}

Result<void> write_restore_row(StateStore& store, std::string_view item_id, std::string_view base,
                               std::string_view plan) {
  // Base and plan change in one statement, so a new plan is not left beside an old base. The
  // update keeps the row's rowid.
  QELMAR_LET(statement,
             TableAccess::db(store).prepare(
                 "INSERT INTO restore_journal (item_id, base, plan) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(item_id) DO UPDATE SET base = excluded.base, plan = excluded.plan"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_CHECK(statement.bind(2, base));
  QELMAR_CHECK(statement.bind(3, plan));
  return statement.run();
}

Result<void> delete_restore_row(StateStore& store, std::string_view item_id) {
  QELMAR_LET(statement,
             TableAccess::db(store).prepare("DELETE FROM restore_journal WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  return statement.run();
}

Result<void> set_aside_restore_row(StateStore& store, std::int64_t rowid, std::string_view reason) {
  return set_aside_row(TableAccess::db(store), "restore_journal", rowid, reason);
}

}  // namespace qelmar
