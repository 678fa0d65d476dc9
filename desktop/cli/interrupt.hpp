#pragma once
// Ctrl-C (SIGINT) and SIGTERM for the command line's long-running commands: instead of ending
// the process at once, each signal is handed to a callback on a watcher thread of its own, so
// that the command can cancel its task and end in order.
//
// A self-pipe: the handlers (which may run on any thread; libraries start threads of their own
// before main) only write the signal's number into a pipe, and the watcher reads it.

#include <csignal>
#include <functional>
#include <thread>

namespace qelmar::desktop {

// One at a time: the handlers belong to the whole process.
class InterruptWatcher {
 public:
  // Installs the handlers and starts the watcher, which calls `on_signal` with the signal's
  // number for each one that arrives. Where the pipe cannot be made, signals keep their former
  // handling.
  explicit InterruptWatcher(std::function<void(int signal)> on_signal);
  // Puts the former handlers back, then ends and joins the watcher.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::thread thread_;
};

}  // namespace qelmar::desktop
