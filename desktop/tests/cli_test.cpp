/*
 * Tests the command line in two ways: by starting the real executable and comparing its exit code
 * and both output streams, and by calling run_cli in-process with a Dispatcher and string streams.
 * The in-process fixture registers a command that answers with a task id while a worker thread
 * goes on emitting status payloads. Those tests check that the id is printed first, that payloads
 * follow, and that the task's final status decides the exit code. Each such run has to join its
 * worker before the next one starts.
 */
#include "desktop/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/build_settings.hpp"
#include "desktop/cli/verb_table.hpp"
#include "desktop/text_result.hpp"
#include "tests/support/child_process.hpp"

namespace qelmar::desktop {
namespace {

using nlohmann::json;

// Runs the real executable with `args`.
qelmar::test::ChildRun run_qelmar(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QELMAR_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return qelmar::test::run_child(argv, qelmar::test::child_environment({}));
}

TEST(CliProcessTest, VersionAndHealth) {
  auto version = run_qelmar({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string(build_settings::app_version) + "\n");
  EXPECT_EQ(version.err, "");

  // No argument, an empty object and an object with an unknown key must all give the same answer.
  // The result is printed as JSON, so the quotes around ok are part of the output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"invoke", "health"}, {"invoke", "health", "{}"}, {"invoke", "health", "{\"x\":[1]}"}}) {
    auto health = run_qelmar(args);
    EXPECT_EQ(health.exit_code, 0) << health.err;
    EXPECT_EQ(health.out, "\"ok\"\n");
    EXPECT_EQ(health.err, "");
  }
}

TEST(CliProcessTest, FailuresPrintOneLineOnStandardErrorAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    // Only a prefix is compared. Entries ending in a newline fix the whole first line, while those
    // ending in a colon leave the parser's own detail open.
    std::string err_start;
  };
  // Covers the stages at which an invoke can fail: finding the command (names are case-sensitive),
  // parsing the JSON, checking that it is an object, checking required keys, and the command's own
  // refusal. The two 100000-character inputs, one valid JSON and one unterminated, would break the
  // length limit below if a message echoed its argument.
  const Case cases[] = {
      {{"invoke", "Health"}, "command `Health` not found\n"},
      {{"invoke", "health", "{bad"}, "invalid JSON arguments: "},
      {{"invoke", "health", ""}, "invalid JSON arguments: "},
      {{"invoke", "health", "{} {}"}, "invalid JSON arguments: "},
      {{"invoke", "health", "[1]"},
       "invalid args for command `health`: expected an object, found an array\n"},
      {{"invoke", "health", "\"" + std::string(100000, 'x') + "\""},
       "invalid args for command `health`: expected an object, found a string\n"},
      {{"invoke", "health", "\"" + std::string(100000, 'x')}, "invalid JSON arguments: "},
      {{"invoke", "open_external_url", "{\"url\":\"http://example.com\"}"},
       "只允许打开 HTTPS 外部链接\n"},
      {{"invoke", "open_external_url"},
       "invalid args `url` for command `open_external_url`: missing required key `url`\n"},
  };
  for (const auto& c : cases) {
    auto run = run_qelmar(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err.substr(0, 200);
    // Exactly one line, and a short one even for huge input.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err.substr(0, 200);
    EXPECT_LT(run.err.size(), 400u);
  }
}

// Every verb of the table, and every group, answers a usage error with its own usage line.
TEST(CliGrammarTest, AUsageErrorShowsTheUsageLineOfTheVerbItNames) {
  const Dispatcher commands;
  for (const cli::Verb& verb : cli::verb_table()) {
    std::vector<std::string> words;
    // Splitting at whitespace turns a verb of two words into two separate arguments, as a shell
    // would pass them.
    std::istringstream in{std::string(verb.words)};
    for (std::string word; in >> word;) words.push_back(word);
    words.emplace_back("--bogus");
    // The views point into the strings of `words`, so they are built only after the last append; a
    // later reallocation would leave them dangling.
    const std::vector<std::string_view> args(words.begin(), words.end());
    std::ostringstream out, err;
    const auto outcome = run_cli(commands, args, out, err);
    const std::string text = err.str();
    EXPECT_EQ(outcome.exit_code, 2) << verb.words;
    EXPECT_EQ(out.str(), "") << verb.words;
    // The usage line, then the reason.
    EXPECT_TRUE(text.starts_with(std::string(verb.usage) + "\nqelmar: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
  std::ostringstream out, err;
  // With no verb named there is no specific usage line to show, so the general one is expected.
  const std::vector<std::string_view> bogus{"--bogus"};
  EXPECT_EQ(run_cli(commands, bogus, out, err).exit_code, 2);
  EXPECT_TRUE(err.str().starts_with(std::string(cli::kGeneralUsage) + "\n")) << err.str();
}

// The help lists every verb of the table and ends with the exit codes.
TEST(CliGrammarTest, TheHelpListsTheVerbsAndTheExitCodes) {
  const Dispatcher commands;
  std::ostringstream out, err;
  const std::vector<std::string_view> help{"--help"};
  EXPECT_EQ(run_cli(commands, help, out, err).exit_code, 0);
  for (const cli::Verb& verb : cli::verb_table()) {
    // A verb with a space in its words is skipped here; only single-word verbs have their
    // description looked up.
    if (verb.words.find(' ') == std::string_view::npos) {
      EXPECT_NE(out.str().find(std::string(verb.description)), std::string::npos) << verb.words;
    }
  }
  // Nothing may follow the exit codes, not even an extra blank line.
  EXPECT_TRUE(out.str().ends_with(
      "Exit codes: 0 success; 1 a command, install or check failed; 2 usage error; 3 apply "
      "--check: the machine differs; 4 some items of a batch failed; 5 verify found changed "
      "files; 130 interrupted (Ctrl-C, SIGTERM or SIGHUP cancel a running install first).\n"))
      << out.str();
}

TEST(CliProcessTest, UsageErrors) {
  // A missing command name, an unknown verb and a surplus argument are errors of grammar, so they
  // exit 2, unlike the failed commands above, which exit 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"invoke"}, {"bogus"}, {"invoke", "health", "{}", "extra"}}) {
    auto run = run_qelmar(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("usage: qelmar")) << run.err;
  }
}

// In-process: a long-running command whose worker reports through the emitter.
class LongRunningTest : public ::testing::Test {
 protected:
  // Registers start_install, whose worker ends the task with `final_status`. With
  // `emit_before_answer` the queued payload is emitted inside the handler, before the id is
  // returned; otherwise the worker emits it, racing with the answer. The handler captures `this`,
  // so the fixture must outlive the registered command.
  void add_task_command(const std::string& final_status, bool emit_before_answer) {
    commands_.add({
        .name = "start_install",
        .args = {{.name = "item", .type = ArgType::Object, .required = true}},
        .handler = [this, final_status, emit_before_answer](
                       const json& args,
                       const CommandContext& context) -> TextResult<nlohmann::ordered_json> {
          const std::string id = args["item"].value("id", "") + "@1.0";
          const auto& emitter = context.emitter();
          auto update = [id](std::string status, int bytes) {
            return json{{"task_id", id}, {"status", status}, {"downloaded_bytes", bytes}};
          };
          if (emit_before_answer) emitter->emit("install-task-updated", update("queued", 0));
          // Everything is captured by copy because the thread runs on after the handler's locals
          // are gone. Assigning to a thread that is still joinable would terminate the process, so
          // the previous worker must have been joined.
          worker_ = std::thread([emitter, update, final_status, emit_before_answer] {
            if (!emit_before_answer) emitter->emit("install-task-updated", update("queued", 0));
            // Another task's end must not end this one.
            emitter->emit("install-task-updated",
                          json{{"task_id", "other@2"}, {"status", "completed"}});
            // Reports 65536, 131072 and 196608 bytes; the final payload repeats the last figure.
            for (int i = 1; i <= 3; ++i) {
              emitter->emit("install-task-updated", update("downloading", i * 65536));
            }
            emitter->emit("install-task-updated", update(final_status, 196608));
          });
          return json(id);
        },
        .long_running = true,
    });
  }
  // run_cli may return as soon as it has seen the final status, while the worker is still
  // finishing, so the thread is joined here. It is not joinable when the command was refused and
  // no worker started.
  CliOutcome run(std::vector<std::string_view> args) {
    auto outcome = run_cli(commands_, args, out_, err_);
    if (worker_.joinable()) worker_.join();
    return outcome;
  }
  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Dispatcher commands_;
  std::ostringstream out_, err_;
  std::thread worker_;
};

TEST_F(LongRunningTest, PrintsTheTaskIdThenEveryPayloadAndExitsZeroAfterCompleted) {
  add_task_command("completed", /*emit_before_answer=*/true);
  auto outcome = run({"invoke", "start_install", R"({"item":{"id":"tolvik"}})"});
  EXPECT_EQ(outcome.exit_code, 0);
  auto lines = out_lines();
  // Six is the id, one queued, three downloading and one completed payload. A minimum is used, so
  // the test does not settle whether the other task's payload is printed too.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"("tolvik@1.0")");
  // Keys come out in alphabetical order because nlohmann::json sorts them, whatever order the
  // payload was built in.
  EXPECT_EQ(lines[1], R"({"downloaded_bytes":0,"status":"queued","task_id":"tolvik@1.0"})");
  EXPECT_EQ(lines.back(),
            R"({"downloaded_bytes":196608,"status":"completed","task_id":"tolvik@1.0"})");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LongRunningTest, ExitsOneAfterFailedAnd130AfterCancelled) {
  for (auto [status, code] : {std::pair{"failed", 1}, std::pair{"cancelled", 130}}) {
    SCOPED_TRACE(status);
    // A fresh dispatcher lets the same command name be registered again with another final status,
    // and the emptied stream makes the first line belong to this run.
    commands_ = Dispatcher();
    out_.str("");
    add_task_command(status, /*emit_before_answer=*/false);
    auto outcome = run({"invoke", "start_install", R"({"item":{"id":"x"}})"});
    EXPECT_EQ(outcome.exit_code, code);
    auto lines = out_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], R"("x@1.0")");
    EXPECT_EQ(json::parse(lines.back())["status"], status);
  }
}

TEST_F(LongRunningTest, ARefusedStartPrintsTheErrorAndDoesNotWait) {
  add_task_command("completed", false);
  // Without the item no task starts, so no final status would ever arrive; a run that waited for
  // one would hang here.
  auto outcome = run({"invoke", "start_install", "{}"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "invalid args `item` for command `start_install`: missing required key `item`\n");
}

}  // namespace
}  // namespace qelmar::desktop
