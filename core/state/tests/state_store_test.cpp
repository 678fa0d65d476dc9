/*
 * Runs StateStore against real SQLite databases, in a temporary folder or in memory: creating the
 * schema, round trips of records, upgrading older tables, refusing values and rows that do not
 * convert, and locking between two connections. RawDb is a separate plain connection that plants
 * older tables or bad rows and inspects what the store wrote. Planted fixtures sit in a block of
 * their own, so that RawDb has closed before the store opens the file. Tests on ":memory:" look at
 * results through the store alone, because such a database belongs to its one connection.
 */
#include "core/state/state_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/state/catalog_versions.hpp"
#include "core/state/first_seen.hpp"
#include "core/state/holds.hpp"
#include "core/state/restore_rows.hpp"
#include "core/state/source_rows.hpp"
#include "core/state/tests/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Plain SQL on a file, independent of the store, to build and inspect fixtures.
class RawDb {
 public:
  // sqlite3_open usually hands back a handle even when it fails. The handle goes into db_ before
  // the result is checked, so the throw still closes it.
  explicit RawDb(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(file.c_str(), &raw);
    db_.reset(raw);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open fixture database");
  }
  // Runs one or several statements separated by semicolons. A failure becomes an exception, which
  // gtest reports as a failed test, so callers need no check of their own.
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is allocated by SQLite: it is copied first, then released with sqlite3_free,
      // before the throw leaves the function.
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in: " + sql);
    }
  }
  // The first column of the first row as text ("" for no row or NULL).
  std::string text(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_.get()));
    }
    // Finalizes the statement on every way out. The returned string is built before that happens,
    // which matters because the column text belongs to the statement; an unfinalized statement
    // would also keep sqlite3_close from closing the connection.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) == SQLITE_NULL) return "";
    return reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// Both lists are filled because a record with empty lists can come back with entries derived from
// target_path and backup_path, and would then differ from what was written. The space, the
// non-ASCII letters, the quote, the backslash and the newline exercise the JSON escaping of the
// list columns.
InstalledRecord sample_record(std::string id) {
  InstalledRecord record;
  record.item_id = std::move(id);
  record.kind = PackageKind::Asset;
  record.version = "1.2";
  record.target_path = "/plugins/素材 pack";
  record.backup_path = "/plugins/.素材 pack.bak";
  record.installed_paths = {"/plugins/素材 pack", "/plugins/a\"b\\c\nd"};
  record.backup_entries = {{"/plugins/素材 pack", "/plugins/.素材 pack.bak"}};
  record.installed_at_epoch = 1700000000;
  return record;
}

// A task with 10 of 20 bytes done, no error and no mirror; tests set those members afterwards
// where they matter.
DownloadTaskRecord task(std::string task_id, std::string item_id, std::string status,
                        std::uint64_t updated) {
  return {std::move(task_id), std::move(item_id), std::move(status), 10, 20, std::nullopt, updated};
}

TEST(StateStore, OpenCreatesMissingFoldersAndTheSchema) {
  TempDir dir;
  const fs::path file = dir.path() / "a" / "b" / "state.sqlite";
  auto store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_TRUE(fs::is_regular_file(file));
  RawDb raw(file);
  // The inner query sorts by rowid, which is the order of creation, so the test fixes that order
  // along with the names. Filtering on 'table' leaves out the indexes SQLite adds for primary
  // keys.
  EXPECT_EQ(raw.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                     "WHERE type = 'table' ORDER BY rowid)"),
            "installed_items,download_tasks,activation_journal,restore_journal,uninstalled_items,"
            "installed_files,item_holds,item_versions_seen,catalog_sources,item_sources,"
            "catalog_versions");
  EXPECT_EQ(raw.text("SELECT group_concat(name, ',') FROM pragma_table_info('installed_items')"),
            "item_id,kind,version,target_path,backup_path,installed_paths,backup_entries,"
            "installed_at_epoch,previous_version");

  // An in-memory database disappears with its connection, so the write and the read use the same
  // store.
  auto memory = StateStore::open(":memory:");
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_TRUE(memory->record_download_task(task("t@1", "t", "queued", 1)));
  EXPECT_EQ(memory->list_download_tasks()->size(), 1u);
}

