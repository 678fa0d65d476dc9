// The WKWebView backend of the webview layer (macOS). Compiled with ARC (-fobjc-arc).

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "desktop/text_result.hpp"
#include "desktop/webview/webview.hpp"

namespace {

NSString* to_ns(std::string_view text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  return s != nil ? s : @"";
}

std::string to_std(NSString* text) {
  if (text == nil) return {};
  const char* utf8 = [text UTF8String];
  return utf8 == nullptr ? std::string() : std::string(utf8);
}

}  // namespace

// Serves the app scheme from the page-file table.
@interface QelmarSchemeHandler : NSObject <WKURLSchemeHandler> {
 @public
  std::function<qelmar::desktop::AssetResponse(std::string_view)> serve;
}
@end

@implementation QelmarSchemeHandler
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  NSURL* url = task.request.URL;
  const std::string uri = to_std(url.absoluteString);
  qelmar::desktop::AssetResponse answer;
  if (qelmar::desktop::is_app_uri(uri) && serve) {
    NSURLComponents* parts = [NSURLComponents componentsWithURL:url resolvingAgainstBaseURL:NO];
    std::string path = to_std(parts.percentEncodedPath);
    answer = serve(path.empty() ? std::string_view("/") : std::string_view(path));
  } else {
    answer.status = 404;
    answer.reason = "Not Found";
    answer.content_type = "text/plain; charset=utf-8";
    answer.headers.emplace_back("Content-Security-Policy",
                                std::string(qelmar::desktop::content_security_policy()));
  }
  NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
  for (const auto& [name, value] : answer.headers) headers[to_ns(name)] = to_ns(value);
  headers[@"Content-Type"] = to_ns(answer.content_type);
  headers[@"Content-Length"] = [NSString stringWithFormat:@"%zu", answer.body.size()];
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:answer.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:answer.body.data() length:answer.body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Answers are complete as soon as they start; nothing to stop.
}
@end

// Receives bridge messages; only the app's own top-level page may send them.
@interface QelmarMessageHandler : NSObject <WKScriptMessageHandler> {
 @public
  std::function<void(std::string)> on_message;
}
@end

@implementation QelmarMessageHandler
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  WKFrameInfo* frame = message.frameInfo;
  if (frame == nil || !frame.isMainFrame) return;
  WKSecurityOrigin* origin = frame.securityOrigin;
  const std::string scheme(qelmar::desktop::app_scheme), host(qelmar::desktop::app_host);
  if (to_std(origin.protocol) != scheme || to_std(origin.host) != host || origin.port != 0) return;
  if (!qelmar::desktop::is_app_uri(to_std(message.webView.URL.absoluteString))) return;
  if (![message.body isKindOfClass:[NSString class]]) return;
  if (on_message) on_message(to_std((NSString*)message.body));
}
@end

// Keeps the web view on the app origin and refuses new windows.
@interface QelmarNavigationDelegate : NSObject <WKNavigationDelegate, WKUIDelegate> {
 @public
  std::function<void(std::string_view)> on_refused;
}
@end

@implementation QelmarNavigationDelegate
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  const std::string target = to_std(action.request.URL.absoluteString);
  if (qelmar::desktop::is_app_uri(target)) {
    decisionHandler(WKNavigationActionPolicyAllow);
    return;
  }
  decisionHandler(WKNavigationActionPolicyCancel);
  if (on_refused) on_refused(target);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  if (on_refused) on_refused(to_std(action.request.URL.absoluteString));
  return nil;
}
@end

// Ends the event loop when the window closes.
@interface QelmarWindowDelegate : NSObject <NSWindowDelegate> {
 @public
  std::function<void()> on_close;
}
@end

@implementation QelmarWindowDelegate
- (void)windowWillClose:(NSNotification*)notification {
  if (on_close) on_close();
}
@end

namespace qelmar::desktop::webview {
namespace {

// [NSApp stop:] takes effect after the next event; post one so that run() returns at once.
void stop_application() {
  [NSApp stop:nil];
  NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                     location:NSMakePoint(0, 0)
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:0
                                      context:nil
                                      subtype:0
                                        data1:0
                                        data2:0];
  [NSApp postEvent:wake atStart:YES];
}

// The platform's standard application menu (About, Hide, Quit) and an Edit menu, without which
// the usual copy and paste shortcuts do not reach the web view.
void install_main_menu(NSString* product) {
  NSMenu* bar = [[NSMenu alloc] init];

  NSMenuItem* app_item = [[NSMenuItem alloc] init];
  NSMenu* app_menu = [[NSMenu alloc] initWithTitle:product];
  [app_menu addItemWithTitle:[@"About " stringByAppendingString:product]
                      action:@selector(orderFrontStandardAboutPanel:)
               keyEquivalent:@""];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu addItemWithTitle:[@"Hide " stringByAppendingString:product]
                      action:@selector(hide:)
               keyEquivalent:@"h"];
  NSMenuItem* hide_others = [app_menu addItemWithTitle:@"Hide Others"
                                                action:@selector(hideOtherApplications:)
                                         keyEquivalent:@"h"];
  hide_others.keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagOption;
  [app_menu addItemWithTitle:@"Show All"
                      action:@selector(unhideAllApplications:)
               keyEquivalent:@""];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu addItemWithTitle:[@"Quit " stringByAppendingString:product]
                      action:@selector(terminate:)
               keyEquivalent:@"q"];
  app_item.submenu = app_menu;
  [bar addItem:app_item];

  NSMenuItem* edit_item = [[NSMenuItem alloc] init];
  NSMenu* edit_menu = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit_menu addItemWithTitle:@"Undo" action:@selector(undo:) keyEquivalent:@"z"];
  [edit_menu addItemWithTitle:@"Redo" action:@selector(redo:) keyEquivalent:@"Z"];
  [edit_menu addItem:[NSMenuItem separatorItem]];
  [edit_menu addItemWithTitle:@"Cut" action:@selector(cut:) keyEquivalent:@"x"];
  [edit_menu addItemWithTitle:@"Copy" action:@selector(copy:) keyEquivalent:@"c"];
  [edit_menu addItemWithTitle:@"Paste" action:@selector(paste:) keyEquivalent:@"v"];
  [edit_menu addItemWithTitle:@"Select All" action:@selector(selectAll:) keyEquivalent:@"a"];
  edit_item.submenu = edit_menu;
  [bar addItem:edit_item];

  NSApp.mainMenu = bar;
}

