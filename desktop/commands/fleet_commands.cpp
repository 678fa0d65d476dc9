// Commands download_packages (several packages fetched at once ahead of their installs) and
// set_hold / list_holds (items kept at their version by sweeping updates).

#include "desktop/commands/fleet_commands.hpp"

#include <cstdlib>
#include <ctime>

#include "core/fleet/managed_policy.hpp"
#include "core/model/catalog_json.hpp"
#include "core/state/holds.hpp"
#include "desktop/install/package_prefetch.hpp"
#include "desktop/install/task_runner.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

#ifndef QELMAR_MANAGED_POLICY_FILE
#define QELMAR_MANAGED_POLICY_FILE "/etc/qelmar/com.varnel.plist"
#endif

namespace qelmar::desktop {
namespace {

// Parses the elements in order and returns the first failure's text, or nullopt when all of them
// parse. An empty list therefore passes, and one bad item is enough to refuse the list.
std::optional<std::string> valid_items(const nlohmann::json& value) {
  for (const auto& item : value) {
    if (auto parsed = catalog_item_from_json(item); !parsed) return parsed.error().to_string();
  }
  return std::nullopt;
}

// The error key is present either way. Both arms are made JSON explicitly, so that an outcome
// without an error gives a JSON null.
nlohmann::ordered_json to_json(const PrefetchOutcome& outcome) {
  return {{"item_id", outcome.item_id},
          {"bytes", outcome.bytes},
          {"error", outcome.error ? nlohmann::ordered_json(*outcome.error)
                                  : nlohmann::ordered_json(nullptr)}};
}

// Starts from array() because a default-constructed JSON value is null: with no outcomes the
// answer has to be [] and not null.
nlohmann::ordered_json to_json(const std::vector<PrefetchOutcome>& outcomes) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& outcome : outcomes) list.push_back(to_json(outcome));
  return list;
}

// A hold without a version is listed with version null, so readers can count on the same three
// keys in every entry.
nlohmann::ordered_json to_json(const std::vector<ItemHold>& holds) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& hold : holds) {
    list.push_back({{"item_id", hold.item_id},
                    {"version", hold.version ? nlohmann::ordered_json(*hold.version)
                                             : nlohmann::ordered_json(nullptr)},
                    {"held_at_epoch", hold.held_at_epoch}});
  }
  return list;
}

// Finds the state path from the app data directory, then opens the store there. Each handler that
// calls this gets a store of its own, and store failures are worded by user_facing_error.
TextResult<StateStore> open_store(const CommandContext& context) {
  auto paths = workspace_paths(context.app_data_dir());
  QELMAR_CHECK(paths);
  auto store = StateStore::open(paths->state_path);
  QELMAR_CHECK_WITH(store, user_facing_error);
  return std::move(*store);
}

}  // namespace