TEST(StateStore, OpenFailsWithIoWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A regular file stands where the parent folder should be. Making the folder fails before SQLite
  // is asked for anything, hence Io and not Sqlite.
  std::ofstream(dir.path() / "file") << "x";
  auto store = StateStore::open(dir.path() / "file" / "state.sqlite");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::Io);
}

TEST(StateStore, OpenFailsWithSqliteOnAFileThatIsNotADatabase) {
  TempDir dir;
  // The content matters: SQLite would take an empty file for a new database, while these bytes
  // lack its file header.
  std::ofstream(dir.path() / "state.sqlite") << std::string(4096, 'x');
  auto store = StateStore::open(dir.path() / "state.sqlite");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ErrorKind::Sqlite);
  EXPECT_NE(store.error().detail().find("not a database"), std::string::npos)
      << store.error().detail();
}

TEST(StateStore, InstalledRecordsRoundTripReplaceAndRemove) {
  TempDir dir;
  auto store = StateStore::open(dir.path() / "state.sqlite");
  ASSERT_TRUE(store) << store.error();

  EXPECT_EQ(store->get_installed("missing").value(), std::nullopt);
  // Inserted out of order, so the order of the list must come from the query. The first bytes are
  // 42 for "B", 61 for "a", 62 for "b" and C3 for "é".
  for (const char* id : {"b", "B", "a", "é"}) ASSERT_TRUE(store->record_install(sample_record(id)));
  auto listed = store->list_installed();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].item_id, "B");  // byte-wise ascending
  EXPECT_EQ((*listed)[1].item_id, "a");
  EXPECT_EQ((*listed)[2].item_id, "b");
  EXPECT_EQ((*listed)[3].item_id, "é");
  EXPECT_EQ((*listed)[1], sample_record("a"));

  // A second record of the same item keeps nothing of the first.
  InstalledRecord second;
  second.item_id = "a";
  second.kind = PackageKind::Plugin;
  second.version = "2.0";
  second.target_path = "/other/target";
  second.installed_at_epoch = 5;
  ASSERT_TRUE(store->record_install(second));
  auto again = store->get_installed("a");
  ASSERT_TRUE(again && *again) << (again ? "no row" : again.error().to_string());
  InstalledRecord expected = second;
  // An empty path list is completed with the target path. Without a backup_path there is nothing
  // to derive a backup entry from, so that list stays empty.
  expected.installed_paths = {"/other/target"};
  EXPECT_EQ(**again, expected);

  RawDb raw(dir.path() / "state.sqlite");
  EXPECT_EQ(raw.text("SELECT count(*) FROM installed_items WHERE item_id = 'a'"), "1");
  // Looks at the column itself: the completed list was stored by the write, not just supplied when
  // the row was read.
  EXPECT_EQ(raw.text("SELECT installed_paths FROM installed_items WHERE item_id = 'a'"),
            R"(["/other/target"])");
  EXPECT_EQ(raw.text("SELECT backup_entries FROM installed_items WHERE item_id = 'a'"), "[]");
  // The quote, the backslash and the newline of the second path are stored as JSON escapes, while
  // the non-ASCII letters stay as they are.
  EXPECT_EQ(raw.text("SELECT installed_paths FROM installed_items WHERE item_id = 'b'"),
            R"(["/plugins/素材 pack","/plugins/a\"b\\c\nd"])");
  EXPECT_EQ(raw.text("SELECT backup_entries FROM installed_items WHERE item_id = 'b'"),
            R"([{"original_path":"/plugins/素材 pack","backup_path":"/plugins/.素材 pack.bak",)"
            R"("foreign":false}])");

  ASSERT_TRUE(store->remove_installed("a"));
  ASSERT_TRUE(store->remove_installed("a"));  // already gone: not an error
  EXPECT_EQ(store->get_installed("a").value(), std::nullopt);
  EXPECT_EQ(store->list_installed()->size(), 3u);
}

