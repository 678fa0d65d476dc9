// Framework operations that the page reaches through `window.qelmar` besides the command table:
// the version query, the self-updater and the process plugin.

#include "desktop/config.hpp"
#include "desktop/window_app.hpp"

namespace qelmar::desktop {

void register_framework_plugins(Bridge& bridge) {
  bridge.set_plugin_handler("plugin:app|version",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return nlohmann::json(std::string(version));
                            });

  // The self-updater registers its real operations over these once it exists; until then a
  // check finds no update and the other operations say they are unavailable.
  bridge.set_plugin_handler("plugin:updater|check",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return nlohmann::json(nullptr);
                            });
  bridge.set_plugin_handler("plugin:updater|download_and_install",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return tl::unexpected(std::string("updater is not available"));
                            });
  bridge.set_plugin_handler("plugin:updater|close",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return nlohmann::json(nullptr);
                            });
  bridge.set_plugin_handler("plugin:process|relaunch",
                            [](const nlohmann::json&, const CommandContext&) -> CommandResult {
                              return tl::unexpected(std::string("relaunch is not available"));
                            });
}

}  // namespace qelmar::desktop
