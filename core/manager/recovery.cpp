#include "core/manager/recovery.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "core/install/activation.hpp"
#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/removal.hpp"
#include "core/install/restore.hpp"
#include "core/manager/cleanup.hpp"
#include "core/manager/journal_paths.hpp"
#include "core/manager/restore_journal.hpp"
#include "core/manager/task_lock.hpp"
#include "core/manager/task_status.hpp"
#include "core/model/identifier.hpp"
#include "core/state/state_store.hpp"
#include "core/state/uninstalled_items.hpp"
#include "core/system/clock.hpp"
#include "core/system/same_path.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kUnfinishedStatuses{
    task_status::kQueued, task_status::kDownloading, task_status::kInstalling,
    task_status::kWaitingForInstaller};

// True when a task of `item_id` runs (it holds its item's lock).
bool item_has_live_task(const fs::path& downloads, const std::string& item_id) {
  return item_lock_held(downloads, item_id);
}

constexpr std::string_view kActivationTable = "activation_journal";
constexpr std::string_view kRestoreTable = "restore_journal";

// The paths where the plan puts new content.
std::vector<fs::path> receiving_targets(const ActivationPlan& plan) {
  std::vector<fs::path> targets;
  for (const auto& move : plan.moves) {
    if (move.receives_content) targets.push_back(move.target);
  }
  return targets;
}

struct WorkFolder {
  fs::path path;
  std::string item_id;
  bool removal = false;
};

std::vector<WorkFolder> find_work_folders(const std::vector<fs::path>& roots) {
  std::vector<WorkFolder> found;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (auto item = work_folder_item(name, work_name(kStagingWork))) {
        found.push_back({it->path(), std::move(*item), false});
      } else if (auto removed = work_folder_item(name, work_name(kRemovalWork))) {
        found.push_back({it->path(), std::move(*removed), true});
      } else if (is_cleanup_folder(name)) {
        // A clean-up cut after its moves: what it holds was to be deleted, of no item.
        found.push_back({it->path(), std::string(), false});
      }
    }
  }
  return found;
}

// Where a storage clean-up may have left its folder beside what it deleted, below the tops of
// the work roots: the downloads folder, and the folders holding the recorded items' paths and
// backups (an uninstalled item's backups stay beside where it was). Only folders strictly inside
// a work root count.
std::vector<fs::path> cleanup_places(const RecoveryPaths& paths,
                                     const std::vector<InstalledRecord>& records) {
  std::vector<fs::path> places;
  auto add = [&](const fs::path& folder) {
    if (folder.empty() || first_path_outside({folder}, paths.work_roots)) return;
    const auto same = [&](const fs::path& known) { return same_path(known, folder); };
    if (std::none_of(places.begin(), places.end(), same)) places.push_back(folder);
  };
  add(paths.downloads_dir);
  for (const auto& record : records) {
    for (const auto& path : record.installed_paths) add(path.parent_path());
    for (const auto& entry : record.backup_entries) {
      add(entry.original_path.parent_path());
      add(entry.backup_path.parent_path());
    }
  }
  return places;
}

std::vector<fs::path> find_cleanup_folders(const std::vector<fs::path>& places) {
  std::vector<fs::path> found;
  for (const auto& place : places) {
    std::error_code ec;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_cleanup_folder(it->path().filename().string())) found.push_back(it->path());
    }
  }
  return found;
}

// Puts the content of an uncommitted removal back where the record says it was; true when the
// folder is empty afterwards.
bool undo_removal(const fs::path& folder, const InstalledRecord& record) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path original = folder.parent_path() / it->path().filename();
    const bool listed = std::any_of(record.installed_paths.begin(), record.installed_paths.end(),
                                    [&](const fs::path& p) { return same_path(p, original); });
    if (listed && !path_exists(original)) (void)rename_path(it->path(), original);
  }
  return fs::is_empty(folder, ec) && !ec;
}

}  // namespace

