/*
 * Finds the application bundle around the running program by walking three folders up from the
 * executable and checking the names on the way. The walk works on the path's text alone and does
 * not look whether the folders exist.
 */
#include "desktop/updater/bundle_location.hpp"

#include <string>
#include <system_error>

#include "core/system/process.hpp"
#include "desktop/updater/update_staging.hpp"

namespace qelmar::desktop::updater {

namespace fs = std::filesystem;

TextResult<fs::path> running_executable() {
  auto executable = own_executable();
  if (!executable)
    return text_error("cannot find the running program: " + executable.error().to_string());
  return *executable;
}

TextResult<fs::path> bundle_of_executable(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  // A path ending in a slash has the same parents, so has_filename is what refuses it. A folder
  // called just ".app" fails too, because a leading dot does not begin an extension.
  if (!executable.has_filename() || macos.filename() != "MacOS" ||
      contents.filename() != "Contents" || bundle.extension() != ".app" || bundle.stem().empty()) {
    return text_error(std::string(not_in_bundle_error));
  }
  return bundle;
}

std::optional<fs::path> leftover_bundle_of_executable(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  const auto work = parse_work_name(bundle.filename().string());
  // An intent is a file and holds no program, so its kind is left out here.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || !work ||
      (work->kind != "swap" && work->kind != "old")) {
    return std::nullopt;
  }
  return bundle;
}

TextResult<fs::path> current_bundle_path() {
  auto executable = running_executable();
  QELMAR_CHECK(executable);
  return bundle_of_executable(*executable);
}

}  // namespace qelmar::desktop::updater
