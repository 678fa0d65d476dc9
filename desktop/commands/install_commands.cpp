// Commands start_install, cancel_install, uninstall_item and host_running.

#include "core/model/catalog_json.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/install/host_choice.hpp"
#include "desktop/install/install_tasks.hpp"
#include "desktop/storage/file_check.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

// Serves as the check of the item arguments: nullopt means accepted, otherwise the parser's
// message is the refusal. The parsed item is dropped, which is why the handlers parse the same
// JSON again.
std::optional<std::string> valid_item(const nlohmann::json& value) {
  auto item = catalog_item_from_json(value);
  if (!item) return item.error().to_string();
  return std::nullopt;
}

// The "source" an assembled catalog gives a studio item; nothing for the vendor's items.
std::optional<std::string> item_source_of(const nlohmann::json& item) {
  auto source = item.find("source");
  // A source that is not a string is treated like a missing one, not as an error.
  if (source == item.end() || !source->is_string()) return std::nullopt;
  return source->get<std::string>();
}

nlohmann::ordered_json to_json(const std::optional<RunningHost>& running) {
  if (!running) return nullptr;
  return {{"host", running->host}, {"name", running->display_name}};
}

}  // namespace

// Handlers that need the vendor's server capture a copy, because they run after this function has
// returned and its reference parameter is gone.
void register_install_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  dispatcher.add({
      .name = "start_install",
      .args = {{.name = "item", .type = ArgType::Object, .required = true, .check = valid_item}},
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto item = catalog_item_from_json(args.at("item"));
        QELMAR_CHECK_WITH(item, error_text);
        // A studio catalog's item carries its source's name.
        const auto source = item_source_of(args.at("item"));
        const std::shared_ptr<EventEmitter>& emitter = context.emitter();
        // The shared pointer is captured by value, so the emitter stays alive for updates sent
        // after this handler has returned. With no emitter the updates are dropped and the install
        // is still started.
        TaskEmitter emit = [emitter](const InstallTaskUpdate& update) {
          if (emitter) emitter->emit(kInstallTaskEvent, to_json(update));
        };
        ShellContext shell{
            .app_data_dir = context.app_data_dir(), .vendor = vendor, .tasks = context.tasks()};
        // The answer is just the task's id, which cancel_install takes as taskId; how the install
        // goes on is told through kInstallTaskEvent.
        auto task_id = start_install(shell, std::move(*item), std::move(emit), source);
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
        // Success has nothing to tell, so it is a JSON null.
        return nullptr;
      },
  });

  dispatcher.add({
      .name = "uninstall_item",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // Handed to uninstall_item by pointer as a second output, then joined to the returned
        // state in the answer.
        std::vector<std::filesystem::path> kept;
        auto state = uninstall_item(context.app_data_dir(),
                                    args.at("itemId").get_ref<const std::string&>(), &kept);
        QELMAR_CHECK(state);
        return with_kept_files(to_json(*state), kept);
      },
  });

  // The host installation a change would touch, when it runs now: for a catalog item about to be
  // installed ("item") or an installed one ("itemId"). Null when it does not run.
  dispatcher.add({
      .name = "host_running",
      .args = {{.name = "item", .type = ArgType::Object, .required = false, .check = valid_item},
               {.name = "itemId", .type = ArgType::String, .required = false}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // itemId is tried first, so when both arguments are given item is not looked at. An itemId
        // that is not a string counts as not given.
        if (auto id = args.find("itemId"); id != args.end() && id->is_string()) {
          // The lookup by id can fail and is checked, unlike the one by item below, which directly
          // gives a host or nothing.
          auto running = running_host_for_installed(context.app_data_dir(), id->get<std::string>());
          QELMAR_CHECK(running);
          return to_json(*running);
        }
        auto value = args.find("item");
        // Either argument will do, so both are declared optional and the demand for one of them is
        // made here.
        if (value == args.end() || value->is_null())
          return text_error(std::string(texts::kHostRunningNeedsItem));
        auto item = catalog_item_from_json(*value);
        QELMAR_CHECK_WITH(item, error_text);
        return to_json(running_host_for_item(*item));
      },
  });
}

}  // namespace qelmar::desktop
