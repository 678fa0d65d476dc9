/*
 * Builds catalogs whose content depends on nothing but the item count, so a test can serve or
 * store sample_catalog_text(n) and compare what was loaded with sample_catalog(n) by value.
 * set_modified() ages files without waiting.
 */
#include "core/catalog/tests/catalog_fixtures.hpp"

#include <stdexcept>

#include "core/model/catalog_json.hpp"

namespace qelmar::test {

CatalogItem sample_item(int index) {
  CatalogItem item;
  item.id = "plugin-" + std::to_string(index);
  item.name = "插件 " + std::to_string(index);
  item.kind = PackageKind::Plugin;
  item.format = PackageFormat::RbzPlugin;
  item.host = PluginHost::SketchUp;
  item.version = "1.0." + std::to_string(index);
  item.years.set_min(PluginHost::SketchUp, 2021);
  item.download_url = "https://download.qelmar.example/p/" + item.id + ".rbz";
  item.sha256 = std::string(64, 'a');
  item.size_bytes = 1000 + static_cast<std::uint64_t>(index);
  item.install_name = "plugin_" + std::to_string(index);
  item.description = "sample item";
  return item;
}

Catalog sample_catalog(int count) {
  Catalog catalog;
  for (int i = 0; i < count; ++i) catalog.items.push_back(sample_item(i));
  // Guarded so that the preview key refers to an item that exists; a count of 0 gives no items and
  // no previews.
  if (count > 0) catalog.preview_urls["plugin-0"] = "https://download.qelmar.example/p/0.png";
  return catalog;
}

std::string sample_catalog_text(int count) {
  auto text = to_json_text(sample_catalog(count));
  // Throwing ends the test here instead of letting it go on with no document.
  if (!text) throw std::runtime_error(text.error().to_string());
  return *text;
}

void set_modified(const std::filesystem::path& path, std::chrono::seconds offset) {
  // File times use a clock with its own epoch, so the system time has to be converted first.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::now() + offset);
  std::filesystem::last_write_time(path, when);
}

}  // namespace qelmar::test
