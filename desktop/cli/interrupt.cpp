#include "desktop/cli/interrupt.hpp"

#include <pthread.h>

#include <cerrno>

namespace qelmar::desktop {
namespace {

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void(int signal)> on_signal) {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  thread_ = std::jthread([set, on_signal = std::move(on_signal)](std::stop_token stop) {
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      // The destructor wakes the watcher with a signal of its own after asking it to stop.
      if (stop.stop_requested()) return;
      on_signal(signal);
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  thread_.request_stop();
  // Directed at the watcher, which has it blocked: sigwait takes it there and nowhere else.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace qelmar::desktop
