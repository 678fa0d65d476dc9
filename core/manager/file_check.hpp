#pragma once
// "Which installed file changed?" for one installed item: its manifest (see
// core/state/file_manifest.hpp) compared with the disk (core/install/verify_files.hpp).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/verify_files.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct ItemFileCheck {
  std::string item_id;
  // False for an item installed before manifests were kept or through the system Installer:
  // nothing is compared then, and nothing counts as changed.
  bool has_manifest = false;
  FileCheckReport report;

  bool changed() const { return !report.changes.empty(); }
};

// NotFound "installed item: <id>" when the item is not installed. Paths are compared only
// inside `roots` (the folders the product installs into).
Result<ItemFileCheck> check_item_files(StateStore& store, std::string_view item_id,
                                       const std::vector<std::filesystem::path>& roots);

}  // namespace qelmar