TEST(StateStore, PathsThatAreNotUtf8) {
  TempDir dir;
  auto store = StateStore::open(dir.path() / "state.sqlite");
  ASSERT_TRUE(store);

  // In a list column: refused, nothing written.
  for (int which = 0; which < 2; ++which) {
    // Pass 0 puts FF, a byte that UTF-8 does not use, into installed_paths. Pass 1 ends a backup
    // path with C3, a lead byte whose continuation is absent. Either one refuses the whole record,
    // including its valid entries.
    InstalledRecord record = sample_record("x");
    if (which == 0) record.installed_paths.emplace_back("/bad\xff");
    if (which == 1) record.backup_entries.push_back({"/ok", "/bad\xc3"});
    auto written = store->record_install(record);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), CoreError::json("path contains invalid UTF-8 characters"));
    EXPECT_EQ(store->get_installed("x").value(), std::nullopt);
  }

  // In the plain columns: stored with U+FFFD in place of the bad bytes.
  InstalledRecord record = sample_record("y");
  record.target_path =
      "/t\xff"
      "x";
  record.backup_path = "/b\xe2\x82";
  // The lists must be valid here, or the write would be refused as in the loop above and the plain
  // columns would not be reached.
  record.installed_paths = {"/ok"};
  record.backup_entries = {};
  ASSERT_TRUE(store->record_install(record));
  auto back = store->get_installed("y");
  ASSERT_TRUE(back && *back);
  // The replacement is one-way: the path read back is not the path that was recorded. The two
  // bytes E2 82 form one cut-off sequence and leave a single U+FFFD.
  EXPECT_EQ((*back)->target_path, fs::path("/t\uFFFDx"));
  EXPECT_EQ((*back)->backup_path, fs::path("/b\uFFFD"));
}

TEST(StateStore, UnsignedValuesAboveTheSignedRangeAreRefused) {
  auto store = StateStore::open(":memory:");
  ASSERT_TRUE(store);
  InstalledRecord record = sample_record("x");
  // SQLite integers are signed 64-bit. 2^63 is one more than the largest of them and,
  // reinterpreted as signed, would become negative, so the write fails and leaves no row.
  record.installed_at_epoch = std::uint64_t{1} << 63;
  auto written = store->record_install(record);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Sqlite);
  EXPECT_EQ(store->get_installed("x").value(), std::nullopt);

  // 2^63 - 1 is the largest value that fits and must come back unchanged.
  record.installed_at_epoch = (std::uint64_t{1} << 63) - 1;
  ASSERT_TRUE(store->record_install(record));
  EXPECT_EQ(store->get_installed("x").value()->installed_at_epoch, (std::uint64_t{1} << 63) - 1);

  DownloadTaskRecord t = task("t@1", "t", "queued", 1);
  // Reinterpreted as signed this would be -1. The same limit holds for the byte counts of a task,
  // and the refused task leaves no row either.
  t.total_bytes = UINT64_MAX;
  EXPECT_EQ(store->record_download_task(t).error().kind(), ErrorKind::Sqlite);
  EXPECT_TRUE(store->list_download_tasks()->empty());
}

