// An install killed at any point must leave the target whole: either the complete former content
// or the complete new content, with every piece of former content in place or under its hidden
// backup name, and a later install of the same item must succeed.
//
// Each run forks a child that installs and is killed with SIGKILL: once at every step boundary
// (through the installers' step hook), and then after random delays while it works.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/install/installer.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/recovery.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

class CrashSafety : public ::testing::Test {
 protected:
  CrashSafety() {
    // Former state: a 3ds Max plugin under its current and its legacy name, and a launcher.
    std::vector<test::ZipEntry> entries;
    entries.reserve(200);
    for (int i = 0; i < 200; ++i)
      entries.push_back({"Top/f" + std::to_string(i) + ".mse", std::string(2000, 'n') + "new"});
    request_.item = test::make_item("max-pano", PackageKind::Plugin, PackageFormat::ZipDirectory,
                                    PluginHost::ThreeDsMax, "Pano");
    request_.item.legacy_install_name = "OldPano";
    request_.package_path = dir_ / "pano.zip";
    test::attach_package(request_.item, request_.package_path, entries);
    request_.target_dir = scripts_;
    request_.host_year = HostYear{PluginHost::ThreeDsMax, 2025};
  }

  void make_former_state() {
    fs::remove_all(scripts_);
    test::write_file(scripts_ / "Pano" / "old.mse", "former plugin");
    test::write_file(scripts_ / "Pano" / "sub" / "old2.mse", "former plugin 2");
    test::write_file(scripts_ / "OldPano" / "legacy.mse", "legacy plugin");
    test::write_file(scripts_ / "qelmar_3dsmax_menu.ms", "launcher beside plugin");
    test::write_file(scripts_ / "startup" / "qelmar_3dsmax_menu.ms", "former launcher");
    former_ = test::tree(scripts_ / "Pano");
  }

  // Runs the install in a child; `kill_at` > 0 kills it at that step, `delay` after that long.
  // Returns true when the child finished the install on its own.
  bool run_child(int kill_at, std::chrono::microseconds delay) {
    return test::run_in_killable_child(
        kill_at, delay, [&] { return Installer::install(request_).has_value(); }, "install");
  }

  // Hidden names in `folder` starting with `prefix` whose tree (or file content) is `expected`.
  static bool preserved_under(const fs::path& folder, const std::string& prefix,
                              const std::vector<std::string>& expected) {
    for (const auto& name : test::list_names(folder)) {
      if (name.rfind(prefix, 0) != 0) continue;
      if (test::tree(folder / name) == expected) return true;
    }
    return false;
  }
  static bool file_preserved(const fs::path& original, const std::string& prefix,
                             const std::string& content) {
    if (fs::is_regular_file(original) && test::read_file(original) == content) return true;
    for (const auto& name : test::list_names(original.parent_path())) {
      const fs::path candidate = original.parent_path() / name;
      if (name.rfind(prefix, 0) == 0 && fs::is_regular_file(candidate) &&
          test::read_file(candidate) == content)
        return true;
    }
    return false;
  }

  void check_invariants(const std::string& when) {
    SCOPED_TRACE(when);
    const auto now = test::tree(scripts_ / "Pano");
    const bool former = now == former_;
    const bool fresh = now.size() == 200 && fs::is_directory(scripts_ / "Pano");
    ASSERT_TRUE(former || fresh) << "target holds " << now.size() << " files";
    if (fresh) {
      for (const auto& file : now) ASSERT_EQ(file.substr(file.size() - 3), "new") << file;
    }
    if (!former) {
      EXPECT_TRUE(preserved_under(scripts_, ".Pano.backup-", former_));
    }
    if (fs::exists(scripts_ / "OldPano")) {
      EXPECT_EQ(test::tree(scripts_ / "OldPano"),
                std::vector<std::string>{"legacy.mse=legacy plugin"});
    } else {
      EXPECT_TRUE(preserved_under(scripts_, ".varnel-legacy-backup-max-pano-",
                                  {"legacy.mse=legacy plugin"}));
    }
    EXPECT_TRUE(file_preserved(scripts_ / "qelmar_3dsmax_menu.ms",
                               ".qelmar_3dsmax_menu.legacy-backup-", "launcher beside plugin"));
    EXPECT_TRUE(file_preserved(scripts_ / "startup" / "qelmar_3dsmax_menu.ms",
                               ".qelmar_3dsmax_menu.backup-", "former launcher"));

    // The item installs again over whatever the killed install left.
    auto again = Installer::install(request_);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::tree(scripts_ / "Pano").size(), 200u);
  }

  test::TempDir dir_;
  fs::path scripts_ = dir_ / "scripts";
  InstallRequest request_;
  std::vector<std::string> former_;
};

