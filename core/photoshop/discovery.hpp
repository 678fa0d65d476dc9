#pragma once
// Finding the Photoshop installations on this machine and choosing the one an install goes to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/photoshop/installation.hpp"

namespace qelmar::photoshop {

// The lowest Photoshop release that plugins are installed into.
inline constexpr std::uint16_t kMinimumYear = 2025;

// "/Applications", then Applications in the home folder (when HOME names one).
std::vector<std::filesystem::path> default_search_roots();

// discover_from_roots(default_search_roots()).
Result<std::vector<PhotoshopInstallation>> discover_default();

// Every installation at or below the roots, newest first; Io when a folder cannot be listed.
Result<std::vector<PhotoshopInstallation>> discover_from_roots(
    const std::vector<std::filesystem::path>& roots);

// The installation at `path` or directly below it, if any.
Result<std::optional<PhotoshopInstallation>> inspect_installation(
    const std::filesystem::path& path);

// The release year held in the last component of `path`.
std::optional<std::uint16_t> extract_year(const std::filesystem::path& path);

// The first installation of 2025 or later (of exactly `year` when given), or NotFound.
Result<PhotoshopInstallation> select_installation(
    const std::vector<PhotoshopInstallation>& installations, std::optional<std::uint16_t> year);

}  // namespace qelmar::photoshop