TEST(StateStore, TaskUpsertKeepsTheFirstItemIdAndListsNewestFirst) {
  auto store = StateStore::open(":memory:");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->record_download_task(task("p@1", "p", "queued", 100)));
  // Same task id, different item id: the update takes over status, byte counts, error and time,
  // but the row keeps "p" as its item.
  DownloadTaskRecord failed = task("p@1", "other", "failed", 300);
  failed.error = "download failed: boom";
  failed.downloaded_bytes = 7;
  ASSERT_TRUE(store->record_download_task(failed));
  // Three tasks share the time 200, so only the task id can order them. They are inserted as a, c,
  // b and must be listed as c, b, a, which neither insertion order nor its reverse would give.
  ASSERT_TRUE(store->record_download_task(task("a@1", "a", "completed", 200)));
  ASSERT_TRUE(store->record_download_task(task("c@1", "c", "installing", 200)));
  ASSERT_TRUE(store->record_download_task(task("b@1", "b", "waiting_for_installer", 200)));

  auto tasks = store->list_download_tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 4u);
  DownloadTaskRecord expected = failed;
  expected.item_id = "p";
  EXPECT_EQ((*tasks)[0], expected);
  EXPECT_EQ((*tasks)[1].task_id, "c@1");
  EXPECT_EQ((*tasks)[2].task_id, "b@1");
  EXPECT_EQ((*tasks)[3].task_id, "a@1");
  EXPECT_EQ((*tasks)[3].error, std::nullopt);
}

TEST(StateStore, ATaskTableWithoutTheMirrorGainsItAndEachWriteSetsIt) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  {
    RawDb raw(file);
    // The table exists already but lacks the mirror column, so opening the store has to add the
    // column to it. The planted row must survive that and read as having no mirror.
    raw.exec(
        "CREATE TABLE download_tasks (task_id TEXT PRIMARY KEY, item_id TEXT NOT NULL, "
        "status TEXT NOT NULL, downloaded_bytes INTEGER NOT NULL, total_bytes INTEGER NOT NULL, "
        "error TEXT, updated_at_epoch INTEGER NOT NULL);"
        "INSERT INTO download_tasks VALUES ('old@1', 'old', 'completed', 20, 20, NULL, 5);");
  }
  auto store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();
  auto tasks = store->list_download_tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].mirror, std::nullopt);

  // Updates the planted row through the store. The item id is the same as before, so the whole
  // record can be compared, mirror included.
  DownloadTaskRecord fetched = task("old@1", "old", "installing", 6);
  fetched.mirror = "cache.studio.lan:8443";
  ASSERT_TRUE(store->record_download_task(fetched));
  tasks = store->list_download_tasks();
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(tasks->front(), fetched);
  // A later run of the same task from the vendor names no mirror.
  ASSERT_TRUE(store->record_download_task(task("old@1", "old", "queued", 7)));
  // The update wrote null over the mirror of the previous run; a mirror is not carried over when
  // the new record has none.
  EXPECT_EQ(store->list_download_tasks()->front().mirror, std::nullopt);
}

TEST(StateStore, OlderSchemaGainsTheListColumnsAndReadsWithLegacyCompletion) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  {
    RawDb raw(file);
    // The table has neither list column. One row has a backup path and the other has none, which
    // covers both outcomes of deriving the backup list.
    raw.exec(
        "CREATE TABLE installed_items (item_id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
        "version TEXT NOT NULL, target_path TEXT NOT NULL, backup_path TEXT, "
        "installed_at_epoch INTEGER NOT NULL);"
        "INSERT INTO installed_items VALUES ('with-backup', 'plugin', '1', '/p/A', '/p/.A.bak', 9);"
        "INSERT INTO installed_items VALUES ('plain', 'asset', '2', '/assets/B', NULL, 8);");
  }
  auto store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();
  auto listed = store->list_installed();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);

  // Listed first because rows come ordered by item_id, although it was inserted second. Its path
  // list is derived from target_path, and with a NULL backup_path its backup list stays empty.
  const InstalledRecord& plain = (*listed)[0];
  EXPECT_EQ(plain.item_id, "plain");
  EXPECT_EQ(plain.kind, PackageKind::Asset);
  EXPECT_EQ(plain.installed_paths, std::vector<fs::path>{"/assets/B"});
  EXPECT_TRUE(plain.backup_entries.empty());
  EXPECT_EQ(plain.installed_at_epoch, 8u);

  const InstalledRecord& with_backup = (*listed)[1];
  EXPECT_EQ(with_backup.installed_paths, std::vector<fs::path>{"/p/A"});
  ASSERT_EQ(with_backup.backup_entries.size(), 1u);
  // The single entry pairs target_path with backup_path; its foreign flag is left at the default,
  // as in the expected value.
  EXPECT_EQ(with_backup.backup_entries[0], (BackupEntry{"/p/A", "/p/.A.bak"}));

  // The table now has both columns; a second open changes nothing in the schema.
  RawDb raw(file);
  const std::string schema =
      raw.text("SELECT sql FROM sqlite_master WHERE name = 'installed_items'");
  // SQLite writes an added column into the stored CREATE statement, so the declaration can be
  // searched for there. A NOT NULL column can only be added with a default that is not NULL, which
  // is why existing rows hold '[]'.
  EXPECT_NE(schema.find("installed_paths TEXT NOT NULL DEFAULT '[]'"), std::string::npos);
  EXPECT_NE(schema.find("backup_entries TEXT NOT NULL DEFAULT '[]'"), std::string::npos);
  // The old row still holds the empty list: the upgrade did not rewrite it, and the paths seen
  // above were derived while reading.
  EXPECT_EQ(raw.text("SELECT installed_paths FROM installed_items WHERE item_id = 'plain'"), "[]");
  // Opening again must notice that the columns are there, since adding an existing column is an
  // error in SQLite.
  store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'installed_items'"), schema);
}

