// The validation rules of LatestRelease, CatalogItem and Catalog. Each rule is checked in a fixed
// order and the first one that fails is reported; nothing is changed.

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "core/model/catalog.hpp"
#include "core/model/host_table.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {
namespace {

// Sizes are kept as signed 64-bit numbers in the state database; anything larger is no real
// package and could never be recorded.
constexpr std::uint64_t kLargestPackageSize = std::numeric_limits<std::int64_t>::max();

// Returns a phrase without a subject, so that the release and item checks can each put their own
// "has a" wording before it.
std::string too_large_size(std::uint64_t size) {
  return "package size of " + std::to_string(size) + " bytes, above the largest allowed " +
         std::to_string(kLargestPackageSize);
}

// Joins the three parts unchanged; callers supply the quotes around the id, as in "item '" and "'
// has an empty name".
CoreError item_error(std::string_view before, const std::string& id, std::string_view after) {
  std::string text(before);
  text += id;
  text += after;
  return CoreError::invalid_catalog(std::move(text));
}

// The min/max pair of one host's years, judged against that host's lowest supported year.
Result<void> check_years(const CatalogItem& item, const std::optional<std::uint16_t>& min,
                         const std::optional<std::uint16_t>& max, std::uint16_t floor,
                         std::string_view host_name) {
  // A reversed pair is reported before the floor is looked at, so min 2026 with max 2020 gives the
  // "below min year" message. Equal years pass, and a missing bound leaves that side open.
  if (min && max && *max < *min) {
    return fail(item_error("item '", item.id,
                           "' has max " + std::string(host_name) + " year below min year"));
  }
  // Only the upper bound can rule out every supported year. With a floor of 2025, max 2024 fails
  // and max 2025 passes; a min below the floor is accepted because later years remain.
  if (max && *max < floor) {
    return fail(item_error("item '", item.id,
                           "' is only compatible with " + std::string(host_name) + " before " +
                               std::to_string(floor)));
  }
  return {};
}

// An asset is tied to one format whatever its host, so it returns before the host table is
// consulted. For any other kind the host's own plugin format decides.
Result<void> check_kind_format_host(const CatalogItem& item) {
  if (item.kind == PackageKind::Asset) {
    if (item.format != PackageFormat::ZipAsset) {
      return fail(item_error("asset '", item.id, "' must use zip_asset"));
    }
    return {};
  }
  if (item.format != host_facts(item.host).plugin_format) {
    return fail(item_error(std::string(to_string(item.host)) + " plugin '", item.id,
                           "' uses an incompatible package format"));
  }
  return {};
}

// The two delivery modes have separate rules. An external item returns early, so its size, hash
// and download URL are not checked here; a direct item needs all three.
Result<void> check_delivery(const CatalogItem& item) {
  if (item.delivery == DeliveryMode::External) {
    if (item.kind != PackageKind::Asset) {
      return fail(item_error("external item '", item.id, "' must be an asset"));
    }
    // Absent and blank URLs share one message, and this test has to come first because the next
    // one dereferences the optional.
    if (!item.external_url || is_blank(*item.external_url)) {
      return fail(item_error("external item '", item.id, "' has no external URL"));
    }
    if (!starts_with_https(*item.external_url)) {
      return fail(CoreError::unsupported_url(*item.external_url));
    }
    return {};
  }
  // Presence alone is refused: an external URL that is set but empty also fails for a direct item.
  if (item.external_url) {
    return fail(item_error("direct item '", item.id, "' must not define an external URL"));
  }
  if (item.size_bytes == 0) {
    return fail(item_error("item '", item.id, "' has an empty package size"));
  }
  // Both sides are unsigned 64-bit, so a size of 2^63 is caught here as too large instead of
  // turning negative in a signed comparison.
  if (item.size_bytes > kLargestPackageSize) {
    return fail(item_error("item '", item.id, "' has a " + too_large_size(item.size_bytes)));
  }
  if (!is_sha256_hex(item.sha256)) {
    return fail(item_error("item '", item.id, "' has an invalid SHA-256"));
  }
  if (!is_package_url(item.download_url)) {
    return fail(CoreError::unsupported_url(item.download_url));
  }
  return {};
}

}  // namespace

