#include "desktop/startup_work.hpp"

#include <exception>
#include <iostream>
#include <utility>

#include "desktop/catalog/assembly.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/startup_trace.hpp"

namespace qelmar::desktop {

StartupWork::StartupWork(ShellContext shell) {
  std::promise<void> recovered;
  std::promise<TextResult<BootstrapPayload>> first;
  recovered_ = recovered.get_future().share();
  first_bootstrap_ = first.get_future();
  worker_ = std::thread([shell = std::move(shell), recovered = std::move(recovered),
                         first = std::move(first)]() mutable {
    try {
      // Whatever an earlier process left half done is settled before the page looks at the
      // state (every command waits for it) and before the catalog cache is written again.
      recover_and_report(shell.app_data_dir, std::cerr);
      recovered.set_value();
    } catch (...) {
      recovered.set_exception(std::current_exception());
    }
    try {
      first.set_value(bootstrap(shell, /*force_refresh=*/true));
      startup_trace::mark("bootstrap assembled in advance");
    } catch (...) {
      first.set_exception(std::current_exception());
    }
  });
}

StartupWork::~StartupWork() {
  if (worker_.joinable()) worker_.join();
}

void StartupWork::wait_for_recovery() const { recovered_.wait(); }

std::optional<TextResult<BootstrapPayload>> StartupWork::take_first_bootstrap() {
  {
    const std::lock_guard guard(lock_);
    if (taken_) return std::nullopt;
    taken_ = true;
  }
  return first_bootstrap_.get();
}

}  // namespace qelmar::desktop
