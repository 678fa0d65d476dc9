// What an install records of its files, and what a check of them finds after the disk changed:
// every route's manifest, the changes named exactly with their flags, forged rows, and the
// manifest through upgrade, restore and uninstall.

#include "core/manager/file_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/install/tests/install_fixture.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/recovery.hpp"
#include "tests/support/read_only_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Runs a real manager with its database, packages and install folders inside one temporary folder.
// A test writes a package with pack(), installs it with install(), changes the disk by hand and
// compares what changes() reads back.
class FileCheck : public ::testing::Test {
 protected:
  FileCheck() : manager_(open()) {}

  // Throws because a function that returns a value cannot use ASSERT_TRUE; gtest reports an
  // exception from the fixture's constructor as a failure of the test.
  static RizovevManager open_at(const fs::path& database) {
    auto manager = RizovevManager::open(database);
    if (!manager) throw std::runtime_error(manager.error().to_string());
    return std::move(*manager);
  }
  RizovevManager open() { return open_at(data_ / "state.sqlite"); }

  // Also writes the zip to "pack-<version>.zip", the name install() builds again from id and
  // version. The id stays "pack", so installing a second version is an upgrade of the first.
  CatalogItem pack(const std::string& version,
                   const std::vector<test::ZipEntry>& entries = kPackEntries) {
    CatalogItem item = test::make_item("pack", PackageKind::Asset, PackageFormat::ZipAsset,
                                       PluginHost::Photoshop, "Pack");
    item.version = version;
    test::attach_package(item, dir_ / ("pack-" + version + ".zip"), entries);
    return item;
  }
  Result<InstallReceipt> install(const CatalogItem& item, const fs::path& target) {
    // The package must already lie under this name: "su-a" in version 1.0.0 with the RbzPlugin
    // format is looked for as "su-a-1.0.0.rbz".
    const std::string ext = item.format == PackageFormat::RbzPlugin ? ".rbz" : ".zip";
    return manager_.install_item(
        item, dir_ / (item.id + "-" + item.version + ext), target,
        HostYear{item.host,
                 item.host == PluginHost::SketchUp ? std::uint16_t{2024} : std::uint16_t{2025}});
  }

  // Each change as "<path relative to the test folder> <flags>".
  std::vector<std::string> changes(const std::string& id) {
    auto check = check_item_files(manager_.store(), id, roots_);
    // A failed check becomes a line of its own, so the comparison in the test fails and prints the
    // reason.
    if (!check) return {"error: " + check.error().to_string()};
    std::vector<std::string> lines;
    for (const auto& change : check->report.changes)
      lines.push_back(change.path.lexically_relative(dir_.path()).string() + " " + change.flags());
    return lines;
  }

  // Static because pack() uses it as a default argument, which cannot name a non-static member.
  // There are enough files for each kind of damage to hit a different one, so that the kinds can
  // also be combined in one case.
  static inline const std::vector<test::ZipEntry> kPackEntries{
      {"Pack/a.png", "alpha"},     {"Pack/b.png", "bravo"}, {"Pack/sub/c.png", "charlie"},
      {"Pack/sub/d.png", "delta"}, {"Pack/e.png", "echo"},  {"Pack/f.png", "foxtrot"}};

  // Members are initialised in this order, and open() reads data_, which reads dir_; manager_ must
  // therefore stay below both. Destruction runs the other way, so the manager goes before the
  // temporary folder does.
  test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path plugins_ = dir_ / "Plugins";
  fs::path assets_ = data_ / "assets";
  RizovevManager manager_;
  // The folders a check may look into. "elsewhere", which several tests create directly under
  // dir_, is left out on purpose and plays the place outside.
  std::vector<fs::path> roots_{plugins_, assets_, data_};
};

