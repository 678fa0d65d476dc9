// Storage clean-up in core: which backups go, and deletions that run through the executor and
// are undone as a whole when one move fails.

#include "core/manager/cleanup.hpp"

#include <gtest/gtest.h>

#include "core/manager/recovery.hpp"
#include "core/model/identifier.hpp"
#include "core/state/state_store.hpp"
#include "tests/support/read_only_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

TEST(CleanupPolicy, KeepsTheNewestInstallsAndEveryKeptPathAndAllWhileATaskRuns) {
  // Newest first: two backups of the install stamped 30, one each of 20 and 10.
  const std::vector<BackupFile> backups{{"/p/.a.backup-30", 30},
                                        {"/p/.b.backup-30", 30},
                                        {"/p/.a.backup-20", 20},
                                        {"/p/.a.backup-10", 10}};
  struct Case {
    std::uint64_t keep;
    bool running;
    std::set<fs::path> kept;
    std::vector<fs::path> doomed;
  };
  const std::vector<Case> cases{
      {1, false, {}, {"/p/.a.backup-20", "/p/.a.backup-10"}},
      {0, false, {}, {"/p/.a.backup-30", "/p/.b.backup-30", "/p/.a.backup-20", "/p/.a.backup-10"}},
      {0, false, {"/p/.b.backup-30", "/p/.a.backup-10"}, {"/p/.a.backup-30", "/p/.a.backup-20"}},
      {3, false, {}, {}},
      {0, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep) + (c.running ? ", running" : ""));
    EXPECT_EQ(backups_to_delete(backups, c.running, c.keep, c.kept), c.doomed);
  }
}

TEST(CleanupDeletion, DeletesEverythingOrUndoesEveryMove) {
  test::TempDir dir;
  const fs::path plugins = dir / "Plugins";
  const fs::path locked = dir / "Locked";
  test::write_file(plugins / ".a.backup-1" / "f.rb", "old a");
  test::write_file(plugins / ".b.backup-1", "old b");
  test::write_file(locked / ".c.backup-1", "old c");

  ASSERT_TRUE(delete_through_plan({plugins / ".a.backup-1", plugins / ".b.backup-1"}, 5));
  EXPECT_TRUE(fs::is_empty(plugins));

  test::write_file(plugins / ".a.backup-2", "old a");
  test::ReadOnlyDir read_only(locked);
  if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();
  auto refused = delete_through_plan({plugins / ".a.backup-2", locked / ".c.backup-1"}, 6);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(test::read_file(plugins / ".a.backup-2"), "old a");
  EXPECT_EQ(test::read_file(locked / ".c.backup-1"), "old c");
  EXPECT_EQ(std::distance(fs::directory_iterator(plugins), fs::directory_iterator()), 1);
}

// A cut after the moves leaves the clean-up folder beside what it deleted: at the top of an install
// folder, in the downloads folder, or deeper beside an item's paths and backups.
TEST(CleanupDeletion, TheRecoveryDeletesAFolderThatACutDeletionLeft) {
  test::TempDir dir;
  const fs::path plugins = dir / "Plugins";
  const fs::path app_data = dir / "app";
  const fs::path downloads = app_data / "downloads";
  const fs::path deep = plugins / "Studio" / "Brushes";
  const fs::path unrecorded = plugins / "Other";
  {
    auto store = StateStore::open(app_data / "state.sqlite");
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->initialize());
    InstalledRecord record;
    record.item_id = "brushes";
    record.version = "1.0.0";
    record.target_path = deep / "brushes";
    record.installed_paths = {deep / "brushes"};
    ASSERT_TRUE(store->record_install(record));
  }
  const std::string left = work_name(kCleanupWork, "7");
  for (const auto& folder : {plugins, downloads, deep, unrecorded})
    test::write_file(folder / left / ".a.backup-1" / "f.rb", "old a");
  test::write_file(plugins / ".varnel-cleanup-notastamp" / "f.rb", "not ours");

  auto report = recover_interrupted_work(
      {app_data / "state.sqlite", downloads, {plugins, app_data}}, "interrupted");
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(fs::exists(plugins / left));
  EXPECT_FALSE(fs::exists(downloads / left));
  EXPECT_FALSE(fs::exists(deep / left));
  // Nothing records a path there: not a place a clean-up of ours deletes from.
  EXPECT_TRUE(fs::exists(unrecorded / left));
  EXPECT_TRUE(fs::exists(plugins / ".varnel-cleanup-notastamp" / "f.rb"));
}

}  // namespace
}  // namespace qelmar
