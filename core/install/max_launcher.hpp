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
// on, a launcher left by older versions in target_dir itself is moved aside as well.
Result<LauncherInstall> install_3dsmax_startup_launcher(const std::filesystem::path& target_dir,
                                                        const std::filesystem::path& plugin_path,
                                                        std::uint16_t year, Stamp stamp);

// The moves install_3dsmax_startup_launcher makes with the same arguments, as they stand now.
std::vector<PlannedMove> plan_3dsmax_startup_launcher(const std::filesystem::path& target_dir,
                                                      std::uint16_t year, Stamp stamp);

}  // namespace qelmar
