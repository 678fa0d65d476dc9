// A power cut at any point of an install, an upgrade of an extension, an uninstall (keeping the
// files the user added), a repair or a restore of the previous version must leave every path with
// one whole version, and the record must agree with what is on disk once the recovery of the next
// start has run; the item then installs again.
//
// The operation runs once through a recording file-system seam; every state that a power cut
// could have left (crash_states.hpp states the persistence model) is then written to disk in
// turn, recovered and checked. The number of states each operation covered is printed.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/install/tests/crash_states.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "core/install/tests/recording_file_system.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/recovery.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// What a path holds, whole: "-" when nothing, "file:" + content, or "folder:" + every file
// below it with its content.
std::string describe(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return "-";
  if (fs::is_regular_file(status)) return "file:" + test::read_file(path);
  std::string out = "folder:";
  for (const auto& file : test::tree(path)) out += file + ";";
  return out;
}

std::string folder_of(const std::map<std::string, std::string>& files) {
  std::string out = "folder:";
  for (const auto& [name, content] : files) out.append(name).append("=").append(content) += ";";
  return out;
}

// One version the record may name after a power cut, and what the disk must then show.
struct Version {
  std::string version;                        // empty: no record
  std::map<std::string, std::string> layout;  // path below the root -> describe()
  // Former content that must still be somewhere: a name prefix -> describe().
  std::map<std::string, std::string> kept;
};

class PowerCut : public ::testing::Test {
 protected:
  PowerCut() { fs::create_directories(downloads_); }

