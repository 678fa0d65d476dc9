#pragma once
// What an install of an item into a folder will write to, as far as that is known before its
// package is downloaded, and whether another installed item owns any of it. Every front end asks
// these before it starts an install: two items must not share installed content, since
// uninstalling either would take the other's files.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

// The paths an install of `item` into `target_dir` replaces that are known before its package
// is downloaded: the item's install name and its legacy name inside `target_dir`; none for an
// extension, whose entries are known only from the package.
std::vector<std::filesystem::path> known_targets(const CatalogItem& item,
                                                 const std::filesystem::path& target_dir);

// The places such an install writes to, for the target locks (core/manager/task_lock.hpp): the
// known targets, or the whole folder for an extension.
std::vector<std::filesystem::path> locked_targets(const CatalogItem& item,
                                                  const std::filesystem::path& target_dir);

// The installed path of another item's record that is one of the known targets, lies inside one
// or holds one; nothing when there is none (always for an extension: the install itself checks
// its entries before it changes anything).
Result<std::optional<PathOwner>> find_target_owner(StateStore& store, const CatalogItem& item,
                                                   const std::filesystem::path& target_dir);

}  // namespace qelmar
