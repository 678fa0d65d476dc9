/*
 * Registers the command that looks for an update. Argument checks come first, so check_options can
 * convert the values without testing them again. The command then settles the cases that need no
 * network on the calling side and leaves the request to a worker. A found update is kept in the
 * shared state under a number, the rid, which goes to the page inside the handle and later leads
 * the install command back to the same manifest.
 */
#include "desktop/updater/check_command.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/update/update_check.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/updater/update_texts.hpp"

namespace qelmar::desktop::updater {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The largest time-out a check accepts (about 24 days, libcurl's limit).
constexpr std::int64_t max_check_timeout_ms = 2147483647;

// The checks of the check's arguments; each returns the reason a value is refused.
std::optional<std::string> check_timeout(const json& value) {
  // Zero would leave the request without any time bound.
  const double milliseconds = value.is_number() ? value.get<double>() : 0;
  // Anything that is not a number has become 0 above and fails the lower bound, and NaN fails both
  // comparisons. The upper bound also keeps the later cast to a whole number in range.
  if (milliseconds >= 1 && milliseconds <= max_check_timeout_ms) return std::nullopt;
  return "`timeout` must be a number of milliseconds from 1 to " +
         std::to_string(max_check_timeout_ms);
}

// A colon would end the header's name early, and a line break in either part would begin another
// header line, so such input is refused as a whole. The message repeats the name but not the
// value.
std::optional<std::string> check_headers(const json& value) {
  if (!value.is_object()) return "`headers` must be an object";
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return "header values must be text";
    if (name.find_first_of(":\r\n") != std::string::npos ||
        text.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos) {
      return "invalid header " + name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_target(const json& value) {
  if (value.is_string()) return std::nullopt;
  return "`target` must be text";
}

std::optional<std::string> check_allow_downgrades(const json& value) {
  if (value.is_boolean()) return std::nullopt;
  return "`allowDowngrades` must be a boolean";
}

// Arguments are checked against these before the check runs.
std::vector<ArgSpec> check_args() {
  return {{"timeout", ArgType::Any, false, check_timeout},
          {"headers", ArgType::Any, false, check_headers},
          {"target", ArgType::Any, false, check_target},
          {"allowDowngrades", ArgType::Any, false, check_allow_downgrades}};
}

// An explicit null counts as a missing key, so the option keeps its default. The pointer leads
// into `args` and is valid only as long as that object is.
const json* present(const json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

// The options of checked arguments.
UpdateCheckOptions check_options(const json& args) {
  UpdateCheckOptions options;
  if (const json* timeout = present(args, "timeout")) {
    // Fractions are cut off: 1500.7 becomes 1500 ms. As check_timeout refuses values below 1, the
    // result cannot become 0.
    options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout->get<double>()));
  }
  if (const json* headers = present(args, "headers")) {
    for (const auto& [name, value] : headers->items()) {
      options.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (const json* target = present(args, "target")) options.target = target->get<std::string>();
  if (const json* allow = present(args, "allowDowngrades")) {
    options.allow_downgrades = allow->get<bool>();
  }
  return options;
}

// The keys keep the order in which they are set here. A manifest without a date or notes still
// gives both keys, with null as their value.
ordered_json handle_json(std::int64_t rid, const UpdateManifest& manifest,
                         const std::string& current_version) {
  ordered_json handle;
  handle["rid"] = rid;
  handle["version"] = manifest.version.to_string();
  handle["currentVersion"] = current_version;
  handle["date"] = manifest.pub_date ? ordered_json(*manifest.pub_date) : ordered_json(nullptr);
  handle["body"] = manifest.notes ? ordered_json(*manifest.notes) : ordered_json(nullptr);
  handle["rawJson"] = manifest.raw;
  return handle;
}

}  // namespace

void add_check_command(Dispatcher& commands, const std::shared_ptr<UpdaterState>& state) {
  commands.add(
      {.name = "plugin:updater|check",
       .args = check_args(),
       .deferred = true,
       .later =
           [state](const json& args, const CommandContext& context, const Reply& reply) {
             if (self_update_disabled()) {
               return reply(text_error(std::string(self_update_disabled_text)));
             }
             // Offline, nothing connects: there is no update to be had.
             const auto data = context.app_data_dir();
             // When the data folder is unknown or empty, the offline setting cannot be looked up
             // and the check goes ahead.
             if (data && !data->empty() && offline_now(*data)) {
               return reply(ordered_json(nullptr));
             }
             // The work holds a plain pointer and no share of the state, so the state has to
             // outlive the worker. The options are converted before the worker starts, which
             // leaves it no reference to `args`.
             UpdaterState* self = state.get();
             run_worker(*self, reply,
                        [self, request = check_options(args)](
                            std::stop_token) -> TextResult<ordered_json> {
                          const auto& settings = self->options().settings;
                          auto found = check_for_update(settings, request);
                          QELMAR_CHECK_WITH(found, update_error_text);
                          // The result has two layers: a failure has already returned above, and
                          // an empty inner value means that no update was found.
                          if (!*found) return ordered_json(nullptr);
                          // The downgrade choice is stored with the manifest so that the install
                          // judges the version by the same rule as this check.
                          const std::int64_t rid = self->keep({**found, request.allow_downgrades});
                          return handle_json(rid, **found, settings.current_version);
                        });
           },
       .framework = true});
}

}  // namespace qelmar::desktop::updater
