#pragma once
// Catalogs and file-time helpers shared by the catalog source tests.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/model/catalog.hpp"

namespace qelmar::test {

// A valid direct SketchUp plugin item named after `index`.
CatalogItem sample_item(int index);
// A valid catalog of `count` items (with a preview address for the first one).
Catalog sample_catalog(int count);
// Its document, compact.
std::string sample_catalog_text(int count);

// Sets the file's modification time to now + `offset` (negative: in the past).
void set_modified(const std::filesystem::path& path, std::chrono::seconds offset);

}  // namespace qelmar::test
