// The folder route: staging, backups of former content, the legacy name, rollback.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "core/install/installer.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "core/install/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder through `dir_` and installs into its "assets" subfolder.
// The tests build a real ZIP with `request`, run the installer on it, then compare the receipt
// with the names and contents found on disk. Only the last test skips `Installer::install` and
// enters at `install_staged`, to choose a target that the normal route would not produce.
class FolderInstall : public ::testing::Test {
 protected:
  // The item's id is "pack" and its display name "Pack". The tests rely on both: the target folder
  // is `assets/Pack`, while the hidden legacy backup carries the id. No former record is set, so a
  // test that reinstalls over its own content has to fill `previous` itself.
  InstallRequest request(const std::vector<test::ZipEntry>& entries) {
    InstallRequest r;
    r.item = test::make_item("pack", PackageKind::Asset, PackageFormat::ZipAsset,
                             PluginHost::Photoshop, "Pack");
    // The counter goes up before use, giving pack-1.zip, then pack-2.zip, so a second request in
    // one test does not overwrite the archive of the first.
    r.package_path = dir_ / ("pack-" + std::to_string(++packages_) + ".zip");
    test::attach_package(r.item, r.package_path, entries);
    r.target_dir = dir_ / "assets";
    return r;
  }

  // Names in the target folder that start with `prefix`.
  std::vector<std::string> names_with(const std::string& prefix) {
    std::vector<std::string> found;
    // `rfind` with position 0 can match only at index 0, which makes this a starts-with test.
    for (const auto& name : test::list_names(dir_ / "assets"))
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    return found;
  }

  test::TempDir dir_;
  int packages_ = 0;
};

