#pragma once
// Taking an item's installed paths away all at once: each path is moved into a hidden removal
// folder beside it (one rename each), so that the removal can be undone until the caller has
// committed it, and finished afterwards by deleting the removal folders. Also the rule of which
// paths may be removed at all, and the names of the pipeline's work folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// Hidden work folders: ".varnel-staging-<item id>-<stamp>" (an install's staging folder, in
// its target folder) and ".varnel-removal-<item id>-<stamp>" (an uninstall's removal folder).
inline constexpr std::string_view kStagingWork = "staging";
inline constexpr std::string_view kRemovalWork = "removal";

// The item id of a work folder name with `prefix`, or nothing when the name is not one.
std::optional<std::string> work_folder_item(std::string_view name, std::string_view prefix);

// The first of `paths` that is not strictly inside one of `roots`, or is one of them (its
// folder compared after resolving symbolic links, so a link cannot lead elsewhere), or nothing.
std::optional<std::filesystem::path> first_path_outside(
    const std::vector<std::filesystem::path>& paths,
    const std::vector<std::filesystem::path>& roots);

class RemovalSet {
 public:
  // Moves every existing path into the removal folder of its parent. On failure whatever was
  // moved goes back and the error is returned: PermissionDenied naming the folder for a
  // permission failure, Io otherwise.
  static Result<RemovalSet> move_aside(std::string_view item_id,
                                       const std::vector<std::filesystem::path>& paths);

  RemovalSet(RemovalSet&& other) noexcept
      : moved_(std::exchange(other.moved_, {})), folders_(std::exchange(other.folders_, {})) {}
  RemovalSet& operator=(RemovalSet&&) = delete;
  RemovalSet(const RemovalSet&) = delete;
  RemovalSet& operator=(const RemovalSet&) = delete;
  // Puts everything back unless finish() was called.
  ~RemovalSet();

  // Puts the moves on disk: the removal folders and the folders they stand in. Called before the
  // removal is committed, so that a committed removal never comes back after a power cut.
  Result<void> flush() const;

  // Deletes the removal folders and their content (errors ignored: recovery removes leftovers).
  void finish();

 private:
  RemovalSet() = default;
  void restore();

  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved_;  // from, to
  std::vector<std::filesystem::path> folders_;
};

}  // namespace qelmar
