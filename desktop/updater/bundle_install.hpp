#pragma once
// Puts a new application bundle in place of the installed one.

#include <filesystem>
#include <functional>
#include <string_view>

#include "desktop/updater/update_result.hpp"

namespace qelmar::desktop::updater {

inline constexpr std::string_view move_into_place_error = "Failed to move the new app into place";

struct InstallHooks {
  // Called after each step that changed the file system ("unpacked", "moved-aside"), with the
  // path of the unpacked new bundle; lets tests interfere at a chosen point.
  std::function<void(std::string_view step, const std::filesystem::path& new_bundle)> after_step;
};

// Unpacks `archive` (a gzip-compressed tar archive whose single top-level entry is the new
// bundle) beside `bundle` in a hidden temporary folder, moves `bundle` aside into a second one,
// moves the new bundle to `bundle`'s path and sets its modification time to now. When the move
// fails the old bundle is put back. When `bundle`'s folder is not writable, macOS asks for
// administrator rights to replace it; elsewhere, or when that fails, the error is
// "Failed to move the new app into place". The temporary folders are removed in every case.
UpdateResult<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                  const InstallHooks& hooks = {});

// The installed bundle of the running program: on macOS the ".app" folder that holds the
// executable, elsewhere the executable file itself.
UpdateResult<std::filesystem::path> current_bundle_path();

}  // namespace qelmar::desktop::updater
