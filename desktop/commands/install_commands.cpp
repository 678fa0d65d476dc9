// Commands start_install, cancel_install and uninstall_item.

#include "core/model/catalog_json.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/install/install_tasks.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

void register_install_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  dispatcher.add({
      .name = "start_install",
      .args = {{.name = "item",
                .type = ArgType::Object,
                .required = true,
                .check = [](const nlohmann::json& value) -> std::optional<std::string> {
                  auto item = catalog_item_from_json(value);
                  if (!item) return item.error().to_string();
                  return std::nullopt;
                }}},
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto item = catalog_item_from_json(args.at("item"));
        QELMAR_CHECK_WITH(item, error_text);
        const std::shared_ptr<EventEmitter>& emitter = context.emitter();
        TaskEmitter emit = [emitter](const InstallTaskUpdate& update) {
          if (emitter) emitter->emit(kInstallTaskEvent, to_json(update));
        };
        ShellContext shell{
            .app_data_dir = context.app_data_dir(), .vendor = vendor, .tasks = context.tasks()};
        auto task_id = start_install(shell, std::move(*item), std::move(emit));
        QELMAR_CHECK(task_id);
        return nlohmann::ordered_json(*task_id);
      },
      .long_running = true,
  });

  dispatcher.add({
      .name = "cancel_install",
      .args = {{.name = "taskId", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto cancelled =
            cancel_install(context.tasks(), args.at("taskId").get_ref<const std::string&>());
        QELMAR_CHECK(cancelled);
        return nullptr;
      },
  });

  dispatcher.add({
      .name = "uninstall_item",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto state =
            uninstall_item(context.app_data_dir(), args.at("itemId").get_ref<const std::string&>());
        QELMAR_CHECK(state);
        return to_json(*state);
      },
  });
}

}  // namespace qelmar::desktop