TEST(StateStore, ADatabaseWithoutThePreviousVersionGainsItAndReadsItAsUnknown) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  {
    RawDb raw(file);
    // This table has both list columns and lacks only previous_version, so each column must be
    // checked for by itself.
    raw.exec(
        "CREATE TABLE installed_items (item_id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
        "version TEXT NOT NULL, target_path TEXT NOT NULL, backup_path TEXT, "
        "installed_paths TEXT NOT NULL DEFAULT '[]', backup_entries TEXT NOT NULL DEFAULT '[]', "
        "installed_at_epoch INTEGER NOT NULL);"
        "INSERT INTO installed_items VALUES ('old', 'asset', '3', '/a/B', NULL, '[\"/a/B\"]', "
        "'[]', 7);");
  }
  auto store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();
  auto old = store->get_installed("old");
  ASSERT_TRUE(old && *old) << (old ? "no row" : old.error().to_string());
  EXPECT_EQ((*old)->version, "3");
  EXPECT_EQ((*old)->previous_version, std::nullopt);

  // Writing to the upgraded table must fill the added column too: version 4 is stored with 3 as
  // the version before it.
  InstalledRecord newer = **old;
  newer.version = "4";
  newer.previous_version = "3";
  ASSERT_TRUE(store->record_install(newer));
  auto read = store->get_installed("old");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, newer);
  RawDb raw(file);
  EXPECT_NE(raw.text("SELECT sql FROM sqlite_master WHERE name = 'installed_items'")
                .find("previous_version TEXT"),
            std::string::npos);
}

