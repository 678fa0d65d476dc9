#pragma once
// Our thin webview layer: one native window showing one web view whose pages come from an
// app-only scheme. One backend per platform (gtk/ on Linux, cocoa/ on macOS) implements it.
//
// Rules every backend enforces:
// - pages are served only by `serve` under <scheme>://<host>/...;
// - the top-level page and every frame stay on that origin: navigation elsewhere and new windows
//   are refused;
// - `init_script` runs at document start in the top frame of app pages;
// - script messages posted to `message_channel` reach `on_message` only while the page that
//   sent them is an app page, and always on the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/assets/assets.hpp"
#include "desktop/config.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop::webview {

struct Options {
  WindowConfig window = main_window;
  std::function<AssetResponse(std::string_view path)> serve;
  std::string init_script;
  std::string message_channel = "qelmar";
  std::function<void(std::string message)> on_message;
  // Called (UI thread) when the web view refuses a navigation; for diagnostics and tests.
  std::function<void(std::string_view uri)> on_refused_navigation;
  // Lets a WebDriver session drive this window's web view (WebKit automation). Only builds with
  // QELMAR_TEST_AUTOMATION accept it; elsewhere create() fails when it is set.
  bool automation = false;
};

class Webview {
 public:
  virtual ~Webview() = default;

  // Loads <app origin><url_path> into the web view.
  virtual void navigate(std::string_view url_path) = 0;
  // Runs `script` in the page's main world. UI thread only.
  virtual void evaluate(std::string_view script) = 0;
  // Runs the event loop until the window closes or terminate() is called. UI thread only.
  virtual void run() = 0;
  // Ends run(). UI thread only.
  virtual void terminate() = 0;
  virtual std::string title() const = 0;
  virtual std::string current_uri() const = 0;
};

// Creates the window and its web view (UI thread, i.e. the main thread). Fails with a text when
// no window can be made (for example without a display).
TextResult<std::unique_ptr<Webview>> create(Options options);

// Runs `task` on the UI thread's event loop; callable from any thread. Tasks posted after the
// loop has ended never run.
void post_to_ui_thread(std::function<void()> task);

}  // namespace qelmar::desktop::webview
