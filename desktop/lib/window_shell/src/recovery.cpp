#include "orl/window_shell/recovery.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "orl/window_shell/diagnostics.hpp"
#include "orl/window_shell/gobject_ptr.hpp"

namespace orl::window_shell {

recovery_step recovery_policy::on_terminated(clock::time_point now) {
  if (m_reloaded) {
    const bool stood = m_loaded_at && now - *m_loaded_at >= m_wait;
    if (!stood || m_automatic >= max_automatic) return recovery_step::show_message;
    m_wait *= 2;
  }
  ++m_automatic;
  m_reloaded = true;
  m_loaded_at.reset();
  return recovery_step::reload;
}

void recovery_policy::on_load_finished(clock::time_point now) {
  if (m_reloaded && !m_loaded_at) m_loaded_at = now;
}

void recovery_policy::on_user_reload() {
  m_reloaded = true;
  m_automatic = 0;
  m_wait = first_wait;
  m_loaded_at.reset();
}

namespace {

// What the message says to: an ended web process (gone), or one that has stopped answering.
enum class message_cause { none, ended, unresponsive };

struct recovery_state : std::enable_shared_from_this<recovery_state> {
  WebKitWebView* view = nullptr;
  std::string start_uri;
  recovery_policy policy;
  // The message (a child of the overlay that the view moves into the first time it is needed);
  // both belong to the window's widget tree.
  GtkWidget* message = nullptr;
  GtkWidget* button = nullptr;
  message_cause shown = message_cause::none;
  // The wait between the engine's report of an unresponsive web process and the message.
  guint grace_timer = 0;
  // The window is going: its web process is ended with it and nothing comes back.
  bool closing = false;

  recovery_state(WebKitWebView* v, std::string uri) : view(v), start_uri(std::move(uri)) {}
  recovery_state(const recovery_state&) = delete;
  recovery_state& operator=(const recovery_state&) = delete;
  ~recovery_state() { cancel_grace(); }

  void cancel_grace() noexcept {
    if (grace_timer != 0) g_source_remove(std::exchange(grace_timer, 0U));
  }
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

// The view's handlers own its state (GObject drops them when the view is disposed); an idle
// reload, the grace timer, the window and the message's button hold it weakly, since any of them
// may outlive the view.
using shared_state = std::shared_ptr<recovery_state>;
using weak_state = std::weak_ptr<recovery_state>;

void free_weak_state(void* data) noexcept {
  delete static_cast<weak_state*>(data);
}

void free_weak_state_closure(void* data, GClosure*) noexcept {
  free_weak_state(data);
}

// The state behind `weak` while its view lives, with a reference to the view held until `use`
// returns.
template <class F>
void with_live_state(const weak_state& weak, F&& use) {
  if (const shared_state state = weak.lock()) {
    const auto view = gobject_ptr<WebKitWebView>::share(state->view);
    use(*state);
  }
}

// Reloads the current page, or loads the start URL when the view never had one. The navigation
// goes through the view's guard like any other.
void reload(recovery_state& state) {
  const char* current = webkit_web_view_get_uri(state.view);
  if (current != nullptr && *current != '\0') {
    webkit_web_view_reload(state.view);
  } else {
    webkit_web_view_load_uri(state.view, state.start_uri.c_str());
  }
}

void hide_message(recovery_state& state) {
  if (state.message != nullptr) gtk_widget_hide(state.message);
  state.shown = message_cause::none;
}

// The reload runs from the main loop, once the engine has finished handling the process's end.
gboolean reload_when_idle(void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) {
    if (!state.closing) reload(state);
  });
  return G_SOURCE_REMOVE;
}

void schedule_reload(recovery_state& state) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &reload_when_idle, new weak_state(state.weak_from_this()),
                  &free_weak_state);
}

// The message's button; it may outlive the view (a page can close its view), hence the weak ref.
// A web process that is not answering is ended first: it would neither reload nor go by itself.
void on_reload_clicked(GtkButton*, void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) {
    hide_message(state);
    state.cancel_grace();
    state.policy.on_user_reload();
    if (!webkit_web_view_get_is_web_process_responsive(state.view)) {
      record_diagnostic(diagnostic_level::warning, "ending the unresponsive web process");
      webkit_web_view_terminate_web_process(state.view);
    }
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    reload(state);
  });
}