Result<RecoveryReport> recover_interrupted_work(const RecoveryPaths& paths,
                                                const std::string& interrupted_text) {
  RecoveryReport report;
  auto store = StateStore::open(paths.state_path);
  QELMAR_CHECK(store);
  std::vector<fs::path> to_delete;
  std::vector<TaskLock> held;  // dead tasks' locks, kept until the work is done
  std::set<std::string, std::less<>> held_ids;
  {
    auto transaction = store->begin_transaction();
    QELMAR_CHECK(transaction);

    auto set_aside = [&](std::string_view table, std::int64_t rowid,
                         const std::string& reason) -> Result<void> {
      report.set_aside.push_back(std::string(table) + " row " + std::to_string(rowid) + ": " +
                                 reason);
      return table == kRestoreTable ? set_aside_pending_restore(*store, rowid, reason)
                                    : store->set_aside_activation(rowid, reason);
    };

    auto activations = store->read_activation_rows();
    QELMAR_CHECK(activations);
    for (const auto& row : *activations) {
      if (!row.entry) {
        QELMAR_CHECK(set_aside(kActivationTable, row.rowid, row.entry.error().to_string()));
        continue;
      }
      const ActivationJournalEntry& entry = *row.entry;
      auto lock = TaskLock::try_acquire(paths.downloads_dir, entry.task_id);
      if (lock && !lock->has_value()) continue;  // the task is alive
      if (lock) {
        held.push_back(std::move(**lock));
        held_ids.insert(entry.task_id);
      }
      auto plan = plan_from_json(entry.plan);
      if (!plan) {
        QELMAR_CHECK(set_aside(kActivationTable, row.rowid, plan.error().to_string()));
        continue;
      }
      auto refused = activation_plan_refusal(*plan, entry.item_id, paths.work_roots);
      if (!refused) {
        auto owner = store->find_owner(receiving_targets(*plan), entry.item_id);
        QELMAR_CHECK(owner);
        if (*owner)
          refused = path_text((*owner)->path) + " is installed by item '" + (*owner)->item_id + "'";
      }
      if (refused) {
        QELMAR_CHECK(set_aside(kActivationTable, row.rowid, *refused));
        continue;
      }
      // The entry goes only with an undo that is on the disk: otherwise the next start repeats it.
      if (!undo_plan(*plan)) continue;
      to_delete.push_back(plan->staging_dir);
      QELMAR_CHECK(store->remove_activation(entry.task_id));
      ++report.activations_rolled_back;
    }

    auto restores = list_pending_restores(*store);
    QELMAR_CHECK(restores);
    for (const auto& row : restores->unreadable)
      QELMAR_CHECK(set_aside(kRestoreTable, row.rowid, row.reason));
    for (const auto& row : restores->readable) {
      const PendingRestore& pending = row.pending;
      const std::string& item_id = pending.base.item_id;
      if (item_has_live_task(paths.downloads_dir, item_id)) continue;
      if (auto refused = restore_plan_refusal(pending.plan, item_id, paths.work_roots)) {
        QELMAR_CHECK(set_aside(kRestoreTable, row.rowid, *refused));
        continue;
      }
      auto record = store->get_installed(item_id);
      QELMAR_CHECK(record);
      // A restore is taken up only over the record it began from; no later one ever takes this
      // row up again.
      if (!*record || **record != pending.base) {
        QELMAR_CHECK(set_aside(kRestoreTable, row.rowid,
                               "the installed record has changed since the restore began"));
        continue;
      }
      // The executor completes the plan, its moves on the disk before the restored record is
      // committed. Content changed on disk since: the moves are undone, the row stays, and the
      // next restore says what changed.
      if (!carry_out_restore(pending.plan)) continue;
      QELMAR_CHECK(record_restored(*store, restored_record(pending.base, pending.plan)));
      ++report.restores_finished;
    }

    for (const auto& folder : find_work_folders(paths.work_roots)) {
      if (!folder.removal) {
        if (!item_has_live_task(paths.downloads_dir, folder.item_id))
          to_delete.push_back(folder.path);
        continue;
      }
      // An uninstall between its moves and its commit holds its item's lock.
      if (item_has_live_task(paths.downloads_dir, folder.item_id)) continue;
      auto record = store->get_installed(folder.item_id);
      QELMAR_CHECK(record);
      if (*record) {
        ++report.removals_undone;
        if (!undo_removal(folder.path, **record)) continue;  // keep what could not go back
      }
      to_delete.push_back(folder.path);
    }

    auto installed = store->list_installed();
    QELMAR_CHECK(installed);
    auto uninstalled = list_uninstalled(*store);
    QELMAR_CHECK(uninstalled);
    installed->insert(installed->end(), uninstalled->begin(), uninstalled->end());
    for (auto& folder : find_cleanup_folders(cleanup_places(paths, *installed)))
      to_delete.push_back(std::move(folder));

    auto tasks = store->list_download_tasks();
    QELMAR_CHECK(tasks);
    for (auto task : *tasks) {
      if (std::find(kUnfinishedStatuses.begin(), kUnfinishedStatuses.end(), task.status) ==
          kUnfinishedStatuses.end())
        continue;
      if (!held_ids.count(task.task_id) && task_lock_held(paths.downloads_dir, task.task_id))
        continue;
      task.status = task_status::kFailed;
      task.error = interrupted_text;
      task.updated_at_epoch = epoch_seconds();
      QELMAR_CHECK(store->record_download_task(task));
      ++report.tasks_ended;
    }
    QELMAR_CHECK(transaction->commit());
  }
  for (const auto& folder : to_delete) {
    if (path_exists(folder) && !remove_path(folder)) ++report.folders_removed;
  }
  return report;
}

}  // namespace qelmar
