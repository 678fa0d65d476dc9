#include "core/manager/manager.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/download/mirror_layout.hpp"
#include "core/error/stop.hpp"
#include "core/install/activation.hpp"
#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/keep_added.hpp"
#include "core/install/removal.hpp"
#include "core/install/verify_files.hpp"
#include "core/model/host_table.hpp"
#include "core/state/uninstalled_items.hpp"

namespace qelmar {

Result<RizovevManager> RizovevManager::open(const std::filesystem::path& database,
                                            const std::filesystem::path& extra_ca_file) {
  auto store = StateStore::open(database);
  QELMAR_CHECK(store);
  auto downloader = Downloader::create(extra_ca_file);
  QELMAR_CHECK(downloader);
  return RizovevManager(std::move(*store), std::move(*downloader));
}

Result<void> RizovevManager::record_install_task(std::string_view task_id, std::string_view item_id,
                                                 std::string_view status,
                                                 std::uint64_t downloaded_bytes,
                                                 std::uint64_t total_bytes,
                                                 std::optional<std::string> error) {
  DownloadTaskRecord record;
  record.task_id = std::string(task_id);
  record.item_id = std::string(item_id);
  record.status = std::string(status);
  record.downloaded_bytes = downloaded_bytes;
  record.total_bytes = total_bytes;
  record.error = std::move(error);
  record.updated_at_epoch = epoch_seconds();
  if (task_id == delivered_task_) record.mirror = delivered_by_;
  return store_.record_download_task(record);
}

Result<DownloadReport> RizovevManager::download_item(const CatalogItem& item,
                                                     const std::filesystem::path& destination,
                                                     const DownloadProgress& progress,
                                                     std::stop_token stop,
                                                     std::string_view done_status,
                                                     bool check_existing) {
  QELMAR_CHECK(item.validate());
  const std::string task_id = task_id_for(item);
  const std::uint64_t size = item.size_bytes;
  delivered_task_ = task_id;
  delivered_by_.reset();
  QELMAR_CHECK(record_install_task(task_id, item.id, task_status::kQueued, 0, size, {}));

  DownloadRequest request;
  request.url = item.download_url;
  request.destination = destination;
  request.expected_sha256 = item.sha256;
  request.expected_size = size;
  request.retries = 2;
  request.mirrors = route_.mirrors;
  request.offline = route_.offline;
  request.log = route_.log;
  request.on_source = route_.on_source;
  request.check_existing = check_existing;
  // The cancelled row keeps how far the download got.
  std::uint64_t done = 0;
  auto report = downloader_.download(
      request,
      [&](std::uint64_t bytes, std::uint64_t total) {
        done = bytes;
        if (progress) progress(bytes, total);
      },
      std::move(stop));

  if (report) {
    if (!report->mirror.empty()) delivered_by_ = mirror_display_name(report->mirror);
    QELMAR_CHECK(record_install_task(task_id, item.id, done_status, size, size, {}));
    return report;
  }
  const bool cancelled = is_cancelled(report.error());
  QELMAR_CHECK(record_install_task(
      task_id, item.id, cancelled ? task_status::kCancelled : task_status::kFailed,
      cancelled ? done : 0, size,
      cancelled ? std::string(kCancelledText) : report.error().to_string()));
  return report;
}

Result<InstallReceipt> RizovevManager::install_item(const CatalogItem& item,
                                                    const std::filesystem::path& package_path,
                                                    const std::filesystem::path& target_dir,
                                                    std::optional<HostYear> host_year,
                                                    std::stop_token stop,
                                                    std::vector<KeptFile>* kept) {
  const std::string task_id = task_id_for(item);
  const std::uint64_t size = item.size_bytes;
  const bool system_installer = installs_through_system_installer(item);
  QELMAR_CHECK(record_install_task(
      task_id, item.id,
      system_installer ? task_status::kWaitingForInstaller : task_status::kInstalling, size, size,
      {}));

  auto previous = store_.get_installed(item.id);
  if (!previous) return failed_install(task_id, item, std::move(previous.error()));

  // The journal entry goes in before the first change in the target folder, after a last look
  // at the targets: content another item's record lists is not replaced.
  std::optional<ActivationPlan> journaled;
  std::optional<FileManifest> files;
  InstallRequest request{item,      package_path, target_dir,      host_year,
                         *previous, {},           std::move(stop), &files};
  request.journal = [&](const ActivationPlan& plan) -> Result<void> {
    std::vector<std::filesystem::path> targets;
    for (const auto& move : plan.moves) {
      if (move.receives_content) targets.push_back(move.target);
    }
    auto owner = store_.find_owner(targets, item.id);
    QELMAR_CHECK(owner);
    if (*owner)
      return fail(CoreError::install_failed(path_text((*owner)->path) + " is installed by item '" +
                                            (*owner)->item_id + "'"));
    auto text = plan_to_json(plan);
    QELMAR_CHECK(text);
    auto written = store_.record_activation(
        {task_id, item.id, item.version, std::move(*text), epoch_seconds()});
    QELMAR_CHECK(written);
    journaled = plan;
    return {};
  };

  // The user's own files in the former version's folders (only inside the target folder).
  std::vector<std::filesystem::path> added;
  if (*previous) {
    auto former = manifest_rows::load(store_, item.id);
    if (!former) return failed_install(task_id, item, std::move(former.error()));
    if (*former) added = added_files(**former, {target_dir});
  }

  auto receipt = Installer::install(request);
  if (!receipt) {
    // The installer undid its changes; the journal entry goes once that undo is on disk (undone
    // again, which changes nothing more, and flushed), else the next start finishes it.
    if (journaled && undo_plan(*journaled)) (void)store_.remove_activation(task_id);
    return failed_install(task_id, item, std::move(receipt.error()));
  }
  // Foreign content that an earlier version displaced stays listed until the item goes.
  if (*previous) {
    for (const auto& entry : (*previous)->backup_entries) {
      if (entry.foreign && path_exists(entry.backup_path) &&
          std::find(receipt->backup_entries.begin(), receipt->backup_entries.end(), entry) ==
              receipt->backup_entries.end())
        receipt->backup_entries.push_back(entry);
    }
    if (!receipt->backup_path && !receipt->backup_entries.empty())
      receipt->backup_path = receipt->backup_entries.front().backup_path;
  }
  // The version being replaced; unknown when there was none.
  if (*previous) receipt->previous_version = (*previous)->version;
  if (auto committed = store_.commit_install(*receipt, task_id, files); !committed) {
    if (journaled && undo_plan(*journaled)) (void)store_.remove_activation(task_id);
    return fail(std::move(committed.error()));
  }
  (void)record_install_task(task_id, item.id, task_status::kCompleted, size, size, {});
  if (!added.empty()) {
    auto moved = keep_added_files_from_backups(added, receipt->backup_entries, unique_stamp());
    if (moved && kept != nullptr) *kept = std::move(*moved);
  }
  return receipt;
}

Result<InstallReceipt> RizovevManager::failed_install(const std::string& task_id,
                                                      const CatalogItem& item, CoreError error) {
  if (is_cancelled(error)) {
    (void)record_install_task(task_id, item.id, task_status::kCancelled, item.size_bytes,
                              item.size_bytes, std::string(kCancelledText));
  } else {
    (void)record_install_task(task_id, item.id, task_status::kFailed, item.size_bytes,
                              item.size_bytes, error.to_string());
  }
  return fail(std::move(error));
}

Result<std::vector<KeptFile>> RizovevManager::uninstall_item(
    std::string_view item_id, const std::vector<std::filesystem::path>& roots) {
  auto record = store_.get_installed(item_id);
  QELMAR_CHECK(record);
  if (!record->has_value())
    return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  const InstalledRecord installed = **record;
  if (auto outside = first_path_outside(installed.installed_paths, roots))
    return fail(CoreError::security_violation(path_text(*outside)));
  // Foreign content is moved back from its backup to its original place: both come from the
  // database and pass the same check before anything moves.
  std::vector<std::filesystem::path> foreign_paths;
  for (const auto& entry : installed.backup_entries) {
    if (!entry.foreign) continue;
    foreign_paths.push_back(entry.original_path);
    foreign_paths.push_back(entry.backup_path);
  }
  if (auto outside = first_path_outside(foreign_paths, roots))
    return fail(CoreError::security_violation(path_text(*outside)));

  // The plan: the user's own files inside the item's folders are not the item's to take away and
  // are kept aside first; then every installed path goes into a removal folder beside it.
  auto files = manifest_rows::load(store_, item_id);
  QELMAR_CHECK(files);
  const Stamp stamp = unique_stamp();
  KeepingPlan keeping;
  if (*files)
    keeping = plan_keeping_added(added_files(**files, roots), installed.installed_paths, stamp);
  ActivationPlan plan{.staging_dir = {}, .moves = std::move(keeping.moves)};
  const auto removal = plan_removal(item_id, installed.installed_paths, stamp);
  plan.moves.insert(plan.moves.end(), removal.begin(), removal.end());

  // The intent is journaled before the first move; the moves are on disk before the commit, so
  // that a removal the database calls done cannot come back after a power cut, while one cut
  // short before the commit is undone by the next start. Deletion waits for the commit.
  const std::string task_id = uninstall_task_id(item_id);
  auto plan_text = plan_to_json(plan);
  QELMAR_CHECK(plan_text);
  QELMAR_CHECK(store_.record_activation(
      {task_id, std::string(item_id), installed.version, *plan_text, epoch_seconds()}));
  auto undone = [&](CoreError error) -> Result<std::vector<KeptFile>> {
    if (undo_plan(plan)) (void)store_.remove_activation(task_id);
    return fail(std::move(error));
  };
  const std::filesystem::path report_dir = plan.moves.empty()
                                               ? installed.target_path.parent_path()
                                               : plan.moves.front().target.parent_path();
  if (auto done = execute_plan(
          plan, {},
          [&](const StepFailure& failed) {
            return map_io_error(failed.code, plan.moves[failed.move].target.parent_path());
          },
          report_dir);
      !done)
    return undone(std::move(done.error()));
  {
    auto transaction = store_.begin_transaction();
    if (!transaction) return undone(std::move(transaction.error()));
    auto committed = [&]() -> Result<void> {
      // The record must still be the one the plan was made from.
      auto now = store_.get_installed(item_id);
      QELMAR_CHECK(now);
      if (!*now || **now != installed)
        return fail(CoreError::state("the installed record of " + std::string(item_id) +
                                     " changed during the uninstall"));
      QELMAR_CHECK(store_.remove_installed(item_id));
      QELMAR_CHECK(manifest_rows::remove(store_, item_id));
      // The item's backups stay on disk; its last record keeps them known.
      QELMAR_CHECK(remember_uninstalled(store_, installed));
      QELMAR_CHECK(store_.remove_activation(task_id));
      return transaction->commit();
    }();
    if (!committed) return undone(std::move(committed.error()));  // rolled back on leaving
  }
  for (const auto& folder : removal_folders(removal)) (void)remove_path(folder);

  // Content that belonged to no record before this item replaced it goes back where it was.
  std::vector<BackupEntry> foreign;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : installed.backup_entries) {
    if (!entry.foreign) continue;
    foreign.push_back(entry);
    add_folder(folders, entry.original_path.parent_path());
  }
  restore_backup_entries(foreign);
  flush_folders_quietly(folders);
  return std::move(keeping.kept);
}

}  // namespace qelmar
