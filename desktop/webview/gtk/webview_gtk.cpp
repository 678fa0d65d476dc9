// The WebKitGTK 4.1 backend of the webview layer.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "desktop/config.hpp"
#include "desktop/text_result.hpp"
#include "desktop/webview/webview.hpp"

namespace qelmar::desktop::webview {
namespace {

// Gives back the one reference that the pointer holds; the object itself lives on while WebKit or
// GTK holds others.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct JsResultUnref {
  void operator()(WebKitJavascriptResult* r) const { webkit_javascript_result_unref(r); }
};

// Holds its own references to the context and the content manager, while the window owns the web
// view. The GTK and WebKit signals arrive in static callbacks that get `this` as their data, so
// they must be cut before the object goes; scheme requests get a weak token instead. The pointers
// window_ and web_view_ turn null together when the window is destroyed, and the public methods
// check them before use.
class GtkWebview final : public Webview {
 public:
  explicit GtkWebview(Options options) : options_(std::move(options)) {}

  ~GtkWebview() override {
    if (window_ != nullptr) {
      // Disconnecting comes first so that destroying the window does not call on_destroy on an
      // object in destruction. When the user has closed the window, on_destroy has already cleared
      // window_ and this block is skipped.
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
      window_ = nullptr;
    }
    // Dropping our reference need not end these objects, so handlers that carry `this` are removed
    // explicitly.
    if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
    // Pending scheme requests hold the context; they find `alive_` expired and answer nothing.
  }

  // Builds the context, the content manager, the view and the window in this order, because the
  // view takes the first two at construction and the window takes the view. On an early error the
  // later members are still null, which the destructor allows for.
  TextResult<void> init() {
#if !QELMAR_TEST_AUTOMATION
    if (options_.automation) {
      return text_error("this build does not allow automation");
    }
#endif
    // An ephemeral context keeps website data in memory only, so nothing the page stores through
    // WebKit survives the program.
    context_.reset(webkit_web_context_new_ephemeral());
    const std::string scheme(app_scheme);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The context owns the token and frees it through free_scheme_token. It gets a token rather
    // than `this` because a request that is still pending can keep the context beyond the view.
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkWebview::on_scheme,
                                           new_scheme_token(), &GtkWebview::free_scheme_token);

    content_manager_.reset(webkit_user_content_manager_new());
    if (!options_.init_script.empty()) {
      // The null-terminated list limits the script to pages of the app origin; passing no list at
      // all would inject it into every page.
      const std::string allow = std::string(app_origin) + "/*";
      const char* allow_list[] = {allow.c_str(), nullptr};
      auto* script =
          webkit_user_script_new(options_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content_manager_.get(), script);
      webkit_user_script_unref(script);
    }
    // The channel name is the signal's detail, so the default channel gives
    // "script-message-received::qelmar" and other channels do not reach on_message. Connecting
    // before the handler is registered leaves no moment in which a message could arrive unheard.
    const std::string signal = "script-message-received::" + options_.message_channel;
    g_signal_connect(content_manager_.get(), signal.c_str(), G_CALLBACK(&GtkWebview::on_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(
            content_manager_.get(), options_.message_channel.c_str())) {
      return text_error("cannot register the script message channel");
    }

    // A view driven by WebDriver must say so when it is made; the property cannot change later.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                             "user-content-manager", content_manager_.get(),
                                             "is-controlled-by-automation",
                                             options_.automation ? TRUE : FALSE, nullptr));
    // Has to follow the creation of the view, since it also connects to the view's "close" signal.
    if (options_.automation) allow_automation();
    auto* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Without a GPU (virtual displays, CI, many VMs) accelerated compositing paints nothing at
    // all; the page is light enough to draw without it.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkWebview::on_decide_policy), this);

    const auto& w = options_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(w.title);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    // GDK_HINT_MIN_SIZE makes GTK read only the two minimum fields; the rest of the struct stays
    // zero and is ignored.
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window_), w.decorated ? TRUE : FALSE);
    if (w.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // The container takes over the view's floating reference, so the view has no other owner here
    // and goes with the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebview::on_destroy), this);
    if (w.visible) {
      gtk_widget_show_all(window_);
      if (w.focused) gtk_window_present(GTK_WINDOW(window_));
    }
    return {};
  }

  void navigate(std::string_view url_path) override {
    if (web_view_ == nullptr) return;
    std::string uri = std::string(app_origin) + std::string(url_path);
    webkit_web_view_load_uri(web_view_, uri.c_str());
  }

  void evaluate(std::string_view script) override {
    if (web_view_ == nullptr) return;
    // The length is passed because a string_view need not end in a null character. No callback is
    // given, so the script's result and any error it throws are dropped.
    webkit_web_view_evaluate_javascript(web_view_, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Blocks until terminate() or the window's destruction quits the loop. A window that is already
  // gone must return at once, as no further "destroy" signal would come to end the loop.
  void run() override {
    if (window_ == nullptr) return;
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop_.get());
    loop_.reset();
  }

  // loop_ is set only while run() is active, so a call before or after it does nothing and is not
  // remembered.
  void terminate() override {
    if (loop_) g_main_loop_quit(loop_.get());
  }

  std::string title() const override {
    if (window_ == nullptr) return {};
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t == nullptr ? std::string() : std::string(t);
  }

  std::string current_uri() const override {
    if (web_view_ == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(web_view_);
    return uri == nullptr ? std::string() : std::string(uri);
  }

 private:
#if QELMAR_TEST_AUTOMATION
  // Test builds: WebKitWebDriver starts the program with "--automation" and asks the context for
  // an automation session; the session's one browsing context is this window's own web view.
  void allow_automation() {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&GtkWebview::on_automation_started), this);
    // Closing the browsing context (end of the session) closes the window.
    g_signal_connect(web_view_, "close", G_CALLBACK(&GtkWebview::on_close_requested), this);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    // Each session may be given the view once, so a new session starts with the flag cleared.
    static_cast<GtkWebview*>(data)->automation_view_given_ = false;
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(product_name);
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWebview::on_create_web_view), data);
  }

  // (transfer none) The window's web view; a second browsing context is refused.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    if (self->web_view_ == nullptr || self->automation_view_given_) return nullptr;
    self->automation_view_given_ = true;
    return self->web_view_;
  }

  // Destroying the window emits "destroy", and on_destroy then clears the pointers and ends run().
  static void on_close_requested(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
  }

  bool automation_view_given_ = false;
