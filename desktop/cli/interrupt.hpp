#pragma once
// The signals of the command line. While an InterruptWatch lives, Ctrl-C (SIGINT), SIGTERM and
// SIGHUP (the terminal was closed) no longer end the process: each one calls `on_interrupt` on
// the watch's own thread (never inside the signal handler), so the callback may take locks and
// dispatch commands. While a BrokenPipeGuard lives, writing to a pipe whose reader has gone fails
// (the stream stops printing) instead of killing the process. One of each at a time; the
// destructors put the former handling back.

#include <csignal>
#include <functional>
#include <thread>

#include "core/system/file_descriptor.hpp"

namespace qelmar::desktop::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // False when the handlers could not be installed (the signals then keep their former effect).
  bool active() const { return active_; }

 private:
  std::function<void()> on_interrupt_;
  // Written by the signal handler, read by the thread.
  Pipe pipe_;
  bool active_ = false;
  std::thread thread_;
};

class BrokenPipeGuard {
 public:
  BrokenPipeGuard();
  ~BrokenPipeGuard();
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

 private:
  // A handler that does nothing rather than SIG_IGN: a caught signal goes back to its default
  // in the programs this process starts, an ignored one would stay ignored there.
  struct sigaction former_ {};
  bool active_ = false;
};

}  // namespace qelmar::desktop::cli
