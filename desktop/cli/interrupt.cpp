#include "desktop/cli/interrupt.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace qelmar::desktop::cli {
namespace {

constexpr char kInterrupt = 'i';
constexpr char kQuit = 'q';

std::atomic<int> wake_fd{-1};
struct sigaction former_action {};

void on_sigint(int) {
  const int saved = errno;
  const int fd = wake_fd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto written = ::write(fd, &kInterrupt, 1);
  }
  errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
  auto pipe = make_pipe();
  if (!pipe) return;
  pipe_ = std::move(*pipe);
  wake_fd = pipe_.write_end.get();
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &former_action) != 0) {
    wake_fd = -1;
    return;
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
    ::sigaction(SIGINT, &former_action, nullptr);
    wake_fd = -1;
    [[maybe_unused]] auto written = pipe_.write_end.write_all({&kQuit, 1});
    thread_.join();
  }
}

}  // namespace qelmar::desktop::cli
