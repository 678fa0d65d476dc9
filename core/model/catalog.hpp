#pragma once
// The catalog document: Catalog, CatalogItem, LatestRelease, and their validation rules.
// Reading and writing JSON: core/model/catalog_json.hpp. Identifier rule:
// core/model/identifier.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/model/enums.hpp"

namespace qelmar {

// The latest release of an item, resolved from its release manifest (or carried by the catalog).
struct LatestRelease {
  std::string manifest_url;
  std::string version;
  std::string download_url;                // "https://" or "file://"
  std::optional<std::string> preview_url;  // https
  std::optional<std::string> sha256;       // 64 hexadecimal digits
  std::optional<std::uint64_t> size_bytes;

  // Fails with InvalidCatalog or UnsupportedUrl at the first rule broken; never changes data.
  Result<void> validate() const;

  bool operator==(const LatestRelease&) const = default;
};

// The years of one host that an item fits; either bound may be absent.
struct YearBounds {
  std::optional<std::uint16_t> min;
  std::optional<std::uint16_t> max;

  bool operator==(const YearBounds&) const = default;
};

// An item's year bounds, keyed by host (core/model/host_table.hpp); a host without bounds has no
// entry, so that two items with the same bounds compare equal.
class HostYears {
 public:
  YearBounds of(PluginHost host) const {
    const auto found = bounds_.find(host);
    return found == bounds_.end() ? YearBounds{} : found->second;
  }
  void set(PluginHost host, YearBounds bounds) {
    if (bounds == YearBounds{}) {
      bounds_.erase(host);
    } else {
      bounds_[host] = bounds;
    }
  }
  void set_min(PluginHost host, std::optional<std::uint16_t> year) {
    YearBounds bounds = of(host);
    bounds.min = year;
    set(host, bounds);
  }
  void set_max(PluginHost host, std::optional<std::uint16_t> year) {
    YearBounds bounds = of(host);
    bounds.max = year;
    set(host, bounds);
  }

  bool operator==(const HostYears&) const = default;

 private:
  std::map<PluginHost, YearBounds> bounds_;
};

// One entry of a catalog. Field order is the JSON key order; `years` stands for the two keys of
// every host, in the order of the host table (six keys for the built-in hosts, 24 keys in all).
struct CatalogItem {
  std::string id;
  std::string name;
  PackageKind kind = PackageKind::Plugin;
  PackageFormat format = PackageFormat::ZipDirectory;
  PluginHost host = PluginHost::Photoshop;
  DeliveryMode delivery = DeliveryMode::Direct;
  std::string version;
  HostYears years;
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string install_name;
  std::optional<std::string> external_url;
  std::optional<std::string> legacy_install_name;
  bool coming_soon = false;
  std::optional<std::string> description;
  std::optional<std::string> release_notes;  // what the offered version changes, free text
  std::optional<std::string> preview_url;
  std::optional<std::string> latest_manifest_url;
  std::optional<LatestRelease> latest_release;

  // Fails with InvalidIdentifier, InvalidCatalog or UnsupportedUrl at the first rule broken.
  Result<void> validate() const;

  bool operator==(const CatalogItem&) const = default;
};

// A whole catalog document.
struct Catalog {
  std::uint32_t schema_version = 1;
  std::map<std::string, std::string> preview_urls;  // item id -> https address
  std::vector<CatalogItem> items;                   // order is kept by reading and writing

  // The catalog's own rules, then every item's rules in array order, then unique ids.
  Result<void> validate() const;

  bool operator==(const Catalog&) const = default;
};

// The only catalog schema version this program reads.
inline constexpr std::uint32_t kCatalogSchemaVersion = 1;

}  // namespace qelmar
