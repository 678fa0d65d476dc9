/*
 * Starts small shell scripts detached and checks what they leave behind. Since the test is not
 * handed the script's output, the script writes its first argument to a marker file named by its
 * second, and the test polls for that file. The failure cases check the error reported when
 * nothing could be started.
 */
#include "core/system/detached_start.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Waits up to five seconds for the detached program to leave `marker` behind.
std::string wait_for(const fs::path& marker) {
  for (int i = 0; i < 200 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The shell creates the marker before echo fills it, so a short pause lets the text arrive
  // before it is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(marker) ? test::read_file(marker) : std::string();
}

TEST(DetachedStart, FindsTheProgramOnPathLikeExecvp) {
  test::TempDir dir;
  // The first folder holds a file of that name that cannot be run; the search goes on.
  dir.write("first/opener", "not a program");
  const auto program = dir.write("second/opener", "#!/bin/sh\necho \"$1\" > \"$2\"\n");
  ::chmod(program.c_str(), 0755);
  test::ScopedEnv path("PATH", (dir / "first").string() + ":" + (dir / "second").string());

  const auto marker = dir / "marker";
  // The space, semicolon and command substitution would change the text if a shell parsed it; the
  // marker must hold it unchanged.
  auto started = start_detached("opener", {"a b; $(false)", marker.string()});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(marker), "a b; $(false)\n");
}

TEST(DetachedStart, ProgramThatCannotStartIsAnError) {
  test::TempDir dir;
  dir.write("bin/plain", "not a program");
  test::ScopedEnv path("PATH", (dir / "bin").string());
  struct Case {
    std::string program;
    std::errc expected;
  };
  // A bare name missing from PATH, a path with a slash that names nothing, and a file that is
  // found but not executable.
  const Case cases[] = {
      {"qelmar-no-such-tool-on-path", std::errc::no_such_file_or_directory},
      {(dir / "missing").string(), std::errc::no_such_file_or_directory},
      {"plain", std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    auto started = start_detached(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().kind(), ErrorKind::Io);
    EXPECT_EQ(started.error().code(), c.expected) << c.program;
  }
}

}  // namespace
}  // namespace qelmar
