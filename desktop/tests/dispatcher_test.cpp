#include "desktop/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop/commands/command_table.hpp"

namespace qelmar::desktop {
namespace {

using nlohmann::json;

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
                  if (!v.contains("install_name")) return "missing field `install_name`";
                  return std::nullopt;
                }}},
      .handler = [calls](const json& args, const CommandContext&) -> CommandResult {
        ++*calls;
        return args;
      },
  });
  return dispatcher;
}

TEST(DispatcherTest, NamesMatchExactlyAndUnknownNamesAnswerAnError) {
  int calls = 0;
  auto dispatcher = echo_dispatcher(&calls);
  for (std::string name : {"Bootstrap", "BOOTSTRAP", "bootstrap ", " bootstrap", "boot", ""}) {
    auto result = dispatcher.dispatch(name, json::object(), no_context());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "command `" + name + "` not found");
  }
  EXPECT_EQ(calls, 0);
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
  EXPECT_EQ(calls, 0);
}

TEST(DispatcherTest, OptionalArgumentsMayBeAbsentOrNullAndUnknownKeysAreIgnored) {
  int calls = 0;
  auto dispatcher = echo_dispatcher(&calls);
  json args = {{"forceRefresh", false}, {"searchRoots", nullptr}, {"other", 1}};
  auto result = dispatcher.dispatch("bootstrap", args, no_context());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json(*result), args);
  EXPECT_TRUE(dispatcher.dispatch(
      "bootstrap", {{"forceRefresh", true}, {"searchRoots", json::array({"/a", "/b"})}},
      no_context()));
  EXPECT_EQ(calls, 2);
}

TEST(DispatcherTest, AHandlerExceptionBecomesAnErrorText) {
  Dispatcher dispatcher;
  dispatcher.add({.name = "boom",
                  .args = {},
                  .handler = [](const json&, const CommandContext&) -> CommandResult {
                    throw std::runtime_error("bad state");
                  }});
  auto result = dispatcher.dispatch("boom", nullptr, no_context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "command `boom` failed: bad state");
}

TEST(DispatcherTest, HugeNamesAreCutInTheErrorText) {
  Dispatcher dispatcher;
  const std::string name(1 << 20, 'x');
  auto result = dispatcher.dispatch(name, nullptr, no_context());
  ASSERT_FALSE(result);
  EXPECT_LT(result.error().size(), 200u);
  EXPECT_TRUE(result.error().starts_with("command `xxxx"));
}

TEST(CommandTableTest, HealthAnswersOkWithOrWithoutArguments) {
  auto dispatcher = make_command_dispatcher();
  for (const json& args :
       {json(), json::object(), json({{"anything", 1}, {"forceRefresh", true}})}) {
    auto result = dispatcher.dispatch("health", args, no_context());
    ASSERT_TRUE(result) << args.dump();
    EXPECT_EQ(*result, json("ok"));
  }
  EXPECT_FALSE(dispatcher.dispatch("Health", json::object(), no_context()));
}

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
