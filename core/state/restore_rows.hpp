#pragma once
// The rows of the restore journal (table restore_journal): one per item with a restore of its
// previous version in progress, holding the record the restore started from and its plan as JSON
// texts. What the texts mean is core/manager/restore_journal.hpp's; this module only keeps them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct RestoreRowText {
  std::string base;  // the installed record, as JSON
  std::string plan;  // the restore plan, as JSON
};

// One row as read: its rowid, and its texts or why a column does not read as text.
struct RestoreRow {
  std::int64_t rowid = 0;
  Result<RestoreRowText> text;
};

// The row of `item_id` (none or one), or every row ordered by item id when `item_id` is nothing.
Result<std::vector<RestoreRow>> read_restore_rows(StateStore& store,
                                                  std::optional<std::string_view> item_id);
// Insert, or replace the item's row.
Result<void> write_restore_row(StateStore& store, std::string_view item_id, std::string_view base,
                               std::string_view plan);
// Deleting a missing row is not an error.
Result<void> delete_restore_row(StateStore& store, std::string_view item_id);
// Moves a row out of the journal, kept for diagnosis (see set_aside.hpp).
Result<void> set_aside_restore_row(StateStore& store, std::int64_t rowid, std::string_view reason);

}  // namespace qelmar
