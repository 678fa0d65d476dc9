#include "core/manager/manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>

#include "core/download/local_source.hpp"
#include "core/install/step_hook.hpp"
#include "core/install/tests/install_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : manager_(open_manager()) {}

  RizovevManager open_manager() {
    auto manager = RizovevManager::open(dir_ / "data" / "state.sqlite");
    if (!manager) throw std::runtime_error(manager.error().to_string());
    return std::move(*manager);
  }

  // An asset pack whose package is a local file.
  CatalogItem asset(const std::string& version = "1.0.0") {
    CatalogItem item = test::make_item("pack", PackageKind::Asset, PackageFormat::ZipAsset,
                                       PluginHost::Photoshop, "Pack");
    item.version = version;
    const fs::path source = dir_ / ("source-" + version + ".zip");
    test::attach_package(item, source, {{"tex/" + version + ".png", "pixels " + version}});
    item.download_url = "file://" + source.string();
    return item;
  }

  std::vector<DownloadTaskRecord> tasks() { return *manager_.store().list_download_tasks(); }

  // Runs SQL on a second connection to the same database, as another user of the file would.
  void on_other_connection(const std::string& sql) {
    auto other = StateStore::open(dir_ / "data" / "state.sqlite");
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->connection().execute_batch(sql).has_value());
  }

  test::TempDir dir_;
  RizovevManager manager_;
  const std::vector<fs::path> roots_{dir_ / "assets"};
  const DownloadProgress ignore_progress_ = [](std::uint64_t, std::uint64_t) {};
};

TEST_F(ManagerTest, DownloadAndInstallWriteOneTaskRowAndTheInstalledRecord) {
  const CatalogItem item = asset();
  std::vector<std::uint64_t> progress;
  auto report = manager_.download_item(item, dir_ / "downloads" / "pack-1.0.0.zip",
                                       [&](std::uint64_t done, std::uint64_t total) {
                                         EXPECT_EQ(total, item.size_bytes);
                                         progress.push_back(done);
                                       });
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), item.size_bytes);
  auto rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].task_id, "pack@1.0.0");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].downloaded_bytes, item.size_bytes);
  EXPECT_EQ(rows[0].total_bytes, item.size_bytes);
  EXPECT_FALSE(rows[0].error.has_value());
  EXPECT_GT(rows[0].updated_at_epoch, 0u);

  auto receipt = manager_.install_item(item, report->path, dir_ / "assets", {});
  ASSERT_TRUE(receipt.has_value()) << receipt.error();
  rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  auto installed = manager_.store().get_installed("pack");
  ASSERT_TRUE(installed.has_value() && installed->has_value());
  EXPECT_EQ(**installed, *receipt);
  EXPECT_EQ(test::tree(dir_ / "assets" / "Pack"),
            std::vector<std::string>{"1.0.0.png=pixels 1.0.0"});

  // A second install of the same version shares the row; its failure is what the row ends with.
  auto failed = manager_.install_item(item, dir_ / "absent.zip", dir_ / "assets", {});
  ASSERT_FALSE(failed.has_value());
  rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].downloaded_bytes, item.size_bytes);
  EXPECT_EQ(rows[0].error,
            "not found: package archive does not exist: " + (dir_ / "absent.zip").string());
  // The installed record of the earlier success stays.
  EXPECT_TRUE(manager_.store().get_installed("pack")->has_value());
}

TEST_F(ManagerTest, InvalidItemWritesNoRowAndExternalItemFailsItsDownload) {
  CatalogItem invalid = asset();
  invalid.size_bytes = 0;
  auto result = manager_.download_item(invalid, dir_ / "d.zip", ignore_progress_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "invalid catalog: item 'pack' has an empty package size");
  EXPECT_TRUE(tasks().empty());

  CatalogItem external = asset();
  external.delivery = DeliveryMode::External;
  external.external_url = "https://pan.example.com/s/abc";
  external.size_bytes = 0;
  result = manager_.download_item(external, dir_ / "d.zip", ignore_progress_);
  ASSERT_FALSE(result.has_value());
  const std::string text = "verification failed: expected package size must be greater than zero";
  EXPECT_EQ(result.error().to_string(), text);
  auto rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].downloaded_bytes, 0u);
  EXPECT_EQ(rows[0].total_bytes, 0u);
  EXPECT_EQ(rows[0].error, text);
}