  RizovevManager manager() {
    auto opened = RizovevManager::open(database_);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  CatalogItem item(const std::string& id, PackageKind kind, PackageFormat format,
                   const std::string& version, const std::vector<test::ZipEntry>& entries) {
    CatalogItem made = test::make_item(id, kind, format, PluginHost::SketchUp, "Pack");
    made.version = version;
    const fs::path package = dir_ / (id + "-" + version + ".zip");
    test::attach_package(made, package, entries);
    packages_[version] = package;
    return made;
  }

  void install(const CatalogItem& item) {
    auto done = manager().install_item(item, packages_.at(item.version), root_,
                                       HostYear{PluginHost::SketchUp, 2024});
    ASSERT_TRUE(done) << done.error();
  }

  // Records `operation`, then recovers and checks every crash state.
  void check_every_crash_state(const std::string& name, const std::string& item_id,
                               const std::function<void()>& operation,
                               const std::vector<Version>& versions, const CatalogItem& again) {
    test::RecordingFileSystem recording(root_, database_);
    {
      ScopedFileSystem seam(recording);
      operation();
    }
    recording.finish();
    if (HasFatalFailure()) return;
    const auto states = test::build_crash_states(recording);
    std::cout << "[ power cut ] " << name << ": " << states.size() << " crash states from "
              << recording.ops().size() << " recorded operations (" << recording.flush_count()
              << " flushes)\n";
    for (const auto& state : states) {
      check_state(recording, state, item_id, versions, again);
      if (HasFailure()) return;  // the first state that breaks is the one worth reading
    }
  }

  // The power is cut a second time, during the recovery of each state of `operation`: that
  // recovery is recorded, and every state it could leave is recovered again and checked.
  void check_cut_during_recovery(const std::string& name, const std::string& item_id,
                                 const std::function<void()>& operation,
                                 const std::vector<Version>& versions, const CatalogItem& again) {
    test::RecordingFileSystem recording(root_, database_);
    {
      ScopedFileSystem seam(recording);
      operation();
    }
    recording.finish();
    if (HasFatalFailure()) return;
    std::size_t count = 0;
    for (const auto& state : test::build_crash_states(recording)) {
      SCOPED_TRACE("first cut: " + state.label);
      test::materialize(state, recording, database_);
      test::RecordingFileSystem recovering(root_, database_);
      {
        ScopedFileSystem seam(recovering);
        auto recovered = recover_interrupted_work({database_, downloads_, {root_}}, "interrupted");
        ASSERT_TRUE(recovered) << recovered.error();
      }
      recovering.finish();
      for (const auto& second : test::build_crash_states(recovering)) {
        ++count;
        check_state(recovering, second, item_id, versions, again);
        if (HasFailure()) return;
      }
    }
    std::cout << "[ power cut ] " << name << ", cut again during the recovery: " << count
              << " crash states\n";
  }

  void check_state(const test::RecordingFileSystem& recording, const test::CrashState& state,
                   const std::string& item_id, const std::vector<Version>& versions,
                   const CatalogItem& again) {
    SCOPED_TRACE(state.label);
    test::materialize(state, recording, database_);
    auto recovered = recover_interrupted_work({database_, downloads_, {root_}}, "interrupted");
    ASSERT_TRUE(recovered) << recovered.error();

    std::string version;
    {
      auto store = StateStore::open(database_);
      ASSERT_TRUE(store) << store.error();
      auto record = store->get_installed(item_id);
      ASSERT_TRUE(record) << record.error();
      if (*record) version = (*record)->version;
    }
    // The disk must show one of the layouts the record's version allows (a repair's version
    // has two: before and after).
    const auto names = test::list_names(root_);
    auto kept_somewhere = [&](const std::string& prefix, const std::string& content) {
      for (const auto& name : names) {
        if (name.rfind(prefix, 0) == 0 && describe(root_ / name) == content) return true;
      }
      return false;
    };
    auto shows = [&](const Version& v) {
      for (const auto& [path, content] : v.layout) {
        if (describe(root_ / path) != content) return false;
      }
      for (const auto& [prefix, content] : v.kept) {
        if (!kept_somewhere(prefix, content)) return false;
      }
      return true;
    };
    const Version* expected = nullptr;
    for (const auto& v : versions) {
      if (v.version == version && (expected == nullptr || shows(v))) expected = &v;
    }
    ASSERT_NE(expected, nullptr) << "the record names version '" << version << "'";
    for (const auto& [path, content] : expected->layout)
      EXPECT_EQ(describe(root_ / path), content) << path << " under version '" << version << "'";
    for (const auto& [prefix, content] : expected->kept) {
      EXPECT_TRUE(kept_somewhere(prefix, content))
          << "former content " << content << " lost (" << prefix << "...)";
    }
    for (const auto& name : names) {
      EXPECT_NE(name.rfind(".varnel-staging-", 0), 0u) << name;
      EXPECT_NE(name.rfind(".varnel-removal-", 0), 0u) << name;
    }
    // The item installs again over whatever the power cut left.
    auto installed = manager().install_item(again, packages_.at(again.version), root_,
                                            HostYear{PluginHost::SketchUp, 2024});
    ASSERT_TRUE(installed) << installed.error();
  }

  test::TempDir dir_;
  fs::path root_ = dir_ / "target";
  fs::path database_ = dir_ / "data" / "state.sqlite";
  fs::path downloads_ = dir_ / "downloads";
  std::map<std::string, fs::path> packages_;
};

const std::map<std::string, std::string> kFolderV1{
    {"a.txt", "v1 a"}, {"old.txt", "v1 old"}, {"sub/b.txt", "v1 b"}};
const std::map<std::string, std::string> kFolderV2{
    {"a.txt", "v2 a"}, {"sub/b.txt", "v2 b"}, {"sub/c.txt", "v2 c"}};

std::vector<test::ZipEntry> entries_of(const std::string& top,
                                       const std::map<std::string, std::string>& files) {
  std::vector<test::ZipEntry> entries;
  entries.reserve(files.size());
  for (const auto& [name, content] : files) entries.push_back({top + name, content});
  return entries;
}

TEST_F(PowerCut, FolderUpgradeAndUninstallLeaveOneWholeVersion) {
  const CatalogItem v1 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "1.0",
                              entries_of("Top/", kFolderV1));
  const CatalogItem v2 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "2.0",
                              entries_of("Top/", kFolderV2));
  install(v1);
  if (HasFatalFailure()) return;
  const std::string old_folder = folder_of(kFolderV1);
  const std::string new_folder = folder_of(kFolderV2);

  check_every_crash_state(
      "folder upgrade", "pack", [&] { install(v2); },
      {{"1.0", {{"Pack", old_folder}}, {}},
       {"2.0", {{"Pack", new_folder}}, {{".Pack.backup-", old_folder}}}},
      v2);
  if (HasFailure()) return;

  // The last crash state's install again left version 2.0 installed: uninstall it.
  check_every_crash_state(
      "uninstall", "pack", [&] { ASSERT_TRUE(manager().uninstall_item("pack", {root_})); },
      {{"2.0", {{"Pack", new_folder}}, {}}, {"", {{"Pack", "-"}}, {}}}, v2);
}

