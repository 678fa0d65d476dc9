// 3ds Max plugins: the folder install plus the start-up launcher, its backups and migration.

#include "core/install/max_launcher.hpp"

#include <gtest/gtest.h>

#include "core/install/installer.hpp"
#include "core/install/launcher_source.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// The tests either run a whole install through Installer::install or call the launcher step
// directly with a fixed number, which makes the staging and backup names predictable. Both ways
// must leave the plugin folder, the start-up launcher and the reported backups in agreement,
// whether the step succeeds or fails.
class MaxInstall : public ::testing::Test {
 protected:
  // Each request gets an archive of its own, max-1.zip, then max-2.zip, so building a second
  // request does not overwrite the package of the first. `content` becomes the text of the
  // plugin's only file, which tells one version from the next.
  InstallRequest request(std::uint16_t year, const std::string& content) {
    InstallRequest r;
    r.item = test::make_item("max-pano", PackageKind::Plugin, PackageFormat::ZipDirectory,
                             PluginHost::ThreeDsMax, "qelmar-3dsmax-panorama");
    r.package_path = dir_ / ("max-" + std::to_string(++packages_) + ".zip");
    test::attach_package(r.item, r.package_path, {{"拖到max中启动_全景版.mse", content}});
    r.target_dir = scripts_;
    r.host_year = HostYear{PluginHost::ThreeDsMax, year};
    return r;
  }

  // Backup names made by a full install end in a part the tests cannot predict, so they are found
  // by how they begin.
  std::vector<std::string> names_with(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& name : test::list_names(folder))
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
  }

  // Members are initialized in the order they are declared, so dir_ must stay ahead of the paths
  // built from it.
  test::TempDir dir_;
  fs::path scripts_ = dir_ / "scripts";
  fs::path startup_ = scripts_ / "startup";
  fs::path launcher_ = startup_ / "qelmar_3dsmax_menu.ms";
  int packages_ = 0;
};

TEST_F(MaxInstall, InstallAddsTheLauncherAndReinstallKeepsTheFormerOne) {
  auto first = Installer::install(request(2024, "v1"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const fs::path plugin = scripts_ / "qelmar-3dsmax-panorama";
  // The order counts as well: the plugin folder comes first, then the launcher.
  EXPECT_EQ(first->installed_paths, (std::vector<fs::path>{plugin, launcher_}));
  EXPECT_TRUE(first->backup_entries.empty());
  EXPECT_EQ(test::read_file(launcher_), startup_launcher_source(2024, plugin));
  EXPECT_EQ(test::list_names(startup_), std::vector<std::string>{"qelmar_3dsmax_menu.ms"});

  // The edit makes the installed launcher differ from the generated text, so the backup checked
  // below can only be the file that was really there.
  test::write_file(launcher_, "edited by hand");
  auto again = request(2024, "v2");
  again.previous = *first;
  auto second = Installer::install(again);
  ASSERT_TRUE(second.has_value()) << second.error();
  const auto plugin_backup = names_with(scripts_, ".qelmar-3dsmax-panorama.backup-");
  const auto launcher_backup = names_with(startup_, ".qelmar_3dsmax_menu.backup-");
  ASSERT_EQ(plugin_backup.size(), 1u);
  ASSERT_EQ(launcher_backup.size(), 1u);
  // Each entry pairs the original path with the place its former content went, in the same order
  // as installed_paths.
  EXPECT_EQ(second->backup_entries,
            (std::vector<BackupEntry>{{plugin, scripts_ / plugin_backup[0]},
                                      {launcher_, startup_ / launcher_backup[0]}}));
  EXPECT_EQ(test::read_file(startup_ / launcher_backup[0]), "edited by hand");
  EXPECT_EQ(test::read_file(launcher_), startup_launcher_source(2024, plugin));
}

TEST_F(MaxInstall, OnlyYear2025AndLaterMigrateTheOldLauncherBesideThePlugin) {
  for (std::uint16_t year : {2024, 2025}) {
    SCOPED_TRACE(year);
    // Without this the 2025 round would find the launcher written by the 2024 round in the startup
    // folder, and would not start from the old file alone.
    fs::remove_all(dir_ / "t");
    const fs::path target = dir_ / "t";
    test::write_file(target / "qelmar_3dsmax_menu.ms", "old place");
    // The last argument ends up in the backup name: 42 gives .qelmar_3dsmax_menu.legacy-backup-42.
    auto result = install_3dsmax_startup_launcher(target, target / "plugin", year, 42);
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path new_launcher = target / "startup" / "qelmar_3dsmax_menu.ms";
    EXPECT_EQ(result->installed_paths, std::vector<fs::path>{new_launcher});
    EXPECT_EQ(test::read_file(new_launcher), startup_launcher_source(year, target / "plugin"));
    if (year < 2025) {
      EXPECT_TRUE(result->backup_entries.empty());
      EXPECT_EQ(test::read_file(target / "qelmar_3dsmax_menu.ms"), "old place");
    } else {
      const fs::path moved = target / ".qelmar_3dsmax_menu.legacy-backup-42";
      EXPECT_EQ(result->backup_entries,
                (std::vector<BackupEntry>{{target / "qelmar_3dsmax_menu.ms", moved}}));
      EXPECT_EQ(test::read_file(moved), "old place");
    }
  }
}

// Two former launchers exist, one in the startup folder and one in the old place. The year 2025
// brings the migration into play, so both must be back under their own names after the failure.
TEST_F(MaxInstall, UnwritableStagingFilePutsTheFormerLauncherBack) {
  const fs::path target = dir_ / "t";
  test::write_file(target / "qelmar_3dsmax_menu.ms", "old place");
  test::write_file(target / "startup" / "qelmar_3dsmax_menu.ms", "previous");
  // A folder where the staging file should be written.
  fs::create_directories(target / "startup" / ".qelmar_3dsmax_menu.staging-7" / "x");
  // The 7 must match the end of the blocking folder's name. That folder is not empty, so a plain
  // remove cannot clear it out of the way.
  auto result = install_3dsmax_startup_launcher(target, target / "plugin", 2025, 7);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(test::read_file(target / "startup" / "qelmar_3dsmax_menu.ms"), "previous");
  EXPECT_EQ(test::read_file(target / "qelmar_3dsmax_menu.ms"), "old place");
  // The former launcher must be moved back and not merely copied, so no backup name may remain.
  EXPECT_TRUE(names_with(target / "startup", ".qelmar_3dsmax_menu.backup-").empty());
}

TEST_F(MaxInstall, FailedLauncherUndoesThePluginInstall) {
  test::write_file(scripts_ / "qelmar-3dsmax-panorama" / "old.mse", "old plugin");
  // With a file under this name the startup folder cannot be created, so the launcher step fails
  // although the plugin package itself is good.
  test::write_file(startup_, "a file where the startup folder belongs");
  auto result = Installer::install(request(2024, "new"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(test::tree(scripts_ / "qelmar-3dsmax-panorama"),
            std::vector<std::string>{"old.mse=old plugin"});
  // The listing shows that the undo also cleared its own backup and staging names, and that the
  // file blocking the startup folder is still there.
  EXPECT_EQ(test::list_names(scripts_),
            (std::vector<std::string>{"qelmar-3dsmax-panorama", "startup"}));
}

}  // namespace
}  // namespace qelmar
