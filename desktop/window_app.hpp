#pragma once
// The window application: the webview window, the bridge between its page and the command
// dispatcher, and the event emitter that delivers events to the page from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/bridge.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/framework_plugins.hpp"
#include "desktop/install/task_runner.hpp"
#include "desktop/webview/webview.hpp"

namespace qelmar::desktop {

struct WindowAppOptions {
  WindowConfig window = main_window;
  // Serves the page files; by default the embedded page.
  std::function<AssetResponse(std::string_view path)> serve;
  std::function<void(std::string_view uri)> on_refused_navigation;
  // Test builds only: WebDriver may drive the window (see webview::Options::automation).
  bool automation = false;
};

class WindowApp {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit WindowApp(Passkey) {}

  // Builds the window (main thread) with `commands` behind the page's bridge. `commands` must
  // outlive the application.
  static TextResult<std::unique_ptr<WindowApp>> create(const Dispatcher& commands,
                                                       WindowAppOptions options);
  // Stops and waits for the install workers first.
  ~WindowApp();

  // Loads the configured page and runs the event loop until the window closes. Then asks the
  // running install tasks to stop (each ends "cancelled" unless it was activating) and waits
  // for their workers: it returns only when no worker is left.
  void run();
  void terminate();

  webview::Webview& view() { return *view_; }
  Bridge& bridge() { return *bridge_; }
  const CommandContext& context() const { return bridge_->context(); }
  TaskRunner& tasks() { return tasks_; }

 private:
  // The application's install workers; the commands reach it through the bridge's context.
  TaskRunner tasks_;
  std::shared_ptr<webview::Webview*> alive_;  // lets posted tasks find out the window is gone
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<webview::Webview> view_;
  std::string start_path_;
};

// The window's event emitter: emit() may be called from any thread; delivery happens on the UI
// thread, in emission order, and is dropped once the window is gone.
std::shared_ptr<EventEmitter> make_window_emitter(std::weak_ptr<webview::Webview*> view);

}  // namespace qelmar::desktop
