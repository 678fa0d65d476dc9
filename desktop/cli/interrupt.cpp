/*
 * Signals become ordinary work through a pipe: the handler writes one byte, and a thread blocked
 * on the other end reads it and runs the callback. A handler gets no object to work on, so the
 * write descriptor and the former actions are file-level state, which is why only one watch may
 * live at a time. SIGPIPE gets an empty handler instead, so the failed write returns an error.
 */
#include "desktop/cli/interrupt.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace qelmar::desktop::cli {
namespace {

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

// Each cancels like Ctrl-C.
constexpr std::array<int, 3> kInterruptSignals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> wake_fd{-1};
std::array<struct sigaction, kInterruptSignals.size()> former_actions{};

void on_interrupt_signal(int) {
  // write may change errno, and the interrupted code may be about to read it.
  const int saved = errno;
  const int fd = wake_fd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto written = ::write(fd, &kInterrupt, 1);
  }
  errno = saved;
}

void on_broken_pipe(int) {}

void restore_former(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    ::sigaction(kInterruptSignals[i], &former_actions[i], nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
  auto pipe = make_pipe();
  if (!pipe) return;
  pipe_ = std::move(*pipe);
  wake_fd = pipe_.write_end.get();
  struct sigaction action {};
  action.sa_handler = on_interrupt_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    if (::sigaction(kInterruptSignals[i], &action, &former_actions[i]) != 0) {
      // Entries below i were replaced and saved, entry i was not, so just those are put back.
      restore_former(i);
      wake_fd = -1;
      return;
    }
  }
  active_ = true;
  thread_ = std::thread([this] {
    char byte = 0;
    for (;;) {
      const auto n = pipe_.read_end.read(&byte, 1);
      if (!n || *n == 0 || byte == kQuit) return;
      if (on_interrupt_) on_interrupt_();
    }
  });
}

InterruptWatch::~InterruptWatch() {
  if (active_) {
    // The handlers go first so that no new signal writes here; the quit byte then queues behind
    // interrupts already in the pipe, and the join ends the thread before pipe_ is destroyed.
    restore_former(kInterruptSignals.size());
    wake_fd = -1;
    [[maybe_unused]] auto written = pipe_.write_end.write_all({&kQuit, 1});
    thread_.join();
  }
}

BrokenPipeGuard::BrokenPipeGuard() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  active_ = ::sigaction(SIGPIPE, &action, &former_) == 0;
}

BrokenPipeGuard::~BrokenPipeGuard() {
  if (active_) ::sigaction(SIGPIPE, &former_, nullptr);
}

}  // namespace qelmar::desktop::cli
