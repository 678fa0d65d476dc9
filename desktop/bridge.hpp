#pragma once
// The native half of the page bridge (the page half is webview/bridge.js): turns one message
// {id, command, args} from the page into the script that answers it, and events into the script
// that delivers them. Pure functions of text; the window runs the scripts on the UI thread.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/commands/dispatcher.hpp"

namespace qelmar::desktop {

// The answer to a deferred call: called exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;
// A handler that answers later, for work that must not hold the UI thread (the update download).
// It runs on the UI thread and must return at once; `reply` carries the result.
using DeferredHandler =
    std::function<void(const nlohmann::json& args, const CommandContext& context, Reply reply)>;
// Receives the script of a deferred answer, on whichever thread the handler replied; the window
// hands it to the UI thread.
using AnswerSink = std::function<void(std::string script)>;

class Bridge {
 public:
  Bridge(const Dispatcher& commands, CommandContext context);

  // Framework operations of the page (version query, updater, process) travel as commands named
  // "plugin:<plugin>|<operation>"; they are answered by these handlers, never by the command table.
  void set_plugin_handler(std::string name, CommandHandler handler);
  void set_deferred_plugin_handler(std::string name, DeferredHandler handler);

  // Runs `command`: a command of the table or a framework operation. Answers at once, or
  // nothing when a deferred operation answers later through `reply` (from any thread); a
  // deferred operation without `reply` fails at once.
  std::optional<CommandResult> call(std::string_view command, const nlohmann::json& args,
                                    const Reply& reply = {}) const;

  // The script answering `message`, or nothing when the message carries no usable call id
  // (then no promise in the page waits for it) or when a deferred handler answers later through
  // `later`. Every call with an id gets an answer.
  std::optional<std::string> handle_message(std::string_view message,
                                            const AnswerSink& later = {}) const;

  const CommandContext& context() const { return context_; }

 private:
  const Dispatcher& commands_;
  CommandContext context_;
  std::map<std::string, CommandHandler, std::less<>> plugins_;
  std::map<std::string, DeferredHandler, std::less<>> deferred_;
};

// Script resolving (ok) or rejecting call `id` in the page with `value`.
std::string answer_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value);
// Script delivering `payload` to the page's listeners of `event`.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

// JSON text that is also a safe JavaScript expression: ASCII only (so U+2028/U+2029 and any
// non-ASCII text are escaped) and invalid UTF-8 replaced.
std::string script_json(const nlohmann::ordered_json& value);

}  // namespace qelmar::desktop