// The tables that the holds, first sightings, studio sources, catalog versions and restore
// journal made for themselves on first use, with the rows an earlier build wrote there.
TEST(StateStore, RowsOfTheSideTablesWrittenEarlierReadTheSame) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  {
    RawDb raw(file);
    // Opening must leave these existing tables and their rows alone. Each table holds one row,
    // which the typed functions read back below.
    raw.exec(
        "CREATE TABLE item_holds (item_id TEXT PRIMARY KEY, version TEXT, "
        "held_at_epoch INTEGER NOT NULL);"
        "INSERT INTO item_holds VALUES ('tolvik', '2.0', 11);"
        "CREATE TABLE item_versions_seen (item_id TEXT NOT NULL, version TEXT NOT NULL, "
        "first_seen_epoch INTEGER NOT NULL, PRIMARY KEY (item_id, version));"
        "INSERT INTO item_versions_seen VALUES ('tolvik', '3.0', 12);"
        "CREATE TABLE catalog_sources (name TEXT PRIMARY KEY NOT NULL, url TEXT NOT NULL UNIQUE, "
        "public_key TEXT NOT NULL);"
        "INSERT INTO catalog_sources VALUES ('studio', 'https://s.example/c.json', 'RWkey');"
        "CREATE TABLE item_sources (item_id TEXT PRIMARY KEY NOT NULL, source TEXT NOT NULL);"
        "INSERT INTO item_sources VALUES ('tolvik', 'studio');"
        "CREATE TABLE catalog_versions (role TEXT NOT NULL, key_id TEXT NOT NULL, "
        "version INTEGER NOT NULL, digest TEXT NOT NULL, PRIMARY KEY (role, key_id));"
        "INSERT INTO catalog_versions VALUES ('plugins', 'K1', 7, 'ab');"
        "CREATE TABLE restore_journal (item_id TEXT PRIMARY KEY, base TEXT NOT NULL, "
        "plan TEXT NOT NULL);"
        "INSERT INTO restore_journal VALUES ('tolvik', '{\"b\":1}', '{\"p\":2}');");
  }
  auto store = StateStore::open(file);
  ASSERT_TRUE(store) << store.error();

  auto holds = list_holds(*store);
  ASSERT_TRUE(holds) << holds.error();
  EXPECT_EQ(*holds, (std::vector<ItemHold>{{"tolvik", "2.0", 11}}));
  // Version 3.0 keeps its stored time 12 although 99 is passed as the current time. Version 4.0
  // has no row yet, so it is recorded with 99.
  auto seen = note_first_seen(*store, {{"tolvik", "3.0"}, {"tolvik", "4.0"}}, 99);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, (std::vector<std::uint64_t>{12, 99}));
  auto sources = list_source_rows(*store);
  ASSERT_TRUE(sources && sources->size() == 1u);
  EXPECT_EQ((*sources)[0].url, "https://s.example/c.json");
  EXPECT_EQ((*sources)[0].public_key, "RWkey");
  EXPECT_EQ(item_source_row(*store, "tolvik").value(), std::optional<std::string>("studio"));
  // The name is new but the url is taken. The refusal is an ordinary result value, not an error.
  EXPECT_EQ(insert_source_row(*store, {"other", "https://s.example/c.json", "RWk2"}).value(),
            SourceInsert::UrlTaken);
  EXPECT_EQ(read_catalog_version(*store, "plugins", "K1").value(),
            (std::optional<AcceptedVersion>(AcceptedVersion{7, "ab"})));
  // Raising to 6 succeeds but changes nothing, because 7 is already recorded: the version can only
  // go up.
  ASSERT_TRUE(raise_catalog_version(*store, "plugins", "K1", {6, "cd"}));
  EXPECT_EQ(highest_catalog_version(*store, "plugins").value(), std::optional<std::uint64_t>(7));
  auto restores = read_restore_rows(*store, "tolvik");
  ASSERT_TRUE(restores && restores->size() == 1u);
  // Each restore row carries its own conversion result, so it is checked before its text is used.
  ASSERT_TRUE((*restores)[0].text);
  EXPECT_EQ((*restores)[0].text->base, R"({"b":1})");
  EXPECT_EQ((*restores)[0].text->plan, R"({"p":2})");
}

