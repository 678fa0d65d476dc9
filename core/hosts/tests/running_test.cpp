#include "core/hosts/running.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_fixture.hpp"

namespace qelmar::hosts {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableInBundleTest, ComparesWholeNames) {
  struct Case {
    const char* executable;
    const char* bundle;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{
           {"/A/SketchUp.app/Contents/MacOS/SketchUp", "/A/SketchUp.app", true},
           {"/A/SketchUp.app/Contents/MacOS/SketchUp", "/A/SketchUp.app/", true},
           {"/A/SketchUp.app2/Contents/MacOS/SketchUp", "/A/SketchUp.app", false},
           {"/A/SketchUp.app", "/A/SketchUp.app", false},
           {"/A/Other.app/Contents/MacOS/SketchUp", "/A/SketchUp.app", false},
           {"/A/SketchUp.app/Contents/MacOS/SketchUp", "", false},
       }) {
    EXPECT_EQ(executable_in_bundle(c.executable, c.bundle), c.inside)
        << c.executable << " in " << c.bundle;
  }
}

// A program started by the test from inside a fake bundle, ended when the test ends.
class RunningProgram {
 public:
  explicit RunningProgram(const fs::path& program) {
    const std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() { stop(); }

  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class RunningHostTest : public qelmar::test::HostFixture {
 protected:
  // A bundle whose program is a copy of a small system program that waits.
  fs::path bundle_with_waiting_program(const std::string& name) {
    fs::path bundle = make_bundle(apps_ / name, "");
    fs::copy_file("/bin/sleep", bundle / "Contents" / "MacOS" / "SketchUp");
    return bundle;
  }
};

TEST_F(RunningHostTest, SeesTheProgramOfTheBundleUntilItEnds) {
  // Spaces and Chinese characters in the bundle path, as users name their folders.
  const fs::path running = bundle_with_waiting_program("SketchUp 2024 草图.app");
  const fs::path idle = bundle_with_waiting_program("SketchUp 2023.app");
  const fs::path link = apps_ / "link to 2024.app";
  fs::create_directory_symlink(running, link);

  RunningProgram program(running / "Contents" / "MacOS" / "SketchUp");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(bundles_running({running, idle, link, apps_ / "missing.app"}),
            (std::vector<bool>{true, false, true, false}));

  program.stop();
  EXPECT_FALSE(bundle_running(running));
}

TEST_F(RunningHostTest, AProgramReplacedOnDiskStillCounts) {
  const fs::path bundle = bundle_with_waiting_program("SketchUp 2025.app");
  const fs::path program_path = bundle / "Contents" / "MacOS" / "SketchUp";
  RunningProgram program(program_path);
  ASSERT_TRUE(program.started());
  // An update swapped the file under the running program: it still runs the old code.
  fs::remove(program_path);
  EXPECT_TRUE(bundle_running(bundle));
}

}  // namespace
}  // namespace qelmar::hosts
