/*
 * Keeps an item's manifests as rows of installed_files, told apart by their slot number.
 * Installing and going back renumber slots instead of copying rows, and loading rebuilds the
 * entries from the columns. replace and swap run several statements and open no transaction
 * themselves, so they are all-or-nothing only inside one that the caller began.
 */
#include "core/state/file_manifest.hpp"

#include <string>

#include "core/state/records.hpp"
#include "core/state/table_access.hpp"

namespace qelmar {

std::string_view to_string(ManifestEntryType type) noexcept {
  switch (type) {
    case ManifestEntryType::File:
      return "file";
    case ManifestEntryType::Folder:
      return "folder";
    case ManifestEntryType::Link:
      return "link";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "file";
}

namespace manifest_rows {
namespace {

// The SQL of insert, replace and swap spells these slot numbers out, so they must change together.
constexpr std::int64_t kCurrent = 0;
constexpr std::int64_t kPrevious = 1;

// The inverse of to_string, by exact match: "File" gives nothing, which load turns into an error.
std::optional<ManifestEntryType> parse_type(std::string_view text) {
  if (text == "file") return ManifestEntryType::File;
  if (text == "folder") return ManifestEntryType::Folder;
  if (text == "link") return ManifestEntryType::Link;
  return std::nullopt;
}

// For statements whose only parameter is the item id, as ?1.
Result<void> run(sqlite::Connection& db, std::string_view sql, std::string_view item_id) {
  QELMAR_LET(statement, db.prepare(sql));
  QELMAR_CHECK(statement.bind(1, item_id));
  return statement.run();
}

// Fills slot 0, which replace has emptied beforehand. One prepared statement serves all entries.
// Columns that do not apply to a type are stored as NULL: the digest of folders and links, the
// target of files and folders. An entry that collides with an earlier one replaces it instead of
// failing.
Result<void> insert(sqlite::Connection& db, std::string_view item_id, const FileManifest& files) {
  QELMAR_LET(statement,
             db.prepare("INSERT OR REPLACE INTO installed_files (item_id, slot, root, path, type, "
                        "size, sha256, mode, link_target) "
                        "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  for (const auto& entry : files) {
    QELMAR_CHECK(statement.bind(1, item_id));
    QELMAR_CHECK(statement.bind(2, std::string_view(path_to_lossy_utf8(entry.root))));
    QELMAR_CHECK(statement.bind(3, std::string_view(path_to_lossy_utf8(entry.path))));
    QELMAR_CHECK(statement.bind(4, to_string(entry.type)));
    QELMAR_CHECK(statement.bind_unsigned(5, entry.size));
    if (entry.type == ManifestEntryType::File) {
      QELMAR_CHECK(statement.bind(6, std::string_view(entry.sha256)));
    } else {
      QELMAR_CHECK(statement.bind_null(6));
    }
    QELMAR_CHECK(statement.bind_unsigned(7, entry.mode));
    if (entry.type == ManifestEntryType::Link) {
      QELMAR_CHECK(statement.bind(8, std::string_view(path_to_lossy_utf8(entry.link_target))));
    } else {
      QELMAR_CHECK(statement.bind_null(8));
    }
    QELMAR_CHECK(statement.run());
    // SQLite accepts new bindings on a statement that has run only after a reset.
    QELMAR_CHECK(statement.reset());
  }
  return {};
}

}  // namespace

Result<void> replace(StateStore& store, std::string_view item_id,
                     const std::optional<FileManifest>& files) {
  auto& db = TableAccess::db(store);
  // The order matters. Slot 1 must be empty before slot 0 moves into it, or a path present in both
  // versions would break the primary key; slot 0 must be vacated before the insert, or old and new
  // files would mix. With A in slot 1 and B in slot 0, installing C leaves B in slot 1 and C in
  // slot 0.
  QELMAR_CHECK(run(db, "DELETE FROM installed_files WHERE item_id = ?1 AND slot = 1", item_id));
  QELMAR_CHECK(
      run(db, "UPDATE installed_files SET slot = 1 WHERE item_id = ?1 AND slot = 0", item_id));
  // The old manifest has already moved to slot 1 here, so slot 0 stays empty.
  if (!files) return {};
  return insert(db, item_id, *files);
}

// A row that fails to convert fails the whole load; a partial manifest is not returned.
Result<std::optional<FileManifest>> load(StateStore& store, std::string_view item_id,
                                         bool previous) {
  auto& db = TableAccess::db(store);
  QELMAR_LET(statement, db.prepare("SELECT root, path, type, size, sha256, mode, link_target "
                                   "FROM installed_files WHERE item_id = ?1 AND slot = ?2 "
                                   "ORDER BY root, path"));
  QELMAR_CHECK(statement.bind(1, item_id));
  QELMAR_CHECK(statement.bind(2, previous ? kPrevious : kCurrent));
  FileManifest files;
  for (;;) {
    sqlite::Step step;
    QELMAR_TRY(step, statement.step());
    if (step == sqlite::Step::Done) break;
    ManifestEntry entry;
    std::string root, path, type;
    QELMAR_TRY(root, statement.text(0));
    QELMAR_TRY(path, statement.text(1));
    QELMAR_TRY(type, statement.text(2));
    const auto parsed = parse_type(type);
    if (!parsed)
      return fail(CoreError::sqlite("conversion error on column 2: unknown file type: " + type));
    entry.root = std::move(root);
    entry.path = std::move(path);
    entry.type = *parsed;
    QELMAR_TRY(entry.size, statement.unsigned_integer(3));
    std::optional<std::string> digest, target;
    QELMAR_TRY(digest, statement.optional_text(4));
    std::uint64_t mode = 0;
    QELMAR_TRY(mode, statement.unsigned_integer(5));
    QELMAR_TRY(target, statement.optional_text(6));
    // A NULL digest becomes an empty string and a NULL target leaves the path empty, matching the
    // defaults of ManifestEntry.
    entry.sha256 = digest.value_or("");
    // Keeps the permission, setuid, setgid and sticky bits and drops the rest, so 0100644 becomes
    // 0644. The masked value also fits the narrower type.
    entry.mode = static_cast<std::uint32_t>(mode & 07777);
    if (target) entry.link_target = std::move(*target);
    files.push_back(std::move(entry));
  }
  // An empty manifest writes no rows, so it reads back as no manifest at all.
  if (files.empty()) return std::optional<FileManifest>();
  return std::optional<FileManifest>(std::move(files));
}

// If slot 1 is empty the second update moves nothing, and the current manifest ends up in slot 1
// with slot 0 empty.
Result<void> swap(StateStore& store, std::string_view item_id) {
  auto& db = TableAccess::db(store);
  // Through a third slot: the primary key holds at every step.
  QELMAR_CHECK(
      run(db, "UPDATE installed_files SET slot = 2 WHERE item_id = ?1 AND slot = 0", item_id));
  QELMAR_CHECK(
      run(db, "UPDATE installed_files SET slot = 0 WHERE item_id = ?1 AND slot = 1", item_id));
  return run(db, "UPDATE installed_files SET slot = 1 WHERE item_id = ?1 AND slot = 2", item_id);
}

Result<void> remove(StateStore& store, std::string_view item_id) {
  return run(TableAccess::db(store), "DELETE FROM installed_files WHERE item_id = ?1", item_id);
}

}  // namespace manifest_rows
}  // namespace qelmar
