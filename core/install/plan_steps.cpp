// The parts of an activation plan shared by the folder and the extension routes: ownership of
// displaced content, the previous version's leftovers, and the journal call.

#include <string>

#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"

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
                               (".varnel-upgrade-backup-" + request.item.id + "-" +
                                stamp_text(stamp) + "-" + std::to_string(moves.size())),
                     .receives_content = false,
                     .content = std::nullopt,
                     .foreign = false});
  }
  return moves;
}

Result<void> write_journal(const InstallRequest& request, const ActivationPlan& plan) {
  if (!request.journal) return {};
  return request.journal(plan);
}

std::error_code move_stale_aside(const std::vector<PlannedMove>& moves,
                                 std::vector<BackupEntry>& backups) {
  for (const auto& move : moves) {
    if (const auto ec = rename_path(move.target, *move.backup)) return ec;
    backups.push_back({move.target, *move.backup, false});
  }
  return {};
}

}  // namespace qelmar::activation
