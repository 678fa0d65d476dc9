#include "core/install/restore.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/install/fs_steps.hpp"
#include "core/install/step_hook.hpp"
#include "core/system/exchange.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

bool listed(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// True when the content with `id` is at `path`.
bool holds(const fs::path& path, const std::optional<FileId>& id) {
  return id && file_id_of(path) == id;
}

// True when `backup` holds content of the user's that the record's install displaced.
bool foreign_backup(const InstalledRecord& record, const fs::path& backup) {
  return std::any_of(
      record.backup_entries.begin(), record.backup_entries.end(),
      [&](const BackupEntry& entry) { return entry.foreign && entry.backup_path == backup; });
}

CoreError changed_on_disk(const fs::path& path) {
  return CoreError::install_failed("cannot restore the previous version: " + path_text(path) +
                                   " changed on disk");
}

CoreError move_failed(const std::error_code& ec, const fs::path& path) {
  return map_activation_error(ec, path.parent_path(), "restore the previous version", path);
}

Result<void> rename_step(const fs::path& from, const fs::path& to, std::string_view step) {
  if (const auto ec = rename_path(from, to)) return fail(move_failed(ec, to));
  install_step_reached(step);
  return {};
}

// Previous content at `from`, newer content at `original`: the previous content is parked under
// the newer content's backup name and then exchanged with the original in one step.
Result<void> exchange_into_place(const RestoreStep& step, bool parked) {
  const fs::path& original = step.original;
  const fs::path& keep_as = *step.keep_as;
  if (!parked) {
    if (auto moved = rename_step(*step.restore_from, keep_as, "restore-parked"); !moved)
      return moved;
  }
  const auto swapped = file_system().exchange(keep_as, original);
  if (swapped) {
    install_step_reached("restore-exchanged");
    return {};
  }
  if (!exchange_unsupported(swapped.error()))
    return fail(move_failed(swapped.error().code(), original));
  // Without an exchange the original is briefly empty: previous content back to its backup
  // name, newer content aside, previous content into place.
  if (auto moved = rename_step(keep_as, *step.restore_from, "restore-unparked"); !moved)
    return moved;
  if (auto moved = rename_step(original, keep_as, "restore-backed-up"); !moved) return moved;
  return rename_step(*step.restore_from, original, "restore-returned");
}

Result<void> carry_out_step(const RestoreStep& step) {
  const fs::path& original = step.original;
  if (!step.restore_from) {
    // A path the newest install created: only moved aside.
    if (holds(original, step.newer_id))
      return rename_step(original, *step.keep_as, "restore-moved-aside");
    if (step.keep_as && holds(*step.keep_as, step.newer_id)) return {};
    return fail(changed_on_disk(original));
  }
  if (holds(original, step.previous_id)) {
    if (!step.newer_id || holds(*step.keep_as, step.newer_id)) return {};
    return fail(changed_on_disk(original));
  }
  const bool previous_in_backup = holds(*step.restore_from, step.previous_id);
  if (!step.newer_id) {
    if (!previous_in_backup || path_exists(original)) return fail(changed_on_disk(original));
    return rename_step(*step.restore_from, original, "restore-returned");
  }
  const bool newer_in_place = holds(original, step.newer_id);
  if (newer_in_place && previous_in_backup) return exchange_into_place(step, false);
  if (newer_in_place && holds(*step.keep_as, step.previous_id))
    return exchange_into_place(step, true);
  if (previous_in_backup && holds(*step.keep_as, step.newer_id) && !path_exists(original))
    return rename_step(*step.restore_from, original, "restore-returned");
  return fail(changed_on_disk(original));
}

}  // namespace

std::optional<FileId> file_id_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<BackupEntry> own_backups(const InstalledRecord& record) {
  std::vector<BackupEntry> own;
  for (const auto& entry : record.backup_entries) {
    if (!entry.foreign) own.push_back(entry);
  }
  return own;
}

bool installed_by_system_installer(const InstalledRecord& record) {
  return record.kind == PackageKind::Plugin && record.backup_entries.empty() &&
         record.target_path.parent_path().filename() == "Plug-ins";
}

