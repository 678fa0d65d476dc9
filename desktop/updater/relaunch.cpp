#include "desktop/updater/relaunch.hpp"

#include "core/system/detached_start.hpp"
#include "desktop/updater/bundle_info.hpp"

namespace qelmar::desktop::updater {

TextResult<std::vector<std::string>> relaunch_command(const std::filesystem::path& bundle) {
#if defined(__APPLE__)
  return std::vector<std::string>{"/usr/bin/open", "-n", bundle.string()};
#else
  auto info = read_bundle_info(bundle);
  if (!info) return text_error("cannot restart the app: " + info.error());
  return std::vector<std::string>{(bundle / "Contents/MacOS" / info->executable).string()};
#endif
}

TextResult<void> start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return text_error("nothing to start");
  auto started =
      qelmar::start_detached(command.front(), {std::next(command.begin()), command.end()});
  if (!started)
    return text_error("cannot start " + command.front() + ": " + started.error().to_string());
  return {};
}

}  // namespace qelmar::desktop::updater
