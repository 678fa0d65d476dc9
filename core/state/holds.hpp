#pragma once
// Holds: items the user keeps at the version they have (or at a named one). Sweeping updates and
// desired-state runs that name no version leave a held item alone. Kept in the state database
// (table item_holds), so a hold lasts across restarts and self-updates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct ItemHold {
  std::string item_id;
  std::optional<std::string> version{};  // the version held at; nothing: whatever is installed
  std::uint64_t held_at_epoch = 0;       // whole seconds since 1970-01-01 UTC

  bool operator==(const ItemHold&) const = default;
};

// Insert, or replace the hold of the same item.
Result<void> set_hold(StateStore& store, const ItemHold& hold);
// Removing a hold that does not exist is not an error; answers whether one was removed.
Result<bool> remove_hold(StateStore& store, std::string_view item_id);
// Ordered by item id.
Result<std::vector<ItemHold>> list_holds(StateStore& store);
Result<std::optional<ItemHold>> find_hold(StateStore& store, std::string_view item_id);

}  // namespace qelmar
