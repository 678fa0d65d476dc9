// restore_previous on real folders and a real database: after two installs (content and record),
// for each route that keeps backups, the refusals, and an older database without the column of
// the previous version.

#include "core/install/restore.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/install/backup_files.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    auto manager = RizovevManager::open(dir_ / "state.sqlite");
    if (!manager) throw std::runtime_error(manager.error().to_string());
    manager_ = std::make_unique<RizovevManager>(std::move(*manager));
  }

  // Installs `version` of an item whose package holds `entries`.
  InstallReceipt install(CatalogItem item, const std::string& version,
                         const std::vector<test::ZipEntry>& entries,
                         std::optional<HostYear> host_year = {}) {
    item.version = version;
    const fs::path package = dir_ / (item.id + "-" + version + ".zip");
    test::attach_package(item, package, entries);
    auto receipt = manager_->install_item(item, package, target_, host_year);
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt ? *receipt : InstallReceipt{};
  }

  // Versions 1.0 and 2.0 of the SketchUp extension "su-ext"; 2.0 changes its two entries and
  // brings "extra.rb".
  void install_two_extension_versions() {
    CatalogItem ext = test::make_item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                      PluginHost::SketchUp, "su_ext");
    install(ext, "1.0", {{"ext.rb", "loader 1"}, {"ext/main.rb", "main 1"}},
            HostYear{PluginHost::SketchUp, 2024});
    install(ext, "2.0", {{"ext.rb", "loader 2"}, {"ext/main.rb", "main 2"}, {"extra.rb", "new"}},
            HostYear{PluginHost::SketchUp, 2024});
  }

  InstalledRecord record(const std::string& id) {
    auto found = manager_->store().get_installed(id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : InstalledRecord{};
  }

  test::TempDir dir_;
  fs::path target_ = dir_ / "target";
  std::vector<fs::path> roots_{target_};
  std::unique_ptr<RizovevManager> manager_;
  CatalogItem pack_ = test::make_item("pack", PackageKind::Asset, PackageFormat::ZipAsset,
                                      PluginHost::Photoshop, "Pack");
};

TEST_F(RestoreTest, AfterTwoInstallsTheFirstComesBackAndTheSecondBecomesItsBackup) {
  install(pack_, "1.0", {{"a.png", "one"}, {"sub/b.png", "one b"}});
  EXPECT_EQ(record("pack").previous_version, std::nullopt);
  EXPECT_EQ(restore_availability(record("pack")), RestoreAvailability::NoBackup);
  install(pack_, "2.0", {{"a.png", "two"}, {"c.png", "two c"}});
  const InstalledRecord second = record("pack");
  EXPECT_EQ(second.previous_version, "1.0");
  EXPECT_EQ(restore_availability(second), RestoreAvailability::Available);

  auto restored = manager_->restore_previous("pack", roots_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(test::tree(target_ / "Pack"),
            (std::vector<std::string>{"a.png=one", "sub/b.png=one b"}));
  const InstalledRecord now = record("pack");
  EXPECT_EQ(now, *restored);
  EXPECT_EQ(now.version, "1.0");
  EXPECT_EQ(now.previous_version, "2.0");
  EXPECT_EQ(now.target_path, target_ / "Pack");
  EXPECT_EQ(now.installed_paths, std::vector<fs::path>{target_ / "Pack"});
  ASSERT_EQ(now.backup_entries.size(), 1u);
  EXPECT_EQ(now.backup_entries[0].original_path, target_ / "Pack");
  EXPECT_EQ(now.backup_path, now.backup_entries[0].backup_path);
  EXPECT_TRUE(now.backup_entries[0].backup_path.filename().native().starts_with(".Pack.backup-"));
  EXPECT_EQ(test::tree(now.backup_entries[0].backup_path),
            (std::vector<std::string>{"a.png=two", "c.png=two c"}));
  // The backup the restore used is now the installed content.
  EXPECT_FALSE(fs::exists(second.backup_entries[0].backup_path));
  auto pending = load_pending_restore(manager_->store(), "pack");
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->has_value());

  // Going back once more brings the newer version again.
  auto again = manager_->restore_previous("pack", roots_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->version, "2.0");
  EXPECT_EQ(again->previous_version, "1.0");
  EXPECT_EQ(test::tree(target_ / "Pack"), (std::vector<std::string>{"a.png=two", "c.png=two c"}));
}

