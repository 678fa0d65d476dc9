/*
 * Finds Photoshop bundles and builds a record for each one that has both a year and a program
 * file. Discovery hands the shared root search a function that inspects one path; a candidate
 * lacking something gives an empty result, while a failed lookup gives an error. Selection works
 * on the finished list.
 */
#include "core/photoshop/discovery.hpp"

#include "core/hosts/bundle_search.hpp"
#include "core/hosts/host_names.hpp"
#include "core/hosts/selection.hpp"

namespace qelmar::photoshop {
namespace fs = std::filesystem;

namespace {

// The first regular file in Contents/MacOS whose lower-case name contains "photoshop".
Result<std::optional<fs::path>> find_program(const fs::path& bundle) {
  const fs::path macos = bundle / "Contents" / "MacOS";
  std::error_code ec;
  // No program folder means no installation, not an error; something else in its place goes on to
  // the listing and fails there.
  if (!fs::exists(macos, ec)) return std::nullopt;
  auto entries = hosts::list_folder(macos);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    // The file type matters as well as the name: a folder called "Photoshop" does not count as the
    // program.
    if (hosts::is_regular(entry) &&
        hosts::lower_file_name(entry).find("photoshop") != std::string::npos) {
      return entry;
    }
  }
  return std::nullopt;
}

// A "Plug-ins" folder beside the bundle; else the bundle's parent's "Plug-ins" when that
// parent is a versioned Photoshop folder (it is created later); else the bundle's own.
fs::path plugin_folder(const fs::path& bundle) {
  const fs::path parent = bundle.parent_path();
  if (hosts::is_folder(parent / "Plug-ins")) return parent / "Plug-ins";
  // Both signs are needed. "Adobe Photoshop 2025" qualifies, but "Tools 2025" has only a year, so
  // its bundle falls through to the folder inside itself.
  if (hosts::lower_file_name(parent).find("photoshop") != std::string::npos &&
      hosts::extract_year(parent)) {
    return parent / "Plug-ins";
  }
  return bundle / "Contents" / "Plug-ins";
}

}  // namespace

Result<std::vector<PhotoshopInstallation>> discover_default() {
  return discover_from_roots(hosts::default_search_roots());
}

Result<std::vector<PhotoshopInstallation>> discover_from_roots(const std::vector<fs::path>& roots) {
  return hosts::discover_in_roots<PhotoshopInstallation>(roots, inspect_installation);
}

Result<std::optional<PhotoshopInstallation>> inspect_installation(const fs::path& path) {
  auto bundle = hosts::find_app_bundle(path, "photoshop");
  if (!bundle) return fail(std::move(bundle.error()));
  if (!*bundle) return std::nullopt;

  auto year = hosts::extract_year(**bundle);
  // The bundle's own year wins; the inspected path is only a fallback, as for "Photoshop Beta.app"
  // found through "Tools 2025".
  if (!year) year = hosts::extract_year(path);
  if (!year) return std::nullopt;

  auto program = find_program(**bundle);
  if (!program) return fail(std::move(program.error()));
  if (!*program) return std::nullopt;

  return PhotoshopInstallation{**bundle, **program, plugin_folder(**bundle), *year};
}

Result<PhotoshopInstallation> select_installation(
    const std::vector<PhotoshopInstallation>& installations, std::optional<std::uint16_t> year) {
  return hosts::select_newest_supported(installations, year, PluginHost::Photoshop);
}

}  // namespace qelmar::photoshop
