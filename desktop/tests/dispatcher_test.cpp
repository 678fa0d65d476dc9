/*
 * Exercises command dispatch: how a name finds its handler, how arguments are checked first, and
 * how refusals and thrown exceptions become error texts. The first tests register small commands
 * whose handlers echo their arguments, so an answer shows exactly what reached the handler, and a
 * call counter shows whether it ran at all. Ordinary, framework and deferred commands are covered
 * in turn, since each words its errors or delivers its answer differently. The last tests put the
 * same kind of requests to the dispatcher built by make_command_dispatcher. Error texts are mostly
 * compared whole, so a changed wording fails here.
 */
#include "desktop/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop/commands/command_table.hpp"

namespace qelmar::desktop {
namespace {

using nlohmann::json;

// Enough of a context for this file: the echoing and throwing handlers ignore theirs.
CommandContext no_context() {
  return CommandContext(nullptr, [] { return std::nullopt; });
}

// A command with one argument of each kind, answering the arguments it was given.
Dispatcher echo_dispatcher(int* calls) {
  Dispatcher dispatcher;
  dispatcher.add({
      .name = "bootstrap",
      .args = {{.name = "forceRefresh", .type = ArgType::Boolean, .required = true},
               {.name = "searchRoots", .type = ArgType::StringList, .required = false},
               {.name = "item",
                .type = ArgType::Object,
                .required = false,
                .check = [](const json& v) -> std::optional<std::string> {
                  // Returns only the tail of the message. For an ordinary command the dispatcher
                  // puts the argument and command in front, giving "invalid args `item` for
                  // command `bootstrap`: missing field `install_name`".
                  if (!v.contains("install_name")) return "missing field `install_name`";
                  return std::nullopt;
                }}},
      .handler = [calls](const json& args,
                         const CommandContext&) -> TextResult<nlohmann::ordered_json> {
        // Counts through the caller's pointer, so the int must outlive the dispatcher. Tests read
        // it to tell a refusal before the handler from an error raised inside it.
        ++*calls;
        return args;
      },
  });
  return dispatcher;
}

TEST(DispatcherTest, NamesMatchExactlyAndUnknownNamesAnswerAnError) {
  int calls = 0;
  auto dispatcher = echo_dispatcher(&calls);
  // Differences in case, surrounding spaces and a mere prefix must all miss; the name comes back
  // in the error exactly as sent, spaces included.
  for (std::string name : {"Bootstrap", "BOOTSTRAP", "bootstrap ", " bootstrap", "boot", ""}) {
    auto result = dispatcher.dispatch(name, json::object(), no_context());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "command `" + name + "` not found");
  }
  EXPECT_EQ(calls, 0);
  // The same dispatcher still answers the exact name, so the misses above come from the names and
  // not from a failed registration.
  EXPECT_TRUE(dispatcher.dispatch("bootstrap", {{"forceRefresh", true}}, no_context()));
  EXPECT_EQ(calls, 1);
}

TEST(DispatcherTest, BadArgumentsAreRefusedBeforeTheHandlerWithArgumentAndCommandNamed) {
  int calls = 0;
  auto dispatcher = echo_dispatcher(&calls);
  struct Case {
    json args;
    std::string error;
  };
  // In nlohmann's initializer lists a list of pairs that start with a string becomes an object, so
  // {{"forceRefresh", 1}} is {"forceRefresh": 1}. Arrays and bare strings are therefore built
  // explicitly. A misspelt key such as force_refresh is not reported itself; the required key is
  // reported as missing. With ["/a", 2] the error names the container, "found an array", not the
  // element at fault. When the arguments are not an object at all, no argument name appears in the
  // text.
  const Case cases[] = {
      {json::object(),
       "invalid args `forceRefresh` for command `bootstrap`: missing required key `forceRefresh`"},
      {{{"force_refresh", true}},
       "invalid args `forceRefresh` for command `bootstrap`: missing required key `forceRefresh`"},
      {{{"forceRefresh", "true"}},
       "invalid args `forceRefresh` for command `bootstrap`: expected a boolean, found a string"},
      {{{"forceRefresh", nullptr}},
       "invalid args `forceRefresh` for command `bootstrap`: expected a boolean, found null"},
      {{{"forceRefresh", 1}},
       "invalid args `forceRefresh` for command `bootstrap`: expected a boolean, found an integer"},
      {{{"forceRefresh", true}, {"searchRoots", "/Applications"}},
       "invalid args `searchRoots` for command `bootstrap`: expected an array of strings, found a "
       "string"},
      {{{"forceRefresh", true}, {"searchRoots", json::array({"/a", 2})}},
       "invalid args `searchRoots` for command `bootstrap`: expected an array of strings, found an "
       "array"},
      {{{"forceRefresh", true}, {"item", json::object({{"id", "x"}})}},
       "invalid args `item` for command `bootstrap`: missing field `install_name`"},
      {json::array({true}),
       "invalid args for command `bootstrap`: expected an object, found an array"},
      {json("forceRefresh"),
       "invalid args for command `bootstrap`: expected an object, found a string"},
  };
  for (const auto& c : cases) {
    auto result = dispatcher.dispatch("bootstrap", c.args, no_context());
    ASSERT_FALSE(result) << c.args.dump();
    EXPECT_EQ(result.error(), c.error) << c.args.dump();
  }
  // One count for the whole loop: none of the ten bad requests may have reached the handler.
  EXPECT_EQ(calls, 0);
}

TEST(DispatcherTest, OptionalArgumentsMayBeAbsentOrNullAndUnknownKeysAreIgnored) {
  int calls = 0;
  auto dispatcher = echo_dispatcher(&calls);
  // The null skips the string list check, and the undeclared key "other" causes no refusal.
  json args = {{"forceRefresh", false}, {"searchRoots", nullptr}, {"other", 1}};
  auto result = dispatcher.dispatch("bootstrap", args, no_context());
  ASSERT_TRUE(result) << result.error();
  // The handler answers ordered_json; converting to json sorts the keys, so the comparison does
  // not depend on key order. Equality also shows that the null and the unknown key are passed on,
  // not stripped.
  EXPECT_EQ(json(*result), args);
  EXPECT_TRUE(dispatcher.dispatch(
      "bootstrap", {{"forceRefresh", true}, {"searchRoots", json::array({"/a", "/b"})}},
      no_context()));
  EXPECT_EQ(calls, 2);
}

TEST(DispatcherTest, AHandlerExceptionBecomesAnErrorText) {
  Dispatcher dispatcher;
  dispatcher.add(
      {.name = "boom",
       .args = {},
       .handler = [](const json&, const CommandContext&) -> TextResult<nlohmann::ordered_json> {
         throw std::runtime_error("bad state");
       }});
  // Null arguments get through to the handler here, because the command declares no required
  // argument; the error is therefore the handler's own.
  auto result = dispatcher.dispatch("boom", nullptr, no_context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "command `boom` failed: bad state");
}

TEST(DispatcherTest, HugeNamesAreCutInTheErrorText) {
  Dispatcher dispatcher;
  // 1 << 20 is 1,048,576 characters. The unknown name is echoed in the error, so without a cut the
  // text would be over a megabyte; the limit of 200 bytes still has to leave the start of the name
  // readable.
  const std::string name(1 << 20, 'x');
  auto result = dispatcher.dispatch(name, nullptr, no_context());
  ASSERT_FALSE(result);
  EXPECT_LT(result.error().size(), 200u);
  EXPECT_TRUE(result.error().starts_with("command `xxxx"));
}

TEST(DispatcherTest, FrameworkOperationsKeepTheirOwnWording) {
  Dispatcher dispatcher;
  auto echo = [](const json& args, const CommandContext&) -> TextResult<nlohmann::ordered_json> {
    return args;
  };
  // ArgType::Any leaves the judgement to the check. For a framework command its text follows a
  // bare "invalid args: ", with neither argument nor command named, so the check has to mention
  // `timeout` itself.
  dispatcher.add({.name = "plugin:test|checked",
                  .args = {{.name = "timeout",
                            .type = ArgType::Any,
                            .required = false,
                            .check = [](const json& v) -> std::optional<std::string> {
                              if (v.is_number()) return std::nullopt;
                              return "`timeout` must be a number";
                            }}},
                  .handler = echo,
                  .framework = true});
  // Declares no arguments, which changes how a non-object is treated: [1] reaches the handler as
  // an empty object, while the command above refuses the same input.
  dispatcher.add({.name = "plugin:test|plain", .handler = echo, .framework = true});
  dispatcher.add(
      {.name = "plugin:test|throws",
       .handler = [](const json&, const CommandContext&) -> TextResult<nlohmann::ordered_json> {
         throw std::runtime_error("boom");
       },
       .framework = true});
  struct Case {
    std::string name;
    json args;
    TextResult<nlohmann::ordered_json> answer;
  };
  // A null timeout is accepted although the check would refuse it, as null is not a number: the
  // check does not run for an optional argument that is null. The thrown "boom" is answered bare,
  // where an ordinary command would get "command `...` failed: " in front.
  const Case cases[] = {
      {"plugin:test|checked", json::array({1}), text_error("invalid args: expected an object")},
      {"plugin:test|checked",
       {{"timeout", "soon"}},
       text_error("invalid args: `timeout` must be a number")},
      {"plugin:test|checked", {{"timeout", nullptr}}, json({{"timeout", nullptr}})},
      {"plugin:test|plain", json::array({1}), json::object()},
      {"plugin:test|plain", {{"any", 1}}, json({{"any", 1}})},
      {"plugin:test|throws", nullptr, text_error("boom")},
  };
  for (const auto& c : cases) {
    // Compares whole results, so a success where an error is expected fails too, and the other way
    // round.
    EXPECT_EQ(dispatcher.dispatch(c.name, c.args, no_context()), c.answer)
        << c.name << " " << c.args.dump();
  }
}

TEST(DispatcherTest, DeferredCommandsAnswerThroughTheirReply) {
  Dispatcher dispatcher;
  // A deferred command sets .later in place of .handler and gives its answer to the reply it is
  // handed.
  dispatcher.add(
      {.name = "plugin:test|later",
       .deferred = true,
       .later = [](const json& args, const CommandContext&, const Reply& reply) { reply(args); },
       .framework = true});
  // dispatch takes no reply to pass on, so a deferred command is refused there with an error.
  EXPECT_EQ(dispatcher.dispatch("plugin:test|later", json::object(), no_context()),
            TextResult<nlohmann::ordered_json>(text_error("plugin:test|later cannot answer here")));
  std::optional<TextResult<nlohmann::ordered_json>> answer;
  // This command replies before call returns, which is why `answer` can be read at once without
  // waiting. The callback holds it by reference, so a command that replied later would need it to
  // stay alive until then.
  auto now =
      dispatcher.call("plugin:test|later", {{"x", 1}}, no_context(),
                      [&](const TextResult<nlohmann::ordered_json>& result) { answer = result; });
  EXPECT_FALSE(now);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, TextResult<nlohmann::ordered_json>(json({{"x", 1}})));
}

