/*
 * Measures what the workspace keeps on disk and deletes what is no longer needed. Usage and
 * clean-up both start from one survey, which joins the state store's records with the contents of
 * the downloads folder and notes which paths must stay. Usage then adds up sizes by category,
 * while clean-up deletes downloads first if asked to, then old backups item by item. The survey
 * carries the open store along, because clean-up also drops the records of uninstalled items that
 * have no backups left.
 */
#include "desktop/storage/storage.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/error/error.hpp"
#include "core/install/backup_files.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/removal.hpp"
#include "core/manager/cleanup.hpp"
#include "core/manager/restore_journal.hpp"
#include "core/manager/task_id.hpp"
#include "core/state/state_store.hpp"
#include "core/state/uninstalled_items.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/storage/running_tasks.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

struct DownloadFile {
  fs::path path;
  DownloadKind kind;
  bool needed;  // by a running install task
};

struct ItemSurvey {
  std::string item_id;
  bool task_running = false;
  std::vector<BackupFile> backups;  // newest first
  bool uninstalled = false;         // no installed record: the backups of its last one
  // With a kept record from before the item was uninstalled (also when it is installed again):
  // the backups found through that record. It is forgotten once none of them is left.
  std::optional<std::vector<fs::path>> left_by_uninstalled;
};

// What the workspace holds and what of it is still needed.
struct Survey {
  WorkspacePaths paths;
  // Stays open after the survey so that the clean-up can forget uninstalled items through it.
  StateStore store;
  std::vector<DownloadFile> downloads;
  std::vector<ItemSurvey> items;  // by item id
  std::set<fs::path> kept;        // listed by a record or needed by an unfinished restore
};

