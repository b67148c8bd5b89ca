#include "orl/window_shell/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <utility>

#include "orl/window_shell/application.hpp"
#include "orl/window_shell/diagnostics.hpp"

namespace orl::window_shell {

namespace {

using hook_box = orl::window_shell::navigation_hook;

void free_hook(void* data, GClosure*) noexcept {
  delete static_cast<hook_box*>(data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, void* data) noexcept {
  // New-window and response decisions are the engine's own.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (navigation_allowed(uri, *static_cast<const hook_box*>(data))) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

std::string start_uri(const window_url& url) {
  return std::visit([](const external_url& external) { return std::string(external.url.href()); },
                    url);
}

}  // namespace

bool navigation_allowed(const char* uri, const orl::window_shell::navigation_hook& hook) noexcept {
  if (uri == nullptr) return false;
  try {
    auto parsed = orl::url::parse(uri);
    if (!parsed) return false;
    return !hook || hook(*parsed);
  } catch (const std::exception& e) {
    // A hook that fails refuses: nothing may unwind into the engine's signal emission.
    record_diagnostic(diagnostic_level::error, std::string("navigation hook failed: ") + e.what());
    return false;
  } catch (...) {
    record_diagnostic(diagnostic_level::error, "navigation hook failed");
    return false;
  }
}

// Each step below is one concern of the web view's set-up; keep them in this order.
orl::result<WebKitWebView*> create_web_view(application& app, web_view_request request) {
  static_cast<void>(app);

  // Make the engine web view.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());

  // Navigation decisions go to the hook, which lives as long as the view's signal handler.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_decide_policy),
                        new hook_box(std::move(request.hook)), &free_hook, GConnectFlags{});

  // Fill the window with the view.
  gtk_container_add(GTK_CONTAINER(request.window), GTK_WIDGET(view));

  // Start the load of the start URL.
  webkit_web_view_load_uri(view, start_uri(request.url).c_str());

  // Show the view and give it the keyboard focus.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

}  // namespace orl::window_shell
