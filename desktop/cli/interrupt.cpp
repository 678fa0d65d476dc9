#include "desktop/cli/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qelmar::desktop {
namespace {

// The pipe's writing end while a watcher lives, for the handler.
std::atomic<int> g_signal_pipe{-1};

// Async-signal-safe: one write of one byte; a full pipe drops the byte (the watcher already has
// signals to read).
void forward_signal(int signal) {
  const int fd = g_signal_pipe.load();
  if (fd < 0) return;
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(fd, &number, 1);
  errno = saved;
}

constexpr unsigned char kStopWatching = 0;

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void(int signal)> on_signal) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);

  thread_ = std::thread([fd = read_fd_, on_signal = std::move(on_signal)] {
    for (;;) {
      unsigned char number = kStopWatching;
      const ssize_t got = ::read(fd, &number, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || number == kStopWatching) return;
      on_signal(number);
    }
  });
  g_signal_pipe.store(write_fd_);
  struct sigaction action {};
  action.sa_handler = &forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_int_);
  ::sigaction(SIGTERM, &action, &previous_term_);
}

InterruptWatcher::~InterruptWatcher() {
  if (write_fd_ < 0) return;
  ::sigaction(SIGINT, &previous_int_, nullptr);
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  g_signal_pipe.store(-1);
  const unsigned char stop = kStopWatching;
  while (::write(write_fd_, &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
  thread_.join();
  ::close(write_fd_);
  ::close(read_fd_);
}

}  // namespace qelmar::desktop
