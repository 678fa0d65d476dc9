#pragma once
// A program under test in a child process, as a shell would start it: standard input from
// /dev/null, standard output and error on pipes that the test reads, and SIGPIPE, SIGINT,
// SIGTERM and SIGHUP at their defaults (a test program may ignore SIGPIPE for its servers).

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qelmar::test {

struct ChildRun {
  int exit_code = -1;  // 128 + the signal for a process that a signal ended; -1: not started
  int signal = 0;      // the signal that ended it; 0 when it exited
  std::string out;     // standard output
  std::string err;     // standard error
  std::vector<std::string> lines() const;  // standard output, line by line
};

// This process's environment with `set` ("NAME=value") in place of the variables of the same
// names, and without the variables named in `unset`.
std::vector<std::string> child_environment(const std::vector<std::string>& set,
                                           const std::vector<std::string>& unset = {});

class Child {
 public:
  // Starts argv[0] (a path) with `env`; started() tells whether it did.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // A child not finished is killed and waited for.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reads standard output until `text` is in what it printed; false when the output ended first.
  bool read_until(std::string_view text);
  // The next line of standard output (without its line end); false at the end of the output.
  bool read_line(std::string& line);
  // What standard output printed so far (read_until and read_line keep it).
  const std::string& out() const { return out_; }
  // Closes the test's end of standard output, as a reader that stops early (`| head -1`).
  void close_out();
  void kill(int signal) const;
  // Reads both outputs to their ends and waits for the process (at most `seconds` without
  // output).
  ChildRun finish(int seconds = 120);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::size_t line_start_ = 0;  // read_line: where the next line starts in out_
  std::string err_;
};

// Runs the program to its end.
ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Runs the program with a pseudo-terminal of `columns` columns as its standard input, output
// and error; `out` holds everything it wrote.
ChildRun run_child_on_terminal(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, unsigned short columns);

}  // namespace qelmar::test
