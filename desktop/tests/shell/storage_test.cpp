// restore_previous, storage_usage and cleanup_storage through the real dispatcher, with packages
// from a loopback server, real folders and the real database.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/install/tests/zip_builder.hpp"
#include "core/manager/restore_journal.hpp"
#include "core/state/state_store.hpp"
#include "core/state/uninstalled_items.hpp"
#include "desktop/storage/restore.hpp"
#include "desktop/tests/shell/shell_fixture.hpp"
#include "desktop/texts.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::desktop::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds a response back until released.
class Gate {
 public:
  // The predicate is checked before sleeping, so a release() that came first is not lost, and a
  // spurious wake-up goes back to waiting.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  // Sets the flag under the mutex, so a waiter cannot test it and then miss the notification.
  // Nothing closes the gate again, so a second call changes nothing.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Sizes and counts of the files below `path` (or of `path` itself), measured here on their own.
std::pair<std::uint64_t, std::uint64_t> on_disk(const fs::path& path) {
  // A single file counts as one, so a package zip gives {its size, 1}. The recursive iterator
  // below would throw on a path that is not a folder.
  if (fs::is_regular_file(path)) return {fs::file_size(path), 1};
  std::uint64_t bytes = 0, files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    // Folders add neither bytes nor a count: an unpacked wood folder with v.txt and big.bin gives
    // 2 files.
    if (entry.is_directory()) continue;
    bytes += entry.file_size();
    ++files;
  }
  return {bytes, files};
}

// Looks at the folder's direct entries only and gives an empty list when none match. A missing
// folder throws.
std::vector<fs::path> hidden_in(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting by path puts the backup with the older stamp first, so
  // tests can index the list and compare two listings with ==.
  std::sort(found.begin(), found.end());
  return found;
}

// The tests share one item, "wood", in several versions. wood() builds and serves a package and
// describes it, install() runs it through the dispatcher to its last event, and the tests then
// compare what the commands report with what on_disk() and hidden_in() find in the folders.
class StorageTest : public ShellTest {
 protected:
  // The asset pack "wood" at `version`, its package served (held back by `gate` when given).
  json wood(const std::string& version, const std::shared_ptr<Gate>& gate = nullptr) {
    const fs::path package = home_ / ("wood-" + version + ".zip");
    // Large enough that half of the package fills more than one of the downloader's blocks.
    std::mt19937 random(7);
    std::string filler(200000, '\0');
    // Random bytes hardly shrink if the zip is compressed, so the package stays about as large as
    // the filler. The fixed seed gives every version the same filler, which leaves v.txt to tell
    // the versions apart.
    for (char& c : filler) c = static_cast<char>(random() & 0xFF);
    qelmar::test::write_zip(package, {{"v.txt", "version " + version}, {"big.bin", filler}});
    const std::string bytes = qelmar::test::read_file(package);
    const std::string path = "/pkgs/wood-" + version + ".zip";
    if (gate) {
      // The handler runs after wood() has returned, so it holds its own copies of the bytes and of
      // the gate's shared pointer.
      server_.handle(path, [bytes, gate](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            bytes.size(), "application/zip",
            [bytes, gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The provider is called again until the declared length is sent. For a package of
              // 200,400 bytes the call at offset 0 sends 100,200; the next one, at offset 100,200,
              // waits for the gate and then sends the other 100,200. Meanwhile the client has a
              // started but unfinished download.
              const std::size_t half = bytes.size() / 2;
              if (offset < half) return sink.write(bytes.data(), half);
              gate->wait();
              return sink.write(bytes.data() + offset, bytes.size() - offset);
            });
      });
    } else {
      server_.serve_bytes(path, bytes);
    }
    // Hash and size are taken from the very file that is served, so the install's checks can pass.
    // The last part of the address, such as wood-1.0.0.zip, is also the name the tests look for in
    // downloads().
    return json{{"id", "wood"},
                {"name", "木纹"},
                {"kind", "asset"},
                {"format", "zip_asset"},
                {"version", version},
                {"download_url", "https://127.0.0.1:" + std::to_string(server_.port()) + path},
                {"sha256", qelmar::test::sha256_hex_of_file(package)},
                {"size_bytes", bytes.size()},
                {"install_name", "wood"}};
  }

  // Returns void because the ASSERT macros need it. A failed one leaves this helper only, not the
  // test that called it.
  void install(const std::string& version) {
    auto started = invoke("start_install", {{"item", wood(version)}});
    ASSERT_TRUE(started) << started.error();
    auto events = emitter_->wait_for_end(*started);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back()["status"], "completed") << events.back().dump();
  }

  // Expects "wood" to be the one installed item, so it does not fit once a test has recorded a
  // second. It returns a value, so it uses EXPECT and hands back empty JSON on failure.
  // ordered_json keeps the key order the command produced.
  ordered_json installed_wood() {
    auto state = invoke("workspace_state");
    EXPECT_TRUE(state) << state.error();
    EXPECT_EQ(state ? (*state)["installed"].size() : 0u, 1u);
    return state && !(*state)["installed"].empty() ? (*state)["installed"][0] : ordered_json();
  }

  // An item lies in assets() under its install name, with its backups beside it as hidden entries
  // such as .wood.backup- and a stamp.
  fs::path assets() const { return app_data() / "assets"; }
  fs::path downloads() const { return app_data() / "downloads"; }
};