bool task_running_for(const std::vector<std::string>& running, std::string_view item_id) {
  return std::any_of(running.begin(), running.end(),
                     [&](const std::string& task_id) { return task_item_id(task_id) == item_id; });
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The backups found beside a record's paths, none when the record lists a path outside the
// install roots (uninstall refuses such a record too), and never one outside them.
std::vector<BackupFile> backups_inside(const InstalledRecord& record,
                                       const std::vector<fs::path>& roots) {
  if (first_path_outside(record.installed_paths, roots)) return {};
  auto found = find_item_backups(record);
  std::erase_if(found, [&](const BackupFile& backup) {
    return first_path_outside({backup.path}, roots).has_value();
  });
  return found;
}

// A failure to read any of the record lists ends the survey with an error. Going on with a partial
// list would leave paths out of `kept` that a clean-up must not delete.
TextResult<Survey> survey(const std::optional<fs::path>& app_data_dir) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto store = StateStore::open(paths->state_path);
  QELMAR_CHECK_WITH(store, error_text);
  auto records = store->list_installed();
  QELMAR_CHECK_WITH(records, error_text);
  auto pending = list_pending_restores(*store);
  QELMAR_CHECK_WITH(pending, error_text);
  auto uninstalled = list_uninstalled(*store);
  QELMAR_CHECK_WITH(uninstalled, error_text);

  // The store is moved into the result, so the reads through the local `store` have to be finished
  // by here.
  Survey result{
      .paths = *paths, .store = std::move(*store), .downloads = {}, .items = {}, .kept = {}};
  const std::vector<std::string> running = running_task_ids(paths->downloads_dir);
  const std::vector<fs::path> roots = install_roots(*paths);
  std::vector<std::string> installed_names, needed_names;
  for (const auto& record : *records) {
    for (auto& name : package_names(record.item_id, record.version))
      installed_names.push_back(std::move(name));
  }
  for (const auto& task_id : running) {
    for (auto& name : package_names(task_item_id(task_id), task_version(task_id))) {
      // An unfinished download carries the package's name plus ".part", so both forms are needed
      // while the task runs. The suffixed copy is made first because the next line moves `name`
      // away.
      needed_names.push_back(name + ".part");
      needed_names.push_back(std::move(name));
    }
  }

  std::error_code ec;
  for (fs::directory_iterator it(paths->downloads_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code status_ec;
    // The regular-file test follows links, so a link to a file would pass it; the second test
    // keeps links out of the list.
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    const std::string name = it->path().filename().native();
    // A file whose name yields no kind is left out altogether, and so is neither counted as usage
    // nor deleted by a clean-up.
    if (auto kind = download_kind(name, installed_names))
      result.downloads.push_back({it->path(), *kind, contains(needed_names, name)});
  }
  std::sort(result.downloads.begin(), result.downloads.end(),
            [](const DownloadFile& a, const DownloadFile& b) { return a.path < b.path; });

  for (const auto& record : *records) {
    // Paths of all installed records are gathered into one set, so a path that one item's record
    // still lists is also protected when another item's backups are cleaned up.
    keep_paths_of(record, result.kept);
    result.items.push_back({.item_id = record.item_id,
                            .task_running = task_running_for(running, record.item_id),
                            .backups = backups_inside(record, roots),
                            .uninstalled = false,
                            .left_by_uninstalled = std::nullopt});
  }
  for (const auto& record : *uninstalled) {
    // Content that was no record's before the item replaced it, and that could not go back at
    // the uninstall, is the user's: never deleted.
    for (const auto& entry : record.backup_entries) {
      if (entry.foreign) result.kept.insert(entry.backup_path);
    }
    auto found = backups_inside(record, roots);
    // An item can be both installed and in the uninstalled list, if it was installed again. It
    // then keeps its one entry, with `uninstalled` false, and gains the older backups.
    auto item = std::find_if(result.items.begin(), result.items.end(), [&](const ItemSurvey& item) {
      return item.item_id == record.item_id;
    });
    if (item == result.items.end()) {
      // Inserting may reallocate the vector, so `item` is taken again from the return value.
      item = result.items.insert(result.items.end(),
                                 {.item_id = record.item_id,
                                  .task_running = task_running_for(running, record.item_id),
                                  .backups = {},
                                  .uninstalled = true,
                                  .left_by_uninstalled = std::nullopt});
    }
    // Sets the optional even when no backup was found. An empty list still says that an old record
    // exists, which lets the clean-up forget it.
    auto& left = item->left_by_uninstalled.emplace();
    // The paths are copied before `found` is moved into the merge on the next line.
    for (const auto& backup : found) left.push_back(backup.path);
    merge_item_backups(item->backups, std::move(found));
  }
  // Sorted only now, since the loop above appends at the end and searches linearly.
  std::sort(result.items.begin(), result.items.end(),
            [](const ItemSurvey& a, const ItemSurvey& b) { return a.item_id < b.item_id; });
  // A row that does not read is set aside by the recovery at the next start; until then
  // nothing of it is known to keep.
  for (const auto& row : pending->readable) {
    // An unfinished restore may be resumed, so every place its steps name is kept: the original,
    // the source it restores from and the place where current content is put aside.
    for (const auto& step : row.pending.plan.steps) {
      result.kept.insert(step.original);
      if (step.restore_from) result.kept.insert(*step.restore_from);
      if (step.keep_as) result.kept.insert(*step.keep_as);
    }
  }
  return result;
}

// Deletes `paths` (through the executor) and adds what they took to the report. A deletion
// that fails is undone and counts nothing; the clean-up goes on with the next.
void delete_counted(const std::vector<fs::path>& paths, CleanupReport& report) {
  // Sizes are taken before the deletion, as there is nothing left to measure afterwards. The
  // report grows only if the whole list was deleted.
  SpaceUse doomed;
  for (const auto& path : paths) doomed += space_used(path);
  if (!delete_through_plan(paths, unique_stamp())) return;
  report.freed_bytes += doomed.bytes;
  report.removed_files += doomed.files;
}

nlohmann::ordered_json use_json(const SpaceUse& use) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bytes"] = use.bytes;
  out["files"] = use.files;
  return out;
}

}  // namespace

std::uint64_t StorageUsage::total_bytes() const {
  return installed_packages.bytes + other_packages.bytes + partial_downloads.bytes + backups.bytes +
         assets.bytes;
}

// Measures without following links. A folder holding a 10-byte file and a link to "../a" gives 2
// files and 14 bytes, because a link counts the length of its target text and folders themselves
// count nothing. A missing path gives zero, and a file whose size cannot be read is counted with
// no bytes.
SpaceUse space_used(const fs::path& path) {
  SpaceUse use;
  std::error_code ec;
  // The link's own status is used, so a link whose target is gone still exists here and is
  // counted.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return use;
  auto add_file = [&](const fs::path& file) {
    std::error_code size_ec;
    const auto file_status = fs::symlink_status(file, size_ec);
    if (size_ec || fs::is_directory(file_status)) return;
    use.files += 1;
    if (fs::is_regular_file(file_status)) {
      const auto size = fs::file_size(file, size_ec);
      if (!size_ec) use.bytes += size;
    } else if (fs::is_symlink(file_status)) {
      const auto target = fs::read_symlink(file, size_ec);
      if (!size_ec) use.bytes += target.native().size();
    }
  };
  if (!fs::is_directory(status)) {
    add_file(path);
    return use;
  }
  // The iterator does not descend into linked folders by default, so content outside `path` is not
  // added and a link cycle cannot trap the walk.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    add_file(it->path());
  }
  return use;
}

