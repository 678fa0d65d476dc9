// A restore killed at any step boundary must leave every path whole: the restored or the newer
// content completely, the other one under a backup name, and a later restore and install of the
// item must succeed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/install/tests/install_fixture.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/recovery.hpp"
#include "core/manager/restore_journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Kills a restore in a child process at chosen steps and checks what the parent then finds on
// disk. The fixture's test rebuilds the same two installs before each round and moves the kill one
// step further, until the child gets through; after each kill check_invariants() looks for whole
// versions, then restores and installs again. The second test uses no fixture: it kills the
// restore of a large SketchUp extension at a few points and lets the start-up recovery finish it.
// The parent opens the database afresh for its work, as a restarted program would.
class RestoreCrashSafety : public ::testing::Test {
 protected:
  // Opens a new manager on each call, and callers use it as a temporary that closes at the end of
  // the statement. The parent thus holds no open SQLite connection when the child starts, which
  // matters because a connection must not be carried across a fork.
  RizovevManager manager() {
    auto opened = RizovevManager::open(dir_ / "state.sqlite");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  CatalogItem item(const std::string& version) {
    CatalogItem item = test::make_item("max-pano", PackageKind::Plugin, PackageFormat::ZipDirectory,
                                       PluginHost::ThreeDsMax, "Pano");
    item.legacy_install_name = "OldPano";
    item.version = version;
    std::vector<test::ZipEntry> entries;
    entries.reserve(20);
    // All twenty files carry the version in their content, so a folder with files of both versions
    // equals neither snapshot.
    for (int i = 0; i < 20; ++i)
      entries.push_back({"Top/f" + std::to_string(i) + ".mse", "version " + version});
    test::attach_package(item, dir_ / ("pano-" + version + ".zip"), entries);
    return item;
  }

  // A failed ASSERT in here returns from this helper only; the test has to ask HasFatalFailure()
  // to stop.
  void install(const std::string& version, std::uint16_t year) {
    auto installed = manager().install_item(item(version), dir_ / ("pano-" + version + ".zip"),
                                            scripts_, HostYear{PluginHost::ThreeDsMax, year});
    ASSERT_TRUE(installed.has_value()) << installed.error();
  }

  // Version 1 for 3ds Max 2024, a legacy folder, then version 2 for 2025 over both.
  void make_two_installs() {
    // Clears the database along with the folders, so that a given step number means the same point
    // of the restore in each round.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    install("1.0", 2024);
    v1_ = test::tree(scripts_ / "Pano");
    launcher_v1_ = test::read_file(launcher());
    // Written between the installs, so that it is the second one that meets the legacy folder and
    // the restore has it to bring back.
    test::write_file(scripts_ / "OldPano" / "legacy.mse", "legacy plugin");
    install("2.0", 2025);
    v2_ = test::tree(scripts_ / "Pano");
    launcher_v2_ = test::read_file(launcher());
    // If the snapshots were equal, the checks for "one version here, the other in a backup" could
    // not tell them apart.
    ASSERT_NE(v1_, v2_);
    ASSERT_NE(launcher_v1_, launcher_v2_);
  }

  fs::path launcher() const { return scripts_ / "startup" / "qelmar_3dsmax_menu.ms"; }

  // True when a hidden name in `folder` starting with `prefix` holds `expected` (a folder's tree
  // or a file's content).
  static bool kept_under(const fs::path& folder, const std::string& prefix,
                         const std::vector<std::string>& expected) {
    for (const auto& name : test::list_names(folder)) {
      if (!name.starts_with(prefix)) continue;
      const fs::path path = folder / name;
      // A file's content becomes a list of one string, so that files and folders compare with the
      // same kind of value.
      const auto held = fs::is_directory(path) ? test::tree(path)
                                               : std::vector<std::string>{test::read_file(path)};
      if (held == expected) return true;
    }
    return false;
  }

  void check_invariants() {
    const auto plugin = test::tree(scripts_ / "Pano");
    ASSERT_TRUE(plugin == v1_ || plugin == v2_) << plugin.size() << " files in the target";
    // The backup must hold whichever version the target does not. Killed before the first move,
    // for example, the target is still v2_ and v1_ must be in its backup.
    EXPECT_TRUE(kept_under(scripts_, ".Pano.backup-", plugin == v1_ ? v2_ : v1_));

    const std::string menu = test::read_file(launcher());
    // Judged apart from the plugin folder, because the two are exchanged in separate steps:
    // version 1 of the folder beside version 2 of the launcher is allowed after a kill.
    ASSERT_TRUE(menu == launcher_v1_ || menu == launcher_v2_);
    EXPECT_TRUE(kept_under(scripts_ / "startup", ".qelmar_3dsmax_menu.",
                           {menu == launcher_v1_ ? launcher_v2_ : launcher_v1_}));

    if (fs::exists(scripts_ / "OldPano")) {
      EXPECT_EQ(test::tree(scripts_ / "OldPano"),
                std::vector<std::string>{"legacy.mse=legacy plugin"});
    } else {
      EXPECT_TRUE(
          kept_under(scripts_, ".varnel-legacy-backup-max-pano-", {"legacy.mse=legacy plugin"}));
    }

    // Restoring again completes the restore...
    auto restored = manager().restore_previous("max-pano", {scripts_});
    ASSERT_TRUE(restored.has_value()) << restored.error();
    // The result must be 1.0 however far the killed restore got. One that simply swapped target
    // and backup again after the exchange would bring back 2.0.
    EXPECT_EQ(restored->version, "1.0");
    EXPECT_EQ(test::tree(scripts_ / "Pano"), v1_);
    EXPECT_EQ(test::read_file(launcher()), launcher_v1_);
    EXPECT_EQ(test::tree(scripts_ / "OldPano"),
              std::vector<std::string>{"legacy.mse=legacy plugin"});
    // ...and the item installs again over it.
    install("2.0", 2025);
    EXPECT_EQ(test::tree(scripts_ / "Pano"), v2_);
  }

  test::TempDir dir_;
  fs::path scripts_ = dir_ / "scripts";
  std::vector<std::string> v1_, v2_;
  std::string launcher_v1_, launcher_v2_;
};

TEST_F(RestoreCrashSafety, KilledAtEveryStepLeavesEveryPathWhole) {
  int step = 1;
  // There is no upper bound; the loop ends when the restore has fewer steps than the kill number
  // and the child finishes.
  for (;; ++step) {
    make_two_installs();
    if (HasFatalFailure()) return;
    const bool ended = test::run_in_killable_child(
        step, {}, [&] { return manager().restore_previous("max-pano", {scripts_}).has_value(); },
        "restore");
    if (ended) break;
    SCOPED_TRACE("killed at step " + std::to_string(step));
    check_invariants();
    if (HasFatalFailure()) return;
  }
  // Plugin folder and launcher parked and exchanged, the legacy folder returned.
  EXPECT_GE(step, 6);
}

// An extension of many top-level entries, restored in a process killed part-way: the recovery
// at the next start finishes the restore, so that the record and every entry agree.
TEST(RestoreRecovery, ARestoreKilledPartWayIsFinishedAtTheNextStart) {
  constexpr int kEntries = 300;  // two steps each
  // Out of about 600 steps these lie near the start, in the first and second half, and just before
  // the end.
  for (const int kill_at : {3, 151, 402, 599}) {
    SCOPED_TRACE("killed at step " + std::to_string(kill_at));
    test::TempDir dir;
    const fs::path plugins = dir / "Plugins";
    auto manager = [&] {
      auto opened = RizovevManager::open(dir / "data" / "state.sqlite");
      if (!opened) throw std::runtime_error(opened.error().to_string());
      return std::move(*opened);
    };
    for (const std::string version : {"1", "2"}) {
      CatalogItem item = test::make_item("su-many", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                         PluginHost::SketchUp, "su_many");
      item.version = version;
      std::vector<test::ZipEntry> entries;
      entries.reserve(kEntries);
      // Both versions use the same names, e0.rb to e299.rb, so every entry has to be exchanged and
      // none is merely added or removed.
      for (int i = 0; i < kEntries; ++i)
        entries.push_back({"e" + std::to_string(i) + ".rb", "version " + version});
      test::attach_package(item, dir / (version + ".rbz"), entries);
      ASSERT_TRUE(manager().install_item(item, dir / (version + ".rbz"), plugins,
                                         HostYear{PluginHost::SketchUp, 2024}));
    }
    // The child must not finish: after a complete restore there would be nothing left for the
    // recovery to do.
    ASSERT_FALSE(test::run_in_killable_child(
        kill_at, {}, [&] { return manager().restore_previous("su-many", {plugins}).has_value(); },
        "restore"));

    auto report = recover_interrupted_work(
        {dir / "data" / "state.sqlite", dir / "data" / "downloads", {plugins}}, "安装被中断");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->restores_finished, 1u);
    auto m = manager();
    auto record = m.store().get_installed("su-many");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->version, "1");
    int visible = 0;
    for (const auto& name : test::list_names(plugins)) {
      // Backups have names starting with a dot and are skipped. The remaining names must number
      // exactly 300 and all hold version 1, so neither a missing nor an unexchanged entry gets
      // through.
      if (name[0] == '.') continue;
      ++visible;
      EXPECT_EQ(test::read_file(plugins / name), "version 1") << name;
    }
    EXPECT_EQ(visible, kEntries);
    auto pending = list_pending_restores(m.store());
    ASSERT_TRUE(pending);
    // The journal row must be gone, or the next start would take up the finished restore again.
    EXPECT_TRUE(pending->readable.empty());
    // And the item uninstalls cleanly from there.
    ASSERT_TRUE(m.uninstall_item("su-many", {plugins}));
    // Only hidden names may be left, which shows that the restored record lists every visible
    // entry.
    for (const auto& name : test::list_names(plugins)) EXPECT_EQ(name[0], '.') << name;
  }
}

}  // namespace
}  // namespace qelmar
