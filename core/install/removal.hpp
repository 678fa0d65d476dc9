#pragma once
// Taking an item's installed paths away all at once, planned as moves into hidden removal
// folders for the plan executor. Also the rule of which paths may be removed at all, and the
// names of the pipeline's work folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/system/clock.hpp"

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

// The moves that take an item's existing paths away: each into the removal folder of its parent
// ("." + "varnel-removal-" + item id + "-" + stamp), one rename each, so that the removal can be
// undone (the plan's undo) until the caller has committed it, and finished afterwards by
// deleting the removal folders.
std::vector<PlannedMove> plan_removal(std::string_view item_id,
                                      const std::vector<std::filesystem::path>& paths, Stamp stamp);

// The removal folders of the moves of plan_removal.
std::vector<std::filesystem::path> removal_folders(const std::vector<PlannedMove>& moves);

}  // namespace qelmar
