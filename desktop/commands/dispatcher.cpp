/*
 * Keeps the commands in a map by name and runs one on request. A call looks up the spec, treats
 * null arguments as an empty object, checks them against the declared keys, and only then runs the
 * handler or, for a deferred command, hands the reply to its worker function. Refusals and
 * exceptions derived from std::exception come back as error texts, worded differently for
 * framework operations. The map has no lock of its own, so adding commands must not overlap with
 * calls.
 */
#include "desktop/commands/dispatcher.hpp"

#include <algorithm>
#include <exception>

#include "core/error/error.hpp"
#include "core/model/json_fields.hpp"

namespace qelmar::desktop {
namespace {

// Names and keys are quoted in error texts; an absurdly long one is cut so that a huge input
// does not come back as a huge error.
std::string backticked(std::string_view text) {
  // Counted in bytes, not characters; the quotes and the ellipsis come on top.
  constexpr std::size_t limit = 80;
  std::string out = "`";
  if (text.size() > limit) {
    // Steps back while the byte at `cut` is a UTF-8 continuation byte (10xxxxxx), so no character
    // is split. With a three-byte character in bytes 79 to 81, byte 80 is a continuation and byte
    // 79 a lead byte, so the first 79 bytes are kept.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out.append(text.substr(0, cut)).append("…");
  } else {
    out.append(text);
  }
  return out + "`";
}

std::string_view expected_phrase(ArgType type) {
  switch (type) {
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::String:
      return "a string";
    case ArgType::Number:
      return "a number";
    case ArgType::Object:
      return "an object";
    case ArgType::Array:
      return "an array";
    case ArgType::StringList:
      return "an array of strings";
    case ArgType::Any:
      return "a value";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new type is not handled.
  return "a value";
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::String:
      return value.is_string();
    case ArgType::Number:
      return value.is_number();
    case ArgType::Object:
      return value.is_object();
    case ArgType::Array:
      return value.is_array();
    case ArgType::StringList:
      // Each element is tested, so a handler can read the list as strings without a type error; an
      // empty array passes.
      if (!value.is_array()) return false;
      for (const auto& element : value) {
        if (!element.is_string()) return false;
      }
      return true;
    case ArgType::Any:
      return true;
  }
  return false;
}

}  // namespace

CommandContext::CommandContext(std::shared_ptr<EventEmitter> emitter,
                               std::function<std::optional<std::filesystem::path>()> app_data_dir,
                               TaskRunner* tasks)
    : emitter_(std::move(emitter)), app_data_dir_(std::move(app_data_dir)), tasks_(tasks) {}

std::optional<std::filesystem::path> CommandContext::app_data_dir() const {
  // Calling an empty std::function would throw, so a context built without one answers that the
  // folder is unknown.
  return app_data_dir_ ? app_data_dir_() : std::nullopt;
}

void CommandContext::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  // Without an emitter the event is dropped silently; a handler need not test for one.
  if (emitter_) emitter_->emit(event, payload);
}

std::string unknown_command_error(std::string_view name) {
  return "command " + backticked(name) + " not found";
}

std::string invalid_args_error(std::string_view command, std::string_view arg,
                               std::string_view reason) {
  std::string text = "invalid args ";
  // `arg` is empty when the arguments as a whole are wrong. With a key the text reads: invalid
  // args `url` for command `open_external_url`: missing required key `url`.
  if (!arg.empty()) text += backticked(arg) + " ";
  return text + "for command " + backticked(command) + ": " + std::string(reason);
}

