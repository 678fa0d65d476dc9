// Commands mirror_settings, set_mirrors, set_offline, and the deferred sync_mirror,
// export_bundle and import_bundle (they run on the task runner, never on the caller's thread).

#include <exception>
#include <functional>

#include "core/download/mirror_layout.hpp"
#include "core/fleet/lock_file.hpp"
#include "desktop/commands/shell_commands.hpp"
#include "desktop/install/task_runner.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/mirror/mirror_sync.hpp"
#include "desktop/mirror/offline_bundle.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

// Turns a missing directory into an error text before a settings command touches the disk. An
// empty path counts as missing, since a file name appended to it would be looked up in the current
// directory.
TextResult<std::filesystem::path> data_dir(const CommandContext& context) {
  auto dir = context.app_data_dir();
  if (!dir || dir->empty()) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  return *dir;
}

// Puts the user's stored choice beside what takes effect: mirrors and offline are copied from the
// settings, while the effective_ fields are worked out from them.
nlohmann::ordered_json settings_json(const UserSettings& settings) {
  nlohmann::ordered_json out;
  out["mirrors"] = settings.mirrors;
  out["offline"] = settings.offline;
  // Read once and used twice, so that policy_mirrors and effective_mirrors in one answer rest on
  // the same policy.
  const auto managed = policy_mirrors();
  out["policy_mirrors"] = managed;
  out["effective_mirrors"] = effective_mirrors(managed, settings);
  out["effective_offline"] = effective_offline(settings);
  return out;
}

// Reads settings.json, lets `change` alter it, writes it back and answers the settings as
// mirror_settings does.
TextResult<nlohmann::ordered_json> change_settings(
    const CommandContext& context, const std::function<TextResult<void>(UserSettings&)>& change) {
  auto dir = data_dir(context);
  QELMAR_CHECK(dir);
  auto settings = read_user_settings(*dir);
  QELMAR_CHECK(settings);
  // A refused change ends the command here, before the write, so the stored settings keep their
  // former content. This lets change stop halfway, as it alters only the copy in memory.
  QELMAR_CHECK(change(*settings));
  QELMAR_CHECK(write_user_settings(*dir, *settings));
  // Answers from the settings just written, without reading the file again.
  return settings_json(*settings);
}

// The items named by "itemIds", "all" or the lock file "lockFile".
TextResult<MirrorSyncRequest> item_choice(const nlohmann::json& args) {
  // The three ways to choose do not exclude each other: each argument that is present is filled
  // in, and null counts as absent. When none is given, the request goes on with its defaults. Both
  // callers run this before starting their task, so a bad lock file is answered without one.
  MirrorSyncRequest request;
  if (auto ids = args.find("itemIds"); ids != args.end() && !ids->is_null()) {
    request.item_ids = ids->get<std::vector<std::string>>();
  }
  if (auto all = args.find("all"); all != args.end() && !all->is_null()) {
    request.all = all->get<bool>();
  }
  if (auto lock = args.find("lockFile"); lock != args.end() && !lock->is_null()) {
    const std::filesystem::path file(lock->get<std::string>());
    // There are two layers: the outer result fails when the file cannot be read, and the inner one
    // is empty when there is no such file. Only after both tests may **read be taken.
    auto read = read_lock_file(file);
    if (!read) return text_error(read.error().to_string());
    if (!*read) return text_error(file.string() + "：锁定文件不存在");
    request.lock = std::move(**read);
  }
  return request;
}

// The part that export_bundle and sync_mirror share; each copies the list and adds its own
// required target. The names must match those that item_choice looks up.
const std::vector<ArgSpec> kItemChoiceArgs = {
    {.name = "itemIds", .type = ArgType::StringList, .required = false},
    {.name = "all", .type = ArgType::Boolean, .required = false},
    {.name = "lockFile", .type = ArgType::String, .required = false}};

