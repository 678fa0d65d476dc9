#pragma once
// Ctrl-C for the command line. While an InterruptWatch lives, SIGINT no longer ends the process:
// each one calls `on_interrupt` on the watch's own thread (never inside the signal handler), so
// the callback may take locks and dispatch commands. One watch at a time; the destructor puts
// the former handling back.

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

  // False when the handler could not be installed (SIGINT then keeps its former effect).
  bool active() const { return active_; }

 private:
  std::function<void()> on_interrupt_;
  // Written by the signal handler, read by the thread.
  Pipe pipe_;
  bool active_ = false;
  std::thread thread_;
};

}  // namespace qelmar::desktop::cli
