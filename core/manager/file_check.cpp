/*
 * Looks up an installed item and its stored manifest, then checks its files against the given
 * roots.
 */
#include "core/manager/file_check.hpp"

namespace qelmar {

Result<ItemFileCheck> check_item_files(StateStore& store, std::string_view item_id,
                                       const std::vector<std::filesystem::path>& roots) {
  auto record = store.get_installed(item_id);
  QELMAR_CHECK(record);
  if (!*record) return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  auto files = manifest_rows::load(store, item_id);
  QELMAR_CHECK(files);
  ItemFileCheck check;
  check.item_id = std::string(item_id);
  // An item without a stored manifest is not an error: the result carries its id and an unfilled
  // report.
  if (!*files) return check;
  check.has_manifest = true;
  check.report = check_files(**files, roots);
  return check;
}

}  // namespace qelmar