TEST_F(RestoreTest, SketchUpEntriesComeBackAndEntriesNewInTheLaterVersionAreMovedAside) {
  install_two_extension_versions();

  auto restored = manager_->restore_previous("su-ext", roots_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(test::read_file(target_ / "ext.rb"), "loader 1");
  EXPECT_EQ(test::tree(target_ / "ext"), std::vector<std::string>{"main.rb=main 1"});
  EXPECT_FALSE(fs::exists(target_ / "extra.rb"));
  EXPECT_EQ(restored->target_path, target_);
  EXPECT_EQ(restored->installed_paths,
            (std::vector<fs::path>{target_ / "ext", target_ / "ext.rb"}));
  ASSERT_EQ(restored->backup_entries.size(), 3u);
  // Every piece of version 2 is kept under a backup name.
  std::vector<std::string> kept;
  for (const auto& entry : restored->backup_entries) {
    kept.push_back(entry.original_path.filename().string() + ":" +
                   (fs::is_directory(entry.backup_path) ? test::tree(entry.backup_path)[0]
                                                        : test::read_file(entry.backup_path)));
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"ext:main.rb=main 2", "ext.rb:loader 2", "extra.rb:new"}));

  // The item's backups are found by name, the restore's under one stamp; others' are not.
  test::write_file(target_ / ".other.rb.backup-5", "someone else's");
  test::write_file(target_ / ".varnel-rbz-backup-su-ext-7-0", "an older install");
  const auto found = find_item_backups(*restored);
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i].stamp, found[0].stamp);
    EXPECT_EQ(found[i].path, restored->backup_entries[i].backup_path);
  }
  EXPECT_EQ(found[3], (BackupFile{target_ / ".varnel-rbz-backup-su-ext-7-0", 7}));

  // And back to version 2, the new entry included.
  ASSERT_TRUE(manager_->restore_previous("su-ext", roots_).has_value());
  EXPECT_EQ(test::read_file(target_ / "extra.rb"), "new");
  EXPECT_EQ(test::read_file(target_ / "ext.rb"), "loader 2");
}

// Content that changed on disk between the plan and its run: the moves already made are undone,
// every path holds its newer content again, and the previous content waits in its backups. The
// journal row (here of the older shape, identities as [device, inode]) stays.
TEST_F(RestoreTest, ARestoreThatMeetsChangedContentIsUndoneAndItsRowStays) {
  install_two_extension_versions();
  const InstalledRecord newer = record("su-ext");
  auto plan = plan_restore(newer, 7);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->steps.size(), 3u);
  ASSERT_TRUE(save_pending_restore(manager_->store(), {newer, *plan}));
  auto& db = manager_->store().connection();
  auto read = db.prepare("SELECT plan FROM restore_journal");
  ASSERT_TRUE(read && read->step());
  auto stored = nlohmann::json::parse(read->text(0).value());
  for (auto& step : stored["steps"]) {
    for (const char* key : {"previous_id", "newer_id"}) {
      if (!step[key].is_null()) step[key] = {step[key]["device"], step[key]["inode"]};
    }
  }
  auto update = db.prepare("UPDATE restore_journal SET plan = ?1");
  const std::string old_shape = stored.dump();
  ASSERT_TRUE(update && update->bind(1, std::string_view(old_shape)) && update->run());
  auto pending = load_pending_restore(manager_->store(), "su-ext");
  ASSERT_TRUE(pending && *pending) << "a row of the older shape reads";
  EXPECT_EQ((*pending)->plan, *plan);

  // The last path of the plan is replaced by other content. The old file is kept elsewhere, so
  // that the new one cannot get its inode number back.
  const fs::path last = plan->steps.back().original;
  fs::rename(last, dir_ / "replaced-by-the-user");
  test::write_file(last, "the user's");
  auto restored = manager_->restore_previous("su-ext", roots_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), ErrorKind::InstallFailed);
  EXPECT_NE(restored.error().to_string().find(path_text(last) + " changed on disk"),
            std::string::npos)
      << restored.error();
  EXPECT_EQ(test::read_file(target_ / "ext.rb"), "loader 2");
  EXPECT_EQ(test::tree(target_ / "ext"), std::vector<std::string>{"main.rb=main 2"});
  EXPECT_EQ(test::read_file(last), "the user's");
  for (const auto& step : plan->steps) {
    if (step.restore_from) {
      EXPECT_EQ(content_id(*step.restore_from), step.previous_id);
    }
    if (step.keep_as) {
      EXPECT_FALSE(fs::exists(*step.keep_as)) << *step.keep_as;
    }
  }
  EXPECT_EQ(record("su-ext"), newer);
  pending = load_pending_restore(manager_->store(), "su-ext");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->has_value());
}

