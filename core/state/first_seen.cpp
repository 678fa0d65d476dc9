/*
 * Records and reads first sightings in one pass: each entry gets an insert that gives way to an
 * existing row, then a select of whatever time the row holds. The result lines up with the input
 * by index, and a version listed twice gets the same time twice. Nothing is committed until every
 * entry has succeeded.
 */
#include "core/state/first_seen.hpp"

#include "core/state/table_access.hpp"

namespace qelmar {

Result<std::vector<std::uint64_t>> note_first_seen(StateStore& store,
                                                   const std::vector<SeenVersion>& seen,
                                                   std::uint64_t now) {
  auto& db = TableAccess::db(store);
  QELMAR_LET(transaction, store.begin_transaction());
  QELMAR_LET(insert, db.prepare("INSERT OR IGNORE INTO item_versions_seen (item_id, version, "
                                "first_seen_epoch) VALUES (?1, ?2, ?3)"));
  QELMAR_LET(select, db.prepare("SELECT first_seen_epoch FROM item_versions_seen "
                                "WHERE item_id = ?1 AND version = ?2"));
  std::vector<std::uint64_t> first;
  first.reserve(seen.size());
  for (const auto& entry : seen) {
    // Both statements are reused, so each is reset before new values are bound.
    QELMAR_CHECK(insert.reset());
    QELMAR_CHECK(insert.bind(1, std::string_view(entry.item_id)));
    QELMAR_CHECK(insert.bind(2, std::string_view(entry.version)));
    QELMAR_CHECK(insert.bind_unsigned(3, now));
    QELMAR_CHECK(insert.run());
    QELMAR_CHECK(select.reset());
    QELMAR_CHECK(select.bind(1, std::string_view(entry.item_id)));
    QELMAR_CHECK(select.bind(2, std::string_view(entry.version)));
    sqlite::Step step;
    QELMAR_TRY(step, select.step());
    // OR IGNORE can also skip a row for a constraint other than uniqueness; then there is nothing
    // to select and `now` stands in.
    if (step == sqlite::Step::Done) {
      first.push_back(now);
    } else {
      QELMAR_LET(epoch, select.unsigned_integer(0));
      first.push_back(epoch);
    }
  }
  // The last select stopped on a row and is still active, so its read is ended before the commit.
  QELMAR_CHECK(select.reset());
  QELMAR_CHECK(transaction.commit());
  return first;
}

}  // namespace qelmar
