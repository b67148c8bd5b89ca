#include "orl/window_shell/automation.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>

namespace orl::window_shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, void* view) noexcept {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           void* view) noexcept {
  // The session asks for a browsing context; the window's own view is the only one there is.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), view);
}

}  // namespace

bool automation_requested() noexcept {
  return automation_value_requested(std::getenv(automation_switch));
}

void serve_automation(WebKitWebContext* context, WebKitWebView* view) {
  g_signal_connect_object(context, "automation-started", G_CALLBACK(&on_automation_started), view,
                          GConnectFlags{});
}

}  // namespace orl::window_shell
