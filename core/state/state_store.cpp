/*
 * Keeps installed items, download tasks and the activation journal in one SQLite database. Opening
 * a store creates the tables that are absent and then adds the columns that an older database
 * lacks, so the queries below can name every column. Records are written by statements keyed on
 * the primary key and read back by the row_to_ functions, which take columns by position and must
 * match the order of their SELECT. All methods share the connection db_, so calls made while a
 * transaction is open on it become part of that transaction, as commit_install relies on.
 */
#include "core/state/state_store.hpp"

#include <string>

#include "core/error/error.hpp"
#include "core/state/set_aside.hpp"

namespace qelmar {
namespace {

// How long SQLite keeps retrying a locked database before a call fails: 5000 ms is five seconds.
constexpr int kBusyTimeoutMs = 5000;

// Runs at every open, hence IF NOT EXISTS. A table that already exists is left as it is, so a
// column added here reaches older databases only if initialize() also passes it to ensure_column.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS installed_items (
  item_id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  version TEXT NOT NULL,
  target_path TEXT NOT NULL,
  backup_path TEXT,
  installed_paths TEXT NOT NULL DEFAULT '[]',
  backup_entries TEXT NOT NULL DEFAULT '[]',
  installed_at_epoch INTEGER NOT NULL,
  previous_version TEXT
);
CREATE TABLE IF NOT EXISTS download_tasks (
  task_id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  status TEXT NOT NULL,
  downloaded_bytes INTEGER NOT NULL,
  total_bytes INTEGER NOT NULL,
  error TEXT,
  updated_at_epoch INTEGER NOT NULL,
  mirror TEXT
);
CREATE TABLE IF NOT EXISTS activation_journal (
  task_id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  version TEXT NOT NULL,
  plan TEXT NOT NULL,
  started_at_epoch INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS restore_journal (
  item_id TEXT PRIMARY KEY,
  base TEXT NOT NULL,
  plan TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS uninstalled_items (
  item_id TEXT PRIMARY KEY,
  record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS installed_files (
  item_id TEXT NOT NULL,
  slot INTEGER NOT NULL,
  root TEXT NOT NULL,
  path TEXT NOT NULL,
  type TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT,
  mode INTEGER NOT NULL,
  link_target TEXT,
  PRIMARY KEY (item_id, slot, root, path)
);
CREATE TABLE IF NOT EXISTS item_holds (
  item_id TEXT PRIMARY KEY,
  version TEXT,
  held_at_epoch INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS item_versions_seen (
  item_id TEXT NOT NULL,
  version TEXT NOT NULL,
  first_seen_epoch INTEGER NOT NULL,
  PRIMARY KEY (item_id, version)
);
CREATE TABLE IF NOT EXISTS catalog_sources (
  name TEXT PRIMARY KEY NOT NULL,
  url TEXT NOT NULL UNIQUE,
  public_key TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS item_sources (
  item_id TEXT PRIMARY KEY NOT NULL,
  source TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS catalog_versions (
  role TEXT NOT NULL,
  key_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  digest TEXT NOT NULL,
  PRIMARY KEY (role, key_id)
);
)sql";

// The columns that older databases lack, and their declared types.
constexpr std::string_view kInstalledTable = "installed_items";
constexpr std::string_view kTaskTable = "download_tasks";
// ALTER TABLE accepts a NOT NULL column only with a default that is not NULL. Rows already there
// then read as an empty list.
constexpr std::string_view kListColumnType = "TEXT NOT NULL DEFAULT '[]'";
// Nullable and without a default: rows from before the column read as NULL, which optional_text
// turns into nothing.
constexpr std::string_view kOptionalTextType = "TEXT";

// row_to_installed reads these columns by position, so a change of order has to be made in both
// places. The text ends after the table name so that callers can append WHERE or ORDER BY.
constexpr std::string_view kSelectInstalled =
    "SELECT item_id, kind, version, target_path, backup_path, installed_paths, backup_entries, "
    "installed_at_epoch, previous_version FROM installed_items";

// An existing row is updated in place, with every column but the key taken from the new values. A
// column added to the table has to be named three times here: in the column list, the values and
// the update.
constexpr std::string_view kUpsertInstalled =
    "INSERT INTO installed_items (item_id, kind, version, target_path, backup_path, "
    "installed_paths, backup_entries, installed_at_epoch, previous_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(item_id) DO UPDATE SET kind = excluded.kind, version = excluded.version, "
    "target_path = excluded.target_path, backup_path = excluded.backup_path, "
    "installed_paths = excluded.installed_paths, backup_entries = excluded.backup_entries, "
    "installed_at_epoch = excluded.installed_at_epoch, "
    "previous_version = excluded.previous_version";

// On a conflict item_id is left out of the update, so a task stays with the item it was first
// recorded for.
constexpr std::string_view kUpsertTask =
    "INSERT INTO download_tasks (task_id, item_id, status, downloaded_bytes, total_bytes, error, "
    "updated_at_epoch, mirror) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(task_id) DO UPDATE SET status = excluded.status, "
    "downloaded_bytes = excluded.downloaded_bytes, total_bytes = excluded.total_bytes, "
    "error = excluded.error, updated_at_epoch = excluded.updated_at_epoch, "
    "mirror = excluded.mirror";

// For a value that was read as the right type but whose content did not parse: it puts the column
// number in front of the cause, in the wording the statement's own conversion errors use.
CoreError column_error(int column, const CoreError& cause) {
  return CoreError::sqlite("conversion error on column " + std::to_string(column) + ": " +
                           cause.detail());
}

// Expects the columns of kSelectInstalled. The first column that cannot be read or parsed fails
// the whole row, so no caller sees a half-filled record.
Result<InstalledRecord> row_to_installed(const sqlite::Statement& row) {
  InstalledRecord record;
  std::string kind;
  QELMAR_TRY(kind, row.text(1));
  const auto parsed_kind = parse_package_kind(kind);
  if (!parsed_kind) {
    return fail(column_error(1, CoreError::sqlite("unknown package kind: " + kind)));
  }
  record.kind = *parsed_kind;

  std::string target;
  QELMAR_TRY(target, row.text(3));
  record.target_path = std::move(target);
  std::optional<std::string> backup;
  QELMAR_TRY(backup, row.optional_text(4));
  if (backup) record.backup_path = std::filesystem::path(std::move(*backup));

  std::string paths_text, entries_text;
  QELMAR_TRY(paths_text, row.text(5));
  auto paths = installed_paths_from_column(paths_text);
  if (!paths) return fail(column_error(5, paths.error()));
  record.installed_paths = std::move(*paths);
  QELMAR_TRY(entries_text, row.text(6));
  auto entries = backup_entries_from_column(entries_text);
  if (!entries) return fail(column_error(6, entries.error()));
  record.backup_entries = std::move(*entries);

  // Rows written before the list columns existed hold only the target and one backup.
  if (record.installed_paths.empty()) record.installed_paths.push_back(record.target_path);
  // A row with target T, backup B and two empty lists comes out with installed_paths [T] and
  // backup_entries [{T, B}]. Without a backup the entries stay empty.
  if (record.backup_entries.empty() && record.backup_path) {
    record.backup_entries.push_back({record.target_path, *record.backup_path});
  }

  QELMAR_TRY(record.item_id, row.text(0));
  QELMAR_TRY(record.version, row.text(2));
  QELMAR_TRY(record.installed_at_epoch, row.unsigned_integer(7));
  QELMAR_TRY(record.previous_version, row.optional_text(8));
  return record;
}

// Expects the column order of the SELECT in list_download_tasks. A negative byte count or time
// fails the row.
Result<DownloadTaskRecord> row_to_task(const sqlite::Statement& row) {
  DownloadTaskRecord record;
  QELMAR_TRY(record.task_id, row.text(0));
  QELMAR_TRY(record.item_id, row.text(1));
  QELMAR_TRY(record.status, row.text(2));
  QELMAR_TRY(record.downloaded_bytes, row.unsigned_integer(3));
  QELMAR_TRY(record.total_bytes, row.unsigned_integer(4));
  QELMAR_TRY(record.error, row.optional_text(5));
  QELMAR_TRY(record.updated_at_epoch, row.unsigned_integer(6));
  QELMAR_TRY(record.mirror, row.optional_text(7));
  return record;
}

// Steps a statement that is already bound to its end and converts each row as it comes. One row
// that fails to convert fails the whole call, and the records gathered before it are dropped;
// read_activation_rows does not use this for that reason.
template <class Record, class Convert>
Result<std::vector<Record>> collect(sqlite::Statement& statement, Convert convert) {
  std::vector<Record> records;
  for (;;) {
    sqlite::Step step;
    QELMAR_TRY(step, statement.step());
    if (step == sqlite::Step::Done) return records;
    Record record;
    QELMAR_TRY(record, convert(statement));
    records.push_back(std::move(record));
  }
}

}  // namespace

Result<StateStore> StateStore::open(const std::filesystem::path& database) {
  // An in-memory database has no directory to make. For a file, SQLite creates the file itself but
  // not the directories above it.
  if (database.native() != ":memory:") {
    const std::filesystem::path parent = database.parent_path();
    // A bare file name has an empty parent and is opened in the current directory.
    if (!parent.empty()) {
      std::error_code ec;
      // Directories that exist already are no error, so this can run at every open.
      std::filesystem::create_directories(parent, ec);
      if (ec) return fail(CoreError::io(ec));
    }
  }
  auto connection = sqlite::Connection::open(database.native(), kBusyTimeoutMs);
  QELMAR_CHECK(connection);
  StateStore store(std::move(*connection));
  // The store is handed out only once its schema is complete; on a failure it is destroyed here,
  // which closes the connection.
  QELMAR_CHECK(store.initialize());
  return store;
}

Result<void> StateStore::initialize() {
  // The tables come first, since ensure_column can only alter a table that exists. In a new
  // database the schema has already made all four columns, and the calls below change nothing.
  QELMAR_CHECK(db_.execute_batch(std::string(kSchema)));
  QELMAR_CHECK(ensure_column(kInstalledTable, "installed_paths", kListColumnType));
  QELMAR_CHECK(ensure_column(kInstalledTable, "backup_entries", kListColumnType));
  QELMAR_CHECK(ensure_column(kInstalledTable, "previous_version", kOptionalTextType));
  return ensure_column(kTaskTable, "mirror", kOptionalTextType);
}

// The transaction keeps a pointer to db_, so the store must neither be moved nor destroyed while
// it is open. SQLite does not nest BEGIN: commit_install, which begins its own, fails if called in
// the meantime.
Result<sqlite::Transaction> StateStore::begin_transaction() {
  return sqlite::Transaction::begin_immediate(db_);
}

Result<void> StateStore::ensure_column(std::string_view table_name, std::string_view column,
                                       std::string_view declared_type) {
  // Table and column names are constants of this file: PRAGMA and ALTER take no parameters.
  const std::string table(table_name);
  // Gives one row per column of the table. Looking first is needed because ALTER TABLE ADD COLUMN
  // fails when the column is there already.
  QELMAR_LET(info, db_.prepare("PRAGMA table_info(" + table + ")"));
  for (;;) {
    sqlite::Step step;
    QELMAR_TRY(step, info.step());
    if (step == sqlite::Step::Done) break;
    std::string name;
    // Column 0 of table_info is the position and column 1 the name.
    QELMAR_TRY(name, info.text(1));
    if (name == column) return {};
  }
  return db_.execute_batch("ALTER TABLE " + table + " ADD COLUMN " + std::string(column) + " " +
                           std::string(declared_type));
}

// Nothing means that no row has this id. A row that exists but cannot be read is an error, so the
// two are not confused.
Result<std::optional<InstalledRecord>> StateStore::get_installed(std::string_view item_id) {
  QELMAR_LET(statement, db_.prepare(std::string(kSelectInstalled) + " WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  sqlite::Step step;
  QELMAR_TRY(step, statement.step());
  if (step == sqlite::Step::Done) return std::optional<InstalledRecord>();
  QELMAR_LET(record, row_to_installed(statement));
  return std::optional<InstalledRecord>(std::move(record));
}

Result<std::vector<InstalledRecord>> StateStore::list_installed() {
  QELMAR_LET(statement, db_.prepare(std::string(kSelectInstalled) + " ORDER BY item_id"));
  return collect<InstalledRecord>(statement, row_to_installed);
}

Result<void> StateStore::record_install(const InstalledRecord& record) {
  std::vector<std::filesystem::path> paths = record.installed_paths;
  // The target stands in for an empty list, by the same rule row_to_installed applies on reading.
  // The backup entries are stored as given.
  if (paths.empty()) paths.push_back(record.target_path);
  QELMAR_LET(paths_json, installed_paths_to_column(paths));
  QELMAR_LET(entries_json, backup_entries_to_column(record.backup_entries));

  QELMAR_LET(statement, db_.prepare(kUpsertInstalled));
  QELMAR_CHECK(statement.bind(1, std::string_view(record.item_id)));
  QELMAR_CHECK(statement.bind(2, to_string(record.kind)));
  QELMAR_CHECK(statement.bind(3, std::string_view(record.version)));
  QELMAR_CHECK(statement.bind(4, std::string_view(path_to_lossy_utf8(record.target_path))));
  if (record.backup_path) {
    // The view has to last only for the bind call, since bind has SQLite copy the text.
    QELMAR_CHECK(statement.bind(5, std::string_view(path_to_lossy_utf8(*record.backup_path))));
  } else {
    QELMAR_CHECK(statement.bind_null(5));
  }
  QELMAR_CHECK(statement.bind(6, std::string_view(paths_json)));
  QELMAR_CHECK(statement.bind(7, std::string_view(entries_json)));
  // A time above 2^63-1 fails here, before anything is written.
  QELMAR_CHECK(statement.bind_unsigned(8, record.installed_at_epoch));
  QELMAR_CHECK(statement.bind(9, record.previous_version));
  return statement.run();
}

Result<void> StateStore::remove_installed(std::string_view item_id) {
  // Removing an item that is not recorded succeeds and changes nothing.
  QELMAR_LET(statement, db_.prepare("DELETE FROM installed_items WHERE item_id = ?1"));
  QELMAR_CHECK(statement.bind(1, item_id));
  return statement.run();
}

Result<std::vector<DownloadTaskRecord>> StateStore::list_download_tasks() {
  // Newest first. task_id settles equal times, so the order is the same from one call to the next.
  QELMAR_LET(statement,
             db_.prepare("SELECT task_id, item_id, status, downloaded_bytes, total_bytes, error, "
                         "updated_at_epoch, mirror FROM download_tasks "
                         "ORDER BY updated_at_epoch DESC, task_id DESC"));
  return collect<DownloadTaskRecord>(statement, row_to_task);
}

Result<void> StateStore::record_download_task(const DownloadTaskRecord& record) {
  QELMAR_LET(statement, db_.prepare(kUpsertTask));
  QELMAR_CHECK(statement.bind(1, std::string_view(record.task_id)));
  QELMAR_CHECK(statement.bind(2, std::string_view(record.item_id)));
  QELMAR_CHECK(statement.bind(3, std::string_view(record.status)));
  QELMAR_CHECK(statement.bind_unsigned(4, record.downloaded_bytes));
  QELMAR_CHECK(statement.bind_unsigned(5, record.total_bytes));
  // An absent error is bound as NULL, so recording a task again without one clears the error
  // stored before. The mirror works the same way.
  QELMAR_CHECK(statement.bind(6, record.error));
  QELMAR_CHECK(statement.bind_unsigned(7, record.updated_at_epoch));
  QELMAR_CHECK(statement.bind(8, record.mirror));
  return statement.run();
}

namespace {

// True when `a` and `b` are the same path or one lies inside the other (compared lexically).
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Resolves "." and ".." in the text alone: "/a/x/../b" becomes "/a/b". The disk is not asked, so
  // two names joined only by a symbolic link do not count as overlapping.
  const auto na = a.lexically_normal();
  const auto nb = b.lexically_normal();
  // Compares whole components, not characters. "/opt/app" against "/opt/apple" agrees on "/" and
  // "opt", then "app" differs from "apple", so neither is inside the other. An empty outer path
  // has no component to differ and contains everything.
  auto inside = [](const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end() && i != inner.end(); ++o, ++i) {
      // "/a/b/" splits into "/", "a", "b" and an empty last component. Against "/a/b/c" that empty
      // part meets "c", and all real components have matched by then.
      if (o->empty()) return true;  // a trailing separator
      if (*o != *i) return false;
    }
    // True when the outer path ran out first or has only its trailing separator left, as with
    // "/a/b/" against "/a/b". If a real component is left, the outer path is the longer one and
    // cannot contain the inner.
    return o == outer.end() || o->empty();
  };
  return inside(na, nb) || inside(nb, na);
}

// Takes the first five columns in the order both journal queries use. The plan is handed on as
// text and not parsed here.
Result<ActivationJournalEntry> row_to_activation(const sqlite::Statement& row) {
  ActivationJournalEntry entry;
  QELMAR_TRY(entry.task_id, row.text(0));
  QELMAR_TRY(entry.item_id, row.text(1));
  QELMAR_TRY(entry.version, row.text(2));
  QELMAR_TRY(entry.plan, row.text(3));
  QELMAR_TRY(entry.started_at_epoch, row.unsigned_integer(4));
  return entry;
}

}  // namespace

Result<std::optional<PathOwner>> StateStore::find_owner(
    const std::vector<std::filesystem::path>& paths, std::string_view except_item_id) {
  // Goes through list_installed, so a single unreadable record makes the whole question fail
  // instead of leaving a possible owner out. Rows with an empty path list are covered too, since
  // they are read back with their target as the one path.
  QELMAR_LET(records, list_installed());
  for (const auto& record : records) {
    // Leaves out the item being asked for, whose own files would otherwise count as a conflict
    // when it is installed again.
    if (record.item_id == except_item_id) continue;
    for (const auto& installed : record.installed_paths) {
      // The first overlap ends the search, in order of item_id. The path returned is the one the
      // owner installed, which may be a parent or a child of the path asked about.
      for (const auto& path : paths) {
        if (paths_overlap(installed, path))
          return std::optional<PathOwner>(PathOwner{record.item_id, installed});
      }
    }
  }
  return std::optional<PathOwner>();
}

Result<void> StateStore::record_activation(const ActivationJournalEntry& entry) {
  // REPLACE deletes the old row of the task and inserts a new one, which need not keep its rowid.
  // A rowid from read_activation_rows should therefore be used before the task is recorded again.
  QELMAR_LET(statement,
             db_.prepare("INSERT OR REPLACE INTO activation_journal (task_id, item_id, version, "
                         "plan, started_at_epoch) VALUES (?1, ?2, ?3, ?4, ?5)"));
  QELMAR_CHECK(statement.bind(1, std::string_view(entry.task_id)));
  QELMAR_CHECK(statement.bind(2, std::string_view(entry.item_id)));
  QELMAR_CHECK(statement.bind(3, std::string_view(entry.version)));
  QELMAR_CHECK(statement.bind(4, std::string_view(entry.plan)));
  QELMAR_CHECK(statement.bind_unsigned(5, entry.started_at_epoch));
  return statement.run();
}

// Oldest first, and all or nothing: one unreadable entry fails the call. read_activation_rows
// gives the readable ones as well.
Result<std::vector<ActivationJournalEntry>> StateStore::list_activations() {
  QELMAR_LET(statement, db_.prepare("SELECT task_id, item_id, version, plan, started_at_epoch "
                                    "FROM activation_journal ORDER BY started_at_epoch, task_id"));
  return collect<ActivationJournalEntry>(statement, row_to_activation);
}

Result<std::vector<ActivationJournalRow>> StateStore::read_activation_rows() {
  // The rowid is added last, as column 5, so row_to_activation finds its own columns at 0 to 4.
  QELMAR_LET(statement,
             db_.prepare("SELECT task_id, item_id, version, plan, started_at_epoch, rowid "
                         "FROM activation_journal ORDER BY started_at_epoch, task_id"));
  std::vector<ActivationJournalRow> rows;
  for (;;) {
    sqlite::Step step;
    QELMAR_TRY(step, statement.step());
    if (step == sqlite::Step::Done) return rows;
    std::int64_t rowid = 0;
    QELMAR_TRY(rowid, statement.integer(5));
    // The conversion result is stored, not checked: a damaged entry keeps its error beside its
    // rowid, and the loop goes on. That rowid is what set_aside_activation needs to move the entry
    // away.
    rows.push_back({rowid, row_to_activation(statement)});
  }
}

Result<void> StateStore::set_aside_activation(std::int64_t rowid, std::string_view reason) {
  return set_aside_row(db_, "activation_journal", rowid, reason);
}

Result<void> StateStore::remove_activation(std::string_view task_id) {
  // Succeeds as well when the task has no entry, so commit_install does not need one to exist.
  QELMAR_LET(statement, db_.prepare("DELETE FROM activation_journal WHERE task_id = ?1"));
  QELMAR_CHECK(statement.bind(1, task_id));
  return statement.run();
}

Result<void> StateStore::commit_install(const InstalledRecord& record, std::string_view task_id,
                                        const std::optional<FileManifest>& files) {
  // The record, the file manifest and the removal of the journal entry take effect together or not
  // at all. Each early return below destroys the transaction, which rolls back, so after a failure
  // the journal entry is still there. record_install and remove_activation take part because they
  // run on the same db_.
  QELMAR_LET(transaction, sqlite::Transaction::begin_immediate(db_));
  QELMAR_CHECK(record_install(record));
  QELMAR_CHECK(manifest_rows::replace(*this, record.item_id, files));
  QELMAR_CHECK(remove_activation(task_id));
  // The journal entry disappears for good only with this commit, in the same step that makes the
  // install record lasting.
  return transaction.commit();
}

}  // namespace qelmar
