/*
 * Runs real shell scripts through run_process and checks captured streams, exit status, start
 * failures and death by signal, then checks command_output on hand-made results. Each script is
 * written into a temporary folder and made executable first.
 */
#include "core/system/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

// Writes `body` as an executable /bin/sh script and returns its path, ready to pass to
// run_process.
std::string script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(RunProcess, CapturesBothStreamsArgumentsAndExitStatus) {
  test::TempDir dir;
  // Arguments arrive unsplit and unexpanded: no shell is involved.
  const auto program = script(dir, "tool", "printf '%s|' \"$@\"\necho oops >&2\nexit 7\n");
  // The script's printf repeats its format for each argument, so every one ends in a bar; the
  // empty last argument shows up as the second bar in "*||".
  auto finished = run_process(program, {"a b", "$HOME", "*", ""});
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_TRUE(finished->exited);
  EXPECT_EQ(finished->status, 7);
  EXPECT_FALSE(finished->success());
  EXPECT_EQ(finished->standard_output, "a b|$HOME|*||");
  EXPECT_EQ(finished->standard_error, "oops\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
  test::TempDir dir;
  // A million bytes is more than a pipe normally holds, and the script fills standard output
  // before touching standard error. Reading either stream to its end before the other would hang
  // here.
  const auto program =
      script(dir, "noisy", "head -c 1000000 /dev/zero\nhead -c 1000000 /dev/zero >&2\nexit 0\n");
  auto finished = run_process(program, {});
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(finished->success());
  EXPECT_EQ(finished->standard_output.size(), 1000000u);
  EXPECT_EQ(finished->standard_error.size(), 1000000u);
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  auto missing = run_process((dir / "no-such-tool").string(), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

  auto unnamed = run_process("qelmar-no-such-tool-on-path", {});
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error().code(), std::errc::no_such_file_or_directory);
}

TEST(RunProcess, SignalledProcessIsNotASuccess) {
  test::TempDir dir;
  // $$ is the script's own process id, so the shell kills itself with signal 9, and that number
  // becomes the status.
  auto finished = run_process(script(dir, "killed", "kill -9 $$\n"), {});
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->exited);
  EXPECT_EQ(finished->status, 9);
  EXPECT_FALSE(finished->success());
}

TEST(CommandOutput, PrefersStandardErrorThenStandardOutputThenFixedText) {
  struct Case {
    std::string out, err, expected;
  };
  // White space alone counts as empty, so such a standard error falls through to standard output.
  // The invalid byte FF comes back as U+FFFD, encoded EF BF BD.
  const Case cases[] = {
      {"out text", "  err text \n", "err text"},
      {"\n out text\t\n", " \n\t", "out text"},
      {"", "", "没有返回详细错误信息"},
      {" \n", "\r\n", "没有返回详细错误信息"},
      {"", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"", "中文错误\n", "中文错误"},
  };
  for (const auto& c : cases) {
    FinishedProcess process;
    process.exited = true;
    process.status = 1;
    process.standard_output = c.out;
    process.standard_error = c.err;
    EXPECT_EQ(command_output(process), c.expected) << "stderr: " << c.err;
  }
}

}  // namespace
}  // namespace qelmar