TEST_F(CrashSafety, KilledAtEveryStepLeavesTheTargetWhole) {
  int step = 1;
  for (;; ++step) {
    make_former_state();
    if (run_child(step, {})) break;
    check_invariants("killed at step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  // The route has at least: extracted, legacy moved, parked, activated, launcher migrated,
  // launcher backed up, launcher written, launcher added, staging removed.
  EXPECT_GE(step, 10);
}

TEST_F(CrashSafety, KilledAfterRandomDelaysLeavesTheTargetWhole) {
  // How long an uninterrupted install takes here, to spread the kills over it.
  make_former_state();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_child(0, {}));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> delay(1, std::max<long>(2, span.count()));
  for (int run = 0; run < 40; ++run) {
    make_former_state();
    const std::chrono::microseconds wait(delay(random));
    run_child(0, wait);
    check_invariants("killed after " + std::to_string(wait.count()) + " us");
    if (HasFatalFailure()) return;
  }
}

// SketchUp extensions replace several entries of the Plugins folder; each entry on its own must
// stay whole, with its former content in place or under its hidden backup name.
TEST(CrashSafetyRbz, KilledAtEveryStepLeavesEveryEntryWhole) {
  test::TempDir dir;
  const fs::path plugins = dir / "Plugins";
  InstallRequest request;
  request.item = test::make_item("su-ext", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                 PluginHost::SketchUp, "su_ext");
  request.package_path = dir / "ext.rbz";
  test::attach_package(request.item, request.package_path,
                       {{"ext/main.rb", "new main"}, {"ext/ui.rb", "new ui"}, {"ext.rb", "new"}});
  request.target_dir = plugins;
  request.host_year = HostYear{PluginHost::SketchUp, 2024};
  const std::vector<std::string> former_folder{"main.rb=old main", "old_only.rb=old"};
  const std::vector<std::string> new_folder{"main.rb=new main", "ui.rb=new ui"};

  int step = 1;
  for (;; ++step) {
    fs::remove_all(plugins);
    test::write_file(plugins / "ext" / "main.rb", "old main");
    test::write_file(plugins / "ext" / "old_only.rb", "old");
    test::write_file(plugins / "ext.rb", "old");

    const pid_t pid = ::fork();
    if (pid == 0) {
      test::kill_at_install_step(step);
      ::_exit(Installer::install(request).has_value() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    SCOPED_TRACE("killed at step " + std::to_string(step));
    std::vector<std::vector<std::string>> backups;
    for (const auto& name : test::list_names(plugins)) {
      if (name.rfind(".varnel-rbz-backup-su-ext-", 0) != 0) continue;
      backups.push_back(fs::is_directory(plugins / name)
                            ? test::tree(plugins / name)
                            : std::vector<std::string>{test::read_file(plugins / name)});
    }
    auto preserved = [&](const std::vector<std::string>& former) {
      return std::find(backups.begin(), backups.end(), former) != backups.end();
    };
    const auto folder = test::tree(plugins / "ext");
    ASSERT_TRUE(folder == former_folder || folder == new_folder);
    if (folder != former_folder) {
      EXPECT_TRUE(preserved(former_folder));
    }
    const std::string loader = test::read_file(plugins / "ext.rb");
    ASSERT_TRUE(loader == "old" || loader == "new");
    if (loader != "old") {
      EXPECT_TRUE(preserved({"old"}));
    }

    auto again = Installer::install(request);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::tree(plugins / "ext"), new_folder);
  }
  // Extracted, then parked and activated for each of the two entries, then staging removed.
  EXPECT_GE(step, 6);
}

// An extension upgrade whose entries changed names, run through the manager (records and the
// activation journal) and killed at every step and after random delays. After the recovery that
// every command runs first, the Plugins folder holds every entry of exactly one version, the
// record names that version, and nothing of the killed run is left.
class CrashRecovery : public ::testing::Test {
 protected:
  static std::vector<test::ZipEntry> entries_of(const std::string& version) {
    std::vector<test::ZipEntry> entries{{"common.rb", "common " + version},
                                        {"common/lib.rb", "lib " + version}};
    for (int i = 0; i < 12; ++i)
      entries.push_back({"v" + version + "_part" + std::to_string(i) + ".rb", "part " + version});
    return entries;
  }
  // What the Plugins folder shows of a version: visible names mapped to their files' content.
  static std::map<std::string, std::vector<std::string>> visible(const fs::path& plugins) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& name : test::list_names(plugins)) {
      if (name[0] == '.') continue;
      out[name] = fs::is_directory(plugins / name)
                      ? test::tree(plugins / name)
                      : std::vector<std::string>{test::read_file(plugins / name)};
    }
    return out;
  }

  CrashRecovery() {
    for (const std::string version : {"1", "2"}) {
      CatalogItem item = test::make_item("su-x", PackageKind::Plugin, PackageFormat::RbzPlugin,
                                         PluginHost::SketchUp, "su_x");
      item.version = version;
      test::attach_package(item, dir_ / ("x-" + version + ".rbz"), entries_of(version));
      items_.push_back(item);
      // The folder a clean install of this version leaves.
      const fs::path clean = dir_ / ("clean-" + version);
      test::write_file(clean / ".keep", "");
      EXPECT_TRUE(Installer::install({item,
                                      dir_ / ("x-" + version + ".rbz"),
                                      clean,
                                      HostYear{PluginHost::SketchUp, 2024},
                                      std::nullopt,
                                      {}}));
      expected_[version] = visible(clean);
    }
  }

  Result<RizovevManager> manager() { return RizovevManager::open(data_ / "state.sqlite"); }

  void install_first_version() {
    fs::remove_all(plugins_);
    fs::remove_all(data_);
    test::write_file(plugins_ / "users_own.rb", "keep me");
    auto m = manager();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->install_item(items_[0], dir_ / "x-1.rbz", plugins_,
                                HostYear{PluginHost::SketchUp, 2024}));
  }

  // Runs the upgrade in a child; true when it finished on its own.
  bool run_upgrade(int kill_at, std::chrono::microseconds delay) {
    return test::run_in_killable_child(
        kill_at, delay,
        [&] {
          auto m = manager();
          return m && m->install_item(items_[1], dir_ / "x-2.rbz", plugins_,
                                      HostYear{PluginHost::SketchUp, 2024})
                          .has_value();
        },
        "upgrade");
  }

  void recover_and_check(const std::string& when) {
    SCOPED_TRACE(when);
    auto report = recover_interrupted_work({.state_path = data_ / "state.sqlite",
                                            .downloads_dir = data_ / "downloads",
                                            .work_roots = {plugins_}},
                                           "安装被中断");
    ASSERT_TRUE(report) << report.error();
    auto m = manager();
    ASSERT_TRUE(m);
    auto record = m->store().get_installed("su-x");
    ASSERT_TRUE(record && *record);
    const std::string version = (*record)->version;
    auto shown = visible(plugins_);
    EXPECT_EQ(shown.erase("users_own.rb"), 1u);
    EXPECT_EQ(test::read_file(plugins_ / "users_own.rb"), "keep me");
    ASSERT_EQ(shown, expected_[version]) << "record says version " << version;
    std::set<fs::path> listed((*record)->installed_paths.begin(), (*record)->installed_paths.end());
    for (const auto& [name, content] : shown) EXPECT_TRUE(listed.count(plugins_ / name)) << name;
    for (const auto& name : test::list_names(plugins_))
      EXPECT_NE(name.rfind(".varnel-staging-", 0), 0u) << name;
    EXPECT_TRUE(m->store().list_activations()->empty());
    const auto tasks = m->store().list_download_tasks();
    ASSERT_TRUE(tasks);
    for (const auto& task : *tasks) {
      EXPECT_TRUE(task.status == "completed" || task.status == "failed") << task.status;
      if (task.task_id == "su-x@2" && version == "1") {
        EXPECT_EQ(task.status, "failed");
      }
    }
    // The upgrade succeeds afterwards.
    ASSERT_TRUE(m->install_item(items_[1], dir_ / "x-2.rbz", plugins_,
                                HostYear{PluginHost::SketchUp, 2024}));
    shown = visible(plugins_);
    shown.erase("users_own.rb");
    EXPECT_EQ(shown, expected_["2"]);
  }

  test::TempDir dir_;
  fs::path plugins_ = dir_ / "Plugins";
  fs::path data_ = dir_ / "data";
  std::vector<CatalogItem> items_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> expected_;
};

TEST_F(CrashRecovery, KilledAtEveryStepRecoversToOneVersion) {
  int step = 1;
  for (;; ++step) {
    install_first_version();
    if (HasFatalFailure()) return;
    if (run_upgrade(step, {})) break;
    recover_and_check("killed at step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  // Extracted, two steps per replaced entry, one per new entry, stale moved, staging removed.
  EXPECT_GE(step, 16);
}

TEST_F(CrashRecovery, KilledAfterRandomDelaysRecoversToOneVersion) {
  install_first_version();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_upgrade(0, {}));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20270131);
  std::uniform_int_distribution<long> delay(1, std::max<long>(2, span.count()));
  for (int run = 0; run < 25; ++run) {
    install_first_version();
    const std::chrono::microseconds wait(delay(random));
    run_upgrade(0, wait);
    recover_and_check("killed after " + std::to_string(wait.count()) + " us");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qelmar