// The version, manifest URL and download URL are required. Preview URL, hash and size are judged
// only when present, so a release without a hash or size passes, unlike a direct item.
Result<void> LatestRelease::validate() const {
  if (is_blank(version)) {
    return fail(CoreError::invalid_catalog("latest release has an empty version"));
  }
  if (!starts_with_https(manifest_url)) return fail(CoreError::unsupported_url(manifest_url));
  if (!is_package_url(download_url)) return fail(CoreError::unsupported_url(download_url));
  if (preview_url && !starts_with_https(*preview_url)) {
    return fail(CoreError::unsupported_url(*preview_url));
  }
  if (sha256 && !is_sha256_hex(*sha256)) {
    return fail(CoreError::invalid_catalog("latest release has an invalid SHA-256"));
  }
  if (size_bytes && *size_bytes == 0) {
    return fail(CoreError::invalid_catalog("latest release has an empty package size"));
  }
  if (size_bytes && *size_bytes > kLargestPackageSize) {
    return fail(CoreError::invalid_catalog("latest release has a " + too_large_size(*size_bytes)));
  }
  return {};
}

Result<void> CatalogItem::validate() const {
  // The id goes first because the later messages quote it; by then it is known to be a well-formed
  // identifier.
  if (auto ok = validate_identifier(id); !ok) return ok;
  if (auto ok = validate_identifier(install_name); !ok) return ok;
  if (legacy_install_name) {
    if (auto ok = validate_identifier(*legacy_install_name); !ok) return ok;
    // Runs after both names have passed the identifier check. A legacy name is optional, but when
    // given it must differ from the current one.
    if (*legacy_install_name == install_name) {
      return fail(item_error("item '", id, "' has the same current and legacy install name"));
    }
  }
  if (is_work_name(install_name) || (legacy_install_name && is_work_name(*legacy_install_name))) {
    return fail(item_error("item '", id, "' has an install name reserved for the installer"));
  }
  if (is_blank(name)) return fail(item_error("item '", id, "' has an empty name"));
  if (is_blank(version)) return fail(item_error("item '", id, "' has an empty version"));
  if (auto ok = check_kind_format_host(*this); !ok) return ok;
  // Goes through every host in the table, not just the item's own, so an impossible year range for
  // another host also rejects the item. The hosts' table order decides which error is reported
  // first.
  for (const HostFacts& host : host_table()) {
    const YearBounds bounds = years.of(host.host);
    if (auto ok = check_years(*this, bounds.min, bounds.max, host.floor_year, host.name); !ok)
      return ok;
  }
  if (latest_manifest_url && !starts_with_https(*latest_manifest_url)) {
    return fail(CoreError::unsupported_url(*latest_manifest_url));
  }
  if (preview_url && !starts_with_https(*preview_url)) {
    return fail(CoreError::unsupported_url(*preview_url));
  }
  if (latest_release) {
    // The nested error is passed on as it is and does not name the item it belongs to.
    if (auto ok = latest_release->validate(); !ok) return ok;
  }
  return check_delivery(*this);
}

Result<void> Catalog::validate() const {
  // Must match exactly: an older schema is refused just like a newer one, before any entry is
  // read.
  if (schema_version != kCatalogSchemaVersion) {
    return fail(
        CoreError::invalid_catalog("unsupported schema version " + std::to_string(schema_version)));
  }
  for (const auto& [key, url] : preview_urls) {
    if (auto ok = validate_identifier(key); !ok) return ok;
    if (!starts_with_https(url)) return fail(CoreError::unsupported_url(url));
  }
  // Holds views into the items' own id strings, which stay in place because the catalog is const
  // here and the set ends with this call.
  std::set<std::string_view> seen;
  for (const CatalogItem& item : items) {
    if (auto ok = item.validate(); !ok) return ok;
    // Each item is validated before its id is recorded, so a repeated item that is itself invalid
    // reports its own fault, not the duplicate. An empty item list passes.
    if (!seen.insert(item.id).second) {
      return fail(item_error("duplicate item id '", item.id, "'"));
    }
  }
  return {};
}

}  // namespace qelmar
