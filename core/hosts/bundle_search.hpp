#pragma once
// The folder walk shared by the host discoveries: finding an application bundle at or below a
// path, and running an inspection over search roots with the newest-first ordering.
// Choosing among the installations found: core/hosts/selection.hpp.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error/error.hpp"
#include "core/hosts/host_names.hpp"
#include "core/system/same_path.hpp"

namespace qelmar::hosts {

// True when `path` is a folder (links followed); a path that cannot be examined is not one.
bool is_folder(const std::filesystem::path& path);

// True when `path` is a regular file (links followed).
bool is_regular(const std::filesystem::path& path);

// True for a folder whose extension is exactly "app".
bool is_bundle(const std::filesystem::path& path);

// The entries of a folder in listing order; a listing failure or a failing entry is Io.
Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder);

// The application bundle for `path`: the path itself when it is a bundle; otherwise, in a
// folder, the first entry that is a bundle whose lower-case name contains `needle`, or the
// first such child of an entry folder without extension. Nothing when none is found.
Result<std::optional<std::filesystem::path>> find_app_bundle(const std::filesystem::path& path,
                                                             std::string_view needle);

// Inspects every root and each entry of a root folder, in order; the first error ends the
// walk. The installations are then ordered by year, newest first (stable), and an
// installation whose path equals that of the one just before it is dropped.
template <class Installation>
Result<std::vector<Installation>> discover_in_roots(
    const std::vector<std::filesystem::path>& roots,
    const std::function<Result<std::optional<Installation>>(const std::filesystem::path&)>&
        inspect) {
  std::vector<Installation> found;
  for (const auto& root : roots) {
    QELMAR_LET(own, inspect(root));
    if (own) found.push_back(std::move(*own));
    if (!is_folder(root)) continue;
    QELMAR_LET(entries, list_folder(root));
    for (const auto& entry : entries) {
      QELMAR_LET(inner, inspect(entry));
      if (inner) found.push_back(std::move(*inner));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Installation& a, const Installation& b) { return a.year > b.year; });
  std::vector<Installation> unique;
  for (auto& installation : found) {
    if (!unique.empty() && same_path(unique.back().path, installation.path)) continue;
    unique.push_back(std::move(installation));
  }
  return unique;
}

}  // namespace qelmar::hosts