// Each case starts from a fresh install, applies one change and expects the exact lines. The flags
// have fixed places: S for size, 5 for digest, M for mode, L for a link, with a dot where nothing
// differs; "alphA" keeps the five bytes of "alpha" and so gives ".5..".
TEST_F(FileCheck, EachChangeOnDiskIsNamedWithItsFlags) {
  const fs::path pack_dir = assets_ / "Pack";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"untouched", [] {}, {}},
      {"one byte flipped",
       [&] { test::write_file(pack_dir / "a.png", "alphA"); },
       {"data/assets/Pack/a.png .5.."}},
      {"truncated",
       [&] { fs::resize_file(pack_dir / "b.png", 2); },
       {"data/assets/Pack/b.png S5.."}},
      {"mode changed",
       [&] {
         // Adding one permission bit leaves the content alone, so only the M may show.
         fs::permissions(pack_dir / "sub" / "c.png", fs::perms::owner_exec, fs::perm_options::add);
       },
       {"data/assets/Pack/sub/c.png ..M."}},
      {"replaced by a link",
       [&] {
         // The link's target has other content than "delta"; a check that followed the link would
         // compare that content, while the expected "...L" shows neither S nor 5.
         fs::remove(pack_dir / "sub" / "d.png");
         fs::create_symlink("/etc/passwd", pack_dir / "sub" / "d.png");
       },
       {"data/assets/Pack/sub/d.png ...L"}},
      {"deleted", [&] { fs::remove(pack_dir / "e.png"); }, {"data/assets/Pack/e.png missing"}},
      {"added",
       [&] { test::write_file(pack_dir / "sub" / "mine.txt", "the user's"); },
       {"data/assets/Pack/sub/mine.txt extra"}},
      {"all of them at once",
       [&] {
         // The same changes as in the cases above, now together. The expected lines come in path
         // order, not in the order the changes are made here, and .DS_Store gets none.
         test::write_file(pack_dir / "a.png", "alphA");
         fs::resize_file(pack_dir / "b.png", 2);
         fs::permissions(pack_dir / "sub" / "c.png", fs::perms::owner_exec, fs::perm_options::add);
         fs::remove(pack_dir / "sub" / "d.png");
         fs::create_symlink("/etc/passwd", pack_dir / "sub" / "d.png");
         fs::remove(pack_dir / "e.png");
         test::write_file(pack_dir / "sub" / "mine.txt", "the user's");
         // Finder's metadata is never the user's file.
         test::write_file(pack_dir / ".DS_Store", "finder");
       },
       {"data/assets/Pack/a.png .5..", "data/assets/Pack/b.png S5..",
        "data/assets/Pack/e.png missing", "data/assets/Pack/sub/c.png ..M.",
        "data/assets/Pack/sub/d.png ...L", "data/assets/Pack/sub/mine.txt extra"}},
      {"a file became a folder",
       [&] {
         // The name still exists, so this is not "missing", but there is no file content left to
         // compare, hence "?".
         fs::remove(pack_dir / "f.png");
         fs::create_directory(pack_dir / "f.png");
       },
       {"data/assets/Pack/f.png ?"}},
      {"a folder became a link out of the roots",
       [&] {
         // The link leads to a folder whose c.png has the recorded content. A check that went
         // through it would find c.png intact and d.png missing; both must read "?" instead.
         fs::remove_all(pack_dir / "sub");
         fs::create_directory_symlink(dir_ / "elsewhere", pack_dir / "sub");
       },
       {"data/assets/Pack/sub ...L", "data/assets/Pack/sub/c.png ?",
        "data/assets/Pack/sub/d.png ?"}},
  };
  // Holds the same bytes as the packaged sub/c.png, so reading through the link would wrongly look
  // like a match.
  test::write_file(dir_ / "elsewhere" / "c.png", "charlie");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the last case's damage. remove_all deletes a link itself and not what it points to,
    // so the targets of the links made by the cases survive.
    fs::remove_all(pack_dir);
    // The index of the case becomes the version: the first installs 1.0.0, the tenth 1.0.9. This
    // works because `c` is a reference into `cases`; a copy would have an unrelated address.
    auto installed = install(pack("1.0." + std::to_string(&c - cases.data())), assets_);
    ASSERT_TRUE(installed) << installed.error();
    c.change();
    EXPECT_EQ(changes("pack"), c.expected);
  }
  // Nothing outside the roots was read or changed, and a check changes nothing.
  EXPECT_EQ(test::tree(dir_ / "elsewhere"), std::vector<std::string>{"c.png=charlie"});
}

