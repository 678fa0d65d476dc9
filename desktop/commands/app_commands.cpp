// Commands of the application itself: `health` and `open_external_url`.

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/external_url.hpp"

namespace qelmar::desktop {

void register_app_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "health",
      .args = {},
      .handler = [](const nlohmann::json&, const CommandContext&) -> CommandResult {
        return nlohmann::json("ok");
      },
  });

  dispatcher.add({
      .name = "open_external_url",
      .args = {{.name = "url", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args, const CommandContext&) -> CommandResult {
        auto opened = open_external_url(args.at("url").get_ref<const std::string&>());
        if (!opened) return tl::unexpected(opened.error());
        return nlohmann::json(nullptr);
      },
  });
}

}  // namespace qelmar::desktop