TEST_F(ManagerTest, FailedStatusWritesWinWhereTheyMust) {
  const CatalogItem item = asset();
  // The "completed" write after a good download fails: its error replaces the report.
  auto report = manager_.download_item(item, dir_ / "d1.zip", [&](std::uint64_t, std::uint64_t) {
    on_other_connection("DROP TABLE IF EXISTS download_tasks");
  });
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), ErrorKind::Sqlite);
  ASSERT_TRUE(manager_.store().initialize().has_value());

  // The "failed" write after a bad download fails: its error replaces the download's.
  CatalogItem wrong = item;
  wrong.sha256 = std::string(64, 'a');
  report = manager_.download_item(wrong, dir_ / "d2.zip", [&](std::uint64_t, std::uint64_t) {
    on_other_connection("DROP TABLE IF EXISTS download_tasks");
  });
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), ErrorKind::Sqlite);
  ASSERT_TRUE(manager_.store().initialize().has_value());

  // Without a task table, an install does not even start.
  on_other_connection("DROP TABLE download_tasks");
  auto receipt = manager_.install_item(item, dir_ / "source-1.0.0.zip", dir_ / "assets", {});
  ASSERT_FALSE(receipt.has_value());
  EXPECT_EQ(receipt.error().kind(), ErrorKind::Sqlite);
  EXPECT_FALSE(fs::exists(dir_ / "assets"));
  ASSERT_TRUE(manager_.store().initialize().has_value());

  // The installed-row write fails after the install: the error is returned, the install is
  // undone so that disk and records agree, and the task row keeps its pre-install status.
  static fs::path database;
  database = dir_ / "data" / "state.sqlite";
  set_install_step_hook(+[](std::string_view step) {
    if (step != "staging-removed") return;
    auto other = StateStore::open(database);
    (void)other->connection().execute_batch("DROP TABLE installed_items");
  });
  receipt = manager_.install_item(item, dir_ / "source-1.0.0.zip", dir_ / "assets", {});
  set_install_step_hook(nullptr);
  ASSERT_FALSE(receipt.has_value());
  EXPECT_EQ(receipt.error().kind(), ErrorKind::Sqlite);
  EXPECT_FALSE(fs::exists(dir_ / "assets" / "Pack"));
  EXPECT_EQ(test::list_names(dir_ / "assets"), std::vector<std::string>{});
  EXPECT_TRUE(manager_.store().list_activations()->empty());
  EXPECT_EQ(tasks().at(0).status, "installing");

  // Status writes after an install are best effort: a lost task table does not fail it.
  ASSERT_TRUE(manager_.store().initialize().has_value());
  set_install_step_hook(+[](std::string_view step) {
    if (step != "staging-removed") return;
    auto other = StateStore::open(database);
    (void)other->connection().execute_batch("DROP TABLE download_tasks");
  });
  receipt = manager_.install_item(item, dir_ / "source-1.0.0.zip", dir_ / "assets", {});
  set_install_step_hook(nullptr);
  EXPECT_TRUE(receipt.has_value());
}

TEST_F(ManagerTest, PhotoshopPluginWaitsForTheInstallerAndRecordsItsFailure) {
  // A fake pkgbuild that saves a copy of the database as it is while the install runs.
  test::TempDir bin;
  const auto script =
      bin.write("pkgbuild", "#!/bin/sh\n/bin/cp \"" + (dir_ / "data" / "state.sqlite").string() +
                                "\" \"" + (dir_ / "snapshot.sqlite").string() +
                                "\"\necho 'no signing identity' >&2\nexit 1\n");
  ::chmod(script.c_str(), 0755);
  test::ScopedEnv path("PATH", bin.path().string());

  CatalogItem plugin = test::make_item("ps-panel", PackageKind::Plugin, PackageFormat::ZipDirectory,
                                       PluginHost::Photoshop, "Panel");
  test::attach_package(plugin, dir_ / "panel.zip", {{"main.js", "js"}});
  auto receipt = manager_.install_item(plugin, dir_ / "panel.zip", dir_ / "Plug-ins",
                                       HostYear{PluginHost::Photoshop, 2025});
  ASSERT_FALSE(receipt.has_value());

  auto snapshot = StateStore::open(dir_ / "snapshot.sqlite");
  ASSERT_TRUE(snapshot.has_value());
  auto during = snapshot->list_download_tasks();
  ASSERT_TRUE(during.has_value());
  ASSERT_EQ(during->size(), 1u);
  EXPECT_EQ(during->at(0).status, "waiting_for_installer");
  EXPECT_EQ(during->at(0).downloaded_bytes, plugin.size_bytes);

  auto rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "failed");
  EXPECT_EQ(rows[0].error, "install failed: 生成 macOS 安装包失败：no signing identity");
  EXPECT_FALSE(manager_.store().get_installed("ps-panel")->has_value());
}