// Installs a folder package, an extension and a 3ds Max plugin, and reads the recorded rows back
// directly, since a clean check alone would not show that a row is absent.
TEST_F(FileCheck, EveryRouteRecordsItsFiles) {
  // A folder package: its folders and files with sizes, digests and modes.
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  auto files = manifest_rows::load(manager_.store(), "pack");
  // The first half rules out a failed load, the second an item without a manifest.
  ASSERT_TRUE(files && *files);
  std::vector<std::string> listed;
  for (const auto& entry : **files) {
    EXPECT_EQ(entry.root, assets_);
    listed.push_back(entry.path.string() + " " + std::string(to_string(entry.type)));
  }
  // The rows come back in path order, a folder before what it holds; the index 1 used below for
  // a.png rests on that.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Pack folder", "Pack/a.png file", "Pack/b.png file",
                                      "Pack/e.png file", "Pack/f.png file", "Pack/sub folder",
                                      "Pack/sub/c.png file", "Pack/sub/d.png file"}));
  const auto& a = (**files)[1];
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.sha256, test::sha256_hex("alpha"));
  // The mode is compared with the installed file rather than with a constant, because the
  // process's umask can affect it. The mask 07777 drops the file type bits that stat puts in the
  // same field.
  struct stat info {};
  ASSERT_EQ(::stat((assets_ / "Pack" / "a.png").c_str(), &info), 0);
  EXPECT_EQ(a.mode, info.st_mode & 07777);

  // An extension: each entry under the Plugins folder, nothing else of that folder.
  test::write_file(plugins_ / "someone_else.rb", "not ours");
  CatalogItem ext = test::make_item("su-a", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                    PluginHost::SketchUp, "su-a");
  test::attach_package(ext, dir_ / "su-a-1.0.0.rbz",
                       {{"su_a.rb", "loader"}, {"su_a/main.rb", "main"}});
  // The extension's entries lie loose among those of others, so its record cannot be a listing of
  // the whole Plugins folder; someone_else.rb must neither be recorded nor be reported as extra.
  ASSERT_TRUE(install(ext, plugins_));
  EXPECT_EQ(changes("su-a"), std::vector<std::string>{});
  files = manifest_rows::load(manager_.store(), "su-a");
  ASSERT_TRUE(files && *files);
  listed.clear();
  for (const auto& entry : **files) listed.push_back(entry.path.string());
  // The order is that of the plain strings: '.' sorts before '/', which puts "su_a.rb" ahead of
  // "su_a/main.rb".
  EXPECT_EQ(listed, (std::vector<std::string>{"su_a", "su_a.rb", "su_a/main.rb"}));

  // A 3ds Max plugin: its folder and the start-up launcher the installer wrote.
  const fs::path max_dir = dir_ / "3dsMax";
  // changes() passes roots_ to the check, so the plugin's folder has to be one of them before its
  // files can be compared.
  roots_.push_back(max_dir);
  CatalogItem max = test::make_item("max-a", PackageKind::Plugin, PackageFormat::ZipDirectory,
                                    PluginHost::ThreeDsMax, "MaxA");
  test::attach_package(max, dir_ / "max-a-1.0.0.zip", {{"MaxA/menu.ms", "menu"}});
  auto installed = manager_.install_item(max, dir_ / "max-a-1.0.0.zip", max_dir,
                                         HostYear{PluginHost::ThreeDsMax, 2025});
  ASSERT_TRUE(installed) << installed.error();
  files = manifest_rows::load(manager_.store(), "max-a");
  ASSERT_TRUE(files && *files);
  listed.clear();
  for (const auto& entry : **files) listed.push_back(entry.path.string());
  // The zip holds only menu.ms; the launcher is recorded although it came from no package. The
  // startup folder around it has no row.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"MaxA", "MaxA/menu.ms", "startup/qelmar_3dsmax_menu.ms"}));
  EXPECT_EQ(changes("max-a"), std::vector<std::string>{});
  test::write_file(max_dir / "startup" / "qelmar_3dsmax_menu.ms", "edited by hand");
  EXPECT_EQ(changes("max-a"),
            std::vector<std::string>{"3dsMax/startup/qelmar_3dsmax_menu.ms S5.."});
}

