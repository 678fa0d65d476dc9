#pragma once
// Going back to the previous version of an installed item: the content that its newest install
// moved aside is put back with the same atomic exchange that activation uses, and the newer
// content is kept under a backup name in its turn. A restore is planned first (what goes where),
// then carried out by the executor as an activation plan; carrying out a plan again after an
// interruption finishes it, because every piece of content is recognised by its identity
// wherever the interruption left it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

// One path of the item.
struct RestoreStep {
  std::filesystem::path original;  // where the item's content lives
  // The backup holding the previous content, and its identity; nothing for a path that the
  // newest install created (it is only moved aside).
  std::optional<std::filesystem::path> restore_from;
  std::optional<ContentId> previous_id;
  // Where the newer content goes, and its identity; nothing when the path is empty now.
  std::optional<std::filesystem::path> keep_as;
  std::optional<ContentId> newer_id;

  bool operator==(const RestoreStep&) const = default;
};

struct RestorePlan {
  std::string item_id;
  Stamp stamp = 0;
  std::vector<RestoreStep> steps;

  bool operator==(const RestorePlan&) const = default;
};

// Whether the newest install of a record can be undone.
enum class RestoreAvailability {
  Available,
  NoBackup,         // the newest install replaced nothing of the item
  BackupMissing,    // a backup it made is no longer on disk
  SystemInstaller,  // a Photoshop plugin put in place by the system Installer keeps no backup
};

// The backups of the item's own former content (foreign content is not a former version).
std::vector<BackupEntry> own_backups(const InstalledRecord& record);

// True for a Photoshop plugin installed through the system Installer: a plugin without backups
// whose target sits in a Photoshop "Plug-ins" folder.
bool installed_by_system_installer(const InstalledRecord& record);

RestoreAvailability restore_availability(const InstalledRecord& record);

// The plan for undoing the record's newest install; the newer content of each path goes to
// "." + name + ".backup-" + stamp beside it. Content of the user's that the newest install
// displaced (a foreign backup of a path it installed) comes back unless a former version of the
// item had that path. Fails with State unless restore_availability is Available.
Result<RestorePlan> plan_restore(const InstalledRecord& record, Stamp stamp);

// The restore as the executor's plan: one move for each step, in order. A step with previous
// content receives it from its backup (the move's `source`), the newer content going to
// `keep_as`; a step without only moves the newer content aside.
ActivationPlan restore_moves(const RestorePlan& plan);

// Runs restore_moves(plan) through the executor, from wherever an earlier run of the same plan
// stopped; success means every move is on disk. Every step is one rename or one atomic
// exchange, so each path always holds its previous or its newer content completely. Content
// found neither where the plan put it nor where it started fails with InstallFailed ("cannot
// restore the previous version: <path> changed on disk"); on any failure the moves made are
// undone, and running the plan again takes it up from there.
Result<void> carry_out_restore(const RestorePlan& plan);

// The record after the plan was carried out: the previous version with the restored paths, the
// newer content as its backups, and the newer version as its previous one. The user's content
// that went back is neither installed nor a backup any more; other foreign backups are kept, and
// content moved aside from a path the newer version did not list is foreign in its turn. An
// unknown previous version becomes an empty version text.
InstalledRecord restored_record(const InstalledRecord& record, const RestorePlan& plan);

}  // namespace qelmar
