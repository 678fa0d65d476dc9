// Commands verify_item and repair_item: an installed item's files against what its install
// recorded, and putting back the ones that changed.

#include "core/model/catalog_json.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/storage/file_check.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

void register_file_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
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

  // `item` (the catalog item of the installed version) is needed only when the package has to
  // be downloaded again.
  dispatcher.add({
      .name = "repair_item",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true},
               {.name = "item", .type = ArgType::Object, .required = false}},
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        const auto& item_id = args.at("itemId").get_ref<const std::string&>();
        std::optional<CatalogItem> item;
        if (auto given = args.find("item"); given != args.end() && given->is_object()) {
          auto parsed = catalog_item_from_json(*given);
          QELMAR_CHECK_WITH(parsed, error_text);
          item = std::move(*parsed);
        }
        ShellContext shell{
            .app_data_dir = context.app_data_dir(), .vendor = vendor, .tasks = context.tasks()};
        auto repaired = repair_installed_files(shell, item_id, item);
        QELMAR_CHECK(repaired);
        return to_json(item_id, *repaired);
      },
  });
}

}  // namespace qelmar::desktop