TEST(CommandTableTest, HealthAnswersOkWithOrWithoutArguments) {
  auto dispatcher = make_command_dispatcher();
  // json() is null, so the three inputs are null, an empty object and an object with undeclared
  // keys.
  for (const json& args :
       {json(), json::object(), json({{"anything", 1}, {"forceRefresh", true}})}) {
    auto result = dispatcher.dispatch("health", args, no_context());
    ASSERT_TRUE(result) << args.dump();
    EXPECT_EQ(*result, nlohmann::ordered_json("ok"));
  }
  EXPECT_FALSE(dispatcher.dispatch("Health", json::object(), no_context()));
}

// Both requests fail at the argument check, so the test never gets as far as opening an address.
TEST(CommandTableTest, OpenExternalUrlRequiresAStringUrl) {
  auto dispatcher = make_command_dispatcher();
  auto missing = dispatcher.dispatch("open_external_url", json::object(), no_context());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `url` for command `open_external_url`: missing required key `url`");
  auto number = dispatcher.dispatch("open_external_url", {{"url", 5}}, no_context());
  ASSERT_FALSE(number);
  EXPECT_EQ(
      number.error(),
      "invalid args `url` for command `open_external_url`: expected a string, found an integer");
}

}  // namespace
}  // namespace qelmar::desktop
