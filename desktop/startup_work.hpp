#pragma once
// The window's start-up work that needs no window, done on a thread of its own while the web
// engine starts and loads the page: the recovery of interrupted work, then the catalog
// assembly (release manifests, the three remote catalogs, host discovery) that the page's
// first `bootstrap`, a forced one, asks for. The page then finds its catalog ready instead of
// waiting for the requests after it has loaded.

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

class StartupWork {
 public:
  // Starts the thread at once.
  explicit StartupWork(ShellContext shell);
  // Waits for the thread.
  ~StartupWork();
  StartupWork(const StartupWork&) = delete;
  StartupWork& operator=(const StartupWork&) = delete;

  // Returns once the recovery has run: nothing may look at the state before.
  void wait_for_recovery() const;

  // The payload of a forced `bootstrap` assembled at the start, handed out to the first caller
  // only (who waits for it if it is not ready yet); nothing to every later caller.
  std::optional<TextResult<BootstrapPayload>> take_first_bootstrap();

 private:
  std::shared_future<void> recovered_;
  std::future<TextResult<BootstrapPayload>> first_bootstrap_;
  std::mutex lock_;
  bool taken_ = false;
  std::thread worker_;
};

}  // namespace qelmar::desktop
