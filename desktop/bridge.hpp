#pragma once
// The native half of the page bridge (the page half is webview/bridge.js): turns one message
// {id, command, args} from the page into the script that answers it, and events into the script
// that delivers them. Pure functions of text; the window runs the scripts on the UI thread.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/dispatcher.hpp"

namespace qelmar::desktop {

// Receives the script of a deferred answer, on whichever thread the handler replied; the window
// hands it to the UI thread.
using AnswerSink = std::function<void(std::string script)>;

class Bridge {
 public:
  // The bridge keeps its own copy of `commands`: the framework operations (version query,
  // updater, process; named "plugin:<plugin>|<operation>") are added to it by whoever opens the
  // bridge, with what they need of that window or command line, and go when the bridge goes.
  Bridge(const Dispatcher& commands, CommandContext context);

  // The bridge's command table: the page's commands and the framework operations.
  Dispatcher& commands() { return commands_; }
  const Dispatcher& commands() const { return commands_; }

  // Runs `command` of the table. Answers at once, or nothing when a deferred operation answers
  // later through `reply` (from any thread); a deferred operation without `reply` fails at once.
  std::optional<TextResult<nlohmann::ordered_json>> call(std::string_view command,
                                                         const nlohmann::json& args,
                                                         const Reply& reply = {}) const;

  // The script answering `message`, or nothing when the message carries no usable call id
  // (then no promise in the page waits for it) or when a deferred handler answers later through
  // `later`. Every call with an id gets an answer.
  std::optional<std::string> handle_message(std::string_view message,
                                            const AnswerSink& later = {}) const;

  const CommandContext& context() const { return context_; }

 private:
  Dispatcher commands_;
  CommandContext context_;
};

// Script resolving (ok) or rejecting call `id` in the page with `value`.
std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value);
// Script delivering `payload` to the page's listeners of `event`.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// JSON text that is also a safe JavaScript expression: ASCII only (so U+2028/U+2029 and any
// non-ASCII text are escaped) and invalid UTF-8 replaced.
std::string script_json(const nlohmann::ordered_json& value);

}  // namespace qelmar::desktop
