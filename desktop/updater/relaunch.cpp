#include "desktop/updater/relaunch.hpp"

#include <cerrno>  // program_invocation_short_name

#include "core/install/process.hpp"

namespace qelmar::desktop::updater {

std::vector<std::string> relaunch_command(const std::filesystem::path& bundle) {
#if defined(__APPLE__)
  return {"/usr/bin/open", "-n", bundle.string()};
#else
  // A bundle folder starts the executable of the running one's name inside it (by now the
  // running file itself has been moved aside, so its name comes from the invocation).
  std::error_code ec;
  if (std::filesystem::is_directory(bundle, ec)) {
    return {(bundle / "Contents" / "MacOS" / program_invocation_short_name).string()};
  }
  return {bundle.string()};
#endif
}

UpdateResult<void> start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return update_error("nothing to start");
  auto started =
      qelmar::start_detached(command.front(), {std::next(command.begin()), command.end()});
  if (!started)
    return update_error("cannot start " + command.front() + ": " + started.error().message());
  return {};
}

}  // namespace qelmar::desktop::updater
