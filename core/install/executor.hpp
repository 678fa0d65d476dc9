#pragma once
// The one executor of changes to installed content. Every route that changes what is installed
// (the folder and extension installs with their upgrades, the 3ds Max launcher, repair, the
// restore of the previous version, storage clean-up's deletions)
// describes its work as an activation plan, journals it, and hands it here: the moves are made
// in the plan's order and, on any failure, undone with the same undo that the start-up recovery
// runs from the journal (undo_plan). No route moves or deletes installed content by itself.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/state/records.hpp"

namespace qelmar {

// A move of the plan that could not be made.
struct StepFailure {
  std::size_t move = 0;     // its index in the plan
  bool backing_up = false;  // the former content could not be moved aside (else: the new
                            // content could not be put in place)
  bool changed = false;     // content was found neither where the plan puts it nor where it
                            // started (see PlannedMove::former); `code` is empty then
  std::error_code code;
};

// Turns a failed move into the error the route reports.
using StepFailureText = std::function<CoreError(const StepFailure&)>;

// The content waiting for each move: `sources[i]` is put at the target of move i (a move that
// receives content); it is empty for a move that only takes former content aside.
//
// Carries out the plan: each move that receives content puts its source at the target, the
// former content (if any) kept under the move's backup name through one atomic exchange where
// the file system has one; each other move renames what is at its target (if anything) to its
// backup name, making the folders that are to hold it (backup_folders). A move whose content and
// former content have known identities is recognised as made, or half made, by an earlier run:
// running such a plan again after an interruption completes it.
// Then the staging folder is removed and every folder of the plan flushed: success means all
// of it is on disk. On any failure the plan is undone (undo_plan) and the error returned: a
// failed move as `describe` says, a failed removal of the staging folder as Io naming
// `report_dir`, a failed flush as Io "写入磁盘失败：<path>".
Result<void> execute_plan(const ActivationPlan& plan,
                          const std::vector<std::filesystem::path>& sources,
                          const StepFailureText& describe, const std::filesystem::path& report_dir);

// The undo of a plan, wherever its run stopped (see roll_back_activation); what the recovery
// runs for a journal entry whose operation never completed.
Result<void> undo_plan(const ActivationPlan& plan);

// After execute_plan: the former content the plan kept, in the plan's order, one entry for each
// move whose backup name now holds something.
std::vector<BackupEntry> kept_backups(const ActivationPlan& plan);

}  // namespace qelmar
