/*
 * Feeds raw message texts to a Bridge and compares the script text that comes back. handle_message
 * reads the call id, runs the named command from the dispatcher and returns a script that calls
 * resolve with the id, a success flag and a value. It returns nothing when a message has no usable
 * id, or when a deferred command will answer later through the AnswerSink passed along. The
 * fixture joins a full command dispatcher with the framework plugins, and single tests add
 * commands of their own. Event scripts are checked without a bridge.
 */
#include "desktop/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop/commands/command_table.hpp"
#include "desktop/window_app.hpp"

namespace qelmar::desktop {
namespace {

using nlohmann::json;

class BridgeTest : public ::testing::Test {
 protected:
  // The context gets a null pointer and a function that yields no value, which is enough for the
  // commands called here.
  BridgeTest() : bridge_(commands_, CommandContext(nullptr, [] { return std::nullopt; })) {
    register_framework_plugins(bridge_);
  }
  // Passes no sink, so a deferred command sent this way is answered with a refusal.
  std::optional<std::string> send(const std::string& message) {
    return bridge_.handle_message(message);
  }
  // Must stay declared before bridge_: members are built in this order, and the constructor hands
  // commands_ to bridge_.
  Dispatcher commands_ = make_command_dispatcher();
  Bridge bridge_;
};

TEST_F(BridgeTest, EveryCallWithAnIdIsAnswered) {
  struct Case {
    std::string message, script;
  };
  // A readable id is enough to get an answer, even without a command name (id 6). Missing args
  // count as an empty object (id 2), an array is refused (id 5), and command names are matched
  // with their case (id 3).
  const Case cases[] = {
      {R"({"id":1,"command":"health","args":{}})",
       R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(1,true,"ok");)"},
      {R"({"id":2,"command":"health"})",
       R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(2,true,"ok");)"},
      {R"({"id":3,"command":"Health","args":{}})",
       "window.__qelmarBridge&&window.__qelmarBridge.resolve(3,false,\"command `Health` not "
       "found\");"},
      {R"({"id":4,"command":"open_external_url","args":{"url":"http://x"}})",
       R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(4,false,"\u53ea\u5141\u8bb8\u6253\u5f00 HTTPS \u5916\u90e8\u94fe\u63a5");)"},
      {R"({"id":5,"command":"health","args":[1]})",
       "window.__qelmarBridge&&window.__qelmarBridge.resolve(5,false,\"invalid args for command "
       "`health`: expected an object, found an array\");"},
      {R"({"id":6,"args":{}})",
       "window.__qelmarBridge&&window.__qelmarBridge.resolve(6,false,\"invalid bridge message: "
       "missing command name\");"},
      {R"({"id":7,"command":"plugin:app|version"})",
       R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(7,true,"0.1.5");)"},
      // The update check answers later, so it needs a sink for deferred answers.
      {R"({"id":8,"command":"plugin:updater|check","args":{"timeout":30000}})",
       "window.__qelmarBridge&&window.__qelmarBridge.resolve(8,false,\"plugin:updater|check "
       "cannot answer here\");"},
      {R"({"id":9,"command":"plugin:nothing|here"})",
       "window.__qelmarBridge&&window.__qelmarBridge.resolve(9,false,\"command "
       "`plugin:nothing|here` not found\");"},
  };
  for (const auto& c : cases) {
    auto script = send(c.message);
    // Stops here on a dropped message, since the next line dereferences the result.
    ASSERT_TRUE(script) << c.message;
    EXPECT_EQ(*script, c.script) << c.message;
  }
}

TEST_F(BridgeTest, MessagesWithoutACallIdAreDropped) {
  // The id must be a JSON integer, so "1" and 1.5 do not count. The 100000 open brackets check
  // that deep nesting ends in a parse failure and does not exhaust the stack, and text after a
  // complete object spoils the whole message.
  for (const std::string& message : std::vector<std::string>{
           "", "{", "null", "[1,2]", R"("text")", R"({"command":"health"})",
           R"({"id":"1","command":"health"})", R"({"id":1.5,"command":"health"})",
           std::string(100000, '['), "{\"id\":1,\"command\":\"health\"}trailing"}) {
    EXPECT_FALSE(send(message)) << message.substr(0, 40);
  }
}

TEST_F(BridgeTest, HugeArgumentsAnswerNormally) {
  // 8 << 20 is 8388608 characters. The call is still answered, with a refusal because the text is
  // no HTTPS address.
  const std::string huge(8 << 20, 'a');
  auto script =
      send(json({{"id", 10}, {"command", "open_external_url"}, {"args", {{"url", huge}}}}).dump());
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("resolve(10,false,"), std::string::npos);
}

TEST_F(BridgeTest, DeferredCallsAnswerLaterFromAnyThread) {
  std::vector<std::thread> workers;
  bridge_.commands().add(
      {.name = "plugin:test|later",
       .deferred = true,
       .later =
           [&workers](const json& args, const CommandContext&, const Reply& reply) {
             // Copies reply and reads the flag before the thread starts, because both parameters
             // are references that may end with this call.
             workers.emplace_back([reply, fail = args.value("fail", false)] {
               if (fail) {
                 reply(tl::unexpected(std::string("it failed")));
               } else {
                 reply(json("done"));
               }
             });
           },
       .framework = true});
  bridge_.commands().add(
      {.name = "plugin:test|throws",
       .deferred = true,
       .later = [](const json&, const CommandContext&,
                   const Reply&) { throw std::runtime_error("refused at once"); },
       .framework = true});

  // The sink runs on the worker threads, possibly on two at once, so the lock guards the list.
  std::mutex mutex;
  std::vector<std::string> answers;
  AnswerSink later = [&](std::string script) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(script));
  };
  // No value comes back now: the answer will go to the sink.
  EXPECT_FALSE(bridge_.handle_message(R"({"id":1,"command":"plugin:test|later"})", later));
  EXPECT_FALSE(bridge_.handle_message(
      R"({"id":2,"command":"plugin:test|later","args":{"fail":true}})", later));
  // The joins must come before the list is read without the lock. Sorting then removes the chance
  // order in which the threads finished.
  for (auto& worker : workers) worker.join();
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(1,true,"done");)",
                R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(2,false,"it failed");)"}));

  // A handler that throws answers at once; without a sink the call cannot wait for an answer.
  EXPECT_EQ(bridge_.handle_message(R"({"id":3,"command":"plugin:test|throws"})", later),
            R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(3,false,"refused at once");)");
  EXPECT_EQ(
      bridge_.handle_message(R"({"id":4,"command":"plugin:test|later"})"),
      R"(window.__qelmarBridge&&window.__qelmarBridge.resolve(4,false,"plugin:test|later cannot answer here");)");
}

TEST(BridgeScriptTest, ValuesBecomeSafeScriptText) {
  // Line and paragraph separators and "</script>" cannot end or break the evaluated script.
  const nlohmann::ordered_json payload = {{"text", "a\u2028b\u2029c</script>\"'\\"},
                                          {"bad", std::string("\xff")}};
  const auto script = event_script("install-task-updated", payload);
  EXPECT_EQ(script,
            "window.__qelmarBridge&&window.__qelmarBridge.emit(\"install-task-updated\","
            "{\"text\":\"a\\u2028b\\u2029c</script>\\\"'\\\\\",\"bad\":\"\\ufffd\"});");
  // Read as unsigned char, since a signed byte above 0x7f would be negative and pass the check.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace qelmar::desktop