TEST_F(PowerCut, ACutDuringTheRecoveryOfAnUpgradeLeavesOneWholeVersion) {
  const CatalogItem v1 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "1.0",
                              entries_of("Top/", kFolderV1));
  const CatalogItem v2 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "2.0",
                              entries_of("Top/", kFolderV2));
  install(v1);
  if (HasFatalFailure()) return;
  const std::string old_folder = folder_of(kFolderV1);
  const std::string new_folder = folder_of(kFolderV2);
  check_cut_during_recovery(
      "folder upgrade", "pack", [&] { install(v2); },
      {{"1.0", {{"Pack", old_folder}}, {}},
       {"2.0", {{"Pack", new_folder}}, {{".Pack.backup-", old_folder}}}},
      v2);
}

TEST_F(PowerCut, RestoreOfThePreviousVersionLeavesOneWholeVersion) {
  const CatalogItem v1 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "1.0",
                              entries_of("Top/", kFolderV1));
  const CatalogItem v2 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "2.0",
                              entries_of("Top/", kFolderV2));
  install(v1);
  install(v2);
  if (HasFatalFailure()) return;
  const std::string old_folder = folder_of(kFolderV1);
  const std::string new_folder = folder_of(kFolderV2);

  check_every_crash_state(
      "restore", "pack",
      [&] {
        auto restored = manager().restore_previous("pack", {root_});
        ASSERT_TRUE(restored) << restored.error();
      },
      {{"2.0", {{"Pack", new_folder}}, {{".Pack.backup-", old_folder}}},
       {"1.0", {{"Pack", old_folder}}, {{".Pack.backup-", new_folder}}}},
      v2);
}

TEST_F(PowerCut, ExtensionUpgradeWithRenamedEntriesLeavesOneWholeVersion) {
  const CatalogItem v1 =
      item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin, "1.0",
           {{"ext.rb", "v1 loader"}, {"ext/main.rb", "v1 main"}, {"ext/old.rb", "v1 old"}});
  const CatalogItem v2 = item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin, "2.0",
                              {{"ext.rb", "v2 loader"}, {"ext_v2/main.rb", "v2 main"}});
  install(v1);
  if (HasFatalFailure()) return;
  const std::string old_folder = "folder:main.rb=v1 main;old.rb=v1 old;";

  check_every_crash_state(
      "extension upgrade", "su-ext", [&] { install(v2); },
      {{"1.0", {{"ext.rb", "file:v1 loader"}, {"ext", old_folder}, {"ext_v2", "-"}}, {}},
       {"2.0",
        {{"ext.rb", "file:v2 loader"}, {"ext_v2", "folder:main.rb=v2 main;"}, {"ext", "-"}},
        {{".varnel-upgrade-backup-su-ext-", old_folder},
         {".varnel-rbz-backup-su-ext-", "file:v1 loader"}}}},
      v2);
}

