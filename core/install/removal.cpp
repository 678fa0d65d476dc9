/*
 * Decides which paths may be taken away and plans their removal as moves, without changing
 * anything on disk itself. The executor gets the moves of plan_removal, and removal_folders reads
 * from the same moves which folders are left to delete. plan_removal does not call
 * first_path_outside, so a caller that needs that check makes it beforehand.
 */
#include "core/install/removal.hpp"

#include <algorithm>

#include "core/install/activation.hpp"
#include "core/install/fs_steps.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

namespace fs = std::filesystem;

std::optional<std::string> work_folder_item(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  // Split at the last dash, since an item id may contain dashes: `acme-tool-S`, with S a valid
  // stamp, gives `acme-tool`. An empty id or stamp gives nothing.
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  if (!parse_stamp(name.substr(dash + 1))) return std::nullopt;
  return std::string(name.substr(0, dash));
}

std::optional<fs::path> first_path_outside(const std::vector<fs::path>& paths,
                                           const std::vector<fs::path>& roots) {
  std::vector<fs::path> resolved_roots;
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(root, ec);
    // A root that cannot be resolved is dropped and so permits nothing; with no roots left, the
    // first path is reported.
    if (!ec && resolved.is_absolute()) resolved_roots.push_back(resolved);
  }
  for (const auto& path : paths) {
    const fs::path normal = path.lexically_normal();
    const fs::path name = normal.filename();
    bool inside = false;
    // A path must end in a real name: `/a/b/..` normalizes to `/a/`, whose file name is empty, and
    // is refused.
    if (normal.is_absolute() && !name.empty() && name != "." && name != "..") {
      std::error_code ec;
      // Only the parent is resolved. A path that is itself a link is judged by where the link
      // sits, not by where it points.
      const fs::path folder = fs::weakly_canonical(normal.parent_path(), ec);
      const fs::path resolved = folder / name;
      for (const auto& root : resolved_roots)
        inside = inside || (!ec && lies_inside(resolved, root));
      // A root itself is never removed, even when it lies inside another root.
      for (const auto& root : resolved_roots) inside = inside && resolved != root;
    }
    if (!inside) return path;
  }
  return std::nullopt;
}

std::vector<PlannedMove> plan_removal(std::string_view item_id, const std::vector<fs::path>& paths,
                                      Stamp stamp) {
  const std::string folder_name =
      work_name(kRemovalWork, std::string(item_id) + "-" + stamp_text(stamp));
  std::vector<PlannedMove> moves;
  for (const auto& path : paths) {
    // Paths already gone are skipped, so the plan may be empty.
    if (!path_exists(path)) continue;
    moves.push_back({.target = path,
                     .backup = path.parent_path() / folder_name / path.filename(),
                     .receives_content = false,
                     .content = std::nullopt,
                     .foreign = false});
  }
  return moves;
}

std::vector<fs::path> removal_folders(const std::vector<PlannedMove>& moves) {
  std::vector<fs::path> folders;
  for (const auto& move : moves) {
    if (move.backup) add_folder(folders, move.backup->parent_path());
  }
  return folders;
}

}  // namespace qelmar
