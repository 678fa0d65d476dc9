/*
 * Keeps at most one hold per item, with the upsert relying on item_id being unique. Both reads
 * select the same three columns in the same order, because one helper turns a row into a hold by
 * column position. Removal goes through the lookup first, which is how it knows what to answer.
 */
#include "core/state/holds.hpp"

#include "core/state/table_access.hpp"

namespace qelmar {
namespace {

// Reads the row the statement stands on, so the caller must have ruled out Step::Done. A NULL
// version stays an empty optional.
Result<ItemHold> row_to_hold(const sqlite::Statement& row) {
  ItemHold hold;
  QELMAR_TRY(hold.item_id, row.text(0));
  QELMAR_TRY(hold.version, row.optional_text(1));
  QELMAR_TRY(hold.held_at_epoch, row.unsigned_integer(2));
  return hold;
}

}  // namespace

// All fields are overwritten, not merged: setting a hold without a version over one at "1.2" drops
// the "1.2", and the time becomes the new one.
Result<void> set_hold(StateStore& store, const ItemHold& hold) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "INSERT INTO item_holds (item_id, version, held_at_epoch) "
                            "VALUES (?1, ?2, ?3) ON CONFLICT(item_id) DO UPDATE SET "
                            "version = excluded.version, held_at_epoch = excluded.held_at_epoch"));
  QELMAR_CHECK(statement.bind(1, std::string_view(hold.item_id)));
  QELMAR_CHECK(statement.bind(2, hold.version));
  QELMAR_CHECK(statement.bind_unsigned(3, hold.held_at_epoch));
  return statement.run();
}

Result<bool> remove_hold(StateStore& store, std::string_view item_id) {
  QELMAR_LET(existing, find_hold(store, item_id));
  if (!existing) return false;
  QELMAR_LET(statement,
             TableAccess::db(store).prepare("DELETE FROM item_holds WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_CHECK(statement.run());
  return true;
}

// An empty table gives an empty list; one row that does not read fails the whole call.
Result<std::vector<ItemHold>> list_holds(StateStore& store) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "SELECT item_id, version, held_at_epoch FROM item_holds "
                            "ORDER BY item_id"));
  std::vector<ItemHold> holds;
  for (;;) {
    sqlite::Step step;
    QELMAR_TRY(step, statement.step());
    if (step == sqlite::Step::Done) return holds;
    QELMAR_LET(hold, row_to_hold(statement));
    holds.push_back(std::move(hold));
  }
}

// One step is enough, since item_id is unique in the table.
Result<std::optional<ItemHold>> find_hold(StateStore& store, std::string_view item_id) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "SELECT item_id, version, held_at_epoch FROM item_holds "
                            "WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  sqlite::Step step;
  QELMAR_TRY(step, statement.step());
  if (step == sqlite::Step::Done) return std::optional<ItemHold>();
  QELMAR_LET(hold, row_to_hold(statement));
  return std::optional<ItemHold>(std::move(hold));
}

}  // namespace qelmar