namespace {

// The reason an argument is refused, worded for the command's kind.
std::string arg_error(const CommandSpec& spec, std::string_view arg, std::string_view reason) {
  if (spec.framework) return "invalid args: " + std::string(reason);
  return invalid_args_error(spec.name, arg, reason);
}

// Checks `args` (an object, or for a framework operation any value) against the command's specs:
// true when the handler gets `args`, false when a framework operation's arguments that are not
// an object count as none.
TextResult<bool> checked_args(const CommandSpec& spec, const nlohmann::json& args) {
  if (!args.is_object()) {
    // A `check` on any key means the operation needs a real object, so other values are refused;
    // without one they count as no arguments.
    const bool any_check = std::any_of(spec.args.begin(), spec.args.end(), [](const ArgSpec& arg) {
      return static_cast<bool>(arg.check);
    });
    // False is not an error: it tells Dispatcher::call to pass an empty object in place of the
    // value given.
    if (spec.framework && !any_check) return false;
    if (spec.framework) return text_error(arg_error(spec, "", "expected an object"));
    return text_error(arg_error(spec, "", "expected an object, found " + describe_json_type(args)));
  }
  for (const auto& arg : spec.args) {
    auto it = args.find(arg.name);
    if (it == args.end()) {
      if (arg.required) {
        return text_error(
            arg_error(spec, arg.name, "missing required key " + backticked(arg.name)));
      }
      continue;
    }
    // Null for an optional key skips both the type test and the check. The key stays in the
    // object, so a handler has to test for null as well as for absence.
    if (it->is_null() && !arg.required) continue;
    if (!has_type(*it, arg.type)) {
      return text_error(arg_error(spec, arg.name,
                                  "expected " + std::string(expected_phrase(arg.type)) +
                                      ", found " + describe_json_type(*it)));
    }
    // Runs after the type test, so a check can rely on the declared JSON type.
    if (arg.check) {
      if (auto reason = arg.check(*it)) return text_error(arg_error(spec, arg.name, *reason));
    }
  }
  // Comes after the declared keys, so a missing or wrong key is reported before an unknown one.
  if (spec.only_declared_args) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      const std::string& key = it.key();
      const bool declared = std::any_of(spec.args.begin(), spec.args.end(),
                                        [&key](const ArgSpec& arg) { return arg.name == key; });
      if (!declared) return text_error(arg_error(spec, key, "unknown key " + backticked(key)));
    }
  }
  return true;
}

}  // namespace

void Dispatcher::add(CommandSpec spec) {
  // Copied, not moved, because the stored spec needs its own name for the error texts.
  auto name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

bool Dispatcher::contains(std::string_view name) const { return find(name) != nullptr; }

const CommandSpec* Dispatcher::find(std::string_view name) const {
  // The map's std::less<> compares a string_view with the keys directly, so no temporary string is
  // built.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  // The map is sorted, so the names come out in byte order and not in the order they were added.
  for (const auto& [name, spec] : commands_) out.push_back(name);
  return out;
}

std::optional<TextResult<nlohmann::ordered_json>> Dispatcher::call(std::string_view name,
                                                                   const nlohmann::json& args,
                                                                   const CommandContext& context,
                                                                   const Reply& reply) const {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return text_error(unknown_command_error(name));
  // Refused before the arguments are checked and before any work starts, since nobody could
  // receive the late answer.
  if (spec->deferred && !reply) return text_error(spec->name + " cannot answer here");

  // Static, so that the references below bind to a lasting object and neither branch copies the
  // arguments.
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& given = args.is_null() ? empty : args;
  auto checked = checked_args(*spec, given);
  QELMAR_CHECK(checked);
  const nlohmann::json& object = *checked ? given : empty;
  try {
    if (spec->deferred) {
      // An exception thrown here, before the work is handed over, is answered at once by the catch
      // below. `later` must therefore not throw once it has passed `reply` on, or the command
      // could be answered twice.
      spec->later(object, context, reply);
      // Nothing tells the caller that the answer will come through `reply`.
      return std::nullopt;
    }
    return spec->handler(object, context);
  } catch (const std::exception& error) {
    if (spec->framework) return text_error(error.what());
    return text_error("command " + backticked(spec->name) + " failed: " + error.what());
  }
}

TextResult<nlohmann::ordered_json> Dispatcher::dispatch(std::string_view name,
                                                        const nlohmann::json& args,
                                                        const CommandContext& context) const {
  // The empty reply makes `call` refuse a deferred command with an error text. That leaves no path
  // that returns nothing, so the optional holds a value here.
  return *call(name, args, context, {});
}

}  // namespace qelmar::desktop
