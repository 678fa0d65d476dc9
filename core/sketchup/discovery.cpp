/*
 * Turns folders into SketchUpInstallation records. Both discover functions end in the shared host
 * search, which is given inspect_installation to judge a path. That function returns nullopt for a
 * path that holds no usable installation and an error only when the bundle search or the home
 * lookup fails.
 */
#include "core/sketchup/discovery.hpp"

#include <string>

#include "core/hosts/bundle_search.hpp"
#include "core/hosts/host_names.hpp"
#include "core/hosts/selection.hpp"

namespace qelmar::sketchup {
namespace fs = std::filesystem;

Result<std::vector<SketchUpInstallation>> discover_default() {
  return discover_from_roots(hosts::default_search_roots());
}

Result<std::vector<SketchUpInstallation>> discover_from_roots(const std::vector<fs::path>& roots) {
  return hosts::discover_in_roots<SketchUpInstallation>(roots, inspect_installation);
}

Result<std::optional<SketchUpInstallation>> inspect_installation(const fs::path& path) {
  auto bundle = hosts::find_app_bundle(path, "sketchup");
  if (!bundle) return fail(std::move(bundle.error()));
  if (!*bundle) return std::nullopt;

  auto year = hosts::extract_year(**bundle);
  // The bundle's own path is asked first, so its year wins over one found in the inspected path.
  if (!year) year = hosts::extract_year(path);
  if (!year) return std::nullopt;

  fs::path program = **bundle / "Contents" / "MacOS" / "SketchUp";
  if (!hosts::is_regular(program)) return std::nullopt;

  // Asked last, so a missing home folder is an error only once a complete installation has been
  // found.
  auto plugins = user_plugins_dir(*year);
  if (!plugins) return fail(std::move(plugins.error()));
  return SketchUpInstallation{**bundle, std::move(program), std::move(*plugins), *year};
}

Result<fs::path> user_plugins_dir(std::uint16_t year) {
  auto home = hosts::home_dir();
  if (!home) return fail(CoreError::not_found("无法确定当前用户的 HOME 目录"));
  return *home / "Library" / "Application Support" / ("SketchUp " + std::to_string(year)) /
         "SketchUp" / "Plugins";
}

Result<SketchUpInstallation> select_installation(
    const std::vector<SketchUpInstallation>& installations, std::optional<std::uint16_t> year) {
  return hosts::select_newest_supported(installations, year, PluginHost::SketchUp);
}

}  // namespace qelmar::sketchup
