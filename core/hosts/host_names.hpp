#pragma once
// Name rules shared by the host discovery of every host application: release years read from
// folder names, duplicate-free path lists, the default search roots and the home folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::hosts {

// The release year held in the last component of `path`: digits are read in groups of four
// from the start of each run of digits, and the first group between 2000 and 2100 wins.
std::optional<std::uint16_t> extract_year(const std::filesystem::path& path);

// Appends `path` unless an equal path (same_path, core/system/same_path.hpp) is already listed.
void push_unique(std::vector<std::filesystem::path>& paths, std::filesystem::path path);

// The home folder named by HOME, or nothing when HOME is unset, empty or a relative path.
std::optional<std::filesystem::path> home_dir();

// "/Applications", then the Applications folder in the home folder (when there is one).
std::vector<std::filesystem::path> default_search_roots();

// ASCII lower case of the path's last component; other bytes are kept as they are.
std::string lower_file_name(const std::filesystem::path& path);

// `path` without trailing separators ("/a/b/" becomes "/a/b"; "/" stays "/").
std::filesystem::path without_trailing_separator(const std::filesystem::path& path);

}  // namespace qelmar::hosts
