#include "core/hosts/host_names.hpp"

#include <cstdlib>

#include "core/system/same_path.hpp"

namespace qelmar::hosts {
namespace fs = std::filesystem;

namespace {

// The meaningful components of a path: empty elements (from a trailing separator) and "."
// anywhere but at the start are dropped.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::optional<std::uint16_t> extract_year(const fs::path& path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const fs::path& last = parts.back();
  if (last == path.root_directory() || last == path.root_name()) return std::nullopt;

  // Bytes stand for characters here: every byte of a multi-byte or invalid sequence is not
  // an ASCII digit and empties the buffer, just as the whole character would.
  const std::string name = last.string();
  unsigned value = 0;
  int digits = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') {
      value = 0;
      digits = 0;
      continue;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (++digits == 4) {
      if (value >= 2000 && value <= 2100) return static_cast<std::uint16_t>(value);
      value = 0;
      digits = 0;
    }
  }
  return std::nullopt;
}

void push_unique(std::vector<fs::path>& paths, fs::path path) {
  for (const auto& known : paths) {
    if (same_path(known, path)) return;
  }
  paths.push_back(std::move(path));
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  // An empty or relative HOME names no folder: every home path would depend on the current
  // folder.
  if (home == nullptr || *home == '\0') return std::nullopt;
  fs::path path(home);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::vector<fs::path> default_search_roots() {
  std::vector<fs::path> roots;
  push_unique(roots, "/Applications");
  if (auto home = home_dir()) push_unique(roots, *home / "Applications");
  return roots;
}

std::string lower_file_name(const fs::path& path) {
  std::string name = without_trailing_separator(path).filename().string();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

fs::path without_trailing_separator(const fs::path& path) {
  fs::path result = path;
  while (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

}  // namespace qelmar::hosts
