// Framework operations that the page reaches through `window.qelmar` besides the command table:
// the version query, the self-updater and the process plugin.

#include "desktop/framework_plugins.hpp"

#include "desktop/config.hpp"
#include "desktop/updater/updater_plugin.hpp"

namespace qelmar::desktop {

void register_framework_plugins(Bridge& bridge, FrameworkPluginOptions options) {
  bridge.set_plugin_handler("plugin:app|version",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return nlohmann::json(std::string(version));
                            });
  updater::UpdaterPluginOptions updater_options;
  updater_options.end_event_loop = std::move(options.end_event_loop);
  updater_options.settings = std::move(options.update_settings);
  updater_options.bundle = std::move(options.bundle);
  updater::register_updater_plugins(bridge, std::move(updater_options));
}

}  // namespace qelmar::desktop