// Puts the view into an overlay in its place (first time only) and the message over it, on the
// window's own background so that it reads over a page that still shows.
void show_message(recovery_state& state, message_cause cause) {
  if (state.message == nullptr) {
    GtkWidget* view = GTK_WIDGET(state.view);
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (parent == nullptr || !GTK_IS_CONTAINER(parent)) {
      record_diagnostic(diagnostic_level::warning, "the web view has no container; no message");
      return;
    }
    GtkWidget* overlay = gtk_overlay_new();
    {
      // Held across the move: the parent drops its reference when the view leaves it.
      const auto held = gobject_ptr<GtkWidget>::share(view);
      gtk_container_remove(GTK_CONTAINER(parent), view);
      gtk_container_add(GTK_CONTAINER(overlay), view);
    }
    gtk_container_add(GTK_CONTAINER(parent), overlay);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), GTK_STYLE_CLASS_BACKGROUND);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* label = gtk_label_new(recovery_message_text);
    gtk_widget_set_margin_top(label, 20);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(recovery_button_text);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(button, 20);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    g_signal_connect_data(button, "clicked", G_CALLBACK(&on_reload_clicked),
                          new weak_state(state.weak_from_this()), &free_weak_state_closure,
                          GConnectFlags{});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(overlay);
    state.message = box;
    state.button = button;
  }
  state.shown = cause;
  gtk_widget_show_all(state.message);
  gtk_widget_grab_focus(state.button);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, void* data) noexcept {
  recovery_state& state = **static_cast<shared_state*>(data);
  state.cancel_grace();
  // Only the shell ends a web process through the engine's interface: the button, which reloads
  // by itself, or the window closing. Neither is a failure to recover from.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || state.closing) return;
  const recovery_step step = state.policy.on_terminated(recovery_policy::clock::now());
  record_diagnostic(diagnostic_level::warning,
                    std::string("the web process ") + reason_text(reason) +
                        (step == recovery_step::reload ? "; reloading the page"
                                                       : " after its reload budget; asking"));
  if (step == recovery_step::reload) {
    hide_message(state);
    schedule_reload(state);
  } else {
    show_message(state, message_cause::ended);
  }
}

gboolean on_grace_over(void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) {
    state.grace_timer = 0;
    if (state.closing || state.shown != message_cause::none) return;
    if (webkit_web_view_get_is_web_process_responsive(state.view)) return;
    record_diagnostic(diagnostic_level::warning, "the web process stopped answering; asking");
    show_message(state, message_cause::unresponsive);
  });
  return G_SOURCE_REMOVE;
}

// The engine's verdict on the web process changed. Unresponsive: the message follows once the
// grace has passed with no answer. Answering again: a pending or shown message for it goes.
void on_responsiveness_changed(GObject*, GParamSpec*, void* data) noexcept {
  recovery_state& state = **static_cast<shared_state*>(data);
  if (state.closing) return;
  if (webkit_web_view_get_is_web_process_responsive(state.view)) {
    state.cancel_grace();
    if (state.shown == message_cause::unresponsive) {
      hide_message(state);
      gtk_widget_grab_focus(GTK_WIDGET(state.view));
    }
    return;
  }
  if (state.grace_timer != 0 || state.shown != message_cause::none) return;
  state.grace_timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(unresponsive_grace.count()),
                         &on_grace_over, new weak_state(state.weak_from_this()), &free_weak_state);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  (*static_cast<shared_state*>(data))->policy.on_load_finished(recovery_policy::clock::now());
}

// The window is going (its handlers run before it destroys its children): the web process goes
// with it. A process stuck in a page's loop would otherwise spin on until the engine's own
// watchdog ends it, seconds after the shell; a healthy one loses nothing, since cookies and site
// data live in the network process.
void on_window_destroyed(GtkWidget*, void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) {
    state.closing = true;
    state.cancel_grace();
    webkit_web_view_terminate_web_process(state.view);
  });
}

void free_shared_state(void* data, GClosure*) noexcept {
  delete static_cast<shared_state*>(data);
}

void connect_owning(WebKitWebView* view, const char* signal, GCallback handler,
                    const shared_state& state) {
  g_signal_connect_data(view, signal, handler, new shared_state(state), &free_shared_state,
                        GConnectFlags{});
}

}  // namespace

void connect_recovery(WebKitWebView* view, GtkWindow* window, std::string start_uri) {
  auto state = std::make_shared<recovery_state>(view, std::move(start_uri));
  // The view's handlers own the state together; they go with the view.
  connect_owning(view, "load-changed", G_CALLBACK(&on_load_changed), state);
  connect_owning(view, "web-process-terminated", G_CALLBACK(&on_terminated), state);
  connect_owning(view, "notify::is-web-process-responsive", G_CALLBACK(&on_responsiveness_changed),
                 state);
  if (window != nullptr) {
    g_signal_connect_data(window, "destroy", G_CALLBACK(&on_window_destroyed),
                          new weak_state(state), &free_weak_state_closure, GConnectFlags{});
  }
}

}  // namespace orl::window_shell
