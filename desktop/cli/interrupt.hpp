#pragma once
// Ctrl-C (SIGINT) and SIGTERM for the command line's long-running commands: instead of ending
// the process at once, each signal is handed to a callback on a watcher thread of its own, so
// that the command can cancel its task and end in order.

#include <csignal>
#include <functional>
#include <thread>

namespace qelmar::desktop {

class InterruptWatcher {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (threads started later inherit the mask, so
  // create the watcher before any other thread) and starts the watcher, which calls `on_signal`
  // with the signal's number for each one that arrives.
  explicit InterruptWatcher(std::function<void(int signal)> on_signal);
  // Ends and joins the watcher and gives the calling thread its former signal mask back (a
  // signal still pending then takes its default action).
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  sigset_t previous_mask_;
  std::jthread thread_;
};

}  // namespace qelmar::desktop
