#pragma once
// Host detection for the page: the installed Photoshop and SketchUp versions.

#include <optional>
#include <string>
#include <vector>

#include "core/photoshop/installation.hpp"
#include "core/sketchup/installation.hpp"
#include "core/three_ds_max/installation.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// The given roots when there is at least one, otherwise the default search roots.
TextResult<std::vector<PhotoshopInstallation>> detect_photoshop(
    const std::optional<std::vector<std::string>>& search_roots);
TextResult<std::vector<SketchUpInstallation>> detect_sketchup(
    const std::optional<std::vector<std::string>>& search_roots);
// 3ds Max runs only on Windows: nothing is searched and the list is always empty.
std::vector<ThreeDsMaxInstallation> detect_3dsmax();

}  // namespace qelmar::desktop
