/*
 * Installs a generated start-up script by staging it, planning the moves and handing both to the
 * plan executor. The staged file has to exist before the plan is made, because the plan records
 * its content id. One stamp names the staging file and the backups of a run, which ties them
 * together. launcher_step_error turns a failed move back into a message about the launcher, using
 * the same PlannedMove values the plan was built from.
 */
#include "core/install/max_launcher.hpp"

#include <string>

#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/install/launcher_source.hpp"
#include "core/install/step_hook.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

std::error_code write_file(const fs::path& path, std::string_view text) {
  auto file = file_system().create_file(path);
  if (!file) return file.error().code();
  if (auto written = file_system().write(*file, path, text); !written)
    return written.error().code();
  // Close is checked as well, since a write error may surface only there. On failure a partial
  // file can remain; the installing caller removes it.
  if (auto closed = file->close(); !closed) return closed.error().code();
  return {};
}

fs::path legacy_launcher_backup(const fs::path& target_dir, Stamp stamp) {
  // The backup sits in the same folder as the file it replaces, so moving it aside is a rename
  // within one folder.
  return target_dir / ("." + std::string(kLauncherStem) + ".legacy-backup-" + stamp_text(stamp));
}

fs::path launcher_backup(const fs::path& startup_dir, Stamp stamp) {
  return startup_dir / ("." + std::string(kLauncherStem) + ".backup-" + stamp_text(stamp));
}

}  // namespace

std::error_code stage_3dsmax_startup_launcher(const fs::path& staged, const fs::path& plugin_path,
                                              std::uint16_t year) {
  return write_file(staged, startup_launcher_source(year, plugin_path));
}

std::vector<PlannedMove> plan_3dsmax_startup_launcher(const fs::path& target_dir,
                                                      std::uint16_t year, Stamp stamp,
                                                      const fs::path& staged) {
  std::vector<PlannedMove> moves;
  const fs::path old_launcher = target_dir / kLauncherFileName;
  // Below kCuiMenuYear a launcher directly in target_dir is left alone, and the plan holds a
  // single move.
  if (year >= kCuiMenuYear && path_exists(old_launcher))
    moves.push_back({.target = old_launcher,
                     .backup = legacy_launcher_backup(target_dir, stamp),
                     .receives_content = false,
                     .content = std::nullopt,
                     .foreign = false});
  const fs::path startup_dir = target_dir / "startup";
  // Stays the last move: install_3dsmax_startup_launcher takes the installed path from the back of
  // the list.
  moves.push_back({.target = startup_dir / kLauncherFileName,
                   .backup = launcher_backup(startup_dir, stamp),
                   .receives_content = true,
                   .content = content_id(staged),
                   .foreign = false});
  return moves;
}

CoreError launcher_step_error(const PlannedMove& move, const fs::path& target_dir, bool backing_up,
                              const std::error_code& code) {
  // A move without content can only be the old launcher in target_dir, so the error is mapped
  // against that folder and not against startup.
  if (!move.receives_content)
    return map_activation_error(code, target_dir, "migrate the 3ds Max startup launcher",
                                move.target);
  return map_activation_error(
      code, move.target.parent_path(),
      backing_up ? "back up the 3ds Max startup launcher" : "activate the 3ds Max startup launcher",
      move.target);
}

Result<LauncherInstall> install_3dsmax_startup_launcher(const fs::path& target_dir,
                                                        const fs::path& plugin_path,
                                                        std::uint16_t year, Stamp stamp) {
  const fs::path startup_dir = target_dir / "startup";
  // Checked before anything is written, so a folder that cannot be written to fails here with no
  // staging file to remove.
  if (auto writable = Installer::ensure_target_writable(startup_dir); !writable)
    return fail(std::move(writable.error()));

  const fs::path staging =
      startup_dir / ("." + std::string(kLauncherStem) + ".staging-" + stamp_text(stamp));
  if (const auto ec = stage_3dsmax_startup_launcher(staging, plugin_path, year)) {
    (void)remove_path(staging);
    return fail(map_io_error(ec, startup_dir));
  }
  // The text is on disk before the rename that makes it the launcher.
  if (auto flushed = file_system().flush_file(staging); !flushed) {
    (void)remove_path(staging);
    return fail(std::move(flushed.error()));
  }
  install_step_reached("launcher-written");

  ActivationPlan plan{.staging_dir = staging,
                      .moves = plan_3dsmax_startup_launcher(target_dir, year, stamp, staging)};
  // Runs parallel to plan.moves by index, with an empty path where nothing is moved in. With an
  // old launcher present the list is {empty, staging}; without one it is {staging}.
  std::vector<fs::path> sources;
  for (const auto& move : plan.moves)
    sources.push_back(move.receives_content ? staging : fs::path());
  QELMAR_CHECK(execute_plan(
      plan, sources,
      [&](const StepFailure& failed) {
        // failed.move is an index into plan.moves, so the plan must keep its order until
        // execute_plan returns.
        return launcher_step_error(plan.moves[failed.move], target_dir, failed.backing_up,
                                   failed.code);
      },
      startup_dir));
  LauncherInstall result;
  result.installed_paths.push_back(plan.moves.back().target);
  // Asked after the plan has run, so that it reflects the backups left behind by the moves.
  result.backup_entries = kept_backups(plan);
  return result;
}

}  // namespace qelmar