// Walks one item through 1.0.0, 2.0.0, back, forward and away. The two versions share no file
// name, so the manifest's last row tells which version it describes.
TEST_F(FileCheck, UpgradeRestoreAndUninstallKeepTheManifestInStep) {
  ASSERT_TRUE(install(pack("1.0.0", {{"Pack/one.png", "1"}}), assets_));
  ASSERT_TRUE(install(pack("2.0.0", {{"Pack/two.png", "2"}}), assets_));
  EXPECT_EQ(changes("pack"), std::vector<std::string>{});
  auto current = manifest_rows::load(manager_.store(), "pack");
  ASSERT_TRUE(current && *current);
  // back() is the last row in path order, here the only file, after the row of the "Pack" folder.
  EXPECT_EQ((*current)->back().path, fs::path("Pack/two.png"));

  // Back to 1.0.0: its own files are the manifest again, and they match.
  auto restored = manager_.restore_previous("pack", roots_);
  // A restore swaps the two versions rather than dropping the newer one, which is why the second
  // call below leads to 2.0.0 again.
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->version, "1.0.0");
  current = manifest_rows::load(manager_.store(), "pack");
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->back().path, fs::path("Pack/one.png"));
  EXPECT_EQ(changes("pack"), std::vector<std::string>{});
  // And forward again.
  ASSERT_TRUE(manager_.restore_previous("pack", roots_));
  EXPECT_EQ(changes("pack"), std::vector<std::string>{});
  EXPECT_EQ((*manifest_rows::load(manager_.store(), "pack"))->back().path,
            fs::path("Pack/two.png"));

  ASSERT_TRUE(manager_.uninstall_item("pack", roots_));
  // Both loads must succeed and find nothing, so no row outlives the item.
  EXPECT_FALSE(*manifest_rows::load(manager_.store(), "pack"));
  EXPECT_FALSE(*manifest_rows::load(manager_.store(), "pack", true));
  // An item that is gone is an error, NotFound, unlike an installed item without a manifest, for
  // which the check succeeds with has_manifest false.
  auto gone = check_item_files(manager_.store(), "pack", roots_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
}

TEST_F(FileCheck, OlderInstallsHaveNoManifestAndForgedRowsAreNotFollowed) {
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  // An item recorded before manifests were kept: nothing compared, nothing changed.
  ASSERT_TRUE(manager_.store().connection().execute_batch("DELETE FROM installed_files"));
  auto older = check_item_files(manager_.store(), "pack", roots_);
  ASSERT_TRUE(older);
  // changed() is false here as well, so a caller has to look at has_manifest to tell "nothing
  // changed" from "nothing to compare with".
  EXPECT_FALSE(older->has_manifest);
  EXPECT_FALSE(older->changed());

  // Rows that point outside the install roots are reported and never read.
  test::write_file(dir_ / "elsewhere" / "secret", "keep");
  // Three ways out of the roots: a permitted root with a path that climbs, where
  // "../../elsewhere/secret" from data/assets ends in elsewhere; a root that is itself outside;
  // and "." naming that outside root as a folder.
  ASSERT_TRUE(manager_.store().connection().execute_batch(
      "INSERT INTO installed_files VALUES ('pack', 0, '" + assets_.string() +
      "', '../../elsewhere/secret', 'file', 4, 'x', 420, NULL), ('pack', 0, '" +
      (dir_ / "elsewhere").string() + "', 'secret', 'file', 4, 'x', 420, NULL), ('pack', 0, '" +
      (dir_ / "elsewhere").string() + "', '.', 'folder', 0, NULL, 493, NULL)"));
  auto forged = check_item_files(manager_.store(), "pack", roots_);
  ASSERT_TRUE(forged);
  // Checked with ASSERT before the loop, which would pass without testing anything if the report
  // were empty.
  ASSERT_EQ(forged->report.changes.size(), 3u);
  for (const auto& change : forged->report.changes)
    EXPECT_EQ(change.problem, CheckProblem::OutsideRoots) << change.path;
  EXPECT_EQ(test::tree(dir_ / "elsewhere"), std::vector<std::string>{"secret=keep"});
}

