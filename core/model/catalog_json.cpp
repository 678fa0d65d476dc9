/*
 * Converts catalog values to and from JSON. Text and bytes go through the strict parser and then a
 * reader, while values already parsed go straight to a reader. Each reader wraps its object in
 * JsonFields and stops at the first failure, handing its path down so that a nested error names
 * its place. The writers build ordered JSON, which to_json_text turns into text. Host-specific
 * keys come from the host table in both directions, so a host added there is read and written
 * without a change here.
 */
#include "core/model/catalog_json.hpp"

#include <nlohmann/json.hpp>

#include "core/model/host_table.hpp"
#include "core/model/json_fields.hpp"

namespace qelmar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The hosts' ids as the error of an unknown host lists them: "`photoshop`, `sketchup`, ...".
std::string host_ids() {
  // Built from the table on each call, so hosts added through add_host are listed too.
  std::string ids;
  for (const HostFacts& host : host_table()) {
    if (!ids.empty()) ids += ", ";
    ids += std::string("`") + host.id + "`";
  }
  return ids;
}

// where is the path that error texts start with, for example "items[2].latest_release". A release
// read on its own passes an empty path, and its errors then name the bare key.
Result<LatestRelease> read_release(const json& value, std::string where) {
  auto fields = JsonFields::of(value, std::move(where));
  if (!fields) return fail(fields.error());
  const JsonFields& f = *fields;
  LatestRelease r;
  QELMAR_TRY(r.manifest_url, f.required_string("manifest_url"));
  QELMAR_TRY(r.version, f.required_string("version"));
  QELMAR_TRY(r.download_url, f.required_string("download_url"));
  // For these three keys an absent key and null mean the same: both leave the field empty.
  QELMAR_TRY(r.preview_url, f.optional_string("preview_url"));
  QELMAR_TRY(r.sha256, f.optional_string("sha256"));
  QELMAR_TRY(r.size_bytes, f.optional_unsigned<std::uint64_t>("size_bytes"));
  return r;
}

Result<CatalogItem> read_item(const json& value, std::string where) {
  auto fields = JsonFields::of(value, std::move(where));
  if (!fields) return fail(fields.error());
  const JsonFields& f = *fields;
  CatalogItem item;
  QELMAR_TRY(item.id, f.required_string("id"));
  QELMAR_TRY(item.name, f.required_string("name"));
  // kind and format pass no fallback value, unlike host and delivery below, which fall back to
  // Photoshop and Direct.
  QELMAR_TRY(item.kind, f.enumeration<PackageKind>("kind", std::nullopt, parse_package_kind,
                                                   "`plugin`, `asset`"));
  QELMAR_TRY(item.format,
             f.enumeration<PackageFormat>("format", std::nullopt, parse_package_format,
                                          "`zip_directory`, `zip_asset`, `rbz_plugin`"));
  QELMAR_TRY(item.host, f.enumeration<PluginHost>("host", PluginHost::Photoshop, parse_plugin_host,
                                                  host_ids()));
  QELMAR_TRY(item.delivery,
             f.enumeration<DeliveryMode>("delivery", DeliveryMode::Direct, parse_delivery_mode,
                                         "`direct`, `external`"));
  QELMAR_TRY(item.version, f.required_string("version"));
  // Each host contributes its own pair of keys. When both are absent or null the bounds are empty,
  // and set() then stores no entry, so the item still equals one that never had bounds for that
  // host.
  for (const HostFacts& host : host_table()) {
    YearBounds bounds;
    QELMAR_TRY(bounds.min, f.optional_unsigned<std::uint16_t>(host.min_year_key));
    QELMAR_TRY(bounds.max, f.optional_unsigned<std::uint16_t>(host.max_year_key));
    item.years.set(host.host, bounds);
  }
  // These fallbacks cover an absent key only; null is an error here, because the fields are plain
  // values that cannot record it.
  QELMAR_TRY(item.download_url, f.string_or("download_url", ""));
  QELMAR_TRY(item.sha256, f.string_or("sha256", ""));
  QELMAR_TRY(item.size_bytes, f.unsigned_or<std::uint64_t>("size_bytes", 0));
  QELMAR_TRY(item.install_name, f.required_string("install_name"));
  QELMAR_TRY(item.external_url, f.optional_string("external_url"));
  QELMAR_TRY(item.legacy_install_name, f.optional_string("legacy_install_name"));
  QELMAR_TRY(item.coming_soon, f.bool_or("coming_soon", false));
  QELMAR_TRY(item.description, f.optional_string("description"));
  QELMAR_TRY(item.release_notes, f.optional_string("release_notes"));
  QELMAR_TRY(item.preview_url, f.optional_string("preview_url"));
  QELMAR_TRY(item.latest_manifest_url, f.optional_string("latest_manifest_url"));
  // find() also returns a pointer for a key whose value is null, so null has to be tested
  // separately; both cases leave latest_release empty. path_of extends the current path, so
  // "items[2]" becomes "items[2].latest_release" in errors from the nested reader.
  if (const json* release = f.find("latest_release"); release && !release->is_null()) {
    QELMAR_TRY(item.latest_release, read_release(*release, f.path_of("latest_release")));
  }
  return item;
}

