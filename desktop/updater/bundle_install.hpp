#pragma once
// Puts a new application bundle in place of the installed one.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/update/update_archive.hpp"
#include "desktop/text_result.hpp"
#include "desktop/updater/bundle_check.hpp"
#include "desktop/updater/bundle_swap.hpp"
#include "desktop/updater/update_staging.hpp"

namespace qelmar::desktop::updater {

inline constexpr std::string_view move_into_place_error = "Failed to move the new app into place";

struct InstallHooks {
  // Called after each step ("space-checked" with the unpack folder, "unpacked" with the checked
  // new bundle, "flushed" with it once it is on the disk, "parked" with its waiting name beside
  // the installed bundle, the steps of a replacement without an exchange (swap_bundle) with the
  // installed bundle, and "swapped" with the installed bundle); lets tests interfere at a chosen
  // point.
  std::function<void(std::string_view step, const std::filesystem::path& path)> after_step;
  // The exchange of two names; exchange_paths when empty (tests give one that the volume lacks).
  std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)> exchange =
      {};
};

struct InstallLimits {
  UpdateUnpackLimits unpack;
  // Free space left over beyond what the unpacked files need.
  std::uint64_t free_space_margin = std::uint64_t{16} << 20;
};

// Unpacks `archive` (a gzip-compressed tar archive whose single top-level entry is the new
// bundle) in `staging` once the volume has room for it, checks the new bundle against
// `expected` (check_new_bundle), writes it through to the disk, and puts it in place of `bundle`
// (swap_bundle), so that `bundle` names the whole former or the whole new app at every moment;
// then removes the former app and sets the bundle's modification time to now. When the staging
// folder is not beside the bundle (its folder is not writable), macOS asks for administrator rights
// to replace it; elsewhere, or when that fails, the error is "Failed to move the new app into
// place". Nothing of the update remains beside the bundle once `staging` goes away.
TextResult<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                const UpdateStaging& staging, const BundleExpectations& expected,
                                const InstallHooks& hooks = {}, const InstallLimits& limits = {});

// The same with a staging folder of its own.
TextResult<void> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                const BundleExpectations& expected, const InstallHooks& hooks = {},
                                const InstallLimits& limits = {});

}  // namespace qelmar::desktop::updater
