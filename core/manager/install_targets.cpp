/*
 * Both the lock list and the owner query start from known_targets, so for anything but an
 * extension they cover the same paths.
 */
#include "core/manager/install_targets.hpp"

#include "core/security/safe_join.hpp"

namespace qelmar {

namespace fs = std::filesystem;

std::vector<fs::path> known_targets(const CatalogItem& item, const fs::path& target_dir) {
  std::vector<fs::path> targets;
  if (item.format == PackageFormat::RbzPlugin) return targets;
  // A name that safe_join rejects is left out without an error, so the list can be shorter than
  // the item's names.
  if (auto target = safe_join(target_dir, item.install_name)) targets.push_back(*target);
  if (item.legacy_install_name) {
    if (auto legacy = safe_join(target_dir, *item.legacy_install_name)) targets.push_back(*legacy);
  }
  return targets;
}

std::vector<fs::path> locked_targets(const CatalogItem& item, const fs::path& target_dir) {
  if (item.format == PackageFormat::RbzPlugin) return {target_dir};
  return known_targets(item, target_dir);
}

Result<std::optional<PathOwner>> find_target_owner(StateStore& store, const CatalogItem& item,
                                                   const fs::path& target_dir) {
  const auto targets = known_targets(item, target_dir);
  // With nothing to compare, the store is not asked.
  if (targets.empty()) return std::optional<PathOwner>();
  return store.find_owner(targets, item.id);
}

}  // namespace qelmar
