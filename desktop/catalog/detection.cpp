#include "desktop/catalog/detection.hpp"

#include <filesystem>

#include "core/photoshop/discovery.hpp"
#include "core/sketchup/discovery.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {
namespace {

template <class Installation, class FromRoots, class Default>
TextResult<std::vector<Installation>> detect(
    const std::optional<std::vector<std::string>>& search_roots, FromRoots from_roots,
    Default by_default) {
  Result<std::vector<Installation>> found = [&]() -> Result<std::vector<Installation>> {
    if (!search_roots || search_roots->empty()) return by_default();
    std::vector<std::filesystem::path> roots(search_roots->begin(), search_roots->end());
    return from_roots(roots);
  }();
  QELMAR_CHECK_WITH(found, error_text);
  return std::move(*found);
}

}  // namespace

TextResult<std::vector<PhotoshopInstallation>> detect_photoshop(
    const std::optional<std::vector<std::string>>& search_roots) {
  return detect<PhotoshopInstallation>(
      search_roots, [](const auto& roots) { return photoshop::discover_from_roots(roots); },
      [] { return photoshop::discover_default(); });
}

TextResult<std::vector<SketchUpInstallation>> detect_sketchup(
    const std::optional<std::vector<std::string>>& search_roots) {
  return detect<SketchUpInstallation>(
      search_roots, [](const auto& roots) { return sketchup::discover_from_roots(roots); },
      [] { return sketchup::discover_default(); });
}

std::vector<ThreeDsMaxInstallation> detect_3dsmax() { return {}; }

}  // namespace qelmar::desktop
