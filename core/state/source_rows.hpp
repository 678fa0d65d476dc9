#pragma once
// The studio catalog sources the user listed (table catalog_sources) and the source that
// installed each item (table item_sources). What a source is and which names it may have is
// core/catalog/studio_sources.hpp's; this module only keeps the rows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct SourceRow {
  std::string name;
  std::string url;
  std::string public_key;
};

enum class SourceInsert { Added, NameTaken, UrlTaken };
// Stores `row` unless a row has its name or its address already (nothing changes then).
Result<SourceInsert> insert_source_row(StateStore& store, const SourceRow& row);
// False when no row has that name.
Result<bool> delete_source_row(StateStore& store, std::string_view name);
// Ordered by name.
Result<std::vector<SourceRow>> list_source_rows(StateStore& store);

// The source recorded for `item_id`; nothing when none is.
Result<std::optional<std::string>> item_source_row(StateStore& store, std::string_view item_id);
// Records `source` for the item, or removes the item's row when it is nothing.
Result<void> write_item_source_row(StateStore& store, std::string_view item_id,
                                   const std::optional<std::string>& source);

}  // namespace qelmar