TEST(StateStore, ARowThatDoesNotConvertFailsTheWholeList) {
  struct Case {
    std::string values;
    std::string fragment;
  };
  // The values are kind, installed_paths, backup_entries and installed_at_epoch. Columns in the
  // messages count from 0 in table order, so kind is 1, the lists are 5 and 6, and the time is 7.
  // Kind names are case-sensitive, and a negative time does not fit the unsigned member.
  const std::vector<Case> cases = {
      {"'Plugin', '[]', '[]', 1", "conversion error on column 1: unknown package kind: Plugin"},
      {"'plugin', '[1]', '[]', 1", "conversion error on column 5"},
      {"'plugin', 'not json', '[]', 1", "conversion error on column 5"},
      {"'plugin', '{\"a\":1}', '[]', 1", "conversion error on column 5"},
      {"'plugin', '[]', '[{\"original_path\":\"/a\"}]', 1",
       "conversion error on column 6: backup_entries[0]: missing field `backup_path`"},
      {"'plugin', '[]', '[]', -1", "conversion error on column 7"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "state.sqlite";
    // Opened and dropped at once, just to create the tables that the rows below go into.
    ASSERT_TRUE(StateStore::open(file));
    {
      RawDb raw(file);
      raw.exec(
          "INSERT INTO installed_items VALUES ('good', 'plugin', '1', '/t', NULL, '[]', "
          "'[]', 1, NULL)");
      // The column list puts the four varying columns last, so that the values of the case can be
      // appended. previous_version is not named and becomes NULL.
      raw.exec(
          "INSERT INTO installed_items (item_id, version, target_path, kind, "
          "installed_paths, backup_entries, installed_at_epoch) VALUES ('odd', '1', '/t', " +
          c.values + ")");
    }
    auto store = StateStore::open(file);
    ASSERT_TRUE(store) << store.error();
    auto listed = store->list_installed();
    // "good" sorts before "odd" and converts, yet no partial list is returned.
    ASSERT_FALSE(listed) << c.values;
    EXPECT_EQ(listed.error().kind(), ErrorKind::Sqlite);
    EXPECT_NE(listed.error().detail().find(c.fragment), std::string::npos)
        << c.values << " gave: " << listed.error().detail();
    // This is an error and not an empty optional, so a damaged row cannot be mistaken for an item
    // that is not installed. Reading the good row by its id still works.
    EXPECT_FALSE(store->get_installed("odd"));
    EXPECT_TRUE(store->get_installed("good").value().has_value());
  }
}

// Each store has its own connection; a writer waits for another connection's write lock.
TEST(StateStore, ASecondConnectionWaitsForTheWriteLock) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  auto holder = StateStore::open(file);
  auto waiter = StateStore::open(file);
  ASSERT_TRUE(holder && waiter);

  // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write.
  ASSERT_TRUE(holder->connection().execute_batch("BEGIN IMMEDIATE"));
  ASSERT_TRUE(holder->record_download_task(task("h@1", "h", "queued", 1)));
  // Commits from another thread while this one is blocked in the waiter's write. This thread
  // leaves the holder alone meanwhile, so the store is still used by one thread at a time.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return holder->connection().execute_batch("COMMIT");
  });
  const auto start = std::chrono::steady_clock::now();
  auto written = waiter->record_download_task(task("w@1", "w", "queued", 2));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(release.get());
  ASSERT_TRUE(written) << written.error();
  // The clock starts after the release thread was launched, so the wait can be a little under 700
  // ms; 500 leaves room for that. The delay is far below the 5000 ms busy timeout, so the write
  // succeeds.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(waiter->list_download_tasks()->size(), 2u);
}

TEST(StateStore, AWriterGivesUpAfterTheBusyTimeout) {
  TempDir dir;
  const fs::path file = dir.path() / "state.sqlite";
  auto holder = StateStore::open(file);
  auto waiter = StateStore::open(file);
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->connection().execute_batch("BEGIN IMMEDIATE"));

  // The holder keeps its lock throughout, so the write uses up the 5000 ms busy timeout and then
  // fails. The check below asks for 4500 ms to allow for timer inaccuracy.
  const auto start = std::chrono::steady_clock::now();
  auto written = waiter->record_download_task(task("w@1", "w", "queued", 2));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), CoreError::sqlite("database is locked"));
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // Once the lock is released, the same connection can write again; the timeout has not left it
  // unusable.
  ASSERT_TRUE(holder->connection().execute_batch("ROLLBACK"));
  EXPECT_TRUE(waiter->record_download_task(task("w@1", "w", "queued", 2)));
}

}  // namespace
}  // namespace qelmar
