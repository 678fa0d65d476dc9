// Framework operations that the page reaches through `window.qelmar` besides the command table:
// the version query, the self-updater and the process plugin.

#include "desktop/framework_plugins.hpp"

#include "desktop/config.hpp"
#include "desktop/updater/updater_plugin.hpp"

namespace qelmar::desktop {

void register_framework_plugins(Bridge& bridge, FrameworkPluginOptions options) {
  bridge.commands().add(
      {.name = "plugin:app|version",
       .handler = [](const nlohmann::json&, const CommandContext&)
           -> TextResult<nlohmann::ordered_json> { return nlohmann::json(std::string(version)); },
       .framework = true});
  updater::UpdaterPluginOptions updater_options;
  updater_options.end_event_loop = std::move(options.end_event_loop);
  updater_options.settings = std::move(options.update_settings);
  updater_options.bundle = std::move(options.bundle);
  updater::register_updater_plugins(bridge, std::move(updater_options));
}

}  // namespace qelmar::desktop
