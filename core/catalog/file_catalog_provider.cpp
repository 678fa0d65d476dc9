/*
 * Reads a local document within the shared size bound, parses it and then validates it; the first
 * step that fails ends the call, so load() never returns an unvalidated catalog.
 */
#include "core/catalog/file_catalog_provider.hpp"

#include "core/catalog/document_limit.hpp"
#include "core/catalog/text_file.hpp"
#include "core/model/catalog_json.hpp"

namespace qelmar {

Result<Catalog> read_catalog_file(const std::filesystem::path& path) {
  auto text = read_utf8_file(path, kMaxDocumentBytes);
  QELMAR_CHECK(text);
  auto catalog = catalog_from_json_text(*text);
  QELMAR_CHECK(catalog);
  QELMAR_CHECK(catalog->validate());
  return std::move(*catalog);
}

Result<Catalog> FileCatalogProvider::load() { return read_catalog_file(path_); }

}  // namespace qelmar