TEST_F(ManagerTest, UninstallRemovesInstalledPathsAndTheRecordButKeepsBackups) {
  auto missing = manager_.uninstall_item("never-installed", roots_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "not found: installed item: never-installed");

  const CatalogItem v1 = asset("1.0.0"), v2 = asset("2.0.0");
  ASSERT_TRUE(manager_.install_item(v1, dir_ / "source-1.0.0.zip", dir_ / "assets", {}));
  auto receipt = manager_.install_item(v2, dir_ / "source-2.0.0.zip", dir_ / "assets", {});
  ASSERT_TRUE(receipt.has_value());
  ASSERT_EQ(receipt->backup_entries.size(), 1u);

  ASSERT_TRUE(manager_.uninstall_item("pack", roots_).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "assets" / "Pack"));
  EXPECT_TRUE(fs::is_directory(receipt->backup_entries[0].backup_path));
  EXPECT_FALSE(manager_.store().get_installed("pack")->has_value());
  // The task rows are not touched by uninstall.
  EXPECT_EQ(tasks().size(), 2u);

  // Files deleted by hand: uninstall still succeeds and removes the record.
  ASSERT_TRUE(manager_.install_item(v1, dir_ / "source-1.0.0.zip", dir_ / "assets", {}));
  fs::remove_all(dir_ / "assets" / "Pack");
  EXPECT_TRUE(manager_.uninstall_item("pack", roots_).has_value());
  EXPECT_FALSE(manager_.store().get_installed("pack")->has_value());
}

}  // namespace
}  // namespace qelmar

namespace qelmar {
namespace {

std::stop_source* g_stop_at_activation = nullptr;

// A stop can end the download and the install up to activation; the row says "cancelled" with
// the text the user reads, the target and the records stay as they were. A stop that comes
// during activation is not looked at: the install completes.
TEST_F(ManagerTest, StopsAreRecordedAsCancelledUpToActivationAndIgnoredFromThen) {
  const CatalogItem item = asset();
  const fs::path package = dir_ / "downloads" / "pack-1.0.0.zip";
  std::stop_source download_stop;
  auto stopped = manager_.download_item(
      item, package,
      [&](std::uint64_t done, std::uint64_t) {
        if (done > 0) download_stop.request_stop();
      },
      download_stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
  auto rows = tasks();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "cancelled");
  EXPECT_EQ(rows[0].error, std::optional<std::string>("安装已取消"));
  EXPECT_EQ(rows[0].downloaded_bytes, item.size_bytes);  // the one block of a small package
  EXPECT_TRUE(fs::exists(partial_path(package)));

  auto report = manager_.download_item(item, package, ignore_progress_);
  ASSERT_TRUE(report) << report.error();
  std::stop_source stopped_before;
  stopped_before.request_stop();
  auto refused =
      manager_.install_item(item, report->path, dir_ / "assets", {}, stopped_before.get_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(tasks()[0].status, "cancelled");
  EXPECT_EQ(tasks()[0].error, std::optional<std::string>("安装已取消"));
  // Stopped in the package check: the target folder was not even made.
  EXPECT_FALSE(fs::exists(dir_ / "assets"));
  EXPECT_FALSE(manager_.store().get_installed("pack")->has_value());

  std::stop_source during;
  g_stop_at_activation = &during;
  set_install_step_hook([](std::string_view step) {
    if (step == "activated") g_stop_at_activation->request_stop();
  });
  auto receipt = manager_.install_item(item, report->path, dir_ / "assets", {}, during.get_token());
  set_install_step_hook(nullptr);
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_TRUE(during.stop_requested());
  EXPECT_EQ(tasks()[0].status, "completed");
  EXPECT_EQ(**manager_.store().get_installed("pack"), *receipt);
  EXPECT_EQ(test::tree(dir_ / "assets" / "Pack"),
            std::vector<std::string>{"1.0.0.png=pixels 1.0.0"});
}

}  // namespace
}  // namespace qelmar
