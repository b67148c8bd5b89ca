#include "orl/window_shell/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "orl/page_bridge/protocol.hpp"
#include "orl/window_shell/app_scheme.hpp"
#include "orl/window_shell/appearance.hpp"
#include "orl/window_shell/automation.hpp"
#include "orl/window_shell/bridge.hpp"
#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/drops.hpp"
#include "orl/window_shell/mouse_buttons.hpp"
#include "orl/window_shell/printing.hpp"
#include "orl/window_shell/recovery.hpp"
#include "orl/window_shell/settings.hpp"
#include "orl/window_shell/site_data.hpp"
#include "orl/window_shell/web_context.hpp"

namespace orl::window_shell {

namespace {

using hook_box = orl::window_shell::navigation_hook;

// How long the colour-scheme query at window creation may hold the main thread.
constexpr std::chrono::milliseconds color_scheme_timeout{5000};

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

// A page's window.close(): only the view goes; the window stays, empty, until the user closes it.
void on_close(WebKitWebView* view, void*) noexcept {
  gtk_widget_destroy(GTK_WIDGET(view));
}

// Under automation, closing the browsing context closes the window, so that ending the session
// ends the process.
void on_close_automated(WebKitWebView* view, void*) noexcept {
  if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) {
    gtk_widget_destroy(top);
  } else {
    gtk_widget_destroy(GTK_WIDGET(view));
  }
}

void on_file_drop(const file_drop& drop) {
  // The window event for a file drop: no page can subscribe to it.
  record_diagnostic(diagnostic_level::debug,
                    "file drop of " + std::to_string(drop.paths.size()) + " path(s)");
}

// scheme://host[:port] of the start URL, the port only when not the scheme's default.
std::string window_origin(const window_url& url) {
  return std::visit([](const external_url& external) { return external.url.origin_serialized(); },
                    url);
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
orl::result<WebKitWebView*> create_web_view(web_environment& env, web_view_request request) {
  // The window follows the desktop's light or dark preference: live from now on, and the current
  // value is applied below, before the window is shown. The first window collects the query sent
  // when the application was described; a later one asks anew.
  std::unique_ptr<color_scheme_query> scheme_query = env.take_color_scheme_query();
  if (!scheme_query) scheme_query = color_scheme_query::send();
  if (auto ok = env.follow_color_scheme(); !ok) return orl::unexpected(ok.error());

  // Resolve and create the site-data directory.
  auto site_data =
      prepare_site_data_dir(orl::xdg::process_environment(), env.settings().identifier);
  if (!site_data) return orl::unexpected(site_data.error());

  // Take or make the web context for it.
  const bool automation = automation_requested();
  web_context_entry& entry = env.contexts().enter(*site_data, automation);

  // Make the engine web view: a fresh content manager, autoplay allowed, the context.
  const auto manager =
      gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const auto policies = gobject_ptr<WebKitWebsitePolicies>::adopt(new_autoplay_policies());
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", entry.context.get(), "user-content-manager",
                   manager.get(), "website-policies", policies.get(), "is-controlled-by-automation",
                   entry.automation ? TRUE : FALSE, nullptr));

  // Apply the settings table.
  apply_settings(view);

  // Signals: navigation decisions to the hook; `create`, `permission-request` and the title are
  // left to the engine; `close` destroys the view (the window under automation).
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_decide_policy),
                        new hook_box(std::move(request.hook)), &free_hook, GConnectFlags{});
  g_signal_connect(view, "close",
                   entry.automation ? G_CALLBACK(&on_close_automated) : G_CALLBACK(&on_close),
                   nullptr);
  if (entry.automation) serve_automation(entry.context.get(), view);
  // A web process that ends (any reason) gets the page back, or a message: never a blank window.
  connect_recovery(view, start_uri(request.url));

  // The bridge's native message channel.
  env.bridge()->enter_view(view, view_labels{request.label, request.label});
  register_bridge_channel(manager.get(), view, env.bridge());

  // File drops and the back/forward mouse buttons.
  connect_file_drops(view, &on_file_drop);
  connect_mouse_buttons(view);
  connect_print_guard(view);

  // Fill the window with the view.
  gtk_container_add(GTK_CONTAINER(request.window), GTK_WIDGET(view));

  // The bridge's scripts.
  add_bridge_scripts(manager.get(), *env.bridge());

  // The shell's own schemes, once per context.
  const web_settings& settings = env.settings();
  if (settings.assets != nullptr &&
      entry.schemes.insert(std::string(orl::assets::app_scheme)).second) {
    register_app_scheme(entry.context.get(), *settings.assets,
                        app_scheme_settings_of(window_origin(request.url), settings.extra_headers),
                        env.pool());
  }
  if (entry.schemes.insert(std::string(page_bridge::scheme)).second) {
    register_bridge_scheme(entry.context.get(), env.bridge());
  }

  // Start the load of the start URL. The first load sets up the engine's GL on this thread once its
  // sandboxed web process is under way; the driver loads meanwhile on a thread of its own. Started
  // any earlier, the loader's one-at-a-time rule holds up the engine's own start instead.
  env.warm_up_driver();
  webkit_web_view_load_uri(view, start_uri(request.url).c_str());

  // The theme is decided before the window is shown: wait (at most the bound) for the portal's
  // answer now that the engine's processes are on their way; a failure leaves the setting alone.
  if (auto scheme = scheme_query->answer(color_scheme_timeout)) apply_color_scheme(*scheme);

  // Show the view and give it the keyboard focus.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

}  // namespace orl::window_shell
