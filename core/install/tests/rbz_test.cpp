// SketchUp extensions: each top-level entry of the package becomes an entry of the Plugins
// folder, with per-entry backups and a rollback of all entries together.

#include "core/install/rbz.hpp"

#include <gtest/gtest.h>

#include "core/install/tests/install_fixture.hpp"
#include "tests/support/read_only_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

class RbzInstall : public ::testing::Test {
 protected:
  // Each call takes the next number for its archive (ext-1.rbz, then ext-2.rbz), so a test can
  // build a second request without writing over the first one's package. `previous` is not set
  // here; a test of a reinstall assigns the earlier receipt itself.
  InstallRequest request(const std::vector<test::ZipEntry>& entries) {
    InstallRequest r;
    r.item = test::make_item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin,
                             PluginHost::SketchUp, "su_ext");
    r.package_path = dir_ / ("ext-" + std::to_string(++packages_) + ".rbz");
    test::attach_package(r.item, r.package_path, entries);
    r.target_dir = plugins_;
    r.host_year = HostYear{PluginHost::SketchUp, 2024};
    return r;
  }

  // rfind with position 0 can match only at the very start of a name, which makes it a prefix
  // test.
  std::vector<std::string> backups() {
    std::vector<std::string> found;
    for (const auto& name : test::list_names(plugins_))
      if (name.rfind(".varnel-rbz-backup-su-ext-", 0) == 0) found.push_back(name);
    return found;
  }

  test::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it: members are built in declaration
  // order.
  fs::path plugins_ = dir_ / "Plugins";
  int packages_ = 0;
};

TEST_F(RbzInstall, EntriesAreActivatedInByteOrderBesideOtherExtensions) {
  test::write_file(plugins_ / "other.rb", "someone else's");
  // Backslash names (made on Windows) become real folders.
  auto r = request({{"ext.rb", "loader"}, {"ext\\main.rb", "main"}, {"ext\\ui\\x.html", "x"}});
  auto receipt = Installer::install(r);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();

  EXPECT_EQ(receipt->target_path, plugins_);
  // The archive lists ext.rb first, yet "ext" leads here because it is a prefix of "ext.rb". The
  // tree below has ext.rb first, since it compares whole file paths and '.' sorts before '/'.
  EXPECT_EQ(receipt->installed_paths,
            (std::vector<fs::path>{plugins_ / "ext", plugins_ / "ext.rb"}));
  EXPECT_TRUE(receipt->backup_entries.empty());
  EXPECT_FALSE(receipt->backup_path.has_value());
  EXPECT_EQ(test::tree(plugins_),
            (std::vector<std::string>{"ext.rb=loader", "ext/main.rb=main", "ext/ui/x.html=x",
                                      "other.rb=someone else's"}));
}

TEST_F(RbzInstall, ReinstallBacksUpEveryReplacedEntryWithItsIndex) {
  auto first = Installer::install(request({{"ext.rb", "v1"}, {"ext/main.rb", "v1"}}));
  ASSERT_TRUE(first.has_value());
  // Wrapped in a single top-level folder this time: its children are the entries.
  auto again = request({{"wrap/ext.rb", "v2"}, {"wrap/ext/main.rb", "v2"}, {"wrap/new.rb", "n"}});
  again.previous = *first;
  auto receipt = Installer::install(again);
  ASSERT_TRUE(receipt.has_value()) << receipt.error();

  const auto names = backups();
  ASSERT_EQ(names.size(), 2u);
  // A backup name ends in a shared stamp, a dash and the entry's index. Cutting at the last dash
  // turns "S-0" into "S", so the same prefix serves to build both expected names.
  const std::string stamp = names[0].substr(std::string(".varnel-rbz-backup-su-ext-").size());
  const std::string prefix = ".varnel-rbz-backup-su-ext-" + stamp.substr(0, stamp.rfind('-'));
  // The index follows the sorted entries: ext gets 0 and ext.rb gets 1. new.rb replaced nothing,
  // so three installed paths come with only two backups.
  EXPECT_EQ(receipt->backup_entries,
            (std::vector<BackupEntry>{{plugins_ / "ext", plugins_ / (prefix + "-0")},
                                      {plugins_ / "ext.rb", plugins_ / (prefix + "-1")}}));
  // The single backup path is the first of the backup entries.
  EXPECT_EQ(receipt->backup_path, plugins_ / (prefix + "-0"));
  EXPECT_EQ(receipt->installed_paths,
            (std::vector<fs::path>{plugins_ / "ext", plugins_ / "ext.rb", plugins_ / "new.rb"}));
  EXPECT_EQ(test::read_file(plugins_ / (prefix + "-1")), "v1");
  EXPECT_EQ(test::read_file(plugins_ / "ext" / "main.rb"), "v2");
}

// "a" sorts before "b.rb", so it is already in place when b.rb fails, which gives the rollback
// something to undo.
TEST_F(RbzInstall, FailedSecondEntryRollsBackTheFirst) {
  test::write_file(plugins_ / "a" / "old.rb", "old a");
  test::write_file(plugins_ / "b.rb", "old b");
  // The former b.rb cannot be moved (immutable, for root too): its activation fails.
  test::ReadOnlyDir stuck(plugins_ / "b.rb");
  // Without the block b.rb would be replaced normally and no failure would occur, so there is
  // nothing to test.
  if (!stuck.ok()) GTEST_SKIP() << stuck.why_not();

  auto r = request({{"a/new.rb", "new a"}, {"b.rb", "new b"}});
  auto result = Installer::install(r);
  // Released only after install has returned, so the block also lasts through the rollback.
  stuck.release();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CoreError::permission_denied(plugins_.string()));
  EXPECT_EQ(test::tree(plugins_), (std::vector<std::string>{"a/old.rb=old a", "b.rb=old b"}));
  // list_names also reports dot names, as backups() relies on, so a backup or staging entry left
  // behind would show up here.
  EXPECT_EQ(test::list_names(plugins_), (std::vector<std::string>{"a", "b.rb"}));
}

TEST_F(RbzInstall, EmptyOrEscapingPackagesFailWithoutTouchingThePlugins) {
  test::write_file(plugins_ / "ext.rb", "kept");
  struct Case {
    std::vector<test::ZipEntry> entries;
    std::string text;
  };
  // The last two packages put a valid ok.rb beside the bad entry: the whole package must be
  // refused, not just the one name. The backslash in the second is reported as a forward slash, so
  // names are normalised before the check.
  const Case cases[] = {
      {{{"wrap/", ""}}, "install failed: RBZ package payload is empty"},
      {{{"ok.rb", "x"}, {"..\\evil.rb", "x"}},
       "security violation: path traversal is not allowed: ../evil.rb"},
      // A name the recovery at the next start would take for an interrupted install's leftover.
      {{{"ok.rb", "x"}, {".varnel-staging-other-1/evil.rb", "x"}},
       "security violation: package entry uses a name reserved for the installer: "
       ".varnel-staging-other-1"},
  };
  for (const auto& c : cases) {
    auto result = Installer::install(request(c.entries));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.text);
    EXPECT_EQ(test::list_names(plugins_), std::vector<std::string>{"ext.rb"});
    // This is where "../evil.rb" leads when resolved from the Plugins folder.
    EXPECT_FALSE(fs::exists(dir_ / "evil.rb"));
  }
}

}  // namespace
}  // namespace qelmar