void register_fleet_commands(Dispatcher& dispatcher, const VendorServer& vendor) {
  dispatcher.add({
      .name = "download_packages",
      .args = {{.name = "items", .type = ArgType::Array, .required = true, .check = valid_items},
               {.name = "parallel", .type = ArgType::Number, .required = false}},
      .deferred = true,
      .later =
          [vendor](const nlohmann::json& args, const CommandContext& context, const Reply& reply) {
            std::vector<CatalogItem> items;
            // The result is dereferenced without a test, so this relies on valid_items having
            // accepted the same list first: dereferencing a failed tl::expected is undefined
            // behaviour.
            for (const auto& value : args.at("items"))
              items.push_back(*catalog_item_from_json(value));
            unsigned parallel = kDefaultParallelDownloads;
            // A missing, negative or fractional number keeps the default.
            if (auto n = args.find("parallel"); n != args.end() && n->is_number_unsigned()) {
              // Capped while still 64 bits wide, then narrowed: 4294967297 cast straight to a
              // 32-bit unsigned would wrap to 1.
              parallel = static_cast<unsigned>(
                  std::min<std::uint64_t>(n->get<std::uint64_t>(), kMaxParallelDownloads));
            }
            ShellContext shell{
                .app_data_dir = context.app_data_dir(), .vendor = vendor, .tasks = context.tasks()};
            // Without a runner the work has nowhere to run, so the request is answered here and
            // nothing is started.
            if (context.tasks() == nullptr) {
              return reply(text_error(std::string(texts::kShuttingDown)));
            }
            // Each package is announced as it lands, so that its install need not wait for the
            // others.
            auto landed = [emitter = context.emitter()](const PrefetchOutcome& outcome) {
              // The emitter is held by value and may be null; the landing then goes unannounced
              // and only the final reply tells of it.
              if (emitter) emitter->emit(kPackageLandedEvent, to_json(outcome));
            };
            // The work can outlive this call, so it owns the items and its own copies of shell,
            // reply and landed. Its single reply goes out after prefetch_packages returns, with
            // the outcomes as one list.
            auto work = [shell, items = std::move(items), parallel, reply, landed](TaskControl&) {
              reply(to_json(prefetch_packages(shell, items, parallel, landed)));
            };
            // A value from start means that the work was refused and will not reply, so the reply
            // has to come from here.
            if (context.tasks()->start("download_packages", work)) {
              reply(text_error(std::string(texts::kTaskAlreadyRunning)));
            }
          },
  });

  dispatcher.add({
      .name = "set_hold",
      .args = {{.name = "itemId", .type = ArgType::String, .required = true},
               {.name = "hold", .type = ArgType::Boolean, .required = true},
               {.name = "version", .type = ArgType::String, .required = false}},
      .handler = [](const nlohmann::json& args,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto store = open_store(context);
        QELMAR_CHECK(store);
        const auto& id = args.at("itemId").get_ref<const std::string&>();
        // The version matters only when an item is held; removing a hold goes by the item's id
        // alone.
        if (args.at("hold").get<bool>()) {
          std::optional<std::string> version;
          if (auto v = args.find("version"); v != args.end() && v->is_string()) {
            version = v->get<std::string>();
          }
          // std::time gives -1 when it fails; the floor of 0 keeps that from becoming
          // 18446744073709551615 in the unsigned field.
          const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
          QELMAR_CHECK_WITH(
              set_hold(*store, {.item_id = id, .version = version, .held_at_epoch = now}),
              user_facing_error);
        } else {
          QELMAR_CHECK_WITH(remove_hold(*store, id), user_facing_error);
        }
        auto holds = list_holds(*store);
        QELMAR_CHECK_WITH(holds, user_facing_error);
        return to_json(*holds);
      },
  });

  dispatcher.add({
      .name = "managed_policy",
      .handler = [](const nlohmann::json&,
                    const CommandContext&) -> TextResult<nlohmann::ordered_json> {
        // These values are the complete answer for a machine without a policy; the branches below
        // overwrite only what they know.
        nlohmann::ordered_json result{{"managed_keys", nlohmann::ordered_json::array()},
                                      {"disable_self_update", false},
                                      {"blocked_items", nlohmann::ordered_json::array()},
                                      {"error", nullptr}};
        // The outer result fails when the policy cannot be read, and the inner value is empty when
        // there is none. The command succeeds in all these cases, so the caller has to look at
        // error.
        auto policy = read_managed_policy(managed_policy_file());
        if (!policy) {
          result["error"] = "管理策略无法读取：" + policy.error().to_string();
        } else if (*policy) {
          result["managed_keys"] = (*policy)->managed_keys();
          result["disable_self_update"] = (*policy)->disable_self_update.value_or(false);
          result["blocked_items"] = (*policy)->blocked_items;
        }
        return result;
      },
  });

  dispatcher.add({
      .name = "list_holds",
      .handler = [](const nlohmann::json&,
                    const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
        auto store = open_store(context);
        QELMAR_CHECK(store);
        auto holds = list_holds(*store);
        QELMAR_CHECK_WITH(holds, user_facing_error);
        return to_json(*holds);
      },
  });
}

}  // namespace qelmar::desktop
