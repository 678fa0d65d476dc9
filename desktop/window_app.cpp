#include "desktop/window_app.hpp"

#include "desktop/assets/assets.hpp"
#include "desktop/config.hpp"

namespace qelmar::desktop {
namespace {

class WindowEmitter final : public EventEmitter {
 public:
  explicit WindowEmitter(std::weak_ptr<webview::Webview*> view) : view_(std::move(view)) {}

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // The script is built on the caller's thread; only running it needs the UI thread.
    webview::post_to_ui_thread([view = view_, script = event_script(event, payload)] {
      if (auto alive = view.lock(); alive && *alive != nullptr) (*alive)->evaluate(script);
    });
  }

 private:
  std::weak_ptr<webview::Webview*> view_;
};

}  // namespace

std::shared_ptr<EventEmitter> make_window_emitter(std::weak_ptr<webview::Webview*> view) {
  return std::make_shared<WindowEmitter>(std::move(view));
}

tl::expected<std::unique_ptr<WindowApp>, std::string> WindowApp::create(const Dispatcher& commands,
                                                                        WindowAppOptions options) {
  auto app = std::make_unique<WindowApp>(Passkey{});
  app->alive_ = std::make_shared<webview::Webview*>(nullptr);
  app->bridge_ = std::make_unique<Bridge>(
      commands, CommandContext(make_window_emitter(app->alive_), [] { return app_data_dir(); }));
  register_framework_plugins(*app->bridge_);
  app->start_path_ = std::string(options.window.url_path);

  webview::Options view_options;
  view_options.window = options.window;
  view_options.serve = options.serve ? std::move(options.serve) : [](std::string_view path) {
    return serve_asset(page_files(), path);
  };
  view_options.init_script = bridge_script();
  view_options.on_refused_navigation = std::move(options.on_refused_navigation);
  WindowApp* self = app.get();
  view_options.on_message = [self](std::string message) {
    // Runs on the UI thread; the handler answers synchronously, as every command does.
    if (auto script = self->bridge_->handle_message(message)) self->view_->evaluate(*script);
  };
  auto view = webview::create(std::move(view_options));
  if (!view) return tl::unexpected(view.error());
  app->view_ = std::move(*view);
  *app->alive_ = app->view_.get();
  return app;
}

WindowApp::~WindowApp() {
  if (alive_) *alive_ = nullptr;
}

void WindowApp::run() {
  view_->navigate(start_path_);
  view_->run();
}

void WindowApp::terminate() { view_->terminate(); }

}  // namespace qelmar::desktop
