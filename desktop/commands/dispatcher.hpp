#pragma once
// The command dispatcher: a table of named commands, each with the argument keys it accepts.
// Names are matched exactly (case-sensitive); arguments are checked against their specs before
// the handler runs, so a handler only ever sees a JSON object whose declared keys have the
// declared types.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/text_result.hpp"

namespace qelmar::desktop {

class TaskRunner;

// Sends events to the page (window) or to standard output (command line). Callable from any
// thread; delivery failures are ignored.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Payloads are ordered: their keys reach the page in the order they were written.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// What a handler receives besides its arguments: the application handle of the framework.
class CommandContext {
 public:
  // `tasks` is the application's task runner (it must outlive the context); without one,
  // install commands refuse to start anything.
  CommandContext(std::shared_ptr<EventEmitter> emitter,
                 std::function<std::optional<std::filesystem::path>()> app_data_dir,
                 TaskRunner* tasks = nullptr);

  // The per-user application-data folder, or empty when it cannot be determined.
  std::optional<std::filesystem::path> app_data_dir() const;
  // Shared so that worker threads can keep emitting after the handler has answered.
  const std::shared_ptr<EventEmitter>& emitter() const { return emitter_; }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // The application's install workers, or nothing.
  TaskRunner* tasks() const noexcept { return tasks_; }

 private:
  std::shared_ptr<EventEmitter> emitter_;
  std::function<std::optional<std::filesystem::path>()> app_data_dir_;
  TaskRunner* tasks_ = nullptr;
};

enum class ArgType { Boolean, String, Number, Object, Array, StringList, Any };

struct ArgSpec {
  std::string name;  // the exact JSON key the page sends (camelCase)
  ArgType type;
  bool required;  // optional keys may be left out or be null
  // A further check for structured values (e.g. a catalog item); returns the reason on failure.
  std::function<std::optional<std::string>(const nlohmann::json&)> check = {};
};

// Results are ordered JSON: record keys reach the page in declaration order.
using CommandHandler = std::function<TextResult<nlohmann::ordered_json>(
    const nlohmann::json& args, const CommandContext& context)>;
// The answer to a deferred command: called exactly once, from any thread.
using Reply = std::function<void(TextResult<nlohmann::ordered_json>)>;
// A handler that answers later, for work that must not hold the caller (the UI thread): it
// hands the work to a worker thread and returns at once; `reply` carries the result.
using DeferredHandler =
    std::function<void(const nlohmann::json& args, const CommandContext& context, Reply reply)>;

struct CommandSpec {
  std::string name{};
  std::vector<ArgSpec> args{};
  // Keys other than those of `args` are refused too, for a command that deletes: a mistyped or
  // made-up option must not run it as if it had been understood.
  bool only_declared_args = false;
  // Answers at once; unused when the command is deferred.
  CommandHandler handler{};
  // The command answers at once and reports its work through events that end with a payload
  // whose "status" is "completed", "failed" or "cancelled" (the command line waits for that
  // payload).
  bool long_running = false;
  // The answer comes later from a worker: `later` runs in place of `handler`. A caller that
  // cannot wait for a late answer gets "<name> cannot answer here".
  bool deferred = false;
  DeferredHandler later{};
  // A framework operation of the page ("plugin:<plugin>|<operation>"). These keep the wording
  // that the page's framework library expects: argument errors read "invalid args: <reason>",
  // an exception answers its own text, and arguments that are not an object count as none
  // unless a key has a `check` (then they answer "invalid args: expected an object").
  bool framework = false;
};

class Dispatcher {
 public:
  // Adds a command; a second command of the same name replaces the first.
  void add(CommandSpec spec);
  bool contains(std::string_view name) const;
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs `name` with `args` (null means no arguments, i.e. {}). Unknown names and bad arguments
  // answer an error text; a handler's exception is turned into an error text as well. Answers
  // at once, or nothing when a deferred command answers later through `reply`.
  std::optional<TextResult<nlohmann::ordered_json>> call(std::string_view name,
                                                         const nlohmann::json& args,
                                                         const CommandContext& context,
                                                         const Reply& reply) const;
  // `call` for a caller that takes the answer at once (a deferred command fails).
  TextResult<nlohmann::ordered_json> dispatch(std::string_view name, const nlohmann::json& args,
                                              const CommandContext& context) const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// The texts of the dispatcher's own errors (exposed for tests and for the bridge).
std::string unknown_command_error(std::string_view name);
std::string invalid_args_error(std::string_view command, std::string_view arg,
                               std::string_view reason);

}  // namespace qelmar::desktop
