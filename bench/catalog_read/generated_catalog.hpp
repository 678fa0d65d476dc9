/*
 * Builds a catalog document in memory from nothing but the item count, so equal counts give
 * byte-identical text and timings taken on it stay comparable.
 */
#pragma once
// The generated catalog that the catalog benchmarks read: `count` plugin items with every field
// filled, as the vendor's catalogs look, serialised compactly.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace qelmar::bench {

// A count of zero still gives a complete document, with an empty items array.
inline std::string generate_catalog(std::size_t count) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // Every inner pair starts with a string, so nlohmann reads the braces as an object, not an
    // array. For i = 4 the item is a photoshop zip_directory with a sha256 of 64 fours and a size
    // of 5120.
    nlohmann::ordered_json item = {
        {"id", "plugin-" + n},
        {"name", "插件 Plugin " + n},
        {"kind", "plugin"},
        {"format", i % 3 == 0 ? "rbz_plugin" : "zip_directory"},
        {"host", i % 3 == 0 ? "sketchup" : "photoshop"},
        {"delivery", "direct"},
        {"version", "1." + n},
        {"min_photoshop_year", 2025},
        {"max_photoshop_year", 2026},
        {"min_sketchup_year", nullptr},
        {"max_sketchup_year", nullptr},
        {"download_url", "https://download.qelmar.example/plugins/" + n + ".zip"},
        {"sha256", std::string(64, "0123456789abcdef"[i % 16])},
        {"size_bytes", 1024 * (i + 1)},
        {"install_name", "Plugin_" + n},
        {"coming_soon", false},
        {"description", "A generated plugin used to measure the catalog reader; 素材 " + n},
        {"preview_url", "https://download.qelmar.example/previews/" + n + ".png"},
    };
    items.push_back(std::move(item));
  }
  // dump leaves the Chinese text as raw UTF-8, so the string's size counts bytes, not characters.
  return nlohmann::ordered_json{{"schema_version", 1},
                                {"preview_urls", nlohmann::json::object()},
                                {"items", std::move(items)}}
      .dump();
}

}  // namespace qelmar::bench
