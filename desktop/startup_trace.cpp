#include "desktop/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

namespace qelmar::desktop::startup_trace {
namespace {

using Clock = std::chrono::steady_clock;

struct Recorder {
  std::atomic<bool> on{false};
  std::atomic<bool> reported{false};
  std::mutex lock;
  Clock::time_point origin;
  std::vector<Mark> marks;
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

// How long ago the process started. Linux: the start time in /proc/self/stat (clock ticks
// since boot, so 10 ms steps) against the boot clock. Elsewhere, and if that cannot be read,
// zero: the marks count from the moment the trace was enabled.
Clock::duration process_age() {
#if defined(__linux__)
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold blanks and parentheses: count fields after its ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Fields 3 to 21, then field 22: starttime.
  for (int i = 3; i <= 21 && (fields >> field); ++i) {
  }
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return {};
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return {};
  const auto now = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  const auto started =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
          static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second)));
  return now > started ? std::chrono::duration_cast<Clock::duration>(now - started)
                       : Clock::duration{};
#else
  return {};
#endif
}

}  // namespace

void enable() {
  auto& r = recorder();
  const std::lock_guard guard(r.lock);
  if (r.on.load()) return;
  r.origin = Clock::now() - process_age();
  r.marks.clear();
  r.marks.push_back({std::chrono::nanoseconds(0), "process start"});
  r.on.store(true);
}

bool enabled() { return recorder().on.load(std::memory_order_relaxed); }

void mark(std::string_view name, std::chrono::nanoseconds ago) {
  auto& r = recorder();
  if (!r.on.load(std::memory_order_relaxed)) return;
  const auto at = Clock::now() - std::chrono::duration_cast<Clock::duration>(ago);
  // Nothing happened before the process started: a report from further back is placed there.
  const auto since_start =
      std::max(std::chrono::nanoseconds::zero(),
               std::chrono::duration_cast<std::chrono::nanoseconds>(at - r.origin));
  const std::lock_guard guard(r.lock);
  r.marks.push_back({since_start, std::string(name)});
}

std::vector<Mark> marks() {
  auto& r = recorder();
  const std::lock_guard guard(r.lock);
  return r.marks;
}

void write(std::ostream& out) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1);
  for (const auto& m : marks()) {
    const double ms = std::chrono::duration<double, std::milli>(m.since_start).count();
    text << "startup-trace " << std::setw(9) << ms << " ms  " << m.name << '\n';
  }
  out << text.str() << std::flush;
}

void report_once() {
  auto& r = recorder();
  if (!r.on.load() || r.reported.exchange(true)) return;
  write(std::cerr);
}

}  // namespace qelmar::desktop::startup_trace
