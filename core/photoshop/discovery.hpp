#pragma once
// Finding the Photoshop installations on this machine and choosing the one an install goes to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/photoshop/installation.hpp"

namespace qelmar::photoshop {

// discover_from_roots(hosts::default_search_roots()).
Result<std::vector<PhotoshopInstallation>> discover_default();

// Every installation at or below the roots, newest first; Io when a folder cannot be listed.
Result<std::vector<PhotoshopInstallation>> discover_from_roots(
    const std::vector<std::filesystem::path>& roots);

// The installation at `path` or directly below it, if any.
Result<std::optional<PhotoshopInstallation>> inspect_installation(
    const std::filesystem::path& path);

// The newest installation at or above Photoshop's floor year (of exactly `year` when given), or
// NotFound (core/hosts/selection.hpp).
Result<PhotoshopInstallation> select_installation(
    const std::vector<PhotoshopInstallation>& installations, std::optional<std::uint16_t> year);

}  // namespace qelmar::photoshop
