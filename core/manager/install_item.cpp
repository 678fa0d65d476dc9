/*
 * Reports a refusal as an ordinary value and leaves the error result to a release or rule that
 * fails.
 */
#include "core/manager/install_item.hpp"

#include "core/catalog/apply_latest_release.hpp"

namespace qelmar {

Result<InstallItemRefusal> prepare_install_item(CatalogItem& item) {
  if (item.delivery == DeliveryMode::External) return InstallItemRefusal::ExternalDelivery;
  if (item.latest_manifest_url) {
    if (!item.latest_release) return InstallItemRefusal::ReleaseNotSynced;
    QELMAR_CHECK(apply_latest_release(item));
  }
  // Comes last so that the rule judges the release's values.
  QELMAR_CHECK(item.validate());
  return InstallItemRefusal::None;
}

}  // namespace qelmar
