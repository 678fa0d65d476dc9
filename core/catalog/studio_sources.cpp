/*
 * Checks the names of studio sources and keeps their list, together with the source of each item,
 * in the state database. The store is a thin layer over the row functions: it owns the StateStore
 * that open() obtains and converts between StudioSource and the rows.
 */
#include "core/catalog/studio_sources.hpp"

#include <algorithm>

namespace qelmar {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale and the bytes of
// non-ASCII letters are refused.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<void> validate_source_name(std::string_view name) {
  // The empty test must stay ahead of front(), which is undefined on an empty view. "a-b" passes,
  // "-a" does not.
  const bool valid = !name.empty() && name.size() <= kMaxSourceNameLength && name.front() != '-' &&
                     std::all_of(name.begin(), name.end(), name_character);
  if (!valid) return fail(CoreError::invalid_identifier(std::string(name)));
  return {};
}

std::string studio_role(std::string_view name) { return "studio:" + std::string(name); }

Result<StudioSourceStore> StudioSourceStore::open(const std::filesystem::path& database) {
  QELMAR_LET(store, StateStore::open(database));
  return StudioSourceStore(std::move(store));
}

Result<StudioSourceStore::AddOutcome> StudioSourceStore::add(const StudioSource& source) {
  // `managed` is not handed on, so list() returns each source with it false.
  return insert_source_row(store_, {source.name, source.url, source.key});
}

Result<bool> StudioSourceStore::remove(std::string_view name) {
  return delete_source_row(store_, name);
}

Result<std::vector<StudioSource>> StudioSourceStore::list() {
  QELMAR_LET(rows, list_source_rows(store_));
  std::vector<StudioSource> sources;
  sources.reserve(rows.size());
  for (auto& row : rows) {
    sources.push_back(
        {.name = std::move(row.name), .url = std::move(row.url), .key = std::move(row.public_key)});
  }
  return sources;
}

Result<std::optional<std::string>> StudioSourceStore::item_source(std::string_view item_id) {
  return item_source_row(store_, item_id);
}

Result<void> StudioSourceStore::set_item_source(std::string_view item_id,
                                                const std::optional<std::string>& source) {
  return write_item_source_row(store_, item_id, source);
}

}  // namespace qelmar
