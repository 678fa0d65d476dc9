// Command workspace_state.

#include "desktop/commands/shell_commands.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

void register_workspace_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "workspace_state",
      .args = {},
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto state = workspace_state(context.app_data_dir());
        QELMAR_CHECK(state);
        return to_json(*state);
      },
  });
}

}  // namespace qelmar::desktop
