/*
 * Moves one row out of a table by copying it into a sibling table and then deleting it by rowid,
 * on the caller's connection and without a transaction of its own.
 */
#include "core/state/set_aside.hpp"

namespace qelmar {

Result<void> set_aside_row(sqlite::Connection& db, std::string_view table, std::int64_t rowid,
                           std::string_view reason) {
  const std::string source(table);
  const std::string aside = source + "_set_aside";
  // WHERE 0 matches no row, so only the columns are taken over. Keys are not, so two rows with
  // equal keys can both be set aside.
  QELMAR_CHECK(db.execute_batch("CREATE TABLE IF NOT EXISTS " + aside + " AS SELECT *, '' AS " +
                                "set_aside_reason, 0 AS set_aside_at_epoch FROM " + source +
                                " WHERE 0"));
  auto copy = db.prepare("INSERT INTO " + aside +
                         " SELECT *, ?1, CAST(strftime('%s', 'now') AS INTEGER) FROM " + source +
                         " WHERE rowid = ?2");
  QELMAR_CHECK(copy);
  QELMAR_CHECK(copy->bind(1, reason));
  QELMAR_CHECK(copy->bind(2, rowid));
  QELMAR_CHECK(copy->run());
  // The copy comes first: if it fails, the row is still in its table.
  auto drop = db.prepare("DELETE FROM " + source + " WHERE rowid = ?1");
  QELMAR_CHECK(drop);
  QELMAR_CHECK(drop->bind(1, rowid));
  return drop->run();
}

}  // namespace qelmar