class CocoaWebview final : public Webview {
 public:
  explicit CocoaWebview(Options options) : options_(std::move(options)) {}

  ~CocoaWebview() override {
    // The controller retains its message handler; break the link back to this object first.
    if (message_handler_ != nil) message_handler_->on_message = nullptr;
    if (navigation_ != nil) navigation_->on_refused = nullptr;
    if (window_delegate_ != nil) window_delegate_->on_close = nullptr;
    if (web_view_ != nil) {
      [web_view_.configuration.userContentController
          removeScriptMessageHandlerForName:to_ns(options_.message_channel)];
      web_view_.navigationDelegate = nil;
      web_view_.UIDelegate = nil;
    }
    if (window_ != nil) {
      window_.delegate = nil;
      [window_ close];
    }
  }

  TextResult<void> init() {
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    const auto& w = options_.window;
    if (NSApp.mainMenu == nil) install_main_menu(to_ns(w.title));

    scheme_handler_ = [[QelmarSchemeHandler alloc] init];
    scheme_handler_->serve = options_.serve;
    message_handler_ = [[QelmarMessageHandler alloc] init];
    message_handler_->on_message = options_.on_message;
    navigation_ = [[QelmarNavigationDelegate alloc] init];
    navigation_->on_refused = options_.on_refused_navigation;

    WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
    config.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    [config setURLSchemeHandler:scheme_handler_ forURLScheme:to_ns(app_scheme)];
    config.preferences.javaScriptCanOpenWindowsAutomatically = NO;
    WKUserContentController* content = config.userContentController;
    if (!options_.init_script.empty()) {
      WKUserScript* script =
          [[WKUserScript alloc] initWithSource:to_ns(options_.init_script)
                                 injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                              forMainFrameOnly:YES];
      [content addUserScript:script];
    }
    [content addScriptMessageHandler:message_handler_ name:to_ns(options_.message_channel)];

    const NSRect frame = NSMakeRect(0, 0, w.width, w.height);
    NSWindowStyleMask style = NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (w.decorated) style |= NSWindowStyleMaskTitled;
    if (w.resizable) style |= NSWindowStyleMaskResizable;
    window_ = [[NSWindow alloc] initWithContentRect:frame
                                          styleMask:style
                                            backing:NSBackingStoreBuffered
                                              defer:NO];
    if (window_ == nil) return text_error("cannot create the window");
    window_.releasedWhenClosed = NO;
    window_.title = to_ns(w.title);
    window_.contentMinSize = NSMakeSize(w.min_width, w.min_height);
    window_.hasShadow = YES;
    window_delegate_ = [[QelmarWindowDelegate alloc] init];
    window_delegate_->on_close = [this] {
      closed_ = true;
      stop_application();
    };
    window_.delegate = window_delegate_;

    web_view_ = [[WKWebView alloc] initWithFrame:frame configuration:config];
    web_view_.navigationDelegate = navigation_;
    web_view_.UIDelegate = navigation_;
    window_.contentView = web_view_;
    if (w.centered) [window_ center];
    if (w.visible) {
      [window_ makeKeyAndOrderFront:nil];
      if (w.focused) [NSApp activateIgnoringOtherApps:YES];
    }
    return {};
  }

  void navigate(std::string_view url_path) override {
    if (web_view_ == nil) return;
    const std::string uri = std::string(app_origin) + std::string(url_path);
    NSURL* url = [NSURL URLWithString:to_ns(uri)];
    if (url != nil) [web_view_ loadRequest:[NSURLRequest requestWithURL:url]];
  }

  void evaluate(std::string_view script) override {
    if (web_view_ == nil || closed_) return;
    [web_view_ evaluateJavaScript:to_ns(script) completionHandler:nil];
  }

  void run() override {
    if (closed_) return;
    [NSApp run];
  }

  void terminate() override { stop_application(); }

  std::string title() const override {
    return window_ == nil ? std::string() : to_std(window_.title);
  }

  std::string current_uri() const override {
    return web_view_ == nil ? std::string() : to_std(web_view_.URL.absoluteString);
  }

 private:
  Options options_;
  bool closed_ = false;
  QelmarSchemeHandler* scheme_handler_ = nil;
  QelmarMessageHandler* message_handler_ = nil;
  QelmarNavigationDelegate* navigation_ = nil;
  QelmarWindowDelegate* window_delegate_ = nil;
  NSWindow* window_ = nil;
  WKWebView* web_view_ = nil;
};

}  // namespace

TextResult<std::unique_ptr<Webview>> create(Options options) {
  if (![NSThread isMainThread]) {
    return text_error("the window must be created on the main thread");
  }
  // WebDriver automation exists only in the WebKitGTK backend of test builds.
  if (options.automation) {
    return text_error("this build does not allow automation");
  }
  auto view = std::make_unique<CocoaWebview>(std::move(options));
  QELMAR_CHECK(view->init());
  return view;
}

void post_to_ui_thread(std::function<void()> task) {
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  dispatch_async(dispatch_get_main_queue(), ^{
    (*shared)();
  });
}

}  // namespace qelmar::desktop::webview
