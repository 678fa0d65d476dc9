// Commands verify_item and repair_item: an installed item's files against what its install
// recorded, and putting back the ones that changed.

#include "desktop/commands/shell_commands.hpp"
#include "desktop/storage/file_check.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

void register_file_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "verify_item",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto check = check_installed_files(context.app_data_dir(),
                                           args.at("itemId").get_ref<const std::string&>());
        QELMAR_CHECK(check);
        return to_json(*check);
      },
  });
}

}  // namespace qelmar::desktop
