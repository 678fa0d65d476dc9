#pragma once
// The 3ds Max installation record and the rule that chooses the installation an install goes
// to. 3ds Max runs only on Windows, so nothing here searches the disk.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct ThreeDsMaxInstallation {
  std::filesystem::path path;          // the installation folder
  std::filesystem::path executable;    // its program file
  std::filesystem::path scripts_path;  // takes the plugin; its "startup" takes the launcher
  std::uint16_t year = 0;

  std::filesystem::path plugin_dir() const { return scripts_path; }

  bool operator==(const ThreeDsMaxInstallation&) const = default;
};

// Keys in the order year, path, executable, scripts_path.
void to_json(nlohmann::ordered_json& json, const ThreeDsMaxInstallation& installation);

namespace three_ds_max {

// The newest installation at or above 3ds Max's floor year (of exactly `year` when given), or
// NotFound (core/hosts/selection.hpp).
Result<ThreeDsMaxInstallation> select_installation(
    const std::vector<ThreeDsMaxInstallation>& installations, std::optional<std::uint16_t> year);

}  // namespace three_ds_max
}  // namespace qelmar
