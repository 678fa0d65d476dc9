// Commands restore_previous, storage_usage and cleanup_storage.

#include "desktop/commands/shell_commands.hpp"
#include "desktop/storage/restore.hpp"
#include "desktop/storage/storage.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {
namespace {

// Answers nothing when the value is acceptable and the complaint text otherwise. It only judges
// the value; the conversion happens later in the cleanup_storage handler.
std::optional<std::string> non_negative_integer(const nlohmann::json& value) {
  // The JSON parser stores 3 as unsigned, while a value built in code from a signed int stays
  // signed, hence the second test. -1 fails both, and so does 2.0, which is stored as a float.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return std::nullopt;
  return std::string("expected an integer of at least 0");
}

}  // namespace

void register_storage_commands(Dispatcher& dispatcher) {
  dispatcher.add({
      .name = "restore_previous",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // get_ref borrows the string from args without copying and throws on another type, so the
        // handler leans on itemId being declared a required String.
        auto state = restore_previous(context.app_data_dir(),
                                      args.at("itemId").get_ref<const std::string&>());
        QELMAR_CHECK(state);
        return to_json(*state);
      },
  });

  dispatcher.add({
      .name = "storage_usage",
      .args = {},
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto usage = storage_usage(context.app_data_dir());
        QELMAR_CHECK(usage);
        return to_json(*usage);
      },
  });

  dispatcher.add({
      .name = "cleanup_storage",
      .args = {{.name = "keepBackups",
                .type = ArgType::Number,
                .required = true,
                .check = non_negative_integer},
               {.name = "removeDownloads", .type = ArgType::Boolean, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        // get converts without a range check: -1 would turn into 18446744073709551615 backups to
        // keep and 2.5 into 2. The check on keepBackups has to stay as strict as this conversion
        // needs.
        auto report =
            cleanup_storage(context.app_data_dir(), args.at("keepBackups").get<std::uint64_t>(),
                            args.at("removeDownloads").get<bool>());
        QELMAR_CHECK(report);
        return to_json(*report);
      },
  });
}

}  // namespace qelmar::desktop
