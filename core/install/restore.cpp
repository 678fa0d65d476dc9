/*
 * Works out how a record's newest install is undone, has the executor do it, and derives the
 * record that holds afterwards. plan_restore reads the disk and fixes the paths and content
 * identities of each step; restore_moves translates the steps one to one, and carry_out_restore
 * runs them. After an interruption the same plan is run again instead of a new one being made,
 * since planning depends on what is on disk at that moment. restored_record looks only at the old
 * record and the plan, so it belongs after a successful run.
 */
#include "core/install/restore.hpp"

#include <algorithm>

#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

bool listed(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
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

}  // namespace

std::vector<BackupEntry> own_backups(const InstalledRecord& record) {
  std::vector<BackupEntry> own;
  for (const auto& entry : record.backup_entries) {
    if (!entry.foreign) own.push_back(entry);
  }
  return own;
}

bool installed_by_system_installer(const InstalledRecord& record) {
  // Only the direct parent counts: `Plug-ins/Foo.plugin` matches, `Plug-ins/Sub/Foo.plugin` does
  // not. A foreign backup also rules this case out, as the list must be empty altogether.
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
    // One missing backup blocks the whole restore, which would otherwise mix two versions. Foreign
    // backups are not looked at here; plan_restore leaves out those that are gone.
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
  // The first call for a path wins, so the order of the three loops below sets the precedence: the
  // item's own backup, then the user's displaced content, then moving aside with nothing put back.
  auto add_step = [&](const fs::path& original, const std::optional<fs::path>& backup) {
    if (listed(originals, original)) return;
    originals.push_back(original);
    RestoreStep step;
    step.original = original;
    if (backup) {
      step.restore_from = *backup;
      step.previous_id = content_id(*backup);
    }
    if (auto newer = content_id(original)) {
      // With stamp text S, `/p/Foo` is kept as `/p/.Foo.backup-S`, in the same folder, so that a
      // rename is enough.
      step.keep_as =
          original.parent_path() / ("." + original.filename().native() + ".backup-" + stamp_name);
      step.newer_id = newer;
    }
    // An installed path that is already gone and has no backup needs no move.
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

ActivationPlan restore_moves(const RestorePlan& plan) {
  ActivationPlan moves;
  for (const auto& step : plan.steps) {
    // Moves keep the order of the steps, so a failed move's index is also the index of its step.
    moves.moves.push_back({.target = step.original,
                           .backup = step.keep_as,
                           .receives_content = step.restore_from.has_value(),
                           .content = step.previous_id,
                           .foreign = false,
                           .source = step.restore_from,
                           .former = step.newer_id});
  }
  return moves;
}

Result<void> carry_out_restore(const RestorePlan& plan) {
  const ActivationPlan moves = restore_moves(plan);
  // The list of sources stays empty because each move that receives content names its own
  // `source`.
  return execute_plan(
      moves, {},
      [&](const StepFailure& failed) {
        const PlannedMove& move = moves.moves[failed.move];
        if (failed.changed) return changed_on_disk(move.target);
        // A failure while backing up is reported at the backup path, any other at the target.
        const fs::path& at = failed.backing_up && move.backup ? *move.backup : move.target;
        return map_activation_error(failed.code, at.parent_path(), "restore the previous version",
                                    at);
      },
      plan.steps.empty() ? fs::path() : plan.steps.front().original.parent_path());
}

InstalledRecord restored_record(const InstalledRecord& record, const RestorePlan& plan) {
  InstalledRecord out;
  out.item_id = record.item_id;
  out.kind = record.kind;
  out.version = record.previous_version.value_or("");
  out.previous_version = record.version;
  std::vector<fs::path> moved_aside;
  std::vector<fs::path> returned_foreign;  // backups of the user's content that went back
  // Each step ends in one of three ways: the user's content is back and the path is no longer the
  // item's, the item's former content is back and the path is installed, or the path was only
  // moved aside. Whichever it is, newer content that was kept becomes a backup.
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
  // Own backups are not carried over, as their content is in place again. Of the foreign ones,
  // only those that did not go back remain.
  for (const auto& entry : record.backup_entries) {
    if (entry.foreign && !listed(returned_foreign, entry.backup_path))
      out.backup_entries.push_back(entry);
  }
  // If `/p/a` was restored and `/p/b` only moved aside, a target of `/p/b` changes to `/p/a`. A
  // target that no step touches, such as the folder that holds an extension's entries, stays as it
  // is.
  const bool target_gone =
      listed(moved_aside, record.target_path) && !listed(out.installed_paths, record.target_path);
  out.target_path = target_gone && !out.installed_paths.empty() ? out.installed_paths.front()
                                                                : record.target_path;
  // Keeps the list of installed paths from being empty when no step restored content of the item.
  if (out.installed_paths.empty()) out.installed_paths.push_back(out.target_path);
  // The newer content was added first, in step order, so it comes before the foreign backups
  // carried over.
  if (!out.backup_entries.empty()) out.backup_path = out.backup_entries.front().backup_path;
  out.installed_at_epoch = epoch_seconds();
  return out;
}

}  // namespace qelmar