// The other routes that the plan executor runs, each cut at every point: an uninstall of a
// folder holding a file the user added (the file is either back in the folder or kept aside,
// never lost), and a repair (the item as it was, or repaired).
TEST_F(PowerCut, UninstallKeepingAddedFilesAndRepairLeaveOneWholeVersion) {
  const CatalogItem v1 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "1.0",
                              entries_of("Top/", kFolderV1));
  auto with_mine = kFolderV1;
  with_mine["mine.txt"] = "the user's";
  auto damaged = kFolderV1;
  damaged["a.txt"] = "damaged";
  damaged.erase("sub/b.txt");
  struct Route {
    std::string name;
    std::function<void()> damage;  // what happens to the installed folder before the operation
    std::function<void()> operation;
    std::vector<Version> versions;
  };
  const std::vector<Route> routes{
      {"uninstall keeping an added file",
       [&] { test::write_file(root_ / "Pack" / "mine.txt", "the user's"); },
       [&] { ASSERT_TRUE(manager().uninstall_item("pack", {root_})); },
       {{"1.0", {{"Pack", folder_of(with_mine)}}, {}},
        {"", {{"Pack", "-"}}, {{"Pack.kept-", "folder:mine.txt=the user's;"}}}}},
      {"repair",
       [&] {
         test::write_file(root_ / "Pack" / "a.txt", "damaged");
         fs::remove(root_ / "Pack" / "sub" / "b.txt");
       },
       [&] {
         auto repaired = manager().repair_item("pack", packages_.at("1.0"), {root_});
         ASSERT_TRUE(repaired) << repaired.error();
         ASSERT_EQ(repaired->repaired.size(), 2u);
       },
       {{"1.0", {{"Pack", folder_of(damaged)}}, {}},
        {"1.0", {{"Pack", folder_of(kFolderV1)}}, {}}}},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    install(v1);
    if (HasFatalFailure()) return;
    route.damage();
    check_every_crash_state(route.name, "pack", route.operation, route.versions, v1);
    if (HasFailure()) return;
  }
}

// The real file system, with the flush of call number `failing` (from 1) failing with EIO.
class FailingFlush : public RealFileSystem {
 public:
  explicit FailingFlush(int failing) : failing_(failing) {}
  Result<void> flush_file(const fs::path& path) override {
    return ++calls_ == failing_
               ? fail(flush_failed(path, std::make_error_code(std::errc::io_error)))
               : RealFileSystem::flush_file(path);
  }
  Result<void> flush_folder(const fs::path& path) override {
    return ++calls_ == failing_
               ? fail(flush_failed(path, std::make_error_code(std::errc::io_error)))
               : RealFileSystem::flush_folder(path);
  }
  // One by one (the interface's default, not the real batch), so that each file's flush can be
  // the failing one.
  Result<void> flush_files(const std::vector<fs::path>& files) override {
    return FileSystemOps::flush_files(files);  // NOLINT(bugprone-parent-virtual-call)
  }
  int calls() const noexcept { return calls_; }

 private:
  int failing_;
  int calls_ = 0;
};

// Whichever flush fails, the upgrade fails naming the path that could not be written, and the
// former version is back in place with its record.
TEST_F(PowerCut, AFailedFlushFailsTheInstallAndUndoesIt) {
  const CatalogItem v1 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "1.0",
                              entries_of("Top/", kFolderV1));
  const CatalogItem v2 = item("pack", PackageKind::Asset, PackageFormat::ZipAsset, "2.0",
                              entries_of("Top/", kFolderV2));
  install(v1);
  if (HasFatalFailure()) return;
  int flushes = 0;
  {
    FailingFlush counting(0);
    ScopedFileSystem seam(counting);
    install(v2);
    flushes = counting.calls();
  }
  ASSERT_GT(flushes, 5);
  // Back to version 1 by a restore, then each flush of the upgrade fails once.
  ASSERT_TRUE(manager().restore_previous("pack", {root_}));
  for (int failing = 1; failing <= flushes; ++failing) {
    SCOPED_TRACE("flush " + std::to_string(failing) + " fails");
    ASSERT_EQ(describe(root_ / "Pack"), folder_of(kFolderV1));
    FailingFlush failing_fs(failing);
    ScopedFileSystem seam(failing_fs);
    auto done = manager().install_item(v2, packages_.at("2.0"), root_,
                                       HostYear{PluginHost::SketchUp, 2024});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), ErrorKind::Io);
    EXPECT_EQ(done.error().to_string().rfind("写入磁盘失败：" + root_.string(), 0), 0u)
        << done.error();
    EXPECT_EQ(describe(root_ / "Pack"), folder_of(kFolderV1));
    auto store = StateStore::open(database_);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->get_installed("pack")->value().version, "1.0");
    EXPECT_TRUE(store->list_activations()->empty());
  }
}

}  // namespace
}  // namespace qelmar