// A newer version brings a file of the same name as one of the user's: going back puts the
// user's file in its place, going forward again sets it aside as the user's, and uninstalling
// then gives it back.
TEST_F(RestoreTest, AUserFileThatTheNewerVersionDisplacedComesBack) {
  CatalogItem ext = test::make_item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                    PluginHost::SketchUp, "su_ext");
  install(ext, "1.0", {{"ext.rb", "loader 1"}}, HostYear{PluginHost::SketchUp, 2024});
  test::write_file(target_ / "user_tool.rb", "mine");
  install(ext, "2.0", {{"ext.rb", "loader 2"}, {"user_tool.rb", "theirs"}},
          HostYear{PluginHost::SketchUp, 2024});
  ASSERT_EQ(test::read_file(target_ / "user_tool.rb"), "theirs");

  auto restored = manager_->restore_previous("su-ext", roots_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(test::read_file(target_ / "ext.rb"), "loader 1");
  EXPECT_EQ(test::read_file(target_ / "user_tool.rb"), "mine");
  EXPECT_EQ(restored->installed_paths, std::vector<fs::path>{target_ / "ext.rb"});
  std::vector<std::string> kept;
  for (const auto& entry : restored->backup_entries) {
    kept.push_back(entry.original_path.filename().string() + ":" +
                   test::read_file(entry.backup_path) + (entry.foreign ? ":foreign" : ""));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"ext.rb:loader 2", "user_tool.rb:theirs"}));

  // Forward again: the version's file returns and the user's is kept as theirs.
  auto forward = manager_->restore_previous("su-ext", roots_);
  ASSERT_TRUE(forward.has_value()) << forward.error();
  EXPECT_EQ(test::read_file(target_ / "user_tool.rb"), "theirs");
  ASSERT_EQ(forward->backup_entries.size(), 2u);
  EXPECT_FALSE(forward->backup_entries[0].foreign);
  EXPECT_TRUE(forward->backup_entries[1].foreign);
  EXPECT_EQ(test::read_file(forward->backup_entries[1].backup_path), "mine");

  ASSERT_TRUE(manager_->uninstall_item("su-ext", {target_}).has_value());
  EXPECT_FALSE(fs::exists(target_ / "ext.rb"));
  EXPECT_EQ(test::read_file(target_ / "user_tool.rb"), "mine");
}

TEST_F(RestoreTest, RefusedWithoutABackupAfterItWasDeletedAndForTheSystemInstaller) {
  EXPECT_EQ(manager_->restore_previous("pack", roots_).error().kind(), ErrorKind::NotFound);
  install(pack_, "1.0", {{"a.png", "one"}});
  auto first = manager_->restore_previous("pack", roots_);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), ErrorKind::State);
  EXPECT_EQ(test::tree(target_ / "Pack"), std::vector<std::string>{"a.png=one"});

  install(pack_, "2.0", {{"a.png", "two"}});
  const InstalledRecord second = record("pack");
  fs::remove_all(second.backup_entries[0].backup_path);
  EXPECT_EQ(restore_availability(second), RestoreAvailability::BackupMissing);
  auto gone = manager_->restore_previous("pack", roots_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), ErrorKind::State);
  EXPECT_EQ(test::tree(target_ / "Pack"), std::vector<std::string>{"a.png=two"});
  EXPECT_EQ(record("pack"), second);

  // What the system Installer put into a Photoshop plug-ins folder has no backup of ours.
  InstalledRecord photoshop;
  photoshop.item_id = "ps";
  photoshop.version = "2.0";
  photoshop.previous_version = "1.0";
  photoshop.target_path = dir_ / "Adobe Photoshop 2025" / "Plug-ins" / "Qelmar";
  photoshop.installed_paths = {photoshop.target_path};
  EXPECT_EQ(restore_availability(photoshop), RestoreAvailability::SystemInstaller);
  // Foreign content an install replaced is no former version of the item.
  InstalledRecord over_foreign = second;
  test::write_file(dir_ / "foreign" / "x", "theirs");
  over_foreign.backup_entries = {{target_ / "Pack", dir_ / "foreign", true}};
  EXPECT_EQ(restore_availability(over_foreign), RestoreAvailability::NoBackup);
}

TEST_F(RestoreTest, ARecordOfAnOlderDatabaseRestoresToAnUnknownVersion) {
  install(pack_, "1.0", {{"a.png", "one"}});
  install(pack_, "2.0", {{"a.png", "two"}});
  // As an older database holds it: no previous version.
  ASSERT_TRUE(manager_->store()
                  .connection()
                  .execute_batch("UPDATE installed_items SET previous_version = NULL")
                  .has_value());
  EXPECT_EQ(record("pack").previous_version, std::nullopt);
  auto restored = manager_->restore_previous("pack", roots_);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(restored->version, "");
  EXPECT_EQ(restored->previous_version, "2.0");
  EXPECT_EQ(test::tree(target_ / "Pack"), std::vector<std::string>{"a.png=one"});
}

}  // namespace
}  // namespace qelmar
