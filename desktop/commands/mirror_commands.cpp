// Commands mirror_settings, set_mirrors, set_offline, sync_mirror, export_bundle and
// import_bundle.

#include "core/download/mirror_layout.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/mirror/mirror_sync.hpp"
#include "desktop/mirror/offline_bundle.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

TextResult<std::filesystem::path> data_dir(const CommandContext& context) {
  auto dir = context.app_data_dir();
  if (!dir || dir->empty()) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  return *dir;
}

nlohmann::ordered_json settings_json(const UserSettings& settings) {
  nlohmann::ordered_json out;
  out["mirrors"] = settings.mirrors;
  out["offline"] = settings.offline;
  const auto managed = policy_mirrors();
  out["policy_mirrors"] = managed;
  out["effective_mirrors"] = effective_mirrors(managed, settings);
  out["effective_offline"] = effective_offline(settings);
  return out;
}

// The items named by "itemIds" or "all".
MirrorSyncRequest item_choice(const nlohmann::json& args) {
  MirrorSyncRequest request;
  if (auto ids = args.find("itemIds"); ids != args.end() && !ids->is_null()) {
    request.item_ids = ids->get<std::vector<std::string>>();
  }
  if (auto all = args.find("all"); all != args.end() && !all->is_null()) {
    request.all = all->get<bool>();
  }
  return request;
}

}  // namespace

void register_mirror_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  dispatcher.add({
      .name = "mirror_settings",
      .args = {},
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto dir = data_dir(context);
        QELMAR_CHECK(dir);
        auto settings = read_user_settings(*dir);
        QELMAR_CHECK(settings);
        return settings_json(*settings);
      },
  });

  // Replaces the user's mirror list; every address must be a mirror base.
  dispatcher.add({
      .name = "set_mirrors",
      .args = {{.name = "mirrors", .type = ArgType::StringList, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto dir = data_dir(context);
        QELMAR_CHECK(dir);
        auto settings = read_user_settings(*dir);
        QELMAR_CHECK(settings);
        settings->mirrors.clear();
        for (const auto& text : args.at("mirrors")) {
          auto base = normalize_mirror_base(text.get<std::string>());
          if (!base) return text_error(texts::mirror_address_refused(text.get<std::string>()));
          if (std::find(settings->mirrors.begin(), settings->mirrors.end(), *base) ==
              settings->mirrors.end())
            settings->mirrors.push_back(std::move(*base));
        }
        QELMAR_CHECK(write_user_settings(*dir, *settings));
        return settings_json(*settings);
      },
  });

  dispatcher.add({
      .name = "set_offline",
      .args = {{.name = "offline", .type = ArgType::Boolean, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto dir = data_dir(context);
        QELMAR_CHECK(dir);
        auto settings = read_user_settings(*dir);
        QELMAR_CHECK(settings);
        settings->offline = args.at("offline").get<bool>();
        QELMAR_CHECK(write_user_settings(*dir, *settings));
        return settings_json(*settings);
      },
  });

  dispatcher.add({
      .name = "export_bundle",
      .args = {{.name = "file", .type = ArgType::String, .required = true},
               {.name = "itemIds", .type = ArgType::StringList, .required = false},
               {.name = "all", .type = ArgType::Boolean, .required = false}},
      .only_declared_args = true,
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
        auto report = export_bundle(shell, item_choice(args),
                                    std::filesystem::path(args.at("file").get<std::string>()));
        QELMAR_CHECK(report);
        return to_json(*report);
      },
  });

  dispatcher.add({
      .name = "import_bundle",
      .args = {{.name = "file", .type = ArgType::String, .required = true},
               {.name = "allowExpired", .type = ArgType::Boolean, .required = false}},
      .only_declared_args = true,
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
        const auto allow = args.find("allowExpired");
        auto report =
            import_bundle(shell, std::filesystem::path(args.at("file").get<std::string>()),
                          allow != args.end() && allow->is_boolean() && allow->get<bool>());
        QELMAR_CHECK(report);
        return to_json(*report);
      },
  });

  dispatcher.add({
      .name = "sync_mirror",
      .args = {{.name = "folder", .type = ArgType::String, .required = true},
               {.name = "itemIds", .type = ArgType::StringList, .required = false},
               {.name = "all", .type = ArgType::Boolean, .required = false}},
      .only_declared_args = true,
      .handler = [vendor](const nlohmann::json& args,
                          const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        MirrorSyncRequest request = item_choice(args);
        request.folder = std::filesystem::path(args.at("folder").get<std::string>());
        const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
        auto report = sync_mirror(shell, request);
        QELMAR_CHECK(report);
        return to_json(*report);
      },
  });
}

}  // namespace qelmar::desktop
