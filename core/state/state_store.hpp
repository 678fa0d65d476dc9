#pragma once
// StateStore: the SQLite database ("state.sqlite") of installed items, download tasks, the
// activation journal, and the tables kept beside them, each read and written through its own
// module of this folder: the file manifests (file_manifest.hpp), the restore journal
// (restore_rows.hpp), the uninstalled items (uninstalled_items.hpp), item holds (holds.hpp),
// first sightings (first_seen.hpp), studio catalog sources (source_rows.hpp) and the catalog
// version ratchet (catalog_versions.hpp). Every table is created when the store opens.
// One connection per store; a store is used from one thread at a time. Several stores may be
// open on one file: SQLite's locking and a 5000 ms busy timeout arbitrate between them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/file_manifest.hpp"
#include "core/state/records.hpp"
#include "core/state/sqlite.hpp"

namespace qelmar {

// One unfinished activation: written before an install changes anything in its target folder,
// removed in the same transaction that records the installed item. `plan` is the installer's
// description of every move (JSON text, read by the installer's rollback).
struct ActivationJournalEntry {
  std::string task_id;
  std::string item_id;
  std::string version;  // the version being installed
  std::string plan;
  std::uint64_t started_at_epoch = 0;

  bool operator==(const ActivationJournalEntry&) const = default;
};

// One row of the activation journal as read: its entry, or why the row does not convert.
struct ActivationJournalRow {
  std::int64_t rowid = 0;
  Result<ActivationJournalEntry> entry;
};

// An installed path that belongs to an item's record.
struct PathOwner {
  std::string item_id;
  std::filesystem::path path;
};

class StateStore {
 public:
  // Creates the parent folder (unless the path is ":memory:"), opens the database read-write
  // (created if missing) and runs initialize(). Folder failure: Io; SQLite failure: Sqlite.
  static Result<StateStore> open(const std::filesystem::path& database);

  // Creates the tables named at the top if missing, then adds the columns installed_paths,
  // backup_entries and previous_version to an older installed_items table (older rows read
  // previous_version as unknown).
  Result<void> initialize();

  // Nothing (not an error) when the item has no row.
  Result<std::optional<InstalledRecord>> get_installed(std::string_view item_id);
  // Every row ordered by item_id; the first row that does not convert fails the whole call.
  Result<std::vector<InstalledRecord>> list_installed();
  // Insert, or replace every column of the item's row.
  Result<void> record_install(const InstalledRecord& record);
  // Deleting a missing item is not an error.
  Result<void> remove_installed(std::string_view item_id);

  // Newest first (updated_at_epoch descending, then task_id descending).
  Result<std::vector<DownloadTaskRecord>> list_download_tasks();
  // Insert, or update everything but item_id (the first writer of a task id fixes it).
  Result<void> record_download_task(const DownloadTaskRecord& record);

  // The first installed path of another item's record (not `except_item_id`) that is one of
  // `paths`, lies inside one of them or holds one of them; nothing when there is none.
  Result<std::optional<PathOwner>> find_owner(const std::vector<std::filesystem::path>& paths,
                                              std::string_view except_item_id);

  // Insert or replace the journal entry of a task.
  Result<void> record_activation(const ActivationJournalEntry& entry);
  // Oldest first; the first row that does not convert fails the whole call.
  Result<std::vector<ActivationJournalEntry>> list_activations();
  // Every row, oldest first, each with its own conversion result.
  Result<std::vector<ActivationJournalRow>> read_activation_rows();
  // Moves a row out of the journal, kept for diagnosis (see set_aside.hpp).
  Result<void> set_aside_activation(std::int64_t rowid, std::string_view reason);
  Result<void> remove_activation(std::string_view task_id);
  // Records the installed item, makes `files` its manifest (the one before becomes the previous
  // version's; see file_manifest.hpp) and removes the task's journal entry, in one transaction.
  Result<void> commit_install(const InstalledRecord& record, std::string_view task_id,
                              const std::optional<FileManifest>& files = std::nullopt);

  // Begins a write transaction (BEGIN IMMEDIATE) for changes of several tables that go together;
  // the calls of this store and of the table modules made before it commits are inside it.
  Result<sqlite::Transaction> begin_transaction();

  // The underlying connection, for tests that look at or damage the rows themselves.
  sqlite::Connection& connection() noexcept { return db_; }

 private:
  friend struct TableAccess;  // the table modules of this folder (table_access.hpp)
  explicit StateStore(sqlite::Connection db) : db_(std::move(db)) {}
  Result<void> ensure_column(std::string_view table, std::string_view column,
                             std::string_view declared_type);

  sqlite::Connection db_;
};

}  // namespace qelmar
