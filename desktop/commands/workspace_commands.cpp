// Commands workspace_state and workspace_paths.

#include "desktop/commands/shell_commands.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

void register_workspace_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  dispatcher.add({
      .name = "workspace_state",
      .args = {},
      .handler = [keys = vendor.catalog_keys.size()](
                     const nlohmann::json&,
                     const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto state = workspace_state(context.app_data_dir());
        QELMAR_CHECK(state);
        auto out = to_json(*state);
        // How many keys the build trusts to sign catalogs (0: they are read unsigned).
        out["catalog_keys"] = keys;
        return out;
      },
  });

  // The data folders by name: the command line's `status` shows them.
  dispatcher.add({
      .name = "workspace_paths",
      .args = {},
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        const auto dir = context.app_data_dir();
        auto paths = workspace_paths(dir);
        QELMAR_CHECK(paths);
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["app_data_dir"] = dir->string();
        out["state_path"] = paths->state_path.string();
        out["downloads_dir"] = paths->downloads_dir.string();
        out["asset_dir"] = paths->asset_dir.string();
        return out;
      },
  });
}

}  // namespace qelmar::desktop
