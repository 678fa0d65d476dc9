// What an install may replace and what an uninstall may remove: foreign content, two items on one
// path, the leftovers of an upgrade, paths outside the install roots, and an uninstall that
// either completes or changes nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/install/tests/install_fixture.hpp"
#include "core/manager/install_targets.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/task_lock.hpp"
#include "core/state/uninstalled_items.hpp"
#include "tests/support/read_only_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

class Ownership : public ::testing::Test {
 protected:
  Ownership() : manager_(open()) {}

  RizovevManager open() {
    auto manager = RizovevManager::open(data_ / "state.sqlite");
    if (!manager) throw std::runtime_error(manager.error().to_string());
    return std::move(*manager);
  }

  // A SketchUp extension `id` at `version` with the given entries.
  CatalogItem extension(const std::string& id, const std::string& version,
                        const std::vector<test::ZipEntry>& entries) {
    CatalogItem item = test::make_item(id, PackageKind::Plugin, PackageFormat::RbzPlugin,
                                       PluginHost::SketchUp, id);
    item.version = version;
    test::attach_package(item, package(id, version), entries);
    return item;
  }
  CatalogItem pack(const std::string& id, const std::string& install_name,
                   const std::string& version = "1.0.0") {
    CatalogItem item = test::make_item(id, PackageKind::Asset, PackageFormat::ZipAsset,
                                       PluginHost::Photoshop, install_name);
    item.version = version;
    test::attach_package(item, package(id, version), {{"swatch.png", id + " " + version}});
    return item;
  }
  fs::path package(const std::string& id, const std::string& version) {
    return dir_ / ("pkg-" + id + "-" + version + ".zip");
  }

  Result<InstallReceipt> install(const CatalogItem& item, const fs::path& target) {
    return manager_.install_item(item, package(item.id, item.version), target,
                                 HostYear{PluginHost::SketchUp, 2024});
  }

  test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path plugins_ = dir_ / "Plugins";
  fs::path assets_ = data_ / "assets";
  RizovevManager manager_;
  std::vector<fs::path> roots_{plugins_, assets_, data_};
};

TEST_F(Ownership, UninstallPutsForeignContentBackAndKeepsOwnBackups) {
  test::write_file(plugins_ / "other_ext.rb", "the user's own");
  const auto v1 = extension("su-a", "1", {{"other_ext.rb", "ours 1"}, {"a.rb", "a 1"}});
  const auto v2 = extension("su-a", "2", {{"other_ext.rb", "ours 2"}, {"a.rb", "a 2"}});
  auto first = install(v1, plugins_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->backup_entries.size(), 1u);
  EXPECT_TRUE(first->backup_entries[0].foreign);
  auto second = install(v2, plugins_);
  ASSERT_TRUE(second) << second.error();
  // The earlier version's entries were the item's own; the user's file is still listed.
  ASSERT_EQ(second->backup_entries.size(), 3u);
  EXPECT_FALSE(second->backup_entries[0].foreign);
  EXPECT_FALSE(second->backup_entries[1].foreign);
  EXPECT_EQ(second->backup_entries[2], first->backup_entries[0]);
  EXPECT_EQ(**manager_.store().get_installed("su-a"), *second);

  ASSERT_TRUE(manager_.uninstall_item("su-a", roots_));
  EXPECT_EQ(test::read_file(plugins_ / "other_ext.rb"), "the user's own");
  EXPECT_FALSE(fs::exists(plugins_ / "a.rb"));
  // The item's own earlier version stays under its backup names.
  EXPECT_EQ(test::read_file(second->backup_entries[0].backup_path), "a 1");
  EXPECT_EQ(test::read_file(second->backup_entries[1].backup_path), "ours 1");
}