// Three layouts decide what lands in the target. A lone top folder is stripped, so `Top/sub/b.txt`
// arrives as `sub/b.txt`. A `payload` folder wins over its neighbours, so `readme.txt` is not
// installed. With several top entries and no `payload`, the archive's root is taken as it is and
// `dir/` stays.
TEST_F(FolderInstall, PayloadFolderOrSingleTopFolderBecomesTheTarget) {
  struct Case {
    const char* label;
    std::vector<test::ZipEntry> entries;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"single top folder",
       {{"Top/", ""}, {"Top/a.txt", "a"}, {"Top/sub/b.txt", "b"}},
       {"a.txt=a", "sub/b.txt=b"}},
      {"payload beside others", {{"readme.txt", "r"}, {"payload/x.txt", "x"}}, {"x.txt=x"}},
      {"several top entries", {{"a.txt", "a"}, {"dir/b.txt", "b"}}, {"a.txt=a", "dir/b.txt=b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one target. Without this, the second case would find the first one's content
    // there and make a backup, failing the checks for no backup entries and for "Pack" as the only
    // name.
    fs::remove_all(dir_ / "assets");
    auto r = request(c.entries);
    auto receipt = Installer::install(r);
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    const fs::path target = r.target_dir / "Pack";
    EXPECT_EQ(test::tree(target), c.expected);
    EXPECT_EQ(receipt->target_path, target);
    // The receipt lists the folder as one installed path, not each file in it.
    EXPECT_EQ(receipt->installed_paths, std::vector<fs::path>{target});
    EXPECT_EQ(receipt->kind, PackageKind::Asset);
    EXPECT_TRUE(receipt->backup_entries.empty());
    // The whole listing is compared, so a staging or backup folder left beside the target fails
    // the case.
    EXPECT_EQ(test::list_names(r.target_dir), std::vector<std::string>{"Pack"});
  }
}

// Runs two installs over the same target. The second must not merge: `v1.txt` may exist only in
// the backup and `v2.txt` only in the target.
TEST_F(FolderInstall, ReinstallKeepsFormerContentAsHiddenBackup) {
  auto first = Installer::install(request({{"v1.txt", "one"}}));
  ASSERT_TRUE(first.has_value());
  // A reinstall over the item's own record: the former content is its own, not foreign.
  auto again = request({{"v2.txt", "two"}});
  again.previous = *first;
  auto receipt = Installer::install(again);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();

  const auto backups = names_with(".Pack.backup-");
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = dir_ / "assets" / backups[0];
  EXPECT_EQ(test::tree(backup), std::vector<std::string>{"v1.txt=one"});
  EXPECT_EQ(test::tree(dir_ / "assets" / "Pack"), std::vector<std::string>{"v2.txt=two"});
  // The foreign flag is left at its default, since `previous` names this content as the item's
  // own. The legacy test below spells the flag out for content that no record owns.
  EXPECT_EQ(receipt->backup_entries,
            (std::vector<BackupEntry>{{dir_ / "assets" / "Pack", backup}}));
  EXPECT_EQ(receipt->backup_path, backup);
  // The stamp is the decimal nanosecond count.
  EXPECT_GT(backups[0].size(), std::string(".Pack.backup-").size() + 18);
  EXPECT_TRUE(names_with(".varnel-").empty());
}

// Two sets of former content are in the way here: one at the target and one under the item's older
// name. Both move aside in one install. The entries are compared as a vector, so their order
// counts: the target's backup first, then the legacy one.
TEST_F(FolderInstall, LegacyInstallIsMovedAsideAndListedAfterTheTargetBackup) {
  auto r = request({{"new.txt", "new"}});
  r.item.legacy_install_name = "OldPack";
  // Both folders are written straight to disk and `previous` stays unset, so the installer has no
  // record that claims what it finds at the target.
  test::write_file(dir_ / "assets" / "Pack" / "cur.txt", "current");
  test::write_file(dir_ / "assets" / "OldPack" / "old.txt", "legacy");

  auto receipt = Installer::install(r);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  const auto legacy = names_with(".varnel-legacy-backup-pack-");
  const auto backup = names_with(".Pack.backup-");
  ASSERT_EQ(legacy.size(), 1u);
  ASSERT_EQ(backup.size(), 1u);
  // Both names carry the same stamp.
  EXPECT_EQ(legacy[0].substr(legacy[0].rfind('-') + 1), backup[0].substr(backup[0].rfind('-') + 1));
  EXPECT_EQ(receipt->backup_entries,
            (std::vector<BackupEntry>{
                // No record owned the content at the target: it is foreign.
                {dir_ / "assets" / "Pack", dir_ / "assets" / backup[0], true},
                {dir_ / "assets" / "OldPack", dir_ / "assets" / legacy[0], false}}));
  EXPECT_EQ(test::tree(dir_ / "assets" / legacy[0]), std::vector<std::string>{"old.txt=legacy"});
  EXPECT_FALSE(fs::exists(dir_ / "assets" / "OldPack"));

  // Without legacy content on disk nothing is recorded for it.
  auto again = request({{"newer.txt", "newer"}});
  // The legacy name is still set, but the first install already moved `OldPack` away. Only the
  // content now at the target is backed up, hence one entry.
  again.item.legacy_install_name = "OldPack";
  receipt = Installer::install(again);
  ASSERT_TRUE(receipt.has_value());
  ASSERT_EQ(receipt->backup_entries.size(), 1u);
  EXPECT_EQ(receipt->backup_entries[0].original_path, dir_ / "assets" / "Pack");
}

// Both packages are refused before the former content is touched. The first has a top folder with
// nothing in it. In the second a valid entry precedes the bad one, so a partly handled package
// must leave nothing behind either. A legacy folder is present in each case to show that it is not
// moved early.
TEST_F(FolderInstall, FailuresBeforeActivationLeaveOnlyTheFormerContent) {
  struct Case {
    const char* label;
    std::vector<test::ZipEntry> entries;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"empty payload",
       {{"Top/", ""}},
       ErrorKind::InstallFailed,
       "install failed: package payload is empty"},
      {"traversal after a good entry",
       {{"ok.txt", "ok"}, {"../evil.txt", "x"}},
       ErrorKind::SecurityViolation,
       "security violation: path traversal is not allowed: ../evil.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "assets");
    test::write_file(dir_ / "assets" / "Pack" / "cur.txt", "current");
    auto r = request(c.entries);
    r.item.legacy_install_name = "OldPack";
    test::write_file(dir_ / "assets" / "OldPack" / "old.txt", "legacy");
    auto result = Installer::install(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().to_string(), c.text);
    // An exact listing: a leftover staging folder, a backup, or a moved `OldPack` would each show
    // up here.
    EXPECT_EQ(test::list_names(dir_ / "assets"), (std::vector<std::string>{"OldPack", "Pack"}));
    EXPECT_EQ(test::tree(dir_ / "assets" / "Pack"), std::vector<std::string>{"cur.txt=current"});
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  }
}

// The digests recorded are those of the bytes installed, for an empty file and for files of
// many extraction blocks (compressed and not).
TEST_F(FolderInstall, TheManifestHoldsTheDigestOfEveryInstalledFile) {
  // The length is odd, so it is no multiple of an even block size and the last block is a short
  // one.
  std::string varied(700001, '\0');
  // Each byte depends on its index (byte 0 is 0, byte 1 is 187), so lost or swapped blocks change
  // the digest. The run of one letter below compresses well by contrast.
  for (std::size_t i = 0; i < varied.size(); ++i)
    varied[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<test::ZipEntry> entries{{"Pack/empty.txt", ""},
                                            {"Pack/varied.bin", varied},
                                            {"Pack/sub/text.txt", std::string(300000, 'q')}};
  auto r = request(entries);
  std::optional<FileManifest> files;
  // The manifest comes back through this pointer, so `files` must outlive the install. It starts
  // empty and has to hold a value afterwards.
  r.files = &files;
  ASSERT_TRUE(Installer::install(r));
  ASSERT_TRUE(files);
  // Keyed by path, so the manifest's order does not matter, while comparing whole maps still
  // catches a file too many or too few. Entries of other types, such as folders, are left out.
  std::map<std::string, std::pair<std::uint64_t, std::string>> recorded;
  for (const auto& entry : *files)
    if (entry.type == ManifestEntryType::File)
      recorded[entry.path.string()] = {entry.size, entry.sha256};
  // These digests are computed from the source bytes by the test helper, independently of what the
  // installer recorded.
  const std::map<std::string, std::pair<std::uint64_t, std::string>> expected{
      {"Pack/empty.txt", {0, test::sha256_hex("")}},
      {"Pack/varied.bin", {varied.size(), test::sha256_hex(varied)}},
      {"Pack/sub/text.txt", {300000, test::sha256_hex(std::string(300000, 'q'))}}};
  EXPECT_EQ(recorded, expected);
}

// Calls `install_staged` directly with stamp 7, because the failure needs a target whose parent
// folder is missing. Afterwards the legacy folder must stand under its old name with its content,
// and no hidden backup of it may remain.
TEST_F(FolderInstall, FailedActivationPutsTheLegacyContentBack) {
  auto r = request({{"new.txt", "new"}});
  r.item.legacy_install_name = "OldPack";
  test::write_file(dir_ / "assets" / "OldPack" / "old.txt", "legacy");
  const fs::path staging = dir_ / "assets" / ".varnel-staging-pack-7";
  // A target whose folder does not exist cannot be activated.
  const fs::path target = dir_ / "assets" / "missing" / "Pack";
  auto result = Installer::install_staged(r, staging, staging / "payload", target,
                                          dir_ / "assets" / "OldPack", 7);
  ASSERT_FALSE(result.has_value());
  // The system's wording differs between platforms, so the expected text is built from the error
  // code.
  EXPECT_EQ(result.error().to_string(),
            "install failed: cannot activate package at " + target.string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(test::tree(dir_ / "assets" / "OldPack"), std::vector<std::string>{"old.txt=legacy"});
  EXPECT_TRUE(names_with(".varnel-legacy-backup-").empty());
}

}  // namespace
}  // namespace qelmar
