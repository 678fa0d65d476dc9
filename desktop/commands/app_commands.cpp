// Commands of the application itself: `health` and `open_external_url`.

#include "desktop/commands/command_table.hpp"
#include "desktop/commands/external_url.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

void register_app_commands(Dispatcher& dispatcher) {
  // Touches neither the context nor any file: an answer of "ok" shows only that the dispatcher
  // reaches its handlers.
  dispatcher.add({
      .name = "health",
      .args = {},
      .handler = [](const nlohmann::json&, const CommandContext&)
          -> TextResult<nlohmann::ordered_json> { return nlohmann::json("ok"); },
  });

  dispatcher.add({
      .name = "open_external_url",
      .args = {{.name = "url", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext&) -> TextResult<nlohmann::ordered_json> {
        // at() and get_ref would throw on a missing or non-string url, but the dispatcher has
        // refused both before the handler runs.
        QELMAR_CHECK(open_external_url(args.at("url").get_ref<const std::string&>()));
        // Success carries no data, so it answers null.
        return nlohmann::json(nullptr);
      },
  });
}

}  // namespace qelmar::desktop
