#pragma once
// A Photoshop installation found on this machine and its JSON form.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace qelmar {

struct PhotoshopInstallation {
  std::filesystem::path path;          // the application bundle (".app")
  std::filesystem::path executable;    // the program file in Contents/MacOS
  std::filesystem::path plugins_path;  // where Photoshop plugins are installed
  std::uint16_t year = 0;              // release year, 2000 to 2100

  std::filesystem::path plugin_dir() const { return plugins_path; }

  bool operator==(const PhotoshopInstallation&) const = default;
};

// Keys in the order year, path, executable, plugins_path. Paths go in as their bytes; one that
// is not valid UTF-8 makes the later dump fail.
void to_json(nlohmann::ordered_json& json, const PhotoshopInstallation& installation);

}  // namespace qelmar