TEST_F(FileCheck, AnUnreadableFileIsAClearLine) {
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  const fs::path file = assets_ / "Pack" / "a.png";
  // With no permission bits even the owner cannot open the file, though it can still be found by
  // name.
  fs::permissions(file, fs::perms::none);
  // Loaded before the fork below, so that the child works on rows in memory and needs neither the
  // database file nor a SQLite connection carried across fork.
  auto files = manifest_rows::load(manager_.store(), "pack");
  ASSERT_TRUE(files && *files);
  // The check itself, where the file cannot be read: as this user, or (root reads anything) in a
  // child that has given up root for "nobody".
  auto unreadable_line = [&]() -> bool {
    // Exactly one line is expected, so the unreadable file must not also count as missing or
    // altered, nor stop the check of the others. The detail must carry some text; its wording is
    // left open.
    const auto report = check_files(**files, roots_);
    return report.changes.size() == 1 && report.changes[0].path == file &&
           report.changes[0].problem == CheckProblem::Unreadable &&
           report.changes[0].flags() == "?" && !report.changes[0].detail.empty();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(unreadable_line());
    return;
  }
  // Every folder on the way can be passed through by anyone.
  for (fs::path folder = file.parent_path(); folder != dir_.path().parent_path();
       folder = folder.parent_path())
    fs::permissions(folder, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  // The rights are given up in a child because setuid from root cannot be taken back, and the rest
  // of the test run still needs them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has to leave through _exit: returning from here would run the fixture's destructors
  // and the remaining tests a second time.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The group goes first; once setuid has given up root, setgid would no longer be permitted.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    ::_exit(unreadable_line() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so this comes before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not reported as one unreadable file; 3: no user nobody";
}

// Adds a file inside a recorded folder, a whole new folder and a Finder file, then uninstalls
// twice: once where it has to fail and once for real.
TEST_F(FileCheck, UninstallKeepsWhatTheUserAdded) {
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  test::write_file(assets_ / "Pack" / "sub" / "mine.txt", "the user's");
  test::write_file(assets_ / "Pack" / "notes" / "n.txt", "notes");
  test::write_file(assets_ / "Pack" / ".DS_Store", "finder");
  {
    // A failed uninstall moves nothing, the user's files included.
    test::ReadOnlyDir read_only(assets_);
    // Where the folder cannot be made read-only, just this part is left out and the rest of the
    // test still runs. The block's end lifts the protection before the real uninstall.
    if (read_only.ok()) {
      EXPECT_FALSE(manager_.uninstall_item("pack", roots_));
      EXPECT_EQ(test::read_file(assets_ / "Pack" / "sub" / "mine.txt"), "the user's");
      EXPECT_EQ(test::list_names(assets_), (std::vector<std::string>{"Pack"}));
    }
  }
  auto kept = manager_.uninstall_item("pack", roots_);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(fs::exists(assets_ / "Pack"));
  // Two entries for two additions: "notes" moves as one folder because nothing in it was
  // installed, while mine.txt moves alone out of the recorded "sub". The .DS_Store is not kept.
  ASSERT_EQ(kept->size(), 2u);
  const auto names = test::list_names(assets_);
  ASSERT_EQ(names.size(), 1u);
  // The rest of the name differs from run to run, so only its beginning is compared; rfind with
  // position 0 matches at the start or not at all.
  EXPECT_EQ(names[0].rfind("Pack.kept-", 0), 0u) << names[0];
  const fs::path keeping = assets_ / names[0];
  // Kept files stay at the same place relative to the item's folder: Pack/sub/mine.txt becomes
  // sub/mine.txt under the keeping folder.
  EXPECT_EQ((*kept)[0], (KeptFile{assets_ / "Pack" / "notes", keeping / "notes"}));
  EXPECT_EQ((*kept)[1],
            (KeptFile{assets_ / "Pack" / "sub" / "mine.txt", keeping / "sub" / "mine.txt"}));
  EXPECT_EQ(test::tree(keeping),
            (std::vector<std::string>{"notes/n.txt=notes", "sub/mine.txt=the user's"}));
}

// Repair from the package already on disk (no server involved): exactly the changed and missing
// files come back, the user's file stays, and the check finds nothing afterwards.
TEST_F(FileCheck, RepairPutsBackExactlyWhatChanged) {
  const fs::path pack_dir = assets_ / "Pack";
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  const fs::path package = dir_ / "pack-1.0.0.zip";
  // From here on, one damage of each kind: content, size, mode, a missing file, a folder swapped
  // for a link, and a file of the user's own.
  test::write_file(pack_dir / "a.png", "alphA");
  fs::resize_file(pack_dir / "b.png", 2);
  fs::permissions(pack_dir / "f.png", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(pack_dir / "e.png");
  fs::remove_all(pack_dir / "sub");
  fs::create_directory_symlink(dir_ / "elsewhere", pack_dir / "sub");
  // Lies where Pack/sub/c.png now leads through the link. A repair that wrote through it would
  // overwrite this text, which is compared again below.
  test::write_file(dir_ / "elsewhere" / "c.png", "not ours");
  test::write_file(pack_dir / "mine.txt", "the user's");

  auto repaired = manager_.repair_item("pack", package, roots_);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->added, std::vector<fs::path>{pack_dir / "mine.txt"});
  // "sub" is listed besides its two files because the folder itself had turned into a link and had
  // to be made again.
  EXPECT_EQ(repaired->repaired,
            (std::vector<fs::path>{pack_dir / "a.png", pack_dir / "b.png", pack_dir / "e.png",
                                   pack_dir / "f.png", pack_dir / "sub", pack_dir / "sub" / "c.png",
                                   pack_dir / "sub" / "d.png"}));
  // The user's file stays and is still not part of the manifest, so this one line remains after a
  // complete repair.
  EXPECT_EQ(changes("pack"), std::vector<std::string>{"data/assets/Pack/mine.txt extra"});
  EXPECT_EQ(
      test::tree(pack_dir),
      (std::vector<std::string>{"a.png=alpha", "b.png=bravo", "e.png=echo", "f.png=foxtrot",
                                "mine.txt=the user's", "sub/c.png=charlie", "sub/d.png=delta"}));
  // Nothing of the work is left behind, and the link's target was not touched.
  EXPECT_EQ(test::list_names(assets_), std::vector<std::string>{"Pack"});
  EXPECT_EQ(test::tree(dir_ / "elsewhere"), std::vector<std::string>{"c.png=not ours"});
  // No activation may stay recorded once the repair is done; an open entry would mean unfinished
  // work.
  EXPECT_TRUE(manager_.store().list_activations()->empty());

  // Nothing to do is no error; a package of other content changes nothing.
  ASSERT_TRUE(manager_.repair_item("pack", package, roots_));
  test::write_file(pack_dir / "a.png", "alphA");
  pack("9.9.9", {{"Pack/a.png", "other"}});  // writes its package
  // The package's a.png does not have the recorded content, so it cannot stand in for the
  // installed one. The damaged "alphA" must remain as it was, with no work folder beside it.
  auto refused = manager_.repair_item("pack", dir_ / "pack-9.9.9.zip", roots_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::InstallFailed);
  EXPECT_EQ(test::read_file(pack_dir / "a.png"), "alphA");
  EXPECT_EQ(test::list_names(assets_), std::vector<std::string>{"Pack"});

  // No manifest: nothing to compare with.
  ASSERT_TRUE(manager_.store().connection().execute_batch("DELETE FROM installed_files"));
  // Unlike a check, which succeeds without a manifest, a repair fails, since it could not tell
  // which files to put back.
  auto older = manager_.repair_item("pack", package, roots_);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().kind(), ErrorKind::State);
}

