/*
 * Copies the package fields of an item's resolved latest release over the item's own, with every
 * check placed before the first write so that a refused item is left untouched.
 */
#include "core/catalog/apply_latest_release.hpp"

namespace qelmar {

Result<void> apply_latest_release(CatalogItem& item) {
  if (item.delivery == DeliveryMode::External) {
    return fail(CoreError::invalid_catalog("external item '" + item.id +
                                           "' cannot resolve a direct download release"));
  }
  if (!item.latest_release) {
    return fail(
        CoreError::invalid_catalog("item '" + item.id + "' has no resolved latest release"));
  }
  // A reference into the item itself; the assignments below change other fields, so it stays
  // valid.
  const LatestRelease& release = *item.latest_release;
  if (auto valid = release.validate(); !valid) return valid;
  // A release can pass validate() and still lack a digest or size, and the dereferences below need
  // both.
  if (!release.sha256) {
    return fail(CoreError::verification_failed("latest release for '" + item.id +
                                               "' does not provide SHA-256"));
  }
  if (!release.size_bytes) {
    return fail(CoreError::verification_failed("latest release for '" + item.id +
                                               "' does not provide package size"));
  }
  item.version = release.version;
  item.download_url = release.download_url;
  item.sha256 = *release.sha256;
  item.size_bytes = *release.size_bytes;
  if (release.preview_url) item.preview_url = release.preview_url;
  return {};
}

}  // namespace qelmar
