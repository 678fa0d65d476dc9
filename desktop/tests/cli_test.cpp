#include "desktop/cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/build_settings.hpp"
#include "desktop/text_result.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace qelmar::desktop {
namespace {

using nlohmann::json;
using qelmar::test::TempDir;

struct Run {
  int exit_code = -1;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the real executable with `args`, standard output and error captured in files.
Run run_qelmar(const std::vector<std::string>& args) {
  TempDir dir;
  const auto out = dir.path() / "out", err = dir.path() / "err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
  std::string program = QELMAR_EXE;
  std::vector<std::string> storage = args;
  std::vector<char*> argv{program.data()};
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

TEST(CliProcessTest, VersionAndHealth) {
  auto version = run_qelmar({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string(build_settings::app_version) + "\n");
  EXPECT_EQ(version.err, "");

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
    std::string err_start;
  };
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

TEST(CliProcessTest, UsageErrors) {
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
          worker_ = std::thread([emitter, update, final_status, emit_before_answer] {
            if (!emit_before_answer) emitter->emit("install-task-updated", update("queued", 0));
            // Another task's end must not end this one.
            emitter->emit("install-task-updated",
                          json{{"task_id", "other@2"}, {"status", "completed"}});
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
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], R"("tolvik@1.0")");
  EXPECT_EQ(lines[1], R"({"downloaded_bytes":0,"status":"queued","task_id":"tolvik@1.0"})");
  EXPECT_EQ(lines.back(),
            R"({"downloaded_bytes":196608,"status":"completed","task_id":"tolvik@1.0"})");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LongRunningTest, ExitsOneAfterFailedAnd130AfterCancelled) {
  for (auto [status, code] : {std::pair{"failed", 1}, std::pair{"cancelled", 130}}) {
    SCOPED_TRACE(status);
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
  auto outcome = run({"invoke", "start_install", "{}"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(),
            "invalid args `item` for command `start_install`: missing required key `item`\n");
}

}  // namespace
}  // namespace qelmar::desktop
