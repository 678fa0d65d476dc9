#include "desktop/window_app.hpp"

#include <optional>

#include "core/error/error.hpp"
#include "desktop/assets/assets.hpp"
#include "desktop/config.hpp"
#include "desktop/startup_trace.hpp"

namespace qelmar::desktop {
namespace {

// With the start-up trace on, the page reports the moments that only it sees, on the bridge's
// own channel: {"trace": name, "ago": milliseconds since it happened} (the observer of the
// page's mark runs some time after the mark). The page's own marks ("qelmar-" names) go as
// "page: <name>", its live catalog as the first catalog render, and the frames that follow the
// document and that render as painted.
constexpr std::string_view kTraceScript = R"js(
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qelmar;
  if (!channel) return;
  const report = (name, at) =>
    channel.postMessage(JSON.stringify({ trace: name, ago: Math.max(0, performance.now() - at) }));
  const nextFrame = (name, then) =>
    requestAnimationFrame(() => setTimeout(() => {
      report(name, performance.now());
      if (then) then();
    }));
  document.addEventListener('DOMContentLoaded', () => {
    report('page document loaded', performance.now());
    nextFrame('page: first frame painted');
  }, { once: true });
  const seen = new Set();
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (seen.has(entry.name) || !entry.name.startsWith('qelmar-')) continue;
      seen.add(entry.name);
      if (entry.name === 'qelmar-live-catalog') {
        // The first catalog render ends the trace: it goes last.
        nextFrame('page: live catalog painted', () => report('first catalog render', entry.startTime));
      } else {
        report('page: ' + entry.name.slice('qelmar-'.length), entry.startTime);
      }
    }
  }).observe({ type: 'mark', buffered: true });
})();
)js";

// Records a page message while the start-up trace is on (UI thread). A report of the page's
// own is handled here: answers nothing. A bridge call is marked as asked: answers its command.
std::optional<std::string> trace_message(const std::string& message) {
  auto parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::string();
  if (auto it = parsed.find("trace"); it != parsed.end() && it->is_string()) {
    const auto& name = it->get_ref<const std::string&>();
    auto ago = parsed.find("ago");
    const double ms = ago != parsed.end() && ago->is_number() ? ago->get<double>() : 0.0;
    startup_trace::mark(name, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::duration<double, std::milli>(ms)));
    if (name == startup_trace::kFirstCatalogRender) startup_trace::report_once();
    return std::nullopt;
  }
  static bool first_call = true;
  if (first_call) startup_trace::mark("bridge ready (first call from the page)");
  first_call = false;
  auto it = parsed.find("command");
  std::string command = it != parsed.end() && it->is_string() ? it->get<std::string>() : "?";
  startup_trace::mark(command + " asked");
  return command;
}

// Runs `script` in the page on the UI thread; dropped once the window is gone.
void post_script(std::weak_ptr<webview::Webview*> view, std::string script) {
  webview::post_to_ui_thread([view = std::move(view), script = std::move(script)] {
    if (auto alive = view.lock(); alive && *alive != nullptr) (*alive)->evaluate(script);
  });
}

class WindowEmitter final : public EventEmitter {
 public:
  explicit WindowEmitter(std::weak_ptr<webview::Webview*> view) : view_(std::move(view)) {}

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // The script is built on the caller's thread; only running it needs the UI thread.
    post_script(view_, event_script(event, payload));
  }

 private:
  std::weak_ptr<webview::Webview*> view_;
};

}  // namespace

std::shared_ptr<EventEmitter> make_window_emitter(std::weak_ptr<webview::Webview*> view) {
  return std::make_shared<WindowEmitter>(std::move(view));
}

TextResult<std::unique_ptr<WindowApp>> WindowApp::create(const Dispatcher& commands,
                                                         WindowAppOptions options) {
  auto app = std::make_unique<WindowApp>(Passkey{});
  app->alive_ = std::make_shared<webview::Webview*>(nullptr);
  app->bridge_ = std::make_unique<Bridge>(
      commands, CommandContext(
                    make_window_emitter(app->alive_), [] { return app_data_dir(); }, &app->tasks_));
  // A restart after an update ends the event loop once the new instance has started.
  register_framework_plugins(*app->bridge_,
                             {.end_event_loop = [self = app.get()] { self->terminate(); }});
  app->start_path_ = std::string(options.window.url_path);

  webview::Options view_options;
  view_options.window = options.window;
  view_options.serve = options.serve ? std::move(options.serve) : [](std::string_view path) {
    return serve_asset(page_files(), path);
  };
  view_options.init_script = bridge_script();
  if (startup_trace::enabled()) view_options.init_script += kTraceScript;
  view_options.on_refused_navigation = std::move(options.on_refused_navigation);
  view_options.automation = options.automation;
  WindowApp* self = app.get();
  // Deferred answers may come from any thread; like events they run on the UI thread.
  AnswerSink later = [alive = std::weak_ptr<webview::Webview*>(app->alive_)](std::string script) {
    post_script(alive, std::move(script));
  };
  view_options.on_message = [self, later = std::move(later)](const std::string& message) {
    // Runs on the UI thread; commands answer at once, deferred plugin calls through `later`.
    std::optional<std::string> traced;
    if (startup_trace::enabled()) {
      traced = trace_message(message);
      if (!traced) return;
    }
    if (auto script = self->bridge_->handle_message(message, later)) {
      self->view_->evaluate(*script);
      if (traced) startup_trace::mark(*traced + " answered");
    }
  };
  QELMAR_TRY(app->view_, webview::create(std::move(view_options)));
  *app->alive_ = app->view_.get();
  return app;
}

WindowApp::~WindowApp() {
  tasks_.shutdown();
  if (alive_) *alive_ = nullptr;
}

void WindowApp::run() {
  view_->navigate(start_path_);
  startup_trace::mark("page requested");
  view_->run();
  // The window is gone: running installs are cancelled; their last events find no page.
  tasks_.shutdown();
}

void WindowApp::terminate() { view_->terminate(); }

}  // namespace qelmar::desktop
