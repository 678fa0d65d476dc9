#pragma once
// Running helper programs as child processes, without a shell, waited for with their output
// captured (programs that outlive this one: detached_start.hpp), and this program's own file.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// What a finished child process left behind.
struct FinishedProcess {
  // True when the process called exit(); false when a signal ended it.
  bool exited = false;
  // The exit status when `exited`, otherwise the number of the signal that ended it.
  int status = 0;
  std::string standard_output;
  std::string standard_error;

  bool success() const noexcept { return exited && status == 0; }
};

// Starts `program` (looked up on PATH like a shell would, but no shell is involved) with
// `arguments` and the caller's environment, standard input from /dev/null, captures both output
// streams and waits for it without a time limit. Fails only when the program cannot be started;
// the error is then Io with the operating system's error.
Result<FinishedProcess> run_process(const std::string& program,
                                    const std::vector<std::string>& arguments);

// Text describing a finished process for error messages: its standard error decoded as UTF-8
// (invalid sequences replaced) and trimmed; if empty, its standard output the same way; if that
// is empty too, "没有返回详细错误信息".
std::string command_output(const FinishedProcess& process);

// The running program's executable file, links resolved (/proc/self/exe here,
// _NSGetExecutablePath on Apple). An Io error when the system cannot tell.
Result<std::filesystem::path> own_executable();

}  // namespace qelmar
