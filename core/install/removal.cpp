#include "core/install/removal.hpp"

#include <algorithm>

#include "core/install/activation.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"
#include "core/system/clock.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

std::optional<std::string> work_folder_item(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(name.substr(0, dash));
}

std::optional<fs::path> first_path_outside(const std::vector<fs::path>& paths,
                                           const std::vector<fs::path>& roots) {
  std::vector<fs::path> resolved_roots;
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(root, ec);
    if (!ec && resolved.is_absolute()) resolved_roots.push_back(resolved);
  }
  for (const auto& path : paths) {
    const fs::path normal = path.lexically_normal();
    const fs::path name = normal.filename();
    bool inside = false;
    if (normal.is_absolute() && !name.empty() && name != "." && name != "..") {
      std::error_code ec;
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

Result<RemovalSet> RemovalSet::move_aside(std::string_view item_id,
                                          const std::vector<fs::path>& paths) {
  RemovalSet set;
  const std::string folder_name =
      work_name(kRemovalWork, std::string(item_id) + "-" + stamp_text(unique_stamp()));
  for (const auto& path : paths) {
    if (!path_exists(path)) continue;
    const fs::path parent = path.parent_path();
    const fs::path folder = parent / folder_name;
    if (std::find(set.folders_.begin(), set.folders_.end(), folder) == set.folders_.end()) {
      if (const auto ec = file_system().create_folder(folder))
        return fail(map_io_error(ec, parent));  // the destructor moves everything back
      set.folders_.push_back(folder);
    }
    const fs::path aside = folder / path.filename();
    if (const auto ec = rename_path(path, aside)) return fail(map_io_error(ec, parent));
    set.moved_.emplace_back(path, aside);
    install_step_reached("moved-aside");
  }
  return set;
}

void RemovalSet::restore() {
  // Newest first, so that a path moved twice gets its first content back.
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {  // NOLINT(modernize-loop-convert)
    if (!path_exists(it->first)) (void)rename_path(it->second, it->first);
  }
  moved_.clear();
  for (const auto& folder : folders_) (void)file_system().remove_empty_folder(folder);
  std::vector<fs::path> parents;
  for (const auto& folder : folders_) add_folder(parents, folder.parent_path());
  flush_folders_quietly(parents);
  folders_.clear();
}

Result<void> RemovalSet::flush() const {
  std::vector<fs::path> folders = folders_;
  for (const auto& folder : folders_) add_folder(folders, folder.parent_path());
  return flush_folders(folders);
}

void RemovalSet::finish() {
  moved_.clear();
  for (const auto& folder : folders_) (void)remove_path(folder);
  folders_.clear();
}

RemovalSet::~RemovalSet() { restore(); }

}  // namespace qelmar