RestoreAvailability restore_availability(const InstalledRecord& record) {
  const auto own = own_backups(record);
  if (own.empty()) {
    return installed_by_system_installer(record) ? RestoreAvailability::SystemInstaller
                                                 : RestoreAvailability::NoBackup;
  }
  for (const auto& entry : own) {
    if (!path_exists(entry.backup_path)) return RestoreAvailability::BackupMissing;
  }
  return RestoreAvailability::Available;
}

Result<RestorePlan> plan_restore(const InstalledRecord& record, Stamp stamp) {
  switch (restore_availability(record)) {
    case RestoreAvailability::Available:
      break;
    case RestoreAvailability::NoBackup:
    case RestoreAvailability::SystemInstaller:
      return fail(CoreError::state("no backup of the previous version of " + record.item_id));
    case RestoreAvailability::BackupMissing:
      return fail(
          CoreError::state("the backup of the previous version of " + record.item_id + " is gone"));
  }
  const std::string stamp_name = stamp_text(stamp);
  RestorePlan plan{record.item_id, stamp, {}};
  std::vector<fs::path> originals;
  auto add_step = [&](const fs::path& original, const std::optional<fs::path>& backup) {
    if (listed(originals, original)) return;
    originals.push_back(original);
    RestoreStep step;
    step.original = original;
    if (backup) {
      step.restore_from = *backup;
      step.previous_id = file_id_of(*backup);
    }
    if (auto newer = file_id_of(original)) {
      step.keep_as =
          original.parent_path() / ("." + original.filename().native() + ".backup-" + stamp_name);
      step.newer_id = newer;
    }
    if (step.restore_from || step.keep_as) plan.steps.push_back(std::move(step));
  };
  for (const auto& entry : own_backups(record)) add_step(entry.original_path, entry.backup_path);
  // The user's content that the newest install displaced goes back where it was, unless an
  // earlier version of the item holds that place.
  for (const auto& entry : record.backup_entries) {
    if (entry.foreign && listed(record.installed_paths, entry.original_path) &&
        path_exists(entry.backup_path))
      add_step(entry.original_path, entry.backup_path);
  }
  for (const auto& path : record.installed_paths) add_step(path, std::nullopt);
  return plan;
}

Result<void> carry_out_restore(const RestorePlan& plan) {
  for (const auto& step : plan.steps) {
    if (auto done = carry_out_step(step); !done) return done;
  }
  return {};
}

std::vector<fs::path> restore_folders(const RestorePlan& plan) {
  std::vector<fs::path> folders;
  for (const auto& step : plan.steps) {
    add_folder(folders, step.original.parent_path());
    if (step.restore_from) add_folder(folders, step.restore_from->parent_path());
    if (step.keep_as) add_folder(folders, step.keep_as->parent_path());
  }
  return folders;
}

InstalledRecord restored_record(const InstalledRecord& record, const RestorePlan& plan) {
  InstalledRecord out;
  out.item_id = record.item_id;
  out.kind = record.kind;
  out.version = record.previous_version.value_or("");
  out.previous_version = record.version;
  std::vector<fs::path> moved_aside;
  std::vector<fs::path> returned_foreign;  // backups of the user's content that went back
  for (const auto& step : plan.steps) {
    if (step.restore_from && foreign_backup(record, *step.restore_from)) {
      returned_foreign.push_back(*step.restore_from);
      moved_aside.push_back(step.original);
    } else if (step.restore_from) {
      out.installed_paths.push_back(step.original);
    } else {
      moved_aside.push_back(step.original);
    }
    // Content in a place that the newer version does not list is not the item's.
    if (step.keep_as)
      out.backup_entries.push_back(
          {step.original, *step.keep_as, !listed(record.installed_paths, step.original)});
  }
  for (const auto& entry : record.backup_entries) {
    if (entry.foreign && !listed(returned_foreign, entry.backup_path))
      out.backup_entries.push_back(entry);
  }
  const bool target_gone =
      listed(moved_aside, record.target_path) && !listed(out.installed_paths, record.target_path);
  out.target_path = target_gone && !out.installed_paths.empty() ? out.installed_paths.front()
                                                                : record.target_path;
  if (out.installed_paths.empty()) out.installed_paths.push_back(out.target_path);
  if (!out.backup_entries.empty()) out.backup_path = out.backup_entries.front().backup_path;
  out.installed_at_epoch = epoch_seconds();
  return out;
}

}  // namespace qelmar
