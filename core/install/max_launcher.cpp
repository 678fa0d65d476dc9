#include "core/install/max_launcher.hpp"

#include <string>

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
  if (auto closed = file->close(); !closed) return closed.error().code();
  return {};
}

fs::path legacy_launcher_backup(const fs::path& target_dir, Stamp stamp) {
  return target_dir / ("." + std::string(kLauncherStem) + ".legacy-backup-" + stamp_text(stamp));
}

fs::path launcher_backup(const fs::path& startup_dir, Stamp stamp) {
  return startup_dir / ("." + std::string(kLauncherStem) + ".backup-" + stamp_text(stamp));
}

}  // namespace

std::vector<PlannedMove> plan_3dsmax_startup_launcher(const fs::path& target_dir,
                                                      std::uint16_t year, Stamp stamp) {
  std::vector<PlannedMove> moves;
  const fs::path old_launcher = target_dir / kLauncherFileName;
  if (year >= kCuiMenuYear && path_exists(old_launcher))
    moves.push_back({.target = old_launcher,
                     .backup = legacy_launcher_backup(target_dir, stamp),
                     .receives_content = false,
                     .content = std::nullopt,
                     .foreign = false});
  const fs::path startup_dir = target_dir / "startup";
  const fs::path launcher = startup_dir / kLauncherFileName;
  PlannedMove move{.target = launcher,
                   .backup = std::nullopt,
                   .receives_content = true,
                   .content = std::nullopt,
                   .foreign = false};
  if (path_exists(launcher)) move.backup = launcher_backup(startup_dir, stamp);
  moves.push_back(std::move(move));
  return moves;
}

Result<LauncherInstall> install_3dsmax_startup_launcher(const fs::path& target_dir,
                                                        const fs::path& plugin_path,
                                                        std::uint16_t year, Stamp stamp) {
  const std::string stem(kLauncherStem);
  const std::string stamp_name = stamp_text(stamp);
  const fs::path startup_dir = target_dir / "startup";
  if (auto writable = Installer::ensure_target_writable(startup_dir); !writable)
    return fail(std::move(writable.error()));

  LauncherInstall result;
  auto& entries = result.backup_entries;

  if (year >= kCuiMenuYear) {
    const fs::path old_launcher = target_dir / kLauncherFileName;
    if (path_exists(old_launcher)) {
      const fs::path legacy_backup = legacy_launcher_backup(target_dir, stamp);
      if (const auto ec = rename_path(old_launcher, legacy_backup))
        return fail(map_activation_error(ec, target_dir, "migrate the 3ds Max startup launcher",
                                         old_launcher));
      entries.push_back({old_launcher, legacy_backup});
      install_step_reached("launcher-migrated");
    }
  }

  const fs::path launcher = startup_dir / kLauncherFileName;
  if (path_exists(launcher)) {
    const fs::path backup = launcher_backup(startup_dir, stamp);
    if (const auto ec = rename_path(launcher, backup)) {
      restore_backup_entries(entries);
      return fail(
          map_activation_error(ec, startup_dir, "back up the 3ds Max startup launcher", launcher));
    }
    entries.push_back({launcher, backup});
    install_step_reached("launcher-backed-up");
  }

  const fs::path staging = startup_dir / ("." + stem + ".staging-" + stamp_name);
  if (const auto ec = write_file(staging, startup_launcher_source(year, plugin_path))) {
    (void)remove_path(staging);
    restore_backup_entries(entries);
    return fail(map_io_error(ec, startup_dir));
  }
  // The text is on disk before the rename that makes it the launcher.
  if (auto flushed = file_system().flush_file(staging); !flushed) {
    (void)remove_path(staging);
    restore_backup_entries(entries);
    return fail(std::move(flushed.error()));
  }
  install_step_reached("launcher-written");

  if (const auto ec = rename_path(staging, launcher)) {
    (void)remove_path(staging);
    restore_backup_entries(entries);
    return fail(
        map_activation_error(ec, startup_dir, "activate the 3ds Max startup launcher", launcher));
  }
  result.installed_paths.push_back(launcher);
  return result;
}

}  // namespace qelmar