TEST_F(Ownership, AnotherItemsPathIsRefusedBeforeAnythingChanges) {
  ASSERT_TRUE(install(extension("su-a", "1", {{"common.rb", "a"}, {"a.rb", "a"}}), plugins_));
  const auto before = test::tree(plugins_);
  auto clash = install(extension("su-b", "1", {{"common.rb", "b"}, {"b.rb", "b"}}), plugins_);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), ErrorKind::InstallFailed);
  EXPECT_NE(clash.error().detail().find("installed by item 'su-a'"), std::string::npos)
      << clash.error();
  EXPECT_EQ(test::tree(plugins_), before);
  EXPECT_EQ(test::list_names(plugins_), (std::vector<std::string>{"a.rb", "common.rb"}));
  EXPECT_FALSE(manager_.store().get_installed("su-b")->has_value());
  EXPECT_TRUE(manager_.store().list_activations()->empty());

  // Two catalog items with one install name.
  ASSERT_TRUE(install(pack("pack-a", "Shared"), assets_));
  auto same_name = install(pack("pack-b", "Shared"), assets_);
  ASSERT_FALSE(same_name);
  EXPECT_EQ(test::tree(assets_ / "Shared"), std::vector<std::string>{"swatch.png=pack-a 1.0.0"});
  auto owner = manager_.store().find_owner({assets_ / "Shared"}, "pack-b");
  ASSERT_TRUE(owner && *owner);
  EXPECT_EQ((*owner)->item_id, "pack-a");
}

// What a front end asks before it starts an install: the known targets (install name and legacy
// name), their owner, and the target locks (the whole folder for an extension).
TEST_F(Ownership, TheOwnerOfAnInstallsKnownTargetsIsFoundBeforeTheDownload) {
  ASSERT_TRUE(install(pack("pack-a", "Shared"), assets_));
  CatalogItem by_name = pack("pack-b", "Shared");
  CatalogItem by_legacy = pack("pack-c", "Other");
  by_legacy.legacy_install_name = "Shared";
  CatalogItem elsewhere = pack("pack-d", "Other");
  CatalogItem own_upgrade = pack("pack-a", "Shared", "2.0.0");
  CatalogItem ext = extension("su-a", "1", {{"Shared", "x"}});
  for (const CatalogItem* item : {&by_name, &by_legacy}) {
    auto owner = find_target_owner(manager_.store(), *item, assets_);
    ASSERT_TRUE(owner && *owner) << item->id;
    EXPECT_EQ((*owner)->item_id, "pack-a");
    EXPECT_EQ((*owner)->path, assets_ / "Shared");
  }
  for (const CatalogItem* item : {&elsewhere, &own_upgrade, &ext}) {
    auto owner = find_target_owner(manager_.store(), *item, assets_);
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_FALSE(*owner) << item->id;
  }
  EXPECT_EQ(locked_targets(by_legacy, assets_),
            (std::vector<fs::path>{assets_ / "Other", assets_ / "Shared"}));
  EXPECT_EQ(locked_targets(ext, plugins_), std::vector<fs::path>{plugins_});
  EXPECT_TRUE(known_targets(ext, plugins_).empty());
}

