#pragma once
// Finding the SketchUp installations on this machine, their per-user extension folders, and
// choosing the installation an install goes to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/sketchup/installation.hpp"

namespace qelmar::sketchup {

// discover_from_roots(hosts::default_search_roots()).
Result<std::vector<SketchUpInstallation>> discover_default();

// Every installation at or below the roots, newest first; Io when a folder cannot be listed,
// NotFound when an installation is found but there is no home folder for its extensions.
Result<std::vector<SketchUpInstallation>> discover_from_roots(
    const std::vector<std::filesystem::path>& roots);

// The installation at `path` or directly below it, if any.
Result<std::optional<SketchUpInstallation>> inspect_installation(const std::filesystem::path& path);

// $HOME/Library/Application Support/SketchUp <year>/SketchUp/Plugins (neither created nor
// checked); NotFound when there is no home folder.
Result<std::filesystem::path> user_plugins_dir(std::uint16_t year);

// The newest installation at or above SketchUp's floor year (of exactly `year` when given), or
// NotFound (core/hosts/selection.hpp).
Result<SketchUpInstallation> select_installation(
    const std::vector<SketchUpInstallation>& installations, std::optional<std::uint16_t> year);

}  // namespace qelmar::sketchup
