#pragma once
// The 3ds Max addition to a plugin install: the start-up script that adds the plugin's menu.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

struct LauncherInstall {
  std::vector<std::filesystem::path> installed_paths;  // the launcher file
  std::vector<BackupEntry> backup_entries;             // in the order made
};

// Writes target_dir/startup/qelmar_3dsmax_menu.ms for `plugin_path` and 3ds Max `year`,
// replacing a previous launcher atomically and keeping it as a hidden backup. From 3ds Max 2025
// on, a launcher left by older versions in target_dir itself is moved aside as well. The text is
// written and flushed beside the launcher first; the moves are made by the plan executor.
Result<LauncherInstall> install_3dsmax_startup_launcher(const std::filesystem::path& target_dir,
                                                        const std::filesystem::path& plugin_path,
                                                        std::uint16_t year, Stamp stamp);

// Writes the launcher text for `plugin_path` and `year` to `staged` (a new file; not flushed).
std::error_code stage_3dsmax_startup_launcher(const std::filesystem::path& staged,
                                              const std::filesystem::path& plugin_path,
                                              std::uint16_t year);

// The moves that put the launcher staged at `staged` in place, as things stand now: the launcher
// beside the plugin aside (from 3ds Max 2025 on, when there is one), then the staged launcher to
// target_dir/startup, the former one kept under a hidden backup name.
std::vector<PlannedMove> plan_3dsmax_startup_launcher(const std::filesystem::path& target_dir,
                                                      std::uint16_t year, Stamp stamp,
                                                      const std::filesystem::path& staged);

// The text for the launcher's failed move of `plan_3dsmax_startup_launcher`.
CoreError launcher_step_error(const PlannedMove& move, const std::filesystem::path& target_dir,
                              bool backing_up, const std::error_code& code);

}  // namespace qelmar
