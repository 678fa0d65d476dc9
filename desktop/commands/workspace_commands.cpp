// Command workspace_state.

#include "desktop/commands/shell_commands.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

void register_workspace_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "workspace_state",
      .args = {},
      .handler = [](const nlohmann::json&, const CommandContext& context) -> CommandResult {
        auto state = workspace_state(context.app_data_dir());
        if (!state) return tl::unexpected(state.error());
        return to_json(*state);
      },
  });
}

}  // namespace qelmar::desktop