// A repair killed at each of its file moves: the next start leaves every file as it was before
// the repair (the journal rolls it back), and a repair run then completes.
TEST_F(FileCheck, ARepairCutShortIsRolledBack) {
  const fs::path pack_dir = assets_ / "Pack";
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  const fs::path package = dir_ / "pack-1.0.0.zip";
  // The step picks the point at which the child is killed. Each round damages, repairs in the
  // child and recovers, so it does not depend on how the round before ended.
  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    test::write_file(pack_dir / "a.png", "alphA");
    // After a rolled-back round the file is already gone; remove then returns false and does not
    // throw.
    fs::remove(pack_dir / "e.png");
    // Taken after the damage: a roll-back has to bring back the damaged state, not the healthy
    // one.
    const auto before = test::tree(pack_dir);
    const bool finished = test::run_in_killable_child(
        step, {},
        [&] {
          // The child opens its own manager, because a SQLite connection must not be used across a
          // fork.
          auto manager = open();
          return manager.repair_item("pack", package, roots_).has_value();
        },
        "repair");
    // Plays the next start, in the parent, on the same database; it also runs after a repair that
    // finished and must not undo that one.
    auto recovered = recover_interrupted_work({.state_path = data_ / "state.sqlite",
                                               .downloads_dir = data_ / "downloads",
                                               .work_roots = roots_},
                                              "interrupted");
    ASSERT_TRUE(recovered) << recovered.error();
    // Only two outcomes are allowed: the child got to the end and the check is clean, or it was
    // cut and the tree equals `before`. A mix, such as a.png repaired and e.png still missing,
    // fails either way.
    if (finished) {
      EXPECT_EQ(changes("pack"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(test::tree(pack_dir), before);
    }
    EXPECT_EQ(test::list_names(assets_), std::vector<std::string>{"Pack"});
  }
  // Has to succeed whether the last round was rolled back or had already repaired everything.
  ASSERT_TRUE(manager_.repair_item("pack", package, roots_));
  EXPECT_EQ(changes("pack"), std::vector<std::string>{});
}

TEST_F(FileCheck, AnUpgradeKeepsWhatTheUserAdded) {
  ASSERT_TRUE(install(pack("1.0.0"), assets_));
  test::write_file(assets_ / "Pack" / "sub" / "mine.txt", "the user's");
  // This version has neither mine.txt nor the "sub" folder around it, so the user's file cannot
  // simply stay where it is.
  const CatalogItem next = pack("2.0.0", {{"Pack/a.png", "alpha 2"}});
  std::vector<KeptFile> kept;
  auto upgraded = manager_.install_item(next, dir_ / "pack-2.0.0.zip", assets_, {}, {}, &kept);
  ASSERT_TRUE(upgraded) << upgraded.error();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_file(kept[0].to), "the user's");
  // Three levels up from the file: "sub", the keeping folder, then assets_. The keeping folder
  // thus lies beside Pack, and its name is checked next, two levels up.
  EXPECT_EQ(kept[0].to.parent_path().parent_path().parent_path(), assets_);
  EXPECT_EQ(kept[0].to.parent_path().parent_path().filename().string().rfind("Pack.kept-", 0), 0u);
  // The new Pack holds just its own files; had mine.txt been left in it, the check would report it
  // as extra.
  EXPECT_EQ(changes("pack"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qelmar
