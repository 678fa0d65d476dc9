#pragma once
// The application entry.

namespace qelmar::desktop {

struct WindowRunOptions {
  // Test builds only: the web view allows WebKit automation (WebKitWebDriver).
  bool automation = false;
};

// Builds the application with the built-in configuration, installs the command dispatcher,
// opens the window "main" with the embedded page and runs the event loop until the window
// closes. A failure to build or run the application stops the process with
// "error while running Qelmar管理器: " and the reason.
void run(const WindowRunOptions& options = {});

}  // namespace qelmar::desktop