TextResult<StorageUsage> storage_usage(const std::optional<fs::path>& app_data_dir) {
  auto found = survey(app_data_dir);
  QELMAR_CHECK(found);
  StorageUsage usage;
  for (const auto& file : found->downloads) {
    const SpaceUse use = space_used(file.path);
    switch (file.kind) {
      case DownloadKind::InstalledPackage:
        usage.installed_packages += use;
        break;
      case DownloadKind::OtherPackage:
        usage.other_packages += use;
        break;
      case DownloadKind::Partial:
        usage.partial_downloads += use;
        break;
    }
  }
  // Remembers the backup paths already counted. If two items share one, its size goes to the item
  // that comes first by id, and the later one is listed without it; the total stays free of
  // duplicates.
  std::set<fs::path> backup_paths;
  for (const auto& item : found->items) {
    if (item.backups.empty()) continue;
    ItemBackups entry{item.item_id, {}, item.uninstalled};
    for (const auto& backup : item.backups) {
      if (!backup_paths.insert(backup.path).second) continue;
      entry.use += space_used(backup.path);
    }
    usage.backups += entry.use;
    usage.backup_items.push_back(std::move(entry));
  }
  std::error_code ec;
  for (fs::directory_iterator it(found->paths.asset_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Backups may lie directly in the asset folder. Those were counted above and are left out
    // here, or the total would include them twice.
    if (!backup_paths.contains(it->path())) usage.assets += space_used(it->path());
  }
  return usage;
}

// Works on the state found by the survey at its start. Downloads are protected by their `needed`
// flag, backups by the `kept` set.
TextResult<CleanupReport> cleanup_storage(const std::optional<fs::path>& app_data_dir,
                                          std::uint64_t keep_backups, bool remove_downloads) {
  auto found = survey(app_data_dir);
  QELMAR_CHECK(found);
  CleanupReport report;
  if (remove_downloads) {
    std::vector<fs::path> doomed;
    for (const auto& file : found->downloads) {
      if (!file.needed) doomed.push_back(file.path);
    }
    // The downloads go as one list, so a deletion that fails leaves the report without any of
    // them. Backups are deleted in a separate call for each item, and a failure there affects that
    // item only.
    delete_counted(doomed, report);
  }
  for (const auto& item : found->items) {
    // A running install may still roll back into its item's backups.
    if (item.task_running) continue;
    delete_counted(backups_to_delete(item.backups, item.task_running, keep_backups, found->kept),
                   report);
    const auto& left = item.left_by_uninstalled;
    // Looks at the disk again instead of relying on the deletion's outcome. While one of the
    // backups remains, the record stays too, since a later clean-up needs it to find them.
    if (left && std::none_of(left->begin(), left->end(),
                             [](const fs::path& path) { return path_exists(path); })) {
      QELMAR_CHECK_WITH(forget_uninstalled(found->store, item.item_id), error_text);
    }
  }
  return report;
}

nlohmann::ordered_json to_json(const StorageUsage& usage) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : usage.backup_items) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["item_id"] = item.item_id;
    entry["bytes"] = item.use.bytes;
    entry["files"] = item.use.files;
    entry["uninstalled"] = item.uninstalled;
    items.push_back(std::move(entry));
  }
  // Starts from the common bytes and files object and adds the list per item, so "backups" can be
  // read like the other categories.
  nlohmann::ordered_json backups = use_json(usage.backups);
  backups["items"] = std::move(items);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["installed_packages"] = use_json(usage.installed_packages);
  out["other_packages"] = use_json(usage.other_packages);
  out["partial_downloads"] = use_json(usage.partial_downloads);
  out["backups"] = std::move(backups);
  out["assets"] = use_json(usage.assets);
  // Computed from the five categories at this moment, not stored, so it cannot disagree with the
  // figures above it.
  out["total_bytes"] = usage.total_bytes();
  return out;
}

nlohmann::ordered_json to_json(const CleanupReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["freed_bytes"] = report.freed_bytes;
  out["removed_files"] = report.removed_files;
  return out;
}

}  // namespace qelmar::desktop
