#pragma once
// Items that were uninstalled: an uninstall leaves the backups of the item's own earlier content
// on disk, so the item's last record is kept (table uninstalled_items, see state_store.cpp) for
// those backups to be found, counted and cleaned up like the backups of installed items (with
// them, when the item is installed again). A row is dropped once its backups are gone.

#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

// Insert, or replace the item's earlier row. Runs inside the caller's transaction, if any.
Result<void> remember_uninstalled(StateStore& store, const InstalledRecord& record);
// The last record of every uninstalled item, by item id.
Result<std::vector<InstalledRecord>> list_uninstalled(StateStore& store);
// Forgetting an item without a row is not an error.
Result<void> forget_uninstalled(StateStore& store, std::string_view item_id);

}  // namespace qelmar
