#include "core/install/executor.hpp"

#include "core/install/fs_steps.hpp"
#include "core/install/replace.hpp"
#include "core/install/step_hook.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

struct MoveFailure {
  bool backing_up = false;
  bool changed = false;
  std::error_code code;
};

tl::unexpected<MoveFailure> failed(bool backing_up, std::error_code code) {
  return tl::unexpected(MoveFailure{backing_up, false, code});
}

tl::unexpected<MoveFailure> changed_on_disk() {
  return tl::unexpected(MoveFailure{false, true, {}});
}

tl::expected<void, MoveFailure> move_aside(const PlannedMove& move) {
  if (!move.backup) return {};
  if (move.former && !holds_content(move.target, move.former)) {
    // Moved aside by an earlier run of the plan, or changed since it was made.
    if (!path_exists(move.target) && holds_content(*move.backup, move.former)) return {};
    return changed_on_disk();
  }
  if (!path_exists(move.target)) return {};
  if (const auto folders = backup_folders(move); !folders.empty()) {
    if (const auto ec = file_system().create_folders(folders.front())) return failed(true, ec);
  }
  if (const auto ec = rename_path(move.target, *move.backup)) return failed(true, ec);
  install_step_reached("moved-aside");
  return {};
}

tl::expected<void, MoveFailure> put_in_place(const PlannedMove& move, const fs::path& staged) {
  const fs::path& source = move.source ? *move.source : staged;
  if (holds_content(move.target, move.content)) {
    // In place already: an earlier run of the plan got this far.
    if (!move.former || (move.backup && holds_content(*move.backup, move.former))) return {};
    return changed_on_disk();
  }
  if (move.source) {
    // Kept content parked under the backup name by an earlier run that stopped before the
    // exchange: taken back out first.
    if (move.backup && holds_content(*move.backup, move.content) && !path_exists(source)) {
      if (const auto ec = rename_path(*move.backup, source)) return failed(false, ec);
    }
    if (!holds_content(source, move.content)) return changed_on_disk();
  }
  if (path_exists(move.target)) {
    if (move.former && !holds_content(move.target, move.former)) return changed_on_disk();
    // Something arrived at a target that was free when the plan was made: it is not replaced
    // without a place to keep it.
    if (!move.backup) {
      if (move.source) return changed_on_disk();
      return failed(true, std::make_error_code(std::errc::file_exists));
    }
    if (auto replaced =
            replace_keeping_backup(source, move.target, *move.backup, !move.source.has_value());
        !replaced)
      return failed(replaced.error().step == ReplaceFailure::Step::Backup, replaced.error().code);
  } else {
    // The former content, if the plan expects any, went aside in an earlier run.
    if (move.former && !(move.backup && holds_content(*move.backup, move.former)))
      return changed_on_disk();
    if (const auto ec = rename_path(source, move.target)) return failed(false, ec);
  }
  install_step_reached("activated");
  return {};
}

tl::expected<void, MoveFailure> make_move(const PlannedMove& move, const fs::path& source) {
  return move.receives_content ? put_in_place(move, source) : move_aside(move);
}

}  // namespace

Result<void> execute_plan(const ActivationPlan& plan, const std::vector<fs::path>& sources,
                          const StepFailureText& describe, const fs::path& report_dir) {
  for (std::size_t index = 0; index < plan.moves.size(); ++index) {
    const fs::path none;
    const fs::path& source = index < sources.size() ? sources[index] : none;
    if (auto made = make_move(plan.moves[index], source); !made) {
      (void)undo_plan(plan);
      return fail(
          describe({index, made.error().backing_up, made.error().changed, made.error().code}));
    }
  }
  if (const auto ec =
          plan.staging_dir.empty() ? std::error_code() : remove_path(plan.staging_dir)) {
    (void)undo_plan(plan);
    return fail(map_io_error(ec, report_dir));
  }
  install_step_reached("staging-removed");
  // One barrier for every folder the plan touched: the operation is reported done (and its
  // record committed) only with its moves on disk.
  if (auto flushed = flush_folders(plan_folders(plan)); !flushed) {
    (void)undo_plan(plan);
    return flushed;
  }
  install_step_reached("flushed");
  return {};
}

Result<void> undo_plan(const ActivationPlan& plan) { return roll_back_activation(plan); }

std::vector<BackupEntry> kept_backups(const ActivationPlan& plan) {
  std::vector<BackupEntry> kept;
  for (const auto& move : plan.moves) {
    if (move.backup && path_exists(*move.backup))
      kept.push_back({move.target, *move.backup, move.foreign});
  }
  return kept;
}

}  // namespace qelmar
