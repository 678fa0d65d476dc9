// Time to tell whether a host runs, with at least 500 processes on the machine: the product's
// scan (bundles_running over three bundles) against `pgrep -x SketchUp`, which reads the same
// process table, run in this process. Prints both medians, the ratio and the goal (50 ms).
//
// Usage: bench_host_running [processes (default 500)] [rounds (default 21)]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hosts/running.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts `program` with its standard output discarded.
pid_t spawn(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;

  char pattern[] = "/tmp/qelmar-host-running-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  std::vector<fs::path> bundles;
  for (const char* name : {"SketchUp 2024.app", "SketchUp 2023.app", "Adobe Photoshop 2025.app"}) {
    const fs::path macos = root / name / "Contents" / "MacOS";
    fs::create_directories(macos);
    fs::copy_file("/bin/sleep", macos / "SketchUp");
    bundles.push_back(root / name);
  }

  // The crowd: plain sleeps, and the last one from inside the last bundle (found last).
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const bool host = i == processes - 1;
    const std::string program =
        host ? (bundles.back() / "Contents" / "MacOS" / "SketchUp").string() : "/bin/sleep";
    const pid_t pid = spawn(program, {"120"});
    if (pid > 0) children.push_back(pid);
  }

  std::vector<double> ours;
  std::vector<double> baseline;
  bool answer_right = true;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const auto running = qelmar::hosts::bundles_running(bundles);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    answer_right = answer_right && running == std::vector<bool>{false, false, true};

    start = Clock::now();
    const pid_t pgrep = spawn("/usr/bin/pgrep", {"-x", "SketchUp"});
    int status = 0;
    if (pgrep > 0) ::waitpid(pgrep, &status, 0);
    baseline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  for (const pid_t pid : children) ::kill(pid, SIGKILL);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  fs::remove_all(root);

  const double ours_ms = median_ms(ours);
  const double base_ms = median_ms(baseline);
  std::printf("processes started: %zu, rounds: %d, answer %s\n", children.size(), rounds,
              answer_right ? "right" : "WRONG");
  std::printf("bundles_running (3 bundles): median %.2f ms (goal <= 50 ms)\n", ours_ms);
  std::printf("pgrep -x SketchUp:           median %.2f ms\n", base_ms);
  std::printf("ratio: %.2f\n", ours_ms / base_ms);
  return answer_right ? 0 : 1;
}