// The result is all or nothing: one bad address or item fails the whole catalog. Rules such as
// unique ids and the supported schema version are not checked while reading; they are left to
// validate().
Result<Catalog> read_catalog(const json& value) {
  auto fields = JsonFields::of(value);
  if (!fields) return fail(fields.error());
  const JsonFields& f = *fields;
  Catalog catalog;
  QELMAR_TRY(catalog.schema_version, f.required_unsigned<std::uint32_t>("schema_version"));

  // The key may be absent, which leaves the map empty, but null is refused because it is not an
  // object.
  if (const json* urls = f.find("preview_urls")) {
    if (!urls->is_object()) return fail(f.wrong_type("preview_urls", *urls, "an object"));
    for (const auto& [key, url] : urls->get_ref<const json::object_t&>()) {
      if (!url.is_string()) {
        // f stands for the top level and has no path, so the error's detail is wrapped again with
        // the parent key in front. A value of true under key a gives "preview_urls: invalid type
        // for `a`: a boolean, expected a string".
        return fail(
            CoreError::json("preview_urls: " + f.wrong_type(key, url, "a string").detail()));
      }
      catalog.preview_urls.emplace(key, url.get_ref<const std::string&>());
    }
  }

  // Unlike preview_urls, this key must be present; an empty array is accepted and gives a catalog
  // without items.
  const json* items = f.find("items");
  if (!items) return fail(f.missing("items"));
  if (!items->is_array()) return fail(f.wrong_type("items", *items, "an array"));
  const auto& array = items->get_ref<const json::array_t&>();
  catalog.items.reserve(array.size());
  // The index in the path counts from zero, so an error in the third item starts with "items[2]".
  for (std::size_t i = 0; i < array.size(); ++i) {
    auto item = read_item(array[i], "items[" + std::to_string(i) + "]");
    if (!item) return fail(std::move(item).error());
    catalog.items.push_back(std::move(*item));
  }
  return catalog;
}

#undef QELMAR_TRY

// Gives null instead of leaving the key out, so a written object has the same keys whether or not
// the value is present.
template <class T>
ordered_json optional_value(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// T cannot be deduced from the reader, so callers name it. The parsed value lives only during this
// call, which is enough because the readers copy the strings they keep.
template <class T, class Read>
Result<T> read_text(std::string_view text, Read read) {
  auto value = parse_strict_json(text);
  if (!value) return fail(std::move(value).error());
  return read(*value);
}

}  // namespace

Result<CatalogItem> catalog_item_from_json(const json& value) { return read_item(value, {}); }
Result<LatestRelease> latest_release_from_json(const json& value) {
  return read_release(value, {});
}

Result<Catalog> catalog_from_json_text(std::string_view text) {
  return read_text<Catalog>(text, read_catalog);
}
// Views the bytes as characters without copying them; the buffer has to stay alive only until the
// call returns.
Result<Catalog> catalog_from_json_bytes(std::span<const std::uint8_t> bytes) {
  return catalog_from_json_text(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
Result<CatalogItem> catalog_item_from_json_text(std::string_view text) {
  return read_text<CatalogItem>(text, catalog_item_from_json);
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output. Moving a line changes the written text.
ordered_json to_json(const LatestRelease& r) {
  ordered_json out = ordered_json::object();
  out["manifest_url"] = r.manifest_url;
  out["version"] = r.version;
  out["download_url"] = r.download_url;
  out["preview_url"] = optional_value(r.preview_url);
  out["sha256"] = optional_value(r.sha256);
  out["size_bytes"] = optional_value(r.size_bytes);
  return out;
}

ordered_json to_json(const CatalogItem& item) {
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  out["name"] = item.name;
  out["kind"] = to_string(item.kind);
  out["format"] = to_string(item.format);
  out["host"] = to_string(item.host);
  out["delivery"] = to_string(item.delivery);
  out["version"] = item.version;
  // Mirrors the loop in read_item. of() returns empty bounds for a host without an entry, so both
  // of its keys are written as null and read back as no entry.
  for (const HostFacts& host : host_table()) {
    const YearBounds bounds = item.years.of(host.host);
    out[host.min_year_key] = optional_value(bounds.min);
    out[host.max_year_key] = optional_value(bounds.max);
  }
  out["download_url"] = item.download_url;
  out["sha256"] = item.sha256;
  out["size_bytes"] = item.size_bytes;
  out["install_name"] = item.install_name;
  out["external_url"] = optional_value(item.external_url);
  out["legacy_install_name"] = optional_value(item.legacy_install_name);
  out["coming_soon"] = item.coming_soon;
  out["description"] = optional_value(item.description);
  out["preview_url"] = optional_value(item.preview_url);
  out["latest_manifest_url"] = optional_value(item.latest_manifest_url);
  out["latest_release"] = item.latest_release ? to_json(*item.latest_release) : nullptr;
  // A later addition: written only when present, so items without notes keep their former form.
  if (item.release_notes) out["release_notes"] = *item.release_notes;
  return out;
}

ordered_json to_json(const Catalog& catalog) {
  ordered_json out = ordered_json::object();
  out["schema_version"] = catalog.schema_version;
  // Starting from an explicit object, and from an explicit array below, makes empty collections
  // come out as {} and []. A default-constructed value would be null, which read_catalog refuses.
  ordered_json urls = ordered_json::object();
  // The map iterates in key order, so equal catalogs give the same text whatever order the
  // addresses were added in.
  for (const auto& [key, url] : catalog.preview_urls) urls[key] = url;
  out["preview_urls"] = std::move(urls);
  ordered_json items = ordered_json::array();
  for (const CatalogItem& item : catalog.items) items.push_back(to_json(item));
  out["items"] = std::move(items);
  return out;
}

Result<std::string> to_json_text(const Catalog& catalog, JsonStyle style) {
  return dump_json(to_json(catalog), style);
}
Result<std::string> to_json_text(const CatalogItem& item, JsonStyle style) {
  return dump_json(to_json(item), style);
}
Result<std::string> to_json_text(const LatestRelease& release, JsonStyle style) {
  return dump_json(to_json(release), style);
}

}  // namespace qelmar