#else
  // Lets init() compile without automation support; init() has already returned an error by then
  // if automation was asked for.
  void allow_automation() {}
#endif

  struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  };

  // The scheme callback outlives nothing: it reaches the view through a weak token.
  struct SchemeToken {
    std::weak_ptr<GtkWebview*> view;
  };

  // Ownership leaves as a raw pointer, because the C interface takes no smart one, and
  // free_scheme_token takes it back.
  gpointer new_scheme_token() {
    auto token = std::make_unique<SchemeToken>();
    token->view = alive_;
    return token.release();
  }
  static void free_scheme_token(gpointer data) {
    std::unique_ptr<SchemeToken> token(static_cast<SchemeToken*>(data));
  }

  // Answers every request on the app scheme. The asset comes from `serve` when the view still
  // exists and the address is the app's; otherwise the answer is a plain 404 that still carries
  // the content security policy.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto alive = static_cast<SchemeToken*>(data)->view.lock();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse answer;
    if (alive && uri != nullptr && is_app_uri(uri) && (*alive)->options_.serve) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      answer = (*alive)->options_.serve(path == nullptr ? "/" : path);
    } else {
      answer.status = 404;
      answer.reason = "Not Found";
      answer.content_type = "text/plain; charset=utf-8";
      answer.headers.emplace_back("Content-Security-Policy",
                                  std::string(content_security_policy()));
    }
    // g_bytes_new copies the body, so WebKit can go on reading after `answer` is gone. The stream
    // holds its own reference to the bytes, which is why ours is dropped right away.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // Comes after the loop so that a Content-Type among the answer's headers is replaced, not
    // doubled: the page sees exactly one, equal to answer.content_type.
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    // Only the app's own page may talk to the native side. Navigation never leaves the app
    // origin, so the top frame's address is the sender's origin as well.
    if (self->web_view_ == nullptr || !is_app_uri(self->current_uri())) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages are expected as strings, such as JSON text; an object or number posted by the page
    // is dropped without an answer.
    if (value == nullptr || !jsc_value_is_string(value)) return;
    // The returned string is a fresh allocation that the caller frees with g_free, while `value`
    // belongs to `result` and must not be released.
    GCharPtr text(jsc_value_to_string(value));
    if (text && self->options_.on_message) self->options_.on_message(std::string(text.get()));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    // FALSE leaves the decision to WebKit's default. Response decisions must leave here, because
    // the cast below is valid only for navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri == nullptr ? std::string() : std::string(uri);
    // One window only: new windows are refused whatever their address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(target)) {
      webkit_policy_decision_ignore(decision);
      if (self->options_.on_refused_navigation) self->options_.on_refused_navigation(target);
      // TRUE tells WebKit that the decision is made, so its default handler does not run after the
      // refusal.
      return TRUE;
    }
    return FALSE;
  }

  // Runs when the window goes by the user, the window manager or a closed automation session. The
  // pointers are cleared first, so that anything called after run() returns finds no view instead
  // of a destroyed one.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebview*>(data);
    self->window_ = nullptr;
    self->web_view_ = nullptr;
    self->terminate();
  }

  Options options_;
  // The only lasting strong reference to this cell. Scheme tokens hold weak ones, so their lock()
  // fails once the object is gone.
  std::shared_ptr<GtkWebview*> alive_ = std::make_shared<GtkWebview*>(this);
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_manager_;
  WebKitWebView* web_view_ = nullptr;  // owned by window_
  GtkWidget* window_ = nullptr;        // owned by GTK until destroyed
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
};

}  // namespace

TextResult<std::unique_ptr<Webview>> create(Options options) {
  // Unlike gtk_init, this form reports a missing display instead of ending the process, so the
  // caller gets an error text.
  if (!gtk_init_check(nullptr, nullptr)) {
    return text_error("cannot open a display for the window");
  }
  auto view = std::make_unique<GtkWebview>(std::move(options));
  QELMAR_CHECK(view->init());
  return view;
}

void post_to_ui_thread(std::function<void()> task) {
  // A GLib callback carries a single pointer, so the task moves to the heap and is released to the
  // source, whose destroy function frees it.
  auto boxed = std::make_unique<std::function<void()>>(std::move(task));
  // Always queued, also when called on the UI thread, so that a task never runs inside the
  // caller (g_main_context_invoke would run it at once there).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; with G_SOURCE_CONTINUE the loop would repeat the task.
        return G_SOURCE_REMOVE;
      },
      boxed.release(),
      [](gpointer data) {
        // GLib calls this when the source is removed, whether or not the task has run, so a task
        // that never ran is freed here too.
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace qelmar::desktop::webview
