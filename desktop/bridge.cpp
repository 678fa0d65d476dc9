/*
 * Turns a JSON message from the page into a command call, and the outcome into JavaScript text for
 * the page to run. The call id ties the two together: it is read first and put into the answer,
 * whether that is returned at once or handed to the sink later. Answers and events share one JSON
 * writer.
 */
#include "desktop/bridge.hpp"

namespace qelmar::desktop {

Bridge::Bridge(const Dispatcher& commands, CommandContext context)
    : commands_(commands), context_(std::move(context)) {}

std::optional<std::string> Bridge::handle_message(std::string_view message,
                                                  const AnswerSink& later) const {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends at the next check.
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto id_it = parsed.find("id");
  if (id_it == parsed.end() || !id_it->is_number_integer()) return std::nullopt;
  const auto id = id_it->get<std::int64_t>();

  auto command_it = parsed.find("command");
  // The id is known by now, so this error can reject the waiting call instead of being dropped.
  if (command_it == parsed.end() || !command_it->is_string()) {
    return answer_script(id, false, "invalid bridge message: missing command name");
  }
  const auto& command = command_it->get_ref<const std::string&>();
  auto args_it = parsed.find("args");
  const nlohmann::json args = args_it == parsed.end() ? nlohmann::json() : *args_it;

  // Captures the id and the sink by value, because a deferred handler may call it after this
  // method has returned.
  auto reply = [id, later](TextResult<nlohmann::ordered_json> result) {
    later(result ? answer_script(id, true, *result) : answer_script(id, false, result.error()));
  };
  // Without a sink an empty Reply is passed on, so that the command table can tell that no later
  // answer is possible.
  auto result = call(command, args, later ? Reply(reply) : Reply());
  if (!result) return std::nullopt;
  return *result ? answer_script(id, true, **result) : answer_script(id, false, result->error());
}

std::optional<TextResult<nlohmann::ordered_json>> Bridge::call(std::string_view command,
                                                               const nlohmann::json& args,
                                                               const Reply& reply) const {
  return commands_.call(command, args, context_, reply);
}

std::string script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true,
                    nlohmann::ordered_json::error_handler_t::replace);
}

std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value) {
  // The && guard makes the script do nothing in a page without the bridge object. Call 7
  // succeeding with 5 gives "window.__qelmarBridge&&window.__qelmarBridge.resolve(7,true,5);".
  return "window.__qelmarBridge&&window.__qelmarBridge.resolve(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_json(value) + ");";
}

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // The event name goes through script_json too, which quotes it and escapes any quotes inside it.
  return "window.__qelmarBridge&&window.__qelmarBridge.emit(" +
         script_json(nlohmann::ordered_json(std::string(event))) + "," + script_json(payload) +
         ");";
}

}  // namespace qelmar::desktop
