// The parts of an activation plan shared by the folder and the extension routes: ownership of
// displaced content, the previous version's leftovers and the journal call.

#include <string>

#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"
#include "core/system/same_path.hpp"

namespace qelmar::activation {

namespace fs = std::filesystem;

// Matches the recorded paths themselves; something beneath an owned folder does not count as
// owned. Without a previous install nothing is owned.
bool owned_by_previous(const InstallRequest& request, const fs::path& path) {
  if (!request.previous) return false;
  for (const auto& owned : request.previous->installed_paths) {
    if (same_path(owned, path)) return true;
  }
  return false;
}

// Plans moving aside what the previous install recorded and the new one does not replace. If it
// recorded A and B and the new targets hold only A, the result is one move for B.
std::vector<PlannedMove> stale_moves(const InstallRequest& request,
                                     const std::vector<fs::path>& new_targets, Stamp stamp) {
  std::vector<PlannedMove> moves;
  if (!request.previous) return moves;
  for (const auto& old_path : request.previous->installed_paths) {
    // Recorded paths outside the target folder, or already gone, are left out of the plan.
    if (!lies_inside(old_path, request.target_dir) || !path_exists(old_path)) continue;
    bool kept = false;
    for (const auto& target : new_targets) kept = kept || same_path(target, old_path);
    // A path recorded twice gets one move; a second would find nothing left to move.
    for (const auto& move : moves) kept = kept || same_path(move.target, old_path);
    if (kept) continue;
    // The number of moves so far ends the backup name, "-0" then "-1", so two leftovers in one
    // folder get different backups.
    moves.push_back({.target = old_path,
                     .backup = old_path.parent_path() /
                               (work_name("upgrade-backup", request.item.id) + "-" +
                                stamp_text(stamp) + "-" + std::to_string(moves.size())),
                     .receives_content = false,
                     .content = std::nullopt,
                     .foreign = false});
  }
  return moves;
}

Result<void> flush_staged(const fs::path& staging_dir) {
  // A failed flush returns here, so the step is not announced as reached.
  QELMAR_CHECK(flush_tree(staging_dir));
  install_step_reached("staged-flushed");
  return {};
}

Result<void> write_journal(const InstallRequest& request, const ActivationPlan& plan) {
  // The journal callback is optional; without one this counts as success.
  if (!request.journal) return {};
  return request.journal(plan);
}

}  // namespace qelmar::activation
