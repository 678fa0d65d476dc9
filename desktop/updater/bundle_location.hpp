#pragma once
// Where the running program's application bundle is. The same layout on every system: the
// bundle is the folder "<name>.app" when the running executable is
// "<name>.app/Contents/MacOS/<executable>".

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

inline constexpr std::string_view not_in_bundle_error =
    "the running program is not inside an application bundle "
    "(<name>.app/Contents/MacOS/<program>); it cannot update itself";

// The running executable's own path, links resolved.
TextResult<std::filesystem::path> running_executable();

// The bundle that holds `executable`, or not_in_bundle_error.
TextResult<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// The update work name (".varnel-update-swap-<stamp>" or "-old-<stamp>") that is the bundle
// around `executable`, or nothing: a program started from a replacement cut short.
std::optional<std::filesystem::path> leftover_bundle_of_executable(
    const std::filesystem::path& executable);

// bundle_of_executable(running_executable()).
TextResult<std::filesystem::path> current_bundle_path();

}  // namespace qelmar::desktop::updater
