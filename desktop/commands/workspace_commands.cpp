// Command workspace_state.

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
}

}  // namespace qelmar::desktop
