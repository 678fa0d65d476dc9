#pragma once
// A SketchUp installation found on this machine and its JSON form.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace qelmar {

struct SketchUpInstallation {
  std::filesystem::path path;          // the application bundle (".app")
  std::filesystem::path executable;    // Contents/MacOS/SketchUp
  std::filesystem::path plugins_path;  // the per-user extension folder of this year
  std::uint16_t year = 0;

  std::filesystem::path plugin_dir() const { return plugins_path; }

  bool operator==(const SketchUpInstallation&) const = default;
};

// Keys in the order year, path, executable, plugins_path.
void to_json(nlohmann::ordered_json& json, const SketchUpInstallation& installation);

}  // namespace qelmar
