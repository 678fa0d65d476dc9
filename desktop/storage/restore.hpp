#pragma once
// Going back to the previous version of an installed item, in the words the user reads.

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

// Refused while an install task of the item runs and when the newest install left nothing
// usable to go back to; otherwise restores (or finishes an interrupted restore) and answers the
// new workspace state.
TextResult<WorkspaceState> restore_previous(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id);

}  // namespace qelmar::desktop