TEST_F(StorageTest, RestoreGoesBackOneVersionAndSaysWhyWhenItCannot) {
  install("1.0.0");
  auto record = installed_wood();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // Guards the index below: with fewer than two keys the unsigned subtraction would wrap round to
  // a huge number.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2], "previous_version");
  EXPECT_EQ(keys.back(), "restore_available");
  EXPECT_TRUE(record["previous_version"].is_null());
  EXPECT_EQ(record["restore_available"], false);
  auto refused = invoke("restore_previous", {{"itemId", "wood"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), texts::kRestoreNoBackup);

  install("2.0.0");
  record = installed_wood();
  EXPECT_EQ(record["previous_version"], "1.0.0");
  EXPECT_EQ(record["restore_available"], true);
  auto restored = invoke("restore_previous", {{"itemId", "wood"}});
  ASSERT_TRUE(restored) << restored.error();
  const auto& now = (*restored)["installed"][0];
  EXPECT_EQ(now["version"], "1.0.0");
  // A restore swaps the two versions: 1.0.0 is in place and 2.0.0 becomes the previous one, so the
  // restore can itself be undone.
  EXPECT_EQ(now["previous_version"], "2.0.0");
  EXPECT_EQ(now["restore_available"], true);
  EXPECT_EQ(qelmar::test::read_file(assets() / "wood" / "v.txt"), "version 1.0.0");

  // The backup (version 2 now) deleted by hand.
  for (const auto& backup : hidden_in(assets(), ".wood.backup-")) fs::remove_all(backup);
  // The database was not touched, so the flag has to follow what is on disk and not only the
  // record. The refusal also has its own text, different from that of an item that never had a
  // backup.
  EXPECT_EQ(installed_wood()["restore_available"], false);
  refused = invoke("restore_previous", {{"itemId", "wood"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), texts::kRestoreBackupMissing);
  // A refused restore must leave the installed version as it was.
  EXPECT_EQ(qelmar::test::read_file(assets() / "wood" / "v.txt"), "version 1.0.0");

  refused = invoke("restore_previous", {{"itemId", "nothing"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not found: installed item: nothing");

  // A Photoshop plugin as the system Installer leaves it: in place, without a backup.
  {
    auto store = StateStore::open(app_data() / "state.sqlite");
    ASSERT_TRUE(store) << store.error();
    InstalledRecord photoshop;
    photoshop.item_id = "tolvik";
    photoshop.version = "1.9.50";
    // With a previous version on record, the refusal cannot be put down to there being nothing to
    // go back to.
    photoshop.previous_version = "1.9.40";
    photoshop.target_path = home_ / "Applications/Adobe Photoshop 2025/Plug-ins/Qelmar";
    ASSERT_TRUE(store->record_install(photoshop));
  }
  refused = invoke("restore_previous", {{"itemId", "tolvik"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), texts::kRestoreSystemInstaller);
}

TEST_F(StorageTest, ARunningInstallBlocksRestoreAndKeepsItsPartialThroughCleanup) {
  install("1.0.0");
  install("2.0.0");
  // No record names these two packages, so they must show up as an other package of 1000 bytes and
  // a partial of 300. The text file belongs to no group.
  qelmar::test::write_file(downloads() / "other-1.0.zip", std::string(1000, 'o'));
  qelmar::test::write_file(downloads() / "gone-0.9.zip.part", std::string(300, 'p'));
  qelmar::test::write_file(downloads() / "notes.txt", "not a package");

  auto gate = std::make_shared<Gate>();
  struct Release {
    std::shared_ptr<Gate> gate;
    // Opens the gate on every way out, including a failed ASSERT; otherwise the server's handler
    // would wait for ever.
    ~Release() { gate->release(); }
  } release{gate};
  auto started = invoke("start_install", {{"item", wood("3.0.0", gate)}});
  ASSERT_TRUE(started) << started.error();
  const fs::path running_partial = downloads() / "wood-3.0.0.zip.part";
  // Polls for up to 400 × 25 ms, or 10 seconds. The size is checked too, because a file that
  // exists may not have received its first block yet.
  for (int i = 0; i < 400 && !(fs::exists(running_partial) && fs::file_size(running_partial) > 0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(running_partial) && fs::file_size(running_partial) > 0);

  auto refused = invoke("restore_previous", {{"itemId", "wood"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), texts::kRestoreWhileInstalling);

  // The one backup is version 1, set aside when 2.0.0 was installed. The running install is still
  // downloading and has not made its own.
  const auto backups = hidden_in(assets(), ".wood.backup-");
  ASSERT_EQ(backups.size(), 1u);
  const auto installed_package = on_disk(downloads() / "wood-2.0.0.zip");
  const auto older_package = on_disk(downloads() / "wood-1.0.0.zip");
  const auto partial_size = fs::file_size(running_partial);
  auto usage = invoke("storage_usage");
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ((*usage)["installed_packages"],
            (ordered_json{{"bytes", installed_package.first}, {"files", 1}}));
  // The 1.0.0 package counts here because its version is no longer the installed one; with the
  // 1000-byte file that makes 2 files.
  EXPECT_EQ((*usage)["other_packages"],
            (ordered_json{{"bytes", older_package.first + 1000}, {"files", 2}}));
  EXPECT_EQ((*usage)["partial_downloads"],
            (ordered_json{{"bytes", partial_size + 300}, {"files", 2}}));
  const auto backup_use = on_disk(backups[0]);
  EXPECT_EQ((*usage)["backups"]["bytes"], backup_use.first);
  EXPECT_EQ((*usage)["backups"]["items"],
            ordered_json::array({ordered_json{{"item_id", "wood"},
                                              {"bytes", backup_use.first},
                                              {"files", backup_use.second},
                                              {"uninstalled", false}}}));
  EXPECT_EQ((*usage)["assets"]["bytes"], on_disk(assets() / "wood").first);
  // Every group is added once. The 13 bytes of notes.txt are in none of them.
  EXPECT_EQ((*usage)["total_bytes"], installed_package.first + older_package.first + 1000 +
                                         partial_size + 300 + backup_use.first +
                                         on_disk(assets() / "wood").first);

  auto cleaned = invoke("cleanup_storage", {{"keepBackups", 0}, {"removeDownloads", true}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  // The four files are the packages of 2.0.0 and 1.0.0, the 1000-byte package and the 300-byte
  // partial. Neither the running partial nor the backup is in the sum, although no backups were to
  // be kept.
  EXPECT_EQ(
      *cleaned,
      (ordered_json{{"freed_bytes", installed_package.first + older_package.first + 1000 + 300},
                    {"removed_files", 4}}));
  EXPECT_TRUE(fs::exists(running_partial));
  EXPECT_TRUE(fs::exists(downloads() / "notes.txt"));
  EXPECT_FALSE(fs::exists(downloads() / "wood-2.0.0.zip"));
  // The running install may still roll back into the item's backups.
  EXPECT_EQ(hidden_in(assets(), ".wood.backup-"), backups);

  // Must come before the wait, since the install cannot end while half of its package is held
  // back.
  gate->release();
  auto events = emitter_->wait_for_end(*started);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "completed") << events.back().dump();
}

TEST_F(StorageTest, CleanupKeepsTheNewestBackupsAndWhatTheRecordNeeds) {
  install("1.0.0");
  install("2.0.0");
  install("3.0.0");
  const auto backups = hidden_in(assets(), ".wood.backup-");
  ASSERT_EQ(backups.size(), 2u);  // version 1 (older stamp) and version 2
  EXPECT_EQ(qelmar::test::read_file(backups[0] / "v.txt"), "version 1.0.0");
  // Measured before the cleanup, which deletes this folder.
  const auto oldest = on_disk(backups[0]);

  auto cleaned = invoke("cleanup_storage", {{"keepBackups", 1}, {"removeDownloads", false}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned,
            (ordered_json{{"freed_bytes", oldest.first}, {"removed_files", oldest.second}}));
  EXPECT_EQ(hidden_in(assets(), ".wood.backup-"), std::vector<fs::path>{backups[1]});
  EXPECT_TRUE(fs::exists(downloads() / "wood-1.0.0.zip"));

  // The record's own backup stays even when none is to be kept.
  cleaned = invoke("cleanup_storage", {{"keepBackups", 0}, {"removeDownloads", false}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, (ordered_json{{"freed_bytes", 0}, {"removed_files", 0}}));
  // What survived is the version 2 backup, the one a restore of 3.0.0 would use.
  EXPECT_EQ(installed_wood()["restore_available"], true);

  auto bad = invoke("cleanup_storage", {{"keepBackups", -1}, {"removeDownloads", true}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("keepBackups"), std::string::npos) << bad.error();
}

// Records and journal rows come from the database: one that names paths outside the install
// folders gets nothing deleted there, and one that does not read stops neither survey.
TEST_F(StorageTest, CleanupLeavesBackupNamesOutsideTheInstallFoldersAndSkipsUnreadableRows) {
  const fs::path user = home_ / "Documents";
  home_.write(user / "tool.rb", "mine");
  // This is the name a backup of tool.rb would have beside it, so only its place outside the
  // install folders tells it from a real one.
  home_.write(user / ".tool.rb.backup-5", "also mine");
  {
    auto store = StateStore::open(app_data() / "state.sqlite");
    ASSERT_TRUE(store);
    InstalledRecord forged;
    forged.item_id = "forged";
    forged.kind = PackageKind::Plugin;
    forged.version = "2";
    forged.target_path = user / "tool.rb";
    forged.installed_paths = {forged.target_path};
    ASSERT_TRUE(store->record_install(forged));
    ASSERT_TRUE(list_pending_restores(*store));  // makes the journal's table
    // The row needs the table made just above, and neither of its last two values parses as JSON.
    ASSERT_TRUE(store->connection().execute_batch(
        "INSERT INTO restore_journal VALUES ('broken', 'not json', '{')"));
  }
  auto usage = invoke("storage_usage");
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ((*usage)["backups"]["items"], ordered_json::array());
  // Asks for the strictest cleanup and the record names no backup of its own, so neither the count
  // nor the record is what spares the user's file.
  auto cleaned = invoke("cleanup_storage", {{"keepBackups", 0}, {"removeDownloads", true}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(qelmar::test::read_file(user / ".tool.rb.backup-5"), "also mine");
  EXPECT_EQ(qelmar::test::read_file(user / "tool.rb"), "mine");
}

TEST_F(StorageTest, AnUninstalledItemsBackupsAreCountedAndCleanedUp) {
  install("1.0.0");
  install("2.0.0");
  auto removed = invoke("uninstall_item", {{"itemId", "wood"}});
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_FALSE(fs::exists(assets() / "wood"));
  const auto backups = hidden_in(assets(), ".wood.backup-");
  ASSERT_EQ(backups.size(), 1u);  // version 1, left by the uninstall
  const auto [bytes, files] = on_disk(backups[0]);
  // Opens the database anew on each call, to see what the commands have stored by then. True once
  // no uninstalled item is listed any more.
  auto forgotten = [&] {
    auto store = StateStore::open(app_data() / "state.sqlite");
    return store && list_uninstalled(*store).value().empty();
  };

  auto usage = invoke("storage_usage");
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ((*usage)["backups"]["bytes"], bytes);
  EXPECT_EQ((*usage)["backups"]["items"],
            (ordered_json::array({ordered_json{
                {"item_id", "wood"}, {"bytes", bytes}, {"files", files}, {"uninstalled", true}}})));
  // Backups lie inside the assets folder but are not counted as assets, so nothing is left here
  // after the uninstall.
  EXPECT_EQ((*usage)["assets"]["bytes"], 0u);

  // The newest backup of each item stays, whether the item is installed or not.
  auto cleaned = invoke("cleanup_storage", {{"keepBackups", 1}, {"removeDownloads", false}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, (ordered_json{{"freed_bytes", 0}, {"removed_files", 0}}));
  EXPECT_FALSE(forgotten());

  // Installed again into a free place: the old backup now counts with the installed item.
  install("3.0.0");
  usage = invoke("storage_usage");
  ASSERT_TRUE(usage) << usage.error();
  // Nothing stood in the way of 3.0.0, so it made no backup: bytes and files are those measured
  // before, and only the uninstalled flag has changed.
  EXPECT_EQ(
      (*usage)["backups"]["items"],
      (ordered_json::array({ordered_json{
          {"item_id", "wood"}, {"bytes", bytes}, {"files", files}, {"uninstalled", false}}})));
  // Here a count of 0 does remove the backup: it dates from before the uninstall, and the new
  // record does not depend on it.
  cleaned = invoke("cleanup_storage", {{"keepBackups", 0}, {"removeDownloads", false}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, (ordered_json{{"freed_bytes", bytes}, {"removed_files", files}}));
  EXPECT_TRUE(hidden_in(assets(), ".wood.backup-").empty());
  // With its last backup gone, the item is also dropped from the list of uninstalled ones.
  EXPECT_TRUE(forgotten());
  EXPECT_EQ(qelmar::test::read_file(assets() / "wood" / "v.txt"), "version 3.0.0");
}

}  // namespace
}  // namespace qelmar::desktop::test
