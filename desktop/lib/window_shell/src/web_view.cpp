#include "orl/window_shell/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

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

// How long after the window is made the theme may wait for the portal's answer.
constexpr std::chrono::milliseconds color_scheme_timeout{5000};

// What a view's navigation decisions need: the hook and, until the theme is decided, the first
// navigation's decision, held back so that the page's first look already has the theme. Shared by
// the decide-policy handler and a wait for the theme.
struct navigation_gate {
  orl::window_shell::navigation_hook hook;
  bool holding = false;
  gobject_ptr<WebKitPolicyDecision> held;

  navigation_gate(const navigation_gate&) = delete;
  navigation_gate& operator=(const navigation_gate&) = delete;
  explicit navigation_gate(orl::window_shell::navigation_hook h) : hook(std::move(h)) {}
  ~navigation_gate() {
    // A view gone before its theme was decided loads nothing.
    if (held) webkit_policy_decision_ignore(held.get());
  }

  void decide(WebKitPolicyDecision* decision) const noexcept {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (navigation_allowed(uri, hook)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
  }

  // Decides the held navigation, if any, and lets later ones through as they come.
  void release() noexcept {
    holding = false;
    if (auto decision = std::exchange(held, {})) decide(decision.get());
  }
};

using gate_ref = std::shared_ptr<navigation_gate>;

void free_gate(void* data, GClosure*) noexcept {
  delete static_cast<gate_ref*>(data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, void* data) noexcept {
  // New-window and response decisions are the engine's own.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  navigation_gate* gate = static_cast<gate_ref*>(data)->get();
  if (gate->holding) {
    // A newer navigation supersedes the one held so far.
    if (auto superseded =
            std::exchange(gate->held, gobject_ptr<WebKitPolicyDecision>::share(decision))) {
      webkit_policy_decision_ignore(superseded.get());
    }
    return TRUE;
  }
  gate->decide(decision);
  return TRUE;
}

// Shows the view, gives it the keyboard focus and shows its window: once the theme is decided.
void show_decided(GtkWindow* window, WebKitWebView* view) {
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(window));
}

// The portal's answer awaited with the window and view unshown and the first navigation held;
// the engine works on meanwhile. Kept on the view, so that a view destroyed first cancels it.
struct theme_wait {
  std::unique_ptr<color_scheme_query> query;
  gate_ref gate;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;  // the view's toplevel: destroying it destroys the view first
};

constexpr const char* theme_wait_key = "orl-theme-wait";

void free_theme_wait(void* data) noexcept {
  delete static_cast<theme_wait*>(data);
}

void on_view_destroyed(GtkWidget* view, void*) noexcept {
  // The wait (its bus watch and deadline) ends with the view; nothing of it runs afterwards.
  g_object_set_data(G_OBJECT(view), theme_wait_key, nullptr);
}

gboolean release_gate(void* data) noexcept {
  (*static_cast<gate_ref*>(data))->release();
  return G_SOURCE_REMOVE;
}

void free_gate_ref(void* data) noexcept {
  delete static_cast<gate_ref*>(data);
}

// The theme is decided: applied on a successful answer in time (a failure or a late answer leaves
// the setting alone), then the view and window are shown and the held navigation goes on.
void on_theme_decided(theme_wait* wait, color_scheme_query::outcome scheme) {
  // What the wait holds is taken first, then the wait ends; that frees the query calling here,
  // which touches nothing of itself afterwards.
  const auto view = gobject_ptr<WebKitWebView>::share(wait->view);
  const auto window = gobject_ptr<GtkWindow>::share(wait->window);
  const gate_ref gate = wait->gate;
  g_object_set_data(G_OBJECT(view.get()), theme_wait_key, nullptr);
  if (scheme) apply_color_scheme(*scheme);
  show_decided(window.get(), view.get());
  // The navigation goes on from the loop, after the engine has told its page that it is now
  // visible: a page that starts loading while still hidden has its timers throttled, which holds
  // up its load.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &release_gate, new gate_ref(gate), &free_gate_ref);
}

void await_theme(WebKitWebView* view, GtkWindow* window, gate_ref gate,
                 std::unique_ptr<color_scheme_query> query,
                 std::chrono::steady_clock::time_point deadline) {
  auto* wait = new theme_wait{std::move(query), std::move(gate), view, window};
  g_object_set_data_full(G_OBJECT(view), theme_wait_key, wait, &free_theme_wait);
  g_signal_connect(view, "destroy", G_CALLBACK(&on_view_destroyed), nullptr);
  wait->query->answer_later(
      g_main_context_default(), deadline,
      [wait](color_scheme_query::outcome scheme) { on_theme_decided(wait, std::move(scheme)); });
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

std::string start_uri(const window_url& start) {
  return std::string(start.url.href());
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
  const auto theme_deadline = std::chrono::steady_clock::now() + color_scheme_timeout;
  // The window follows the desktop's light or dark preference: live from now on, and the current
  // value is applied before the window is shown. The first window collects the query sent
  // when the application was described; a later one asks anew.
  std::unique_ptr<color_scheme_query> scheme_query = env.take_color_scheme_query();
  if (!scheme_query) scheme_query = color_scheme_query::send();
  env.follow_color_scheme();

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
  const auto gate = std::make_shared<navigation_gate>(std::move(request.hook));
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_decide_policy), new gate_ref(gate),
                        &free_gate, GConnectFlags{});
  g_signal_connect(view, "close",
                   entry.automation ? G_CALLBACK(&on_close_automated) : G_CALLBACK(&on_close),
                   nullptr);
  if (entry.automation) serve_automation(entry.context.get(), view);
  // A web process that ends (any reason) gets the page back, or a message: never a blank window.
  connect_recovery(view, request.window, start_uri(request.url));

  // The bridge's native message channel.
  env.bridge()->enter_view(view, view_labels::of_window_view(request.label));
  register_bridge_channel(manager.get(), view, env.bridge());

  // File drops and the back/forward mouse buttons.
  connect_file_drops(view, &on_file_drop);
  connect_mouse_buttons(view);
  connect_print_guard(view);

  // Fill the window with the view.
  gtk_container_add(GTK_CONTAINER(request.window), GTK_WIDGET(view));

  // The bridge's scripts.
  add_bridge_scripts(manager.get(), *env.bridge());

  // The environment's schemes, once per context.
  env.register_schemes(entry, request.url);

  // Start the load of the start URL, its navigation held until the theme is decided. The first
  // load sets up the engine's GL on this thread once its sandboxed web process is under way; the
  // driver loads meanwhile on a thread of its own. Started any earlier, the loader's one-at-a-time
  // rule holds up the engine's own start instead.
  env.warm_up_driver();
  gate->holding = true;
  webkit_web_view_load_uri(view, start_uri(request.url).c_str());

  // The theme is decided before the window is shown. An answer already in (or a query already
  // failed) decides it now; otherwise the window and view stay unshown and the engine goes on
  // while the answer is awaited on the main loop, up to the bound from the window's creation.
  if (auto known = scheme_query->answer_now()) {
    if (*known) apply_color_scheme(**known);
    show_decided(request.window, view);
    gate->release();
  } else {
    await_theme(view, request.window, gate, std::move(scheme_query), theme_deadline);
  }
  return view;
}

}  // namespace orl::window_shell
