#pragma once
// Studio catalogs: extra catalog sources a user (or the studio's managed policy) adds beside the
// vendor's, each signed with the studio's own minisign key. This module keeps the user's list
// in the state database (table catalog_sources) and remembers which source installed each item
// (table item_sources), so that an item of one source never takes over another source's item.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/source_rows.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct StudioSource {
  std::string name;      // letters, digits, "-" and "_"; the role is "studio:" + name
  std::string url;       // "https://..." of the catalog document
  std::string key;       // the minisign public key line ("RW...") that signs it
  bool managed = false;  // set by the studio's managed policy, not by the user

  bool operator==(const StudioSource&) const = default;
};

inline constexpr std::size_t kMaxSourceNameLength = 64;

// A name of 1 to 64 ASCII letters, digits, "-" and "_", not starting with "-". It becomes part
// of a signature role and a cache file name, so nothing else is allowed (no path characters, no
// blanks). Fails with InvalidIdentifier whose detail is the name.
Result<void> validate_source_name(std::string_view name);

// "studio:" + name: the role a studio catalog's signature must name.
std::string studio_role(std::string_view name);

class StudioSourceStore {
 public:
  // Opens the state database (creating it and its tables as StateStore does).
  static Result<StudioSourceStore> open(const std::filesystem::path& database);

  using AddOutcome = SourceInsert;
  // Stores `source` unless its name or its address is listed already (nothing changes then).
  Result<AddOutcome> add(const StudioSource& source);
  // False when no source has that name.
  Result<bool> remove(std::string_view name);
  // Ordered by name.
  Result<std::vector<StudioSource>> list();

  // The source that installed `item_id` last; nothing for the vendor's catalogs.
  Result<std::optional<std::string>> item_source(std::string_view item_id);
  // Records the source of an item being installed; nothing means the vendor's catalogs.
  Result<void> set_item_source(std::string_view item_id, const std::optional<std::string>& source);

 private:
  explicit StudioSourceStore(StateStore store) : store_(std::move(store)) {}
  StateStore store_;
};

}  // namespace qelmar