// Runs `work` on the task runner under `task_id` and replies with its result (an exception's
// text when it throws: nothing may escape a worker); a second run of the same work while the
// first goes on is refused.
void run_later(const CommandContext& context, const Reply& reply, const std::string& task_id,
               std::function<TextResult<nlohmann::ordered_json>()> work) {
  // One reply belongs to each path: here when there is no runner, in the worker when the task is
  // accepted, or at the end when it is refused.
  if (context.tasks() == nullptr) return reply(text_error(std::string(texts::kShuttingDown)));
  // work is moved in but reply is copied, because the refusal below still needs it.
  auto refused = context.tasks()->start(task_id, [work = std::move(work), reply](TaskControl&) {
    TextResult<nlohmann::ordered_json> result;
    try {
      // A failure that work returns passes through as its result; only a thrown one needs the
      // catch.
      result = work();
    } catch (const std::exception& error) {
      result = text_error(error.what());
    }
    reply(std::move(result));
  });
  if (!refused) return;
  // Any refusal other than AlreadyRunning is told as shutting down.
  reply(text_error(std::string(*refused == TaskRunner::Refusal::AlreadyRunning
                                   ? texts::kMirrorWorkRunning
                                   : texts::kShuttingDown)));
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
        return change_settings(context, [&](UserSettings& settings) -> TextResult<void> {
          // The given list replaces the old one as a whole, so an empty list removes all mirrors.
          settings.mirrors.clear();
          for (const auto& text : args.at("mirrors")) {
            auto base = normalize_mirror_base(text.get<std::string>());
            // One refused address refuses the whole list. The message quotes the text as it was
            // given, since a refused address has no normalized form.
            if (!base) return text_error(texts::mirror_address_refused(text.get<std::string>()));
            // Compared after normalizing, so two spellings of one base count as duplicates. The
            // first place is kept: bases A, B, A are stored as A, B.
            if (std::find(settings.mirrors.begin(), settings.mirrors.end(), *base) ==
                settings.mirrors.end())
              settings.mirrors.push_back(std::move(*base));
          }
          return {};
        });
      },
  });

  dispatcher.add({
      .name = "set_offline",
      .args = {{.name = "offline", .type = ArgType::Boolean, .required = true}},
      .only_declared_args = true,
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        return change_settings(context, [&](UserSettings& settings) -> TextResult<void> {
          settings.offline = args.at("offline").get<bool>();
          return {};
        });
      },
  });

  dispatcher.add({
      .name = "export_bundle",
      .args =
          [] {
            auto args = kItemChoiceArgs;
            args.push_back({.name = "file", .type = ArgType::String, .required = true});
            return args;
          }(),
      .only_declared_args = true,
      .deferred = true,
      .later =
          [vendor](const nlohmann::json& args, const CommandContext& context, const Reply& reply) {
            // Everything needed from args is taken out before the task starts. The work keeps its
            // own copies of shell, request and file, so it does not depend on args or context
            // staying alive.
            auto request = item_choice(args);
            if (!request) return reply(text_error(request.error()));
            const std::filesystem::path file(args.at("file").get<std::string>());
            const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
            // The task id is the same for every export, so a second one is refused while the first
            // goes on, even for another file or other items.
            run_later(context, reply, "export_bundle",
                      [shell, request = std::move(*request),
                       file]() -> TextResult<nlohmann::ordered_json> {
                        auto report = export_bundle(shell, request, file);
                        QELMAR_CHECK(report);
                        return to_json(*report);
                      });
          },
  });

  dispatcher.add({
      .name = "import_bundle",
      .args = {{.name = "file", .type = ArgType::String, .required = true},
               {.name = "allowExpired", .type = ArgType::Boolean, .required = false}},
      .only_declared_args = true,
      .deferred = true,
      .later =
          [vendor](const nlohmann::json& args, const CommandContext& context, const Reply& reply) {
            const std::filesystem::path file(args.at("file").get<std::string>());
            const auto allow = args.find("allowExpired");
            // Only a boolean true allows it; a missing value, null or another type means false.
            const bool allow_expired =
                allow != args.end() && allow->is_boolean() && allow->get<bool>();
            const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
            run_later(context, reply, "import_bundle",
                      [shell, file, allow_expired]() -> TextResult<nlohmann::ordered_json> {
                        auto report = import_bundle(shell, file, allow_expired);
                        QELMAR_CHECK(report);
                        return to_json(*report);
                      });
          },
  });

  dispatcher.add({
      .name = "sync_mirror",
      .args =
          [] {
            auto args = kItemChoiceArgs;
            args.push_back({.name = "folder", .type = ArgType::String, .required = true});
            return args;
          }(),
      .only_declared_args = true,
      .deferred = true,
      .later =
          [vendor](const nlohmann::json& args, const CommandContext& context, const Reply& reply) {
            auto request = item_choice(args);
            // A bad choice is replied to here and run_later is not reached, so no second reply
            // follows.
            if (!request) return reply(text_error(request.error()));
            // The target folder travels inside the request, where export_bundle passes its file
            // separately. It has to be set before the request is moved into the work.
            request->folder = std::filesystem::path(args.at("folder").get<std::string>());
            const ShellContext shell{.app_data_dir = context.app_data_dir(), .vendor = vendor};
            run_later(
                context, reply, "sync_mirror",
                [shell, request = std::move(*request)]() -> TextResult<nlohmann::ordered_json> {
                  auto report = sync_mirror(shell, request);
                  QELMAR_CHECK(report);
                  return to_json(*report);
                });
          },
  });
}

}  // namespace qelmar::desktop
