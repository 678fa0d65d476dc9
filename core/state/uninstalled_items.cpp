/*
 * Keeps item records in an SQLite table as compact JSON text, one row per item id. Writing turns a
 * record into JSON and binds it as text; reading takes the text back through the strict parser to
 * a record. Each function prepares its own statement from the store's connection and keeps no
 * state between calls.
 */
#include "core/state/uninstalled_items.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/model/strict_json.hpp"
#include "core/state/table_access.hpp"

namespace qelmar {

Result<void> remember_uninstalled(StateStore& store, const InstalledRecord& record) {
  QELMAR_LET(text, dump_json(to_json(record), JsonStyle::Compact));
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "INSERT INTO uninstalled_items (item_id, record) VALUES (?1, ?2) "
                            "ON CONFLICT(item_id) DO UPDATE SET record = excluded.record"));
  QELMAR_CHECK(statement.bind(1, std::string_view(record.item_id)));
  QELMAR_CHECK(statement.bind(2, std::string_view(text)));
  return statement.run();
}

Result<std::vector<InstalledRecord>> list_uninstalled(StateStore& store) {
  QELMAR_LET(statement, TableAccess::db(store).prepare(
                            "SELECT record FROM uninstalled_items ORDER BY item_id"));
  std::vector<InstalledRecord> records;
  // An empty table reaches Done on the first step and gives an empty list. A row that can't be
  // read or parsed fails the whole call, so callers never get a partial list.
  for (;;) {
    QELMAR_LET(step, statement.step());
    if (step == sqlite::Step::Done) return records;
    QELMAR_LET(text, statement.text(0));
    QELMAR_LET(parsed, parse_strict_json(text));
    QELMAR_LET(record, installed_record_from_json(parsed));
    records.push_back(std::move(record));
  }
}

Result<void> forget_uninstalled(StateStore& store, std::string_view item_id) {
  QELMAR_LET(statement,
             TableAccess::db(store).prepare("DELETE FROM uninstalled_items WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  return statement.run();
}

}  // namespace qelmar
