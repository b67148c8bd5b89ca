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
  const bool settled = m_loaded_at && now - *m_loaded_at >= m_settle;
  if (m_reloaded && !settled) return recovery_step::show_message;
  m_reloaded = true;
  m_loaded_at.reset();
  return recovery_step::reload;
}

void recovery_policy::on_load_finished(clock::time_point now) {
  if (m_reloaded && !m_loaded_at) m_loaded_at = now;
}

void recovery_policy::on_user_reload() {
  m_reloaded = true;
  m_loaded_at.reset();
}

namespace {

struct recovery_state {
  WebKitWebView* view = nullptr;
  std::string start_uri;
  recovery_policy policy;
  // The message (a child of the overlay that the view moves into the first time it is needed);
  // both belong to the window's widget tree.
  GtkWidget* message = nullptr;
  GtkWidget* button = nullptr;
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
// reload and the message's button hold it weakly, since either may outlive the view.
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

// The reload runs from the main loop, once the engine has finished handling the process's end.
gboolean reload_when_idle(void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) { reload(state); });
  return G_SOURCE_REMOVE;
}

void schedule_reload(const shared_state& state) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &reload_when_idle, new weak_state(state), &free_weak_state);
}

// The message's button; it may outlive the view (a page can close its view), hence the weak ref.
void on_reload_clicked(GtkButton*, void* data) noexcept {
  with_live_state(*static_cast<weak_state*>(data), [](recovery_state& state) {
    gtk_widget_hide(state.message);
    state.policy.on_user_reload();
    gtk_widget_grab_focus(GTK_WIDGET(state.view));
    reload(state);
  });
}

// Puts the view into an overlay in its place (first time only) and the message over it.
void show_message(const shared_state& shared) {
  recovery_state& state = *shared;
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
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(recovery_message_text), FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(recovery_button_text);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    g_signal_connect_data(button, "clicked", G_CALLBACK(&on_reload_clicked), new weak_state(shared),
                          &free_weak_state_closure, GConnectFlags{});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(overlay);
    state.message = box;
    state.button = button;
  }
  gtk_widget_show_all(state.message);
  gtk_widget_grab_focus(state.button);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, void* data) noexcept {
  const shared_state& shared = *static_cast<shared_state*>(data);
  recovery_state& state = *shared;
  const recovery_step step = state.policy.on_terminated(recovery_policy::clock::now());
  record_diagnostic(diagnostic_level::warning,
                    std::string("the web process ") + reason_text(reason) +
                        (step == recovery_step::reload ? "; reloading the page"
                                                       : " again soon after a reload; asking"));
  if (step == recovery_step::reload) {
    schedule_reload(shared);
  } else {
    show_message(shared);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, void* data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  static_cast<recovery_state*>(data)->policy.on_load_finished(recovery_policy::clock::now());
}

void free_shared_state(void* data, GClosure*) noexcept {
  delete static_cast<shared_state*>(data);
}

}  // namespace

void connect_recovery(WebKitWebView* view, std::string start_uri) {
  auto state = std::make_shared<recovery_state>(
      recovery_state{view, std::move(start_uri), recovery_policy{}, nullptr, nullptr});
  // Both handlers go with the view; the termination handler owns the state.
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), state.get());
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&on_terminated),
                        new shared_state(std::move(state)), &free_shared_state, GConnectFlags{});
}

}  // namespace orl::window_shell