TEST_F(Ownership, AnUpgradeMovesTheOldVersionsOtherEntriesAside) {
  ASSERT_TRUE(
      install(extension("su-a", "1", {{"old_name.rb", "1"}, {"old_name/x.rb", "1"}}), plugins_));
  auto upgrade = install(extension("su-a", "2", {{"new_name.rb", "2"}}), plugins_);
  ASSERT_TRUE(upgrade) << upgrade.error();
  EXPECT_EQ(test::tree(plugins_ / "old_name"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(plugins_ / "old_name.rb"));
  ASSERT_EQ(upgrade->backup_entries.size(), 2u);
  for (const auto& entry : upgrade->backup_entries) {
    EXPECT_FALSE(entry.foreign);
    EXPECT_TRUE(fs::exists(entry.backup_path)) << entry.backup_path;
    EXPECT_EQ(entry.backup_path.filename().string().rfind(".varnel-upgrade-backup-su-a-", 0), 0u);
  }
  ASSERT_TRUE(manager_.uninstall_item("su-a", roots_));
  for (const auto& name : test::list_names(plugins_)) EXPECT_EQ(name[0], '.') << name;
}

TEST_F(Ownership, UninstallRemovesNothingOutsideTheInstallRoots) {
  ASSERT_TRUE(install(pack("pack-a", "Pack"), assets_));
  test::write_file(dir_ / "elsewhere" / "precious.txt", "keep");
  for (const std::string& forged :
       {(dir_ / "elsewhere").string(), assets_.string(),
        (assets_ / ".." / ".." / "elsewhere").string(), std::string("relative/path")}) {
    SCOPED_TRACE(forged);
    ASSERT_TRUE(manager_.store().connection().execute_batch(
        "UPDATE installed_items SET installed_paths = '[\"" + forged + "\"]'"));
    auto refused = manager_.uninstall_item("pack-a", roots_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::SecurityViolation);
    EXPECT_EQ(refused.error().detail(), forged);
    EXPECT_EQ(test::read_file(dir_ / "elsewhere" / "precious.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(assets_ / "Pack"));
    EXPECT_TRUE(manager_.store().get_installed("pack-a")->has_value());
  }
  // A foreign backup entry (the user's content that uninstall puts back) outside the roots: the
  // user's file there is not moved, and nothing else changes either.
  const std::string pack_paths = "[\"" + (assets_ / "Pack").string() + "\"]";
  for (const auto& [original, backup] : std::vector<std::pair<fs::path, fs::path>>{
           {dir_ / "elsewhere" / "moved.txt", dir_ / "elsewhere" / "precious.txt"},
           {assets_ / "taken.txt", dir_ / "elsewhere" / "precious.txt"},
           {dir_ / "elsewhere" / "moved.txt", assets_ / ".backup"}}) {
    SCOPED_TRACE(backup.string() + " -> " + original.string());
    ASSERT_TRUE(manager_.store().connection().execute_batch(
        "UPDATE installed_items SET installed_paths = '" + pack_paths +
        "', backup_entries = '[{\"original_path\":\"" + original.string() +
        "\",\"backup_path\":\"" + backup.string() + "\",\"foreign\":true}]'"));
    auto refused = manager_.uninstall_item("pack-a", roots_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::SecurityViolation);
    EXPECT_EQ(test::read_file(dir_ / "elsewhere" / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "moved.txt"));
    EXPECT_TRUE(fs::is_directory(assets_ / "Pack"));
    EXPECT_TRUE(manager_.store().get_installed("pack-a")->has_value());
  }
  ASSERT_TRUE(manager_.store().connection().execute_batch(
      "UPDATE installed_items SET backup_entries = '[]'"));
  // A symbolic link inside a root cannot lead the removal elsewhere.
  fs::create_directory_symlink(dir_ / "elsewhere", assets_ / "link");
  ASSERT_TRUE(manager_.store().connection().execute_batch(
      "UPDATE installed_items SET installed_paths = '[\"" +
      (assets_ / "link" / "precious.txt").string() + "\"]'"));
  EXPECT_FALSE(manager_.uninstall_item("pack-a", roots_));
  EXPECT_EQ(test::read_file(dir_ / "elsewhere" / "precious.txt"), "keep");
}

// Each case makes one thing unwritable; the uninstall must then fail with every file and the
// record as they were.
TEST_F(Ownership, AFailedUninstallChangesNothing) {
  // The folder or file made read-only, and the items whose uninstall it must stop.
  const std::vector<std::pair<fs::path, std::vector<std::string>>> cases{
      {data_ / "state.sqlite", {"pack-a", "su-a"}},
      {data_, {"pack-a", "su-a"}},
      {assets_, {"pack-a"}},
      {plugins_, {"su-a"}},
  };
  ASSERT_TRUE(install(pack("pack-a", "Pack"), assets_));
  ASSERT_TRUE(install(extension("su-a", "1", {{"a.rb", "a"}, {"a/x.rb", "x"}}), plugins_));
  const auto assets_before = test::tree(assets_);
  const auto plugins_before = test::tree(plugins_);
  for (const auto& [locked, items] : cases) {
    SCOPED_TRACE(locked);
    test::ReadOnlyDir read_only(locked);
    if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();
    for (const auto& id : items) {
      // A fresh connection, as each command opens its own.
      auto manager = RizovevManager::open(data_ / "state.sqlite");
      if (!manager) continue;  // refusing to open is as good: nothing changed
      EXPECT_FALSE(manager->uninstall_item(id, roots_)) << id;
    }
    read_only.release();
    EXPECT_EQ(test::tree(assets_), assets_before);
    EXPECT_EQ(test::tree(plugins_), plugins_before);
    EXPECT_TRUE(manager_.store().get_installed("pack-a")->has_value());
    EXPECT_TRUE(manager_.store().get_installed("su-a")->has_value());
    EXPECT_EQ(list_uninstalled(manager_.store()).value(), std::vector<InstalledRecord>{});
    EXPECT_EQ(test::list_names(assets_), std::vector<std::string>{"Pack"});
    EXPECT_EQ(test::list_names(plugins_), (std::vector<std::string>{"a", "a.rb"}));
  }
  // Writable again: both go, completely, and their last records are kept for their backups.
  const auto pack_record = manager_.store().get_installed("pack-a").value().value();
  const auto su_record = manager_.store().get_installed("su-a").value().value();
  ASSERT_TRUE(manager_.uninstall_item("pack-a", roots_));
  ASSERT_TRUE(manager_.uninstall_item("su-a", roots_));
  EXPECT_TRUE(test::list_names(assets_).empty());
  EXPECT_TRUE(test::list_names(plugins_).empty());
  EXPECT_EQ(list_uninstalled(manager_.store()).value(),
            (std::vector<InstalledRecord>{pack_record, su_record}));
}

// Two processes start a task at once, of the same item in the same or another version: exactly
// one holds its locks; tasks of two items both run. Once a holder ends, its locks are free again.
TEST(TaskLockTest, OneTaskOfAnItemAcrossProcesses) {
  struct Case {
    std::string first, second;
    int holders;
  };
  for (const auto& c : {Case{"pack@1.0.0", "pack@1.0.0", 1}, Case{"pack@2.0.0", "pack@1.0.0", 1},
                        Case{"pack@1.0.0", "other@1.0.0", 2}}) {
    SCOPED_TRACE(c.first + " and " + c.second);
    test::TempDir dir;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const std::string& task_id : {c.first, c.second}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        char byte = 0;
        (void)::write(ready[1], "r", 1);
        (void)::read(go[0], &byte, 1);  // both start together
        auto lock = TaskLock::try_acquire(dir / "downloads", task_id);
        const bool got = lock && lock->has_value();
        ::usleep(300 * 1000);
        ::_exit(got ? 0 : 3);
      }
      children.push_back(pid);
    }
    char byte = 0;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    int holders = 0;
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) ++holders;
    }
    EXPECT_EQ(holders, c.holders);
    EXPECT_FALSE(task_lock_held(dir / "downloads", c.first));
    EXPECT_FALSE(item_lock_held(dir / "downloads", "pack"));
  }

  // A holder tells its own task apart from the item's other versions.
  test::TempDir dir;
  auto held = TaskLock::try_acquire(dir / "downloads", "pack@2.0.0");
  ASSERT_TRUE(held && held->has_value());
  EXPECT_TRUE(task_lock_held(dir / "downloads", "pack@2.0.0"));
  EXPECT_FALSE(task_lock_held(dir / "downloads", "pack@1.0.0"));
  EXPECT_TRUE(item_lock_held(dir / "downloads", "pack"));
  auto other_version = TaskLock::try_acquire(dir / "downloads", "pack@1.0.0");
  ASSERT_TRUE(other_version);
  EXPECT_FALSE(other_version->has_value());
  (*held)->release();
  EXPECT_FALSE(item_lock_held(dir / "downloads", "pack"));
  EXPECT_FALSE(TaskLock::try_acquire(dir / "downloads", "../escape"));

  // Two installs into one place: the second waits for the first to end.
  auto first = TargetLocks::try_acquire(dir / "downloads", {dir / "assets" / "pack"});
  ASSERT_TRUE(first && first->has_value());
  auto same = TargetLocks::try_acquire(dir / "downloads", {dir / "assets" / "x" / ".." / "pack"});
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  auto elsewhere = TargetLocks::try_acquire(dir / "downloads", {dir / "assets" / "other"});
  ASSERT_TRUE(elsewhere && elsewhere->has_value());
  (*first)->release();
  auto after = TargetLocks::try_acquire(dir / "downloads", {dir / "assets" / "pack"});
  ASSERT_TRUE(after && after->has_value());
}

}  // namespace
}  // namespace qelmar
