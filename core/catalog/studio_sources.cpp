#include "core/catalog/studio_sources.hpp"

#include <algorithm>

namespace qelmar {
namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS catalog_sources (
  name TEXT PRIMARY KEY NOT NULL,
  url TEXT NOT NULL UNIQUE,
  public_key TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS item_sources (
  item_id TEXT PRIMARY KEY NOT NULL,
  source TEXT NOT NULL
);
)sql";

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// True when a row matches the statement's one parameter.
Result<bool> exists(sqlite::Connection& db, std::string_view sql, std::string_view value) {
  QELMAR_LET(statement, db.prepare(sql));
  QELMAR_CHECK(statement.bind(1, value));
  QELMAR_LET(step, statement.step());
  return step == sqlite::Step::Row;
}

}  // namespace

Result<void> validate_source_name(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxSourceNameLength && name.front() != '-' &&
                     std::all_of(name.begin(), name.end(), name_character);
  if (!valid) return fail(CoreError::invalid_identifier(std::string(name)));
  return {};
}

std::string studio_role(std::string_view name) { return "studio:" + std::string(name); }

Result<StudioSourceStore> StudioSourceStore::open(const std::filesystem::path& database) {
  auto store = StateStore::open(database);
  QELMAR_CHECK(store);
  QELMAR_CHECK(store->connection().execute_batch(std::string(kSchema)));
  return StudioSourceStore(std::move(*store));
}

Result<StudioSourceStore::AddOutcome> StudioSourceStore::add(const StudioSource& source) {
  auto& db = store_.connection();
  QELMAR_LET(named, exists(db, "SELECT 1 FROM catalog_sources WHERE name = ?1", source.name));
  if (named) return AddOutcome::NameTaken;
  QELMAR_LET(addressed, exists(db, "SELECT 1 FROM catalog_sources WHERE url = ?1", source.url));
  if (addressed) return AddOutcome::UrlTaken;
  QELMAR_LET(statement,
             db.prepare("INSERT INTO catalog_sources (name, url, public_key) VALUES (?1, ?2, ?3)"));
  QELMAR_CHECK(statement.bind(1, std::string_view(source.name)));
  QELMAR_CHECK(statement.bind(2, std::string_view(source.url)));
  QELMAR_CHECK(statement.bind(3, std::string_view(source.key)));
  QELMAR_CHECK(statement.run());
  return AddOutcome::Added;
}

Result<bool> StudioSourceStore::remove(std::string_view name) {
  auto& db = store_.connection();
  QELMAR_LET(listed, exists(db, "SELECT 1 FROM catalog_sources WHERE name = ?1", name));
  if (!listed) return false;
  QELMAR_LET(statement, db.prepare("DELETE FROM catalog_sources WHERE name = ?1"));
  QELMAR_CHECK(statement.bind(1, name));
  QELMAR_CHECK(statement.run());
  return true;
}

Result<std::vector<StudioSource>> StudioSourceStore::list() {
  QELMAR_LET(statement, store_.connection().prepare(
                            "SELECT name, url, public_key FROM catalog_sources ORDER BY name"));
  std::vector<StudioSource> sources;
  for (;;) {
    QELMAR_LET(step, statement.step());
    if (step == sqlite::Step::Done) break;
    StudioSource source;
    QELMAR_TRY(source.name, statement.text(0));
    QELMAR_TRY(source.url, statement.text(1));
    QELMAR_TRY(source.key, statement.text(2));
    sources.push_back(std::move(source));
  }
  return sources;
}

Result<std::optional<std::string>> StudioSourceStore::item_source(std::string_view item_id) {
  QELMAR_LET(statement,
             store_.connection().prepare("SELECT source FROM item_sources WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_LET(step, statement.step());
  if (step == sqlite::Step::Done) return std::optional<std::string>();
  QELMAR_LET(source, statement.text(0));
  return std::optional<std::string>(std::move(source));
}

Result<void> StudioSourceStore::set_item_source(std::string_view item_id,
                                                const std::optional<std::string>& source) {
  auto& db = store_.connection();
  if (!source) {
    QELMAR_LET(statement, db.prepare("DELETE FROM item_sources WHERE item_id = ?1"));
    QELMAR_CHECK(statement.bind(1, item_id));
    return statement.run();
  }
  QELMAR_LET(statement, db.prepare("INSERT INTO item_sources (item_id, source) VALUES (?1, ?2) "
                                   "ON CONFLICT(item_id) DO UPDATE SET source = excluded.source"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_CHECK(statement.bind(2, std::string_view(*source)));
  return statement.run();
}

}  // namespace qelmar
