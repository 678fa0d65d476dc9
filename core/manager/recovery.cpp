#include "core/manager/recovery.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "core/install/activation.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/removal.hpp"
#include "core/manager/task_lock.hpp"
#include "core/manager/task_status.hpp"
#include "core/state/state_store.hpp"
#include "core/system/clock.hpp"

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
      if (auto item = work_folder_item(name, kStagingPrefix)) {
        found.push_back({it->path(), std::move(*item), false});
      } else if (auto removed = work_folder_item(name, kRemovalPrefix)) {
        found.push_back({it->path(), std::move(*removed), true});
      }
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
    const bool listed = std::any_of(
        record.installed_paths.begin(), record.installed_paths.end(),
        [&](const fs::path& p) { return p.lexically_normal() == original.lexically_normal(); });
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
    auto transaction = sqlite::Transaction::begin_immediate(store->connection());
    QELMAR_CHECK(transaction);

    auto activations = store->list_activations();
    QELMAR_CHECK(activations);
    for (const auto& entry : *activations) {
      auto lock = TaskLock::try_acquire(paths.downloads_dir, entry.task_id);
      if (lock && !lock->has_value()) continue;  // the task is alive
      if (lock) {
        held.push_back(std::move(**lock));
        held_ids.insert(entry.task_id);
      }
      if (auto plan = plan_from_json(entry.plan)) {
        roll_back_activation(*plan);
        to_delete.push_back(plan->staging_dir);
      }
      QELMAR_CHECK(store->remove_activation(entry.task_id));
      ++report.activations_rolled_back;
    }

    for (const auto& folder : find_work_folders(paths.work_roots)) {
      if (!folder.removal) {
        if (!item_has_live_task(paths.downloads_dir, folder.item_id))
          to_delete.push_back(folder.path);
        continue;
      }
      // Under the write lock no uninstall is between its moves and its commit.
      auto record = store->get_installed(folder.item_id);
      QELMAR_CHECK(record);
      if (*record) {
        ++report.removals_undone;
        if (!undo_removal(folder.path, **record)) continue;  // keep what could not go back
      }
      to_delete.push_back(folder.path);
    }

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
