// The parts of an activation plan shared by the folder and the extension routes: ownership of
// displaced content, the previous version's leftovers, the journal call, and the common end.

#include <string>

#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"

namespace qelmar::activation {

namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

bool owned_by_previous(const InstallRequest& request, const fs::path& path) {
  if (!request.previous) return false;
  for (const auto& owned : request.previous->installed_paths) {
    if (same_path(owned, path)) return true;
  }
  return false;
}

std::vector<PlannedMove> stale_moves(const InstallRequest& request,
                                     const std::vector<fs::path>& new_targets, Stamp stamp) {
  std::vector<PlannedMove> moves;
  if (!request.previous) return moves;
  for (const auto& old_path : request.previous->installed_paths) {
    if (!lies_inside(old_path, request.target_dir) || !path_exists(old_path)) continue;
    bool kept = false;
    for (const auto& target : new_targets) kept = kept || same_path(target, old_path);
    for (const auto& move : moves) kept = kept || same_path(move.target, old_path);
    if (kept) continue;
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
  QELMAR_CHECK(flush_tree(staging_dir));
  install_step_reached("staged-flushed");
  return {};
}

Result<void> write_journal(const InstallRequest& request, const ActivationPlan& plan) {
  if (!request.journal) return {};
  return request.journal(plan);
}

Result<void> finish(const ActivationPlan& plan, const std::vector<PlannedMove>& stale,
                    std::vector<BackupEntry>& backups, const fs::path& target_dir) {
  for (const auto& move : stale) {
    if (const auto ec = rename_path(move.target, *move.backup)) {
      (void)roll_back_activation(plan);
      return fail(map_io_error(ec, target_dir));
    }
    backups.push_back({move.target, *move.backup, false});
  }
  if (!stale.empty()) install_step_reached("stale-moved");

  if (const auto ec = remove_path(plan.staging_dir)) {
    (void)roll_back_activation(plan);
    return fail(map_io_error(ec, target_dir));
  }
  install_step_reached("staging-removed");
  // One barrier for every folder the plan touched: the install is reported done (and its record
  // committed) only with its moves on disk.
  if (auto flushed = flush_folders(plan_folders(plan)); !flushed) {
    (void)roll_back_activation(plan);
    return flushed;
  }
  install_step_reached("flushed");
  return {};
}

}  // namespace qelmar::activation
