#include "desktop/updater/updater_plugin.hpp"

#include <memory>
#include <system_error>
#include <vector>

#include "desktop/updater/bundle_location.hpp"
#include "desktop/updater/check_command.hpp"
#include "desktop/updater/install_command.hpp"
#include "desktop/updater/process_commands.hpp"
#include "desktop/updater/update_staging.hpp"
#include "desktop/updater/updater_state.hpp"

namespace qelmar::desktop::updater {

void register_updater_plugins(Bridge& bridge, UpdaterPluginOptions options) {
  std::string bundle_error;
  if (options.bundle.empty()) {
    // Found once, at start-up: after an update the running program's own path names the
    // replaced bundle.
    if (auto bundle = current_bundle_path()) {
      options.bundle = *bundle;
    } else {
      bundle_error = bundle.error();
    }
  }
  // What an update that no longer runs (a crash, a kill) left beside the bundle or in the
  // temporary folder. A program started from such a leftover (the system finds a moved app by its
  // identifier) puts the bundle back in place and removes nothing.
  std::vector<std::filesystem::path> folders;
  if (!options.bundle.empty()) {
    folders.push_back(options.bundle.parent_path());
  } else if (auto executable = running_executable()) {
    if (auto leftover = leftover_bundle_of_executable(*executable)) settle_from_leftover(*leftover);
  }
  std::error_code ec;
  if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) folders.push_back(temp);
  sweep_update_leftovers(folders);
  auto state = std::make_shared<UpdaterState>(std::move(options), std::move(bundle_error));
  Dispatcher& commands = bridge.commands();
  add_check_command(commands, state);
  add_install_commands(commands, state);
  add_process_commands(commands, state);
}

}  // namespace qelmar::desktop::updater
