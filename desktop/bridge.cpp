#include "desktop/bridge.hpp"

#include <exception>

namespace qelmar::desktop {

Bridge::Bridge(const Dispatcher& commands, CommandContext context)
    : commands_(commands), context_(std::move(context)) {}

void Bridge::set_plugin_handler(std::string name, CommandHandler handler) {
  plugins_.insert_or_assign(std::move(name), std::move(handler));
}

void Bridge::set_deferred_plugin_handler(std::string name, DeferredHandler handler) {
  deferred_.insert_or_assign(std::move(name), std::move(handler));
}

std::optional<std::string> Bridge::handle_message(std::string_view message,
                                                  const AnswerSink& later) const {
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto id_it = parsed.find("id");
  if (id_it == parsed.end() || !id_it->is_number_integer()) return std::nullopt;
  const auto id = id_it->get<std::int64_t>();

  auto command_it = parsed.find("command");
  if (command_it == parsed.end() || !command_it->is_string()) {
    return answer_script(id, false, "invalid bridge message: missing command name");
  }
  const auto& command = command_it->get_ref<const std::string&>();
  auto args_it = parsed.find("args");
  const nlohmann::json args = args_it == parsed.end() ? nlohmann::json() : *args_it;

  if (auto deferred = deferred_.find(command); deferred != deferred_.end()) {
    if (!later) return answer_script(id, false, command + " cannot answer here");
    auto reply = [id, later](CommandResult result) {
      later(result ? answer_script(id, true, *result) : answer_script(id, false, result.error()));
    };
    try {
      deferred->second(args.is_null() ? nlohmann::json::object() : args, context_, reply);
    } catch (const std::exception& error) {
      return answer_script(id, false, std::string(error.what()));
    }
    return std::nullopt;
  }

  CommandResult result;
  if (command.starts_with("plugin:")) {
    auto plugin = plugins_.find(command);
    if (plugin == plugins_.end()) {
      result = tl::unexpected(unknown_command_error(command));
    } else {
      try {
        result = plugin->second(args.is_null() ? nlohmann::json::object() : args, context_);
      } catch (const std::exception& error) {
        result = tl::unexpected(std::string(error.what()));
      }
    }
  } else {
    result = commands_.dispatch(command, args, context_);
  }
  return result ? answer_script(id, true, *result) : answer_script(id, false, result.error());
}

std::string script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true,
                    nlohmann::ordered_json::error_handler_t::replace);
}

std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value) {
  return "window.__qelmarBridge&&window.__qelmarBridge.resolve(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_json(value) + ");";
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return "window.__qelmarBridge&&window.__qelmarBridge.emit(" +
         script_json(nlohmann::ordered_json(std::string(event))) + "," + script_json(payload) +
         ");";
}

}  // namespace qelmar::desktop
